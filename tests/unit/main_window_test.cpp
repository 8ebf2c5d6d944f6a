#include "app/main_window.hpp"
#include "support/fake_platform.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvante {
namespace {

using ::testing::ElementsAre;

class MainWindowTest : public ::testing::Test {
protected:
    const shell::WindowDescription& create() {
        EXPECT_TRUE(create_main_window(app.handle));
        EXPECT_EQ(app.platform->windows.size(), 1U);
        return app.platform->windows.back();
    }

    testing::FakeApp app = testing::make_fake_app();
};

TEST_F(MainWindowTest, DescribesThePrincipalWindow) {
    const auto& window = create();
    EXPECT_EQ(window.label, "principal");
    EXPECT_EQ(window.title, "ORVANTE");
    ASSERT_TRUE(window.inner_size);
    EXPECT_EQ(window.inner_size->width, 1280);
    EXPECT_EQ(window.inner_size->height, 820);
    ASSERT_TRUE(window.min_inner_size);
    EXPECT_EQ(window.min_inner_size->width, 800);
    EXPECT_EQ(window.min_inner_size->height, 600);
    EXPECT_TRUE(window.centered);

    // The default application page is the frontend address itself, with nothing appended.
    const auto page = shell::resolve_page_address(window.page, app.handle.context());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->href(), app.handle.context().settings.frontend_source.href());
}

TEST_F(MainWindowTest, SetsBothPageFlagsInTheMainFrameOnly) {
    const auto& window = create();
    ASSERT_EQ(window.initialization_scripts.size(), 1U);
    const auto& script = window.initialization_scripts.front();
    EXPECT_EQ(script.source, "window.orvanteEscritorio = true; window.orvantePegarIA = true;");
    EXPECT_EQ(script.source.size(), 62U);
    EXPECT_TRUE(script.main_frame_only);
}

TEST_F(MainWindowTest, AttachesTheNewWindowPolicyAndTheDownloadHandler) {
    const auto& window = create();
    ASSERT_TRUE(window.on_new_window);
    ASSERT_TRUE(window.on_download);

    const auto outside = shell::Url::parse("https://example.com/");
    ASSERT_TRUE(outside);
    EXPECT_EQ(window.on_new_window(*outside, {}), shell::NewWindowResponse::deny);
    EXPECT_THAT(app.platform->opened_addresses, ElementsAre("https://example.com/"));

    testing::TemporaryFolder downloads;
    app.platform->downloads = downloads.path();
    struct : shell::Webview {
        std::string_view window_label() const override { return "principal"; }
    } webview;
    shell::DownloadEvent event = shell::DownloadRequested{1, "https://orvante.com/f", "/x/a.pdf"};
    EXPECT_TRUE(window.on_download(webview, event));
    EXPECT_EQ(std::get<shell::DownloadRequested>(event).destination, downloads.path() / "a.pdf");
    shell::DownloadEvent finished = shell::DownloadFinished{1, "", std::nullopt, false};
    EXPECT_TRUE(window.on_download(webview, finished));
}

TEST_F(MainWindowTest, ReturnsTheErrorWhenTheWindowCannotBeBuilt) {
    app.platform->build_result = shell::Status::failure("the web view runtime is missing");
    const shell::Status status = create_main_window(app.handle);
    EXPECT_FALSE(status);
    EXPECT_EQ(status.message(), "the web view runtime is missing");
}

TEST(PageAddressTest, ResolvesApplicationPagesAgainstTheFrontend) {
    testing::FakeApp app = testing::make_fake_app();
    const auto& context = app.handle.context();
    const std::string frontend = context.settings.frontend_source.href();
    const auto other = shell::resolve_page_address(shell::AppPage{"ayuda.html"}, context);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->href(), frontend.substr(0, frontend.rfind('/') + 1) + "ayuda.html");
    const auto external = shell::Url::parse("https://example.com/x");
    ASSERT_TRUE(external);
    EXPECT_EQ(shell::resolve_page_address(*external, context), external);
}

} // namespace
} // namespace orvante
