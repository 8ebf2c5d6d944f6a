// The Windows side of the bridge that runs without a WebView2 Runtime: the scheme's registration,
// the HTTP pieces of a call, the message streams, and what a window tells the bridge.

#include "shell/bridge.hpp"
#include "shell/win32/bridge_caller.hpp"
#include "shell/win32/bridge_com.hpp"
#include "shell/win32/handles.hpp"
#include "shell/win32/win32_bridge.hpp"

#include <windows.h>

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace orvante {
namespace {

using namespace shell::win32;
using shell::Url;

std::wstring take(LPWSTR raw) {
    const CoTaskString owned(raw);
    return owned ? std::wstring(owned.get()) : std::wstring();
}

std::vector<std::wstring> allowed_origins(ICoreWebView2CustomSchemeRegistration* registration) {
    UINT32 count = 0;
    LPWSTR* list = nullptr;
    EXPECT_EQ(registration->GetAllowedOrigins(&count, &list), S_OK);
    std::vector<std::wstring> origins;
    for (UINT32 i = 0; i < count; ++i) {
        origins.push_back(take(list[i]));
    }
    ::CoTaskMemFree(list);
    return origins;
}

TEST(BridgeSchemeTest, IsSecureWithAnAuthorityForTheGivenOriginsOnly) {
    const auto registration = make_scheme_registration(L"orvante-ipc", {L"https://app.example"});
    ASSERT_TRUE(registration);
    LPWSTR name = nullptr;
    ASSERT_EQ(registration->get_SchemeName(&name), S_OK);
    EXPECT_EQ(take(name), L"orvante-ipc");
    BOOL secure = FALSE;
    BOOL authority = FALSE;
    ASSERT_EQ(registration->get_TreatAsSecure(&secure), S_OK);
    ASSERT_EQ(registration->get_HasAuthorityComponent(&authority), S_OK);
    EXPECT_TRUE(secure);
    EXPECT_TRUE(authority);
    EXPECT_EQ(allowed_origins(registration.Get()),
              std::vector<std::wstring>{L"https://app.example"});
    EXPECT_EQ(registration->GetAllowedOrigins(nullptr, nullptr), E_POINTER);
}

TEST(BridgeSchemeTest, EnvironmentOptionsCarryTheSchemeForEveryOrigin) {
    const auto options = bridge_environment_options();
    ASSERT_TRUE(options);

    LPWSTR version = nullptr;
    ASSERT_EQ(options->get_TargetCompatibleBrowserVersion(&version), S_OK);
    const std::wstring target = take(version);
    ASSERT_FALSE(target.empty());
    EXPECT_TRUE(iswdigit(target.front())) << target;
    LPWSTR arguments = nullptr;
    ASSERT_EQ(options->get_AdditionalBrowserArguments(&arguments), S_OK);
    EXPECT_EQ(arguments, nullptr);

    const auto options4 = query<ICoreWebView2EnvironmentOptions4>(
        options.Get(), IID_ICoreWebView2EnvironmentOptions4);
    ASSERT_TRUE(options4);
    UINT32 count = 0;
    ICoreWebView2CustomSchemeRegistration** list = nullptr;
    ASSERT_EQ(options4->GetCustomSchemeRegistrations(&count, &list), S_OK);
    ASSERT_EQ(count, 1U);
    const auto registration = adopt(list[0]); // the caller's reference
    ::CoTaskMemFree(list);
    LPWSTR name = nullptr;
    ASSERT_EQ(registration->get_SchemeName(&name), S_OK);
    EXPECT_EQ(take(name), L"orvante-ipc");
    // The handler decides, so that a refused page can read why.
    EXPECT_EQ(allowed_origins(registration.Get()), std::vector<std::wstring>{L"*"});

    // What it does not implement it says so, as the loader expects.
    EXPECT_FALSE(query<ICoreWebView2EnvironmentOptions5>(options.Get(),
                                                         IID_ICoreWebView2EnvironmentOptions5));
    EXPECT_TRUE(query<ICoreWebView2EnvironmentOptions>(options4.Get(),
                                                       IID_ICoreWebView2EnvironmentOptions));
}

TEST(BridgeRequestTest, TheCallerIsTheEnginesOriginAndNeverAnOpaqueOne) {
    EXPECT_FALSE(caller_from_origin(std::nullopt));
    EXPECT_FALSE(caller_from_origin(std::string("null")));
    EXPECT_FALSE(caller_from_origin(std::string("")));
    EXPECT_FALSE(caller_from_origin(std::string("no es una dirección")));
    const auto caller = caller_from_origin(std::string("https://app.example:8443"));
    ASSERT_TRUE(caller);
    EXPECT_EQ(caller->href(), "https://app.example:8443/");
}

TEST(BridgeCallerTest, WithoutOriginTheWebViewsDocumentsTellWhoAsked) {
    const std::string own = "https://app.example";
    const std::string other = "https://ejemplo.org";
    struct Case {
        const char* what;
        DocumentOrigins documents;
        std::optional<std::string> origin;
        std::string readable_by;
    };
    const Case cases[] = {
        {"own page", {own, {}, true}, own, own},
        {"own page, own iframes", {own, {own, own}, true}, own, own},
        // Any iframe of the own page might have asked.
        {"own page, another site's iframe", {own, {own, other}, true}, std::nullopt, ""},
        {"own page, an iframe whose iframes are not seen", {own, {own}, false}, std::nullopt, ""},
        {"own page, an iframe that could not be followed",
         {own, {"unknown"}, true},
         std::nullopt,
         ""},
        {"another site", {other, {}, true}, other, other},
        {"another site, its iframes", {other, {other}, true}, other, other},
        {"another site, another's iframe", {other, {"https://tercero.example"}, true}, other, "*"},
        {"another site, an own iframe", {other, {own}, true}, std::nullopt, ""},
        // Opaque documents never reach the bridge; about:blank has its creator's origin.
        {"own page, about:blank and data: iframes", {own, {"null", "null"}, true}, own, own},
        {"an own iframe in a file page", {"null", {own}, true}, own, own},
        {"another site's iframe in a file page", {"null", {other}, true}, other, other},
        {"an opaque page", {"null", {}, true}, "null", "*"},
    };
    for (const Case& c : cases) {
        const BridgeCaller caller = caller_without_origin(own, c.documents);
        EXPECT_EQ(caller.origin, c.origin) << c.what;
        EXPECT_EQ(caller.readable_by, c.readable_by) << c.what;
    }
}

TEST(BridgeCallerTest, ADocumentsOriginIsItsSchemeHostAndPort) {
    EXPECT_EQ(document_origin("https://app.example/a?b#c"), "https://app.example");
    EXPECT_EQ(document_origin("http://app.example:8080/"), "http://app.example:8080");
    EXPECT_EQ(document_origin("https://app.example:443/"), "https://app.example");
    EXPECT_EQ(document_origin("about:blank"), "null");
    EXPECT_EQ(document_origin("file:///C:/pagina.html"), "null");
    EXPECT_EQ(document_origin("data:text/html,x"), "null");
    EXPECT_EQ(document_origin("no es una dirección"), "null");
}

TEST(BridgeRequestTest, ThePathNamesTheKeyOnlyOnTheBridgesScheme) {
    const auto path = bridge_request_path("orvante-ipc://localhost/plugin%3Aapp%7Cversion");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, "/plugin%3Aapp%7Cversion");
    EXPECT_EQ(shell::command_key_from_path(*path), "plugin:app|version");
    EXPECT_FALSE(bridge_request_path("https://localhost/plugin%3Aapp%7Cversion"));
    EXPECT_FALSE(bridge_request_path("no es una dirección"));
}

TEST(BridgeResponseTest, HeadersAreJsonReadableByTheCaller) {
    EXPECT_EQ(bridge_response_headers("https://app.example", false),
              L"Content-Type: application/json\r\n"
              L"Access-Control-Allow-Origin: https://app.example\r\nVary: Origin\r\n"
              L"Cache-Control: no-store");
    EXPECT_EQ(bridge_response_headers("", false),
              L"Content-Type: application/json\r\nCache-Control: no-store");
    // An origin cannot add a header line of its own.
    EXPECT_EQ(bridge_response_headers("https://a.example\r\nSet-Cookie: x=1", false),
              L"Content-Type: application/json\r\nCache-Control: no-store");
    EXPECT_EQ(bridge_response_headers("https://app.example", true),
              L"Access-Control-Allow-Origin: https://app.example\r\nVary: Origin\r\n"
              L"Cache-Control: no-store\r\nAccess-Control-Allow-Methods: POST\r\n"
              L"Access-Control-Allow-Headers: Content-Type\r\nAccess-Control-Max-Age: 600");
    EXPECT_EQ(reason_phrase(200), L"OK");
    EXPECT_EQ(reason_phrase(403), L"Forbidden");
    EXPECT_EQ(reason_phrase(501), L"Not Implemented");
}

TEST(BridgeStreamTest, ReadsTheWholeMessageUpToOneBytePastTheLimit) {
    std::string body;
    ASSERT_TRUE(read_stream(nullptr, shell::max_bridge_message_bytes, body));
    EXPECT_EQ(body, "");

    const std::string small = R"({"paths":["a","b"]})";
    const auto stream = memory_stream(small);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(read_stream(stream.Get(), shell::max_bridge_message_bytes, body));
    EXPECT_EQ(body, small);

    const std::string large(shell::max_bridge_message_bytes * 2, 'x');
    const auto big = memory_stream(large);
    ASSERT_TRUE(big);
    std::string read;
    ASSERT_TRUE(read_stream(big.Get(), shell::max_bridge_message_bytes, read));
    EXPECT_EQ(read.size(), shell::max_bridge_message_bytes + 1);
}

// What AddRef answers of a fresh object: the references it had, plus this one.
template <typename Interface> ULONG references_of(const ComPtr<Interface>& object) {
    const ULONG count = object->AddRef() - 1;
    object->Release();
    return count;
}

// Each object the program makes is held once, by the pointer it is made into: a second reference
// (mingw's ComPtr::Attach adds one) would keep it for good.
TEST(BridgeComTest, ObjectsMadeHereAreHeldOnceAndFreedWithTheirPointer) {
    EXPECT_EQ(references_of(memory_stream("respuesta")), 1U) << "memory_stream";
    EXPECT_EQ(references_of(make_scheme_registration(L"orvante-ipc", {L"*"})), 1U)
        << "make_scheme_registration";
    EXPECT_EQ(references_of(make_environment_options({})), 1U) << "make_environment_options";
    const auto body_state = std::make_shared<int>(0);
    {
        const auto handler = make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
            IID_ICoreWebView2ExecuteScriptCompletedHandler,
            [body_state](HRESULT /*result*/, LPCWSTR /*json*/) { return S_OK; });
        EXPECT_EQ(references_of(handler), 1U) << "make_handler";
        EXPECT_EQ(body_state.use_count(), 2);
    }
    EXPECT_EQ(body_state.use_count(), 1) << "a handler outlived its last pointer";
}

class Win32BridgeHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        window =
            ::CreateWindowExW(0, L"STATIC", L"Ventana \u00F1", WS_OVERLAPPEDWINDOW, 40, 50, 640,
                              480, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override {
        if (window != nullptr) {
            ::DestroyWindow(window);
        }
    }

    shell::AppContext context;
    Win32BridgeService service{context};
    HWND window = nullptr;
};

TEST_F(Win32BridgeHostTest, DescribesTheWindowAsWin32SeesIt) {
    Win32BridgeHost host(service, window, nullptr, nullptr);
    EXPECT_EQ(host.window_title(), "Ventana \xC3\xB1");

    RECT client{};
    RECT frame{};
    ASSERT_TRUE(::GetClientRect(window, &client));
    ASSERT_TRUE(::GetWindowRect(window, &frame));
    const auto inner = host.inner_size();
    const auto outer = host.outer_size();
    ASSERT_TRUE(inner && outer);
    EXPECT_EQ(inner->width, client.right);
    EXPECT_EQ(inner->height, client.bottom);
    EXPECT_EQ(outer->width, frame.right - frame.left);
    EXPECT_EQ(outer->height, frame.bottom - frame.top);
    EXPECT_EQ(host.outer_position()->x, frame.left);
    EXPECT_EQ(host.outer_position()->y, frame.top);
    // Without a controller the web view fills the client area.
    EXPECT_EQ(host.webview_size().width, client.right);
    EXPECT_EQ(host.webview_position().x, 0);
    EXPECT_GT(host.scale_factor(), 0.0);

    using shell::WindowFlag;
    EXPECT_EQ(host.window_flag(WindowFlag::decorated), true);
    EXPECT_EQ(host.window_flag(WindowFlag::resizable), true);
    EXPECT_EQ(host.window_flag(WindowFlag::maximizable), true);
    EXPECT_EQ(host.window_flag(WindowFlag::minimizable), true);
    EXPECT_EQ(host.window_flag(WindowFlag::closable), true);
    EXPECT_EQ(host.window_flag(WindowFlag::visible), false); // never shown
    EXPECT_EQ(host.window_flag(WindowFlag::enabled), true);
    EXPECT_EQ(host.window_flag(WindowFlag::always_on_top), false);
    EXPECT_EQ(host.window_flag(WindowFlag::fullscreen), false);
    EXPECT_EQ(host.window_flag(WindowFlag::maximized), false);
    EXPECT_EQ(host.window_flag(WindowFlag::minimized), false);

    ::EnableWindow(window, FALSE);
    EXPECT_EQ(host.window_flag(WindowFlag::enabled), false);
}

TEST_F(Win32BridgeHostTest, TogglesMaximizedAndKeepsAFixedSizeWindow) {
    Win32BridgeHost host(service, window, nullptr, nullptr);
    host.toggle_maximize();
    EXPECT_EQ(host.window_flag(shell::WindowFlag::maximized), true);
    host.toggle_maximize();
    EXPECT_EQ(host.window_flag(shell::WindowFlag::maximized), false);

    ::SetWindowLongPtrW(window, GWL_STYLE, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU);
    EXPECT_EQ(host.window_flag(shell::WindowFlag::resizable), false);
    host.toggle_maximize();
    EXPECT_EQ(host.window_flag(shell::WindowFlag::maximized), false);
}

TEST_F(Win32BridgeHostTest, ListsTheMonitorsTheSystemKnows) {
    Win32BridgeHost host(service, window, nullptr, nullptr);
    const auto monitors = host.available_monitors();
    ASSERT_TRUE(monitors);
    ASSERT_FALSE(monitors->empty());
    for (const shell::MonitorInfo& monitor : *monitors) {
        SCOPED_TRACE(monitor.name.value_or("(no name)"));
        EXPECT_GT(monitor.size.width, 0);
        EXPECT_GT(monitor.scale_factor, 0.0);
    }
    const auto current = host.current_monitor();
    ASSERT_TRUE(current && *current);
    EXPECT_TRUE((*current)->name.has_value());
    const auto primary = host.primary_monitor();
    ASSERT_TRUE(primary && *primary);
    EXPECT_EQ((*primary)->position.x, 0);
    EXPECT_EQ((*primary)->position.y, 0);
}

TEST_F(Win32BridgeHostTest, KnowsNoWebViewItWasNotGiven) {
    Win32BridgeHost host(service, window, nullptr, nullptr);
    EXPECT_EQ(host.webview_id(), 0U);
    EXPECT_TRUE(host.window_labels().empty());
    EXPECT_FALSE(host.deliver_event(1, shell::JsonValue()));
    EXPECT_TRUE(host.current_folder().has_value());
    EXPECT_TRUE(host.known_folder(shell::KnownFolder::temp)->is_absolute());
    EXPECT_FALSE(host.known_folder(shell::KnownFolder::runtime));
}

TEST_F(Win32BridgeHostTest, ACallWithoutAnOriginIsRefused) {
    Win32BridgeHost host(service, window, nullptr, nullptr);
    const shell::BridgeReply reply =
        service.handle(host, shell::BridgeMessage{"/plugin%3Aapp%7Cversion", "{}", "principal",
                                                  caller_from_origin(std::string("null"))});
    EXPECT_EQ(reply.outcome, shell::BridgeOutcome::refused);
    EXPECT_NE(reply.body.find("not allowed by ACL"), std::string::npos) << reply.body;
}

} // namespace
} // namespace orvante
