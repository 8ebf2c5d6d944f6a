#include "app/new_window.hpp"

#include <algorithm>

namespace orvante {

shell::NewWindowResponse handle_new_window(const shell::AppHandle& app, const shell::Url& url,
                                           const shell::WindowFeatures& /*features*/) {
    if (url.scheme() == "blob") {
        return shell::NewWindowResponse::allow;
    }
    if (const auto host = url.host();
        host && std::ranges::find(in_app_hosts, *host) != in_app_hosts.end()) {
        return shell::NewWindowResponse::allow;
    }
    if (std::ranges::find(openable_schemes, url.scheme()) != openable_schemes.end()) {
        // The system handler's failure changes nothing: the request is handled either way.
        (void)app.opener().open_url(url.href());
    }
    return shell::NewWindowResponse::deny;
}

} // namespace orvante
