#include "app/context.hpp"

#include "orvante/app_config.hpp"
#include "shell/backend.hpp"
#include "shell/fatal.hpp"

#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace orvante {

namespace {

shell::Url parse_address(std::string_view name, std::string_view text) {
    auto url = shell::Url::parse(text);
    if (!url) {
        throw ContextError(std::string(name) + " '" + std::string(text) +
                           "' is not an absolute address");
    }
    return std::move(*url);
}

} // namespace

AppConfig build_config() {
    return AppConfig{
        .product_name = config::product_name,
        .app_version = config::app_version,
        .app_identifier = config::app_identifier,
        .frontend_source = config::frontend_source,
        .dev_address = config::dev_address,
        .icon_files = config::icon_files,
        .package_authors = config::package_authors,
        .package_description = config::package_description,
        .package_name = config::package_name,
        .grant_window_pattern = config::grant_window_pattern,
        .granted_commands = config::granted_commands,
    };
}

shell::AppContext create_app_context() {
    return create_app_context(build_config());
}

shell::AppContext create_app_context(const AppConfig& config) {
    shell::Url dev_address = parse_address("dev_address", config.dev_address);
    shell::Url frontend_source = parse_address("frontend_source", config.frontend_source);
    shell::AppSettings settings{
        .product_name = std::string(config.product_name),
        .app_version = std::string(config.app_version),
        .app_identifier = std::string(config.app_identifier),
        .frontend_source = std::move(frontend_source),
        .dev_address = std::move(dev_address),
        .icon_files = {config.icon_files.begin(), config.icon_files.end()},
        .startup_windows = {},
    };
    shell::EmbeddedAssets embedded_assets;
    std::optional<shell::RgbaImage> default_window_icon = shell::load_default_window_icon();

    auto version = shell::SemVer::parse(settings.app_version);
    if (!version) {
        throw ContextError("app_version '" + settings.app_version + "' is not a semantic version");
    }
    shell::PackageDetails package{
        .package_title = settings.product_name,
        .package_version = std::move(*version),
        .authors = std::string(config.package_authors),
        .description = std::string(config.package_description),
        .package_name = std::string(config.package_name),
    };

    auto grant = shell::make_page_grant(settings.frontend_source, config.granted_commands,
                                        config.grant_window_pattern);
    if (!grant) {
        throw ContextError("page grant: " + grant.error());
    }

    return shell::AppContext{
        .settings = std::move(settings),
        .package = std::move(package),
        .default_window_icon = std::move(default_window_icon),
        .page_grant = std::move(grant).value(),
        .embedded_assets = std::move(embedded_assets),
    };
}

shell::AppContext create_context_on_startup_thread(const AppConfig& config) {
    std::optional<shell::AppContext> context;
    const shell::Status started =
        shell::run_on_thread_with_stack(context_thread_stack_bytes, [&context, &config] {
            try {
                context = create_app_context(config);
            } catch (const std::exception& error) {
                // Ends the process from this thread; the main thread is not unwound.
                shell::exit_with_startup_failure(
                    std::string("failed to create the generated application context: ") +
                    error.what());
            }
        });
    if (!started) {
        shell::exit_with_startup_failure("unable to create thread with 8MiB stack: " +
                                         started.message());
    }
    return std::move(*context);
}

} // namespace orvante
