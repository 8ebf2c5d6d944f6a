#include "app/navigation.hpp"

#include "app/new_window.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace orvante {

namespace {

// The URL Standard's fetch schemes (section 4.2): what a web view loads itself.
constexpr std::array<std::string_view, 6> web_schemes = {"about", "blob", "data",
                                                         "file",  "http", "https"};

bool is_one_of(std::string_view scheme, const auto& schemes) {
    return std::ranges::find(schemes, scheme) != schemes.end();
}

} // namespace

LinkAction external_link_action(const shell::Url& url) {
    if (is_one_of(url.scheme(), web_schemes)) {
        return LinkAction::navigate;
    }
    return is_one_of(url.scheme(), openable_schemes) ? LinkAction::open_with_system
                                                     : LinkAction::ignore;
}

shell::NavigationResponse handle_navigation(const shell::AppHandle& app, const shell::Url& url) {
    switch (external_link_action(url)) {
    case LinkAction::navigate:
        return shell::NavigationResponse::proceed;
    case LinkAction::open_with_system:
        // As for new windows, the system handler's failure changes nothing for the page.
        (void)app.opener().open_url(url.href());
        return shell::NavigationResponse::stay;
    case LinkAction::ignore:
        return shell::NavigationResponse::stay;
    }
    return shell::NavigationResponse::stay;
}

} // namespace orvante
