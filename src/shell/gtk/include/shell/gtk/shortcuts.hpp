#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace orvante::shell::gtk {

// The keys a browser window answers to by default: reload (F5, Ctrl+R), zoom (Ctrl +, Ctrl -,
// Ctrl 0), back and forward (Alt+Left, Alt+Right) and print (Ctrl+P), for `view` in `window`.
void add_browser_shortcuts(GtkWindow* window, WebKitWebView* view);

} // namespace orvante::shell::gtk
