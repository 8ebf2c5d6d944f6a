#include "shell/gtk/spelling.hpp"

#include "shell/gtk/gobject_ptr.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace orvante::shell::gtk {

namespace {

// When the user's languages have no dictionary: the program speaks Spanish, the web English.
constexpr std::array<const char*, 3> fallback_languages = {"es_ES", "en_US", nullptr};

void add_once(std::vector<std::string>& list, std::string language) {
    if (std::ranges::find(list, language) == list.end()) {
        list.push_back(std::move(language));
    }
}

// Dictionaries are named after a language and territory (hunspell-es installs es_ES, es_MX...,
// no plain es), and the engine takes only names it finds.
std::string usual_territory(std::string_view language) {
    if (language == "en") {
        return "en_US";
    }
    std::string tag(language);
    tag += '_';
    for (const char letter : language) {
        tag += static_cast<char>(letter >= 'a' && letter <= 'z' ? letter - 'a' + 'A' : letter);
    }
    return tag;
}

// A page slow to finish may already show fields the user types in.
constexpr guint latest_set_up_seconds = 3;

// The set-up of one context's spell checking, waiting for the first of its triggers.
struct PendingSetUp {
    GObjectPtr<WebKitWebContext> context;
    GWeakRef view{};
    gulong load_handler = 0;
    guint deadline = 0;
};

gboolean set_up(gpointer context) {
    static_cast<void>(enable_spell_checking(static_cast<WebKitWebContext*>(context)));
    return G_SOURCE_REMOVE;
}

// Drops both triggers and leaves the set-up to an idle moment below the page's own work.
void start(PendingSetUp* pending) {
    if (auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&pending->view)); view != nullptr) {
        g_signal_handler_disconnect(view, pending->load_handler);
        g_object_unref(view);
    }
    g_weak_ref_clear(&pending->view);
    if (pending->deadline != 0) {
        g_source_remove(pending->deadline);
    }
    g_idle_add_full(G_PRIORITY_LOW, set_up, pending->context.release(), g_object_unref);
    delete pending;
}

void on_load_changed(WebKitWebView* /*view*/, WebKitLoadEvent event, gpointer pending) {
    // A failed load finishes too.
    if (event == WEBKIT_LOAD_FINISHED) {
        start(static_cast<PendingSetUp*>(pending));
    }
}

gboolean on_deadline(gpointer data) {
    auto* pending = static_cast<PendingSetUp*>(data);
    pending->deadline = 0; // removed by returning
    start(pending);
    return G_SOURCE_REMOVE;
}

// The languages the engine took: it drops those without a dictionary.
std::vector<std::string> set_languages(WebKitWebContext* context, const char* const* languages) {
    webkit_web_context_set_spell_checking_languages(context, languages);
    std::vector<std::string> taken;
    if (const char* const* loaded = webkit_web_context_get_spell_checking_languages(context);
        loaded != nullptr) {
        for (; *loaded != nullptr; ++loaded) {
            taken.emplace_back(*loaded);
        }
    }
    return taken;
}

} // namespace

std::vector<std::string> spelling_candidates(const char* const* language_names) {
    std::vector<std::string> candidates;
    for (; language_names != nullptr && *language_names != nullptr; ++language_names) {
        const std::string_view name(*language_names);
        if (name.empty() || name == "C" || name == "POSIX" ||
            name.find_first_of(".@") != std::string_view::npos) {
            continue;
        }
        add_once(candidates, std::string(name));
        if (name.find('_') == std::string_view::npos) {
            add_once(candidates, usual_territory(name));
        }
    }
    return candidates;
}

std::vector<std::string> enable_spell_checking(WebKitWebContext* context) {
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
    const std::vector<std::string> candidates = spelling_candidates(g_get_language_names());
    if (!candidates.empty()) {
        std::vector<const char*> names;
        names.reserve(candidates.size() + 1);
        for (const std::string& candidate : candidates) {
            names.push_back(candidate.c_str());
        }
        names.push_back(nullptr);
        if (std::vector<std::string> taken = set_languages(context, names.data()); !taken.empty()) {
            return taken;
        }
    }
    return set_languages(context, fallback_languages.data());
}

void enable_spell_checking_after_first_load(WebKitWebView* view) {
    // Owned by its triggers until start(); a view closed before its page finished leaves it to
    // the deadline.
    auto* pending = new PendingSetUp{.context = retain(webkit_web_view_get_context(view))};
    g_weak_ref_init(&pending->view, view);
    pending->load_handler = connect_signal(view, "load-changed", on_load_changed, pending);
    pending->deadline = g_timeout_add_seconds(latest_set_up_seconds, on_deadline, pending);
}

} // namespace orvante::shell::gtk
