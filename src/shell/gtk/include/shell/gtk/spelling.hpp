#pragma once

#include <webkit/webkit.h>

#include <string>
#include <vector>

namespace orvante::shell::gtk {

// The spell-checking languages to ask for, best first, from the user's language names as
// g_get_language_names gives them ("es_ES.UTF-8", "es_ES", "es", "C"): codesets, modifiers and
// the C locale dropped, a bare language followed by its usual territory ("es" -> "es_ES").
std::vector<std::string> spelling_candidates(const char* const* language_names);

// Turns spell checking on in editable fields of `context`'s pages, in the user's languages
// that have a dictionary installed, or else in Spanish and English (those of them installed).
// Returns the languages the engine took.
std::vector<std::string> enable_spell_checking(WebKitWebContext* context);

// enable_spell_checking for `view`'s context, in an idle moment once its first page has finished
// loading, or a few seconds after this call if it takes longer. Loading the dictionaries holds
// the main thread for 50-90 ms, which the first page should not wait for.
void enable_spell_checking_after_first_load(WebKitWebView* view);

} // namespace orvante::shell::gtk
