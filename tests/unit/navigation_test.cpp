#include "app/navigation.hpp"
#include "support/fake_platform.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvante {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Response = shell::NavigationResponse;

class NavigationPolicyTest : public ::testing::Test {
protected:
    Response decide(std::string_view address) {
        const auto url = shell::Url::parse(address);
        EXPECT_TRUE(url) << address;
        return handle_navigation(app.handle, *url);
    }

    testing::FakeApp app = testing::make_fake_app();
};

TEST_F(NavigationPolicyTest, LoadsWebAddressesAndHandsOnlyMailAndTelephoneToTheSystem) {
    struct Case {
        std::string_view address;
        Response response;
        std::string_view opened; // empty: nothing handed to the system opener
    };
    const Case cases[] = {
        // Whatever the host: a link followed inside the page loads in its window or frame.
        {"https://example.com/x", Response::proceed, ""},
        {"http://127.0.0.1:8765/", Response::proceed, ""},
        {"about:blank", Response::proceed, ""},
        {"about:srcdoc", Response::proceed, ""},
        {"blob:https://orvante.com/4f1c", Response::proceed, ""},
        {"data:text/html,hola", Response::proceed, ""},
        {"file:///tmp/a.html", Response::proceed, ""},
        {"mailto:ayuda@orvante.com?subject=Hola", Response::stay,
         "mailto:ayuda@orvante.com?subject=Hola"},
        {"MAILTO:ayuda@orvante.com", Response::stay, "mailto:ayuda@orvante.com"},
        {"tel:+34600000000", Response::stay, "tel:+34600000000"},
        {"sms:+34600000000", Response::stay, ""},
        {"ms-settings:privacy", Response::stay, ""},
        {"foo:bar", Response::stay, ""},
        {"javascript:alert(1)", Response::stay, ""},
        {"ws://example.com/socket", Response::stay, ""},
        {"ftp://example.com/file", Response::stay, ""},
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

TEST_F(NavigationPolicyTest, KeepsThePageWhenTheSystemHasNoHandler) {
    app.platform->open_result = shell::Status::failure("no handler for the scheme");
    EXPECT_EQ(decide("tel:+34600000000"), Response::stay);
    EXPECT_THAT(app.platform->opened_addresses, ElementsAre("tel:+34600000000"));
}

} // namespace
} // namespace orvante
