#include "app/context.hpp"
#include "orvante/app_config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvante {
namespace {

using ::testing::ElementsAre;

TEST(AppContextTest, HoldsTheBuildTimeIdentity) {
    const shell::AppContext context = create_app_context();
    const auto& settings = context.settings;
    EXPECT_EQ(settings.product_name, "ORVANTE");
    EXPECT_EQ(settings.app_version, config::app_version);
    EXPECT_EQ(settings.app_identifier, config::app_identifier);
    EXPECT_EQ(settings.frontend_source.href(), config::frontend_source);
    EXPECT_EQ(settings.dev_address.href(), "http://localhost:5173/");
    EXPECT_THAT(settings.icon_files,
                ElementsAre("icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                            "icons/icon.icns", "icons/icon.ico"));
    EXPECT_TRUE(settings.startup_windows.empty());
    EXPECT_TRUE(context.embedded_assets.files.empty());

    EXPECT_EQ(context.package.package_title, "ORVANTE");
    EXPECT_EQ(context.package.package_version,
              (shell::SemVer{config::version_major, config::version_minor, config::version_patch,
                             "", ""}));
    EXPECT_EQ(context.package.authors, "ORVANTE");
    EXPECT_EQ(context.package.description, "ORVANTE para computador");
    EXPECT_EQ(context.package.package_name, "orvante");
}

TEST(AppContextTest, TheDefaultBuildServesTheServiceOverHttps) {
    if (config::frontend_source != "https://orvante.com/") {
        GTEST_SKIP() << "built for another frontend: " << config::frontend_source;
    }
    EXPECT_EQ(config::app_identifier, "com.orvante.escritorio");
    const auto& frontend = create_app_context().settings.frontend_source;
    EXPECT_EQ(frontend.scheme(), "https");
    EXPECT_EQ(frontend.host(), "orvante.com");
    EXPECT_EQ(frontend.port(), std::nullopt);
    EXPECT_EQ(frontend.path(), "/");
}

TEST(AppContextTest, GrantsTheWindowItsCommandsForOwnContentOnly) {
    const shell::AppContext context = create_app_context();
    const auto& grant = context.page_grant;
    EXPECT_EQ(grant.granted.size(), 92U);
    const auto own = shell::Url::parse(std::string(config::frontend_source) + "chat/42");
    const auto other = shell::Url::parse("https://elsewhere.example/");
    ASSERT_TRUE(own && other);
    for (const auto key : config::granted_commands) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(shell::authorize(grant, key, "principal", own));
        EXPECT_FALSE(shell::authorize(grant, key, "principal", other));
    }
    EXPECT_FALSE(shell::authorize(grant, "plugin:opener|open_url", "principal", own));
}

// Each parse of the configuration that can fail aborts the context with a reason.
TEST(AppContextTest, RejectsBadConfiguration) {
    const std::string_view unknown_command[] = {"plugin:window|title", "plugin:window|fly"};
    struct Case {
        std::string_view what;
        void (*spoil)(AppConfig&);
        std::string_view reason;
    };
    static const std::string_view* unknown = unknown_command;
    const Case cases[] = {
        {"frontend", [](AppConfig& c) { c.frontend_source = "orvante.com"; }, "frontend_source"},
        {"dev", [](AppConfig& c) { c.dev_address = "http://[::1/"; }, "dev_address"},
        {"version", [](AppConfig& c) { c.app_version = "1.0"; }, "app_version"},
        {"command",
         [](AppConfig& c) {
             c.granted_commands = {unknown, 2};
         },
         "plugin:window|fly"},
        {"pattern", [](AppConfig& c) { c.grant_window_pattern = "[principal"; }, "page grant"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AppConfig config = build_config();
        c.spoil(config);
        try {
            (void)create_app_context(config);
            ADD_FAILURE() << "the context was built";
        } catch (const ContextError& error) {
            EXPECT_THAT(error.what(), ::testing::HasSubstr(std::string(c.reason)));
        }
    }
}

TEST(StartupDeathTest, AFailedContextEndsTheProcessWithStatus101) {
    AppConfig config = build_config();
    config.frontend_source = "no es una dirección";
    EXPECT_EXIT((void)create_context_on_startup_thread(config), ::testing::ExitedWithCode(101),
                "failed to create the generated application context: frontend_source");
}

TEST(StartupTest, BuildsTheContextOnTheStartupThread) {
    const shell::AppContext context = create_context_on_startup_thread();
    EXPECT_EQ(context.settings.product_name, "ORVANTE");
}

} // namespace
} // namespace orvante
