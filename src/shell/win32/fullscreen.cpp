#include "shell/win32/fullscreen.hpp"

#include "shell/win32/com.hpp"
#include "shell/win32/window_state.hpp"

#include <WebView2.h>

namespace orvante::shell::win32 {

namespace {

constexpr LONG_PTR framed_styles = WS_OVERLAPPEDWINDOW;
// A maximized window is not maximized while it covers its monitor: a window still maximized when
// its placement comes back would keep the monitor's rectangle instead of the work area's.
constexpr LONG_PTR placement_styles = WS_MAXIMIZE;

// The monitor the window is on, whole (taskbar included), as a fullscreen video covers it.
bool monitor_of(HWND window, RECT& area) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info) == FALSE) {
        return false;
    }
    area = info.rcMonitor;
    return true;
}

void cover_monitor(HWND window) {
    RECT area{};
    if (monitor_of(window, area)) {
        // WM_SIZE fits the web view to the new content area.
        ::SetWindowPos(window, HWND_TOP, area.left, area.top, area.right - area.left,
                       area.bottom - area.top, SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
    }
}

void enter_fullscreen(WindowState& state) {
    if (state.placement_before_fullscreen) {
        return;
    }
    WindowPlacementBefore before;
    before.placement.length = sizeof before.placement;
    if (::GetWindowPlacement(state.window, &before.placement) == FALSE) {
        return; // the page's element fills the window instead
    }
    before.style = ::GetWindowLongPtrW(state.window, GWL_STYLE);
    state.placement_before_fullscreen = before;
    ::SetWindowLongPtrW(state.window, GWL_STYLE,
                        (before.style & ~(framed_styles | placement_styles)) | WS_POPUP);
    cover_monitor(state.window);
}

HRESULT follow_fullscreen_element(const std::weak_ptr<WindowState>& weak, ICoreWebView2* webview) {
    const auto state = weak.lock();
    BOOL contains = FALSE;
    if (!state || state->closing || webview == nullptr) {
        return S_OK;
    }
    if (const HRESULT got = webview->get_ContainsFullScreenElement(&contains); FAILED(got)) {
        return got;
    }
    if (contains != FALSE) {
        enter_fullscreen(*state);
    } else {
        leave_fullscreen(*state);
    }
    return S_OK;
}

} // namespace

HRESULT watch_fullscreen(const std::shared_ptr<WindowState>& state) {
    const std::weak_ptr<WindowState> weak = state;
    const auto changed = make_handler<ICoreWebView2ContainsFullScreenElementChangedEventHandler>(
        IID_ICoreWebView2ContainsFullScreenElementChangedEventHandler,
        [weak](ICoreWebView2* sender, IUnknown* /*args*/) -> HRESULT {
            return follow_fullscreen_element(weak, sender);
        });
    EventRegistrationToken token{};
    return state->webview->add_ContainsFullScreenElementChanged(changed.Get(), &token);
}

bool cover_monitor_again(WindowState& state) {
    if (!state.placement_before_fullscreen) {
        return false;
    }
    cover_monitor(state.window);
    return true;
}

void leave_fullscreen(WindowState& state) {
    if (!state.placement_before_fullscreen) {
        return;
    }
    const WindowPlacementBefore before = *state.placement_before_fullscreen;
    state.placement_before_fullscreen.reset();
    ::SetWindowLongPtrW(state.window, GWL_STYLE, before.style & ~placement_styles);
    // The placement brings back the size and position, and the maximized state with them; the
    // frame is then drawn again for the style.
    ::SetWindowPlacement(state.window, &before.placement);
    ::SetWindowPos(state.window, nullptr, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
}

} // namespace orvante::shell::win32
