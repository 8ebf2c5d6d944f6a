#pragma once

#include "shell/app_context.hpp"

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string_view>

namespace orvante {

// The build-time configuration as text, before anything is parsed.
struct AppConfig {
    std::string_view product_name;
    std::string_view app_version;
    std::string_view app_identifier;
    std::string_view frontend_source;
    std::string_view dev_address;
    std::span<const std::string_view> icon_files;
    std::string_view package_authors;
    std::string_view package_description;
    std::string_view package_name;
    std::string_view grant_window_pattern;
    std::span<const std::string_view> granted_commands;
};

// What this build was configured with.
AppConfig build_config();

// A parse of the configuration failed; start-up turns this into exit status 101.
struct ContextError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Builds the application context from the build-time configuration. With the values this build
// was configured with none of the parses fails.
shell::AppContext create_app_context();
shell::AppContext create_app_context(const AppConfig& config);

inline constexpr std::size_t context_thread_stack_bytes = std::size_t{8} * 1024 * 1024;

// Builds the context on a thread with an 8 MiB stack and waits for it. A failure on that thread
// ends the process there with status 101; so does a thread that cannot be started.
shell::AppContext create_context_on_startup_thread(const AppConfig& config = build_config());

} // namespace orvante
