#pragma once

#include "shell/app.hpp"
#include "shell/url.hpp"
#include "shell/window.hpp"

namespace orvante {

// What becomes of an address a page navigates to, in the window or in one of its frames.
enum class LinkAction {
    navigate,         // a web address: it loads where the page asked, whatever its host
    open_with_system, // a mail or telephone address: the system's handler, the page stays
    ignore,           // any other scheme: nothing opens and the page stays
};

// Web addresses load in place; of the rest only `openable_schemes` ever reach the system.
LinkAction external_link_action(const shell::Url& url);

// The window's navigation policy: `external_link_action` carried out through `app`'s opener.
shell::NavigationResponse handle_navigation(const shell::AppHandle& app, const shell::Url& url);

} // namespace orvante
