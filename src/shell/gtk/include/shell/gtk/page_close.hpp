#pragma once

#include <webkit/webkit.h>

namespace orvante::shell::gtk {

// What closing the window of a web view does once its page has let it go.
using CloseWindow = void (*)(WebKitWebView* view);

// The user asked to close the window of `view`: its page is asked first, through its
// beforeunload and the engine's own question. `close` runs once the page agrees or the user
// confirms, or once the page has not answered for a few seconds with no question on screen (a
// page that loops in its handler, a web process that hangs or is gone). Asking again while the
// question is up changes nothing.
void close_when_page_agrees(WebKitWebView* view, CloseWindow close);

} // namespace orvante::shell::gtk
