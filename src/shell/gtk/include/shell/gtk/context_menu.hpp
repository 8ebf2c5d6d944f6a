#pragma once

#include <webkit/webkit.h>

namespace orvante::shell::gtk {

// What the program adds to `view`'s context menus: it notes the address the user opens in a new
// window from one, and gives the engine's items that lack a Spanish text GTK's text for them.
void follow_context_menu(WebKitWebView* view);

// Whether `uri` is the address the user last opened in a new window from `view`'s context menu;
// the note is used up. Such a window asked for no size, though the engine reports one.
bool take_menu_new_window(WebKitWebView* view, const char* uri);

} // namespace orvante::shell::gtk
