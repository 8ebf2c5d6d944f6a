// The Windows side of the bridge that runs without a WebView2 Runtime: the handlers the program
// makes, and what a window tells the bridge.

#include "shell/bridge.hpp"
#include "shell/win32/handles.hpp"
#include "shell/win32/win32_bridge.hpp"

#include <windows.h>

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace orvante {
namespace {

using namespace shell::win32;

// What AddRef answers of a fresh object: the references it had, plus this one.
template <typename Interface> ULONG references_of(const ComPtr<Interface>& object) {
    const ULONG count = object->AddRef() - 1;
    object->Release();
    return count;
}

// Each object the program makes is held once, by the pointer it is made into: a second reference
// (mingw's ComPtr::Attach adds one) would keep it for good.
TEST(BridgeComTest, HandlersAreHeldOnceAndFreedWithTheirPointer) {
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

} // namespace
} // namespace orvante
