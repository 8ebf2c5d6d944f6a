#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace orvante::shell::gtk {

// A pop-up leaves the screen at once when it closes, by its page's window.close(), by the user
// once its page lets it go, or by itself when its only content became a download. Its web view
// lives on unseen while what it was loading may still become a download, and until every download
// it started has been given its destination: a response that becomes a download is lost with its
// view, and a page that closes itself has WebKit stop its loads before the shell hears of it.

// Takes over the closing of pop-up `window`, whose content is `view`.
void manage_popup(GtkWindow* window, WebKitWebView* view);

// Keeps each pop-up of `session` until its downloads have their destination, and closes a
// pop-up whose only content became a download.
void keep_popups_for_downloads(WebKitNetworkSession* session);

} // namespace orvante::shell::gtk
