#pragma once

#include "orvante/app_config.hpp"
#include "shell/app.hpp"
#include "shell/url.hpp"
#include "shell/window.hpp"

#include <array>
#include <string_view>

namespace orvante {

// Hosts whose new windows stay inside the application, compared byte for byte.
inline constexpr std::array<std::string_view, 3> in_app_hosts = {"localhost", config::frontend_host,
                                                                 config::frontend_www_host};

// The only schemes ever handed to the system opener.
inline constexpr std::array<std::string_view, 4> openable_schemes = {"http", "https", "mailto",
                                                                     "tel"};

// Keeps blob data, localhost and the service inside the application; hands other web, mail and
// telephone addresses to the system's handler and opens nothing for anything else.
shell::NewWindowResponse handle_new_window(const shell::AppHandle& app, const shell::Url& url,
                                           const shell::WindowFeatures& features);

} // namespace orvante
