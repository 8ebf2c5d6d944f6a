// Links to other programs. A navigation to a scheme registered with the system raises
// LaunchingExternalUriScheme (ICoreWebView2_18), after NavigationStarting; left alone, the runtime
// asks the user whether to open the program. For the service's own mail and telephone links the
// program knows the answer: the launch is cancelled and the address handed to the system opener,
// which starts the mail or telephone program once the handler has returned. Other schemes keep
// the runtime's prompt, the user's protection against programs the service does not know, and so
// does a page of another site (the window can be taken anywhere): the user never chose to trust
// it. A runtime without the event raises NavigationStarting alone, for the main frame: the
// service's document's navigation is cancelled there and opened the same way; an iframe's never
// reaches that event and keeps the prompt.

#include "shell/win32/external_links.hpp"

#include "shell/win32/handles.hpp"
#include "shell/win32/win32_bridge.hpp"
#include "shell/win32/win32_platform.hpp"
#include "shell/win32/win32_text.hpp"
#include "shell/win32/window_state.hpp"

#include <optional>
#include <string>

namespace orvante::shell::win32 {

namespace {

// Hands `uri` to the system opener when it is a mail or telephone address that `asker`, the page
// asking as the runtime names it, may open without a prompt: whether the runtime's handling is to
// be cancelled.
bool open_for_service(const WindowState& state, const std::optional<std::wstring>& uri,
                      const std::optional<std::wstring>& asker) {
    const auto url = uri ? Url::parse(narrow(*uri)) : std::nullopt;
    if (!url || !is_mail_or_telephone(*url) || !asker || !state.bridge ||
        !state.bridge->is_service(*asker)) {
        return false;
    }
    // An opening that could not even be queued leaves the runtime's prompt, the user's way to it.
    return state.platform->open_address(url->href()).is_ok();
}

HRESULT decide_launch(const std::weak_ptr<WindowState>& weak,
                      ICoreWebView2LaunchingExternalUriSchemeEventArgs* args) {
    const auto state = weak.lock();
    if (!state) {
        return S_OK;
    }
    const auto uri = take_co_task_string([&](LPWSTR* out) { return args->get_Uri(out); });
    const auto origin =
        take_co_task_string([&](LPWSTR* out) { return args->get_InitiatingOrigin(out); });
    return open_for_service(*state, uri, origin) ? args->put_Cancel(TRUE) : S_OK;
}

// Without the event: the main frame's navigation, asked for by the document it would replace.
HRESULT decide_navigation(const std::weak_ptr<WindowState>& weak, ICoreWebView2& webview,
                          ICoreWebView2NavigationStartingEventArgs* args) {
    const auto state = weak.lock();
    if (!state) {
        return S_OK;
    }
    const auto uri = take_co_task_string([&](LPWSTR* out) { return args->get_Uri(out); });
    const auto page = take_co_task_string([&](LPWSTR* out) { return webview.get_Source(out); });
    return open_for_service(*state, uri, page) ? args->put_Cancel(TRUE) : S_OK;
}

} // namespace

bool is_mail_or_telephone(const Url& url) {
    return url.scheme() == "mailto" || url.scheme() == "tel";
}

HRESULT watch_external_links(const std::shared_ptr<WindowState>& state) {
    const std::weak_ptr<WindowState> weak = state;
    EventRegistrationToken token{};
    // ICoreWebView2_18 came with runtime 1.0.1823.32.
    if (const auto webview18 =
            query<ICoreWebView2_18>(state->webview.Get(), IID_ICoreWebView2_18)) {
        const auto launching = make_handler<ICoreWebView2LaunchingExternalUriSchemeEventHandler>(
            IID_ICoreWebView2LaunchingExternalUriSchemeEventHandler,
            [weak](ICoreWebView2* /*sender*/,
                   ICoreWebView2LaunchingExternalUriSchemeEventArgs* args) {
                return decide_launch(weak, args);
            });
        return webview18->add_LaunchingExternalUriScheme(launching.Get(), &token);
    }
    const auto starting = make_handler<ICoreWebView2NavigationStartingEventHandler>(
        IID_ICoreWebView2NavigationStartingEventHandler,
        [weak](ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) {
            return sender != nullptr ? decide_navigation(weak, *sender, args) : S_OK;
        });
    return state->webview->add_NavigationStarting(starting.Get(), &token);
}

} // namespace orvante::shell::win32
