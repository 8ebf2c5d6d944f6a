#include "app/new_window.hpp"
#include "support/fake_platform.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvante {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Response = shell::NewWindowResponse;

struct PolicyCase {
    std::string_view address;
    Response response;
    std::string_view opened; // empty: nothing handed to the system opener
};

class NewWindowPolicyTest : public ::testing::Test {
protected:
    Response decide(std::string_view address) {
        const auto url = shell::Url::parse(address);
        EXPECT_TRUE(url) << address;
        return handle_new_window(app.handle, *url, shell::WindowFeatures{});
    }

    testing::FakeApp app = testing::make_fake_app();
};

TEST_F(NewWindowPolicyTest, InAppHostsDeriveFromTheFrontendAddress) {
    const auto frontend = shell::Url::parse(config::frontend_source);
    ASSERT_TRUE(frontend);
    ASSERT_TRUE(frontend->host());
    EXPECT_EQ(config::frontend_host, *frontend->host());
    EXPECT_THAT(in_app_hosts, ElementsAre("localhost", *frontend->host(),
                                          "www." + std::string(*frontend->host())));
}

TEST_F(NewWindowPolicyTest, FollowsTheDecisionTable) {
    if (config::frontend_host != "orvante.com") {
        GTEST_SKIP() << "the table is written for the service host orvante.com";
    }
    const PolicyCase cases[] = {
        {"blob:https://orvante.com/4f1c", Response::allow, ""},
        {"blob:https://elsewhere.example/4f1c", Response::allow, ""},
        {"blob:null/4f1c", Response::allow, ""},
        {"HTTPS://LOCALHOST/x", Response::allow, ""},
        {"http://localhost:5173/", Response::allow, ""},
        {"ws://localhost/socket", Response::allow, ""},
        {"https://orvante.com/chat?id=1#m", Response::allow, ""},
        {"https://orvante.com:8443/", Response::allow, ""},
        {"https://usuario:clave@orvante.com/", Response::allow, ""},
        {"http://orvante.com/", Response::allow, ""},
        {"https://www.orvante.com/ayuda", Response::allow, ""},
        {"https://ORVANTE.com/", Response::allow, ""},
        {"https://app.orvante.com/", Response::deny, "https://app.orvante.com/"},
        {"https://orvante.com./", Response::deny, "https://orvante.com./"},
        {"https://orvante.com.evil.example/", Response::deny, "https://orvante.com.evil.example/"},
        {"https://127.0.0.1/", Response::deny, "https://127.0.0.1/"},
        {"http://[::1]:8080/", Response::deny, "http://[::1]:8080/"},
        {"https://example.com/a b", Response::deny, "https://example.com/a%20b"},
        {"mailto:ayuda@orvante.com?subject=Hola", Response::deny,
         "mailto:ayuda@orvante.com?subject=Hola"},
        {"tel:+34600000000", Response::deny, "tel:+34600000000"},
        {"about:blank", Response::deny, ""},
        {"data:text/html,<b>hola</b>", Response::deny, ""},
        {"file:///etc/passwd", Response::deny, ""},
        {"javascript:alert(1)", Response::deny, ""},
        {"ftp://example.com/file", Response::deny, ""},
        // Non-special schemes keep their host as written: never equal to the service host here.
        {"custom://orvante.com/", Response::allow, ""},
        {"custom://Orvante.com/", Response::deny, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        app.platform->opened_addresses.clear();
        EXPECT_EQ(decide(c.address), c.response);
        if (c.opened.empty()) {
            EXPECT_THAT(app.platform->opened_addresses, IsEmpty());
        } else {
            EXPECT_THAT(app.platform->opened_addresses, ElementsAre(c.opened));
        }
    }
}

TEST_F(NewWindowPolicyTest, OpensEveryRequestAndIgnoresOpenerFailures) {
    app.platform->open_result = shell::Status::failure("no handler for the scheme");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(decide("https://example.com/"), Response::deny);
    }
    EXPECT_THAT(
        app.platform->opened_addresses,
        ElementsAre("https://example.com/", "https://example.com/", "https://example.com/"));
}

TEST_F(NewWindowPolicyTest, DeniesWithoutTheOpenerFacility) {
    testing::FakeApp bare = testing::make_fake_app(/*with_opener=*/false);
    const auto url = shell::Url::parse("https://example.com/");
    ASSERT_TRUE(url);
    EXPECT_EQ(handle_new_window(bare.handle, *url, {}), Response::deny);
    EXPECT_THAT(bare.platform->opened_addresses, IsEmpty());
}

} // namespace
} // namespace orvante
