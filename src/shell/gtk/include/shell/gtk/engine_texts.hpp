#pragma once

#include <webkit/webkit.h>

namespace orvante::shell::gtk {

// GTK's text for `english` in the user's language, or nullptr when its catalogue has none.
// The engine's catalogue lacks some of the texts GTK has for its own controls ("_Close",
// "Insert _Emoji"), and would show them in English.
const char* gtk_text(const char* english);

// The buttons of `view`'s script dialogs (alert, confirm, prompt) are given GTK's texts where
// the engine has none of its own.
void translate_script_dialogs(WebKitWebView* view);

} // namespace orvante::shell::gtk
