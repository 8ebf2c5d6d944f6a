#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace orvante::shell::gtk {

// Puts a find bar above `view` and returns the box holding both, to be the window's child.
// In `window`, Ctrl+F opens the bar, F3 and Shift+F3 go to the next and previous match; in the
// bar, Enter and Shift+Enter do the same, and Esc closes it and gives the page the focus back.
// The search ignores case, wraps around and shows how many matches the page holds.
GtkWidget* add_find_bar(GtkWindow* window, WebKitWebView* view);

} // namespace orvante::shell::gtk
