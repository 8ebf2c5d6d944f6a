#include "shell/win32/handles.hpp"
#include "shell/win32/win32_text.hpp"
#include "shell/win32/window_state.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace orvante::shell::win32 {

namespace {

HRESULT decide_new_window(const std::weak_ptr<WindowState>& weak,
                          ICoreWebView2NewWindowRequestedEventArgs* args) {
    const auto state = weak.lock();
    const auto uri = take_co_task_string([&](LPWSTR* out) { return args->get_Uri(out); });
    const auto url = uri ? Url::parse(narrow(*uri)) : std::nullopt;
    // An address that does not parse opens nothing.
    if (!state || !url) {
        return args->put_Handled(TRUE);
    }
    NewWindowResponse response = NewWindowResponse::allow;
    if (state->hooks->on_new_window) {
        // A hook that failed has not allowed anything.
        try {
            response = state->hooks->on_new_window(*url, WindowFeatures{});
        } catch (...) {
            response = NewWindowResponse::deny;
        }
    }
    if (response == NewWindowResponse::deny) {
        return args->put_Handled(TRUE);
    }
    // Allowed: a window of the application's own, never WebView2's, whose downloads the
    // program would not hear of.
    return host_new_window(state, args);
}

} // namespace

HRESULT watch_new_windows(const std::shared_ptr<WindowState>& state) {
    const std::weak_ptr<WindowState> weak = state;
    const auto requested = make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
        IID_ICoreWebView2NewWindowRequestedEventHandler,
        [weak](ICoreWebView2* /*sender*/, ICoreWebView2NewWindowRequestedEventArgs* args) {
            return decide_new_window(weak, args);
        });
    EventRegistrationToken token{};
    return state->webview->add_NewWindowRequested(requested.Get(), &token);
}

} // namespace orvante::shell::win32
