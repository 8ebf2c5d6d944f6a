#pragma once

#include <webkit/webkit.h>

namespace orvante::shell::gtk {

// Find moves the page's selection onto each match, out of the field the user was typing in:
// the field keeps its focus ring while typed text goes nowhere. These note the caret when a bar
// takes the focus and put it back, from a script world the page's own scripts do not see.

// Notes the focused text field or editable element of `view`'s page and its caret or
// selection; anything else that has the focus is not noted.
void remember_page_focus(WebKitWebView* view);

// Gives what was noted last the focus and its caret back, once, if it is still in the page.
void restore_page_focus(WebKitWebView* view);

// Keeps the engine's own child widgets out of the window's Tab chain, so that Shift+Tab into the
// page gives the page the focus.
void keep_tab_on_page(WebKitWebView* view);

} // namespace orvante::shell::gtk
