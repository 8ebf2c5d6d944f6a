#pragma once

#include <webkit/webkit.h>

namespace orvante::shell::gtk {

// What `view` does with its navigations and responses beyond WebKit's defaults: a response it
// cannot show, sent without "Content-Disposition: attachment", becomes a download, as WebView2
// has it; WebKit would drop it without a word. Each navigation, of the view or of a frame, is put
// to the window's navigation hook, which may keep the page where it is (a mail address goes to
// the system instead of an error page); a middle-button click on a link becomes a new-window
// request, which the window's new-window policy decides.
void follow_page_policy(WebKitWebView* view);

} // namespace orvante::shell::gtk
