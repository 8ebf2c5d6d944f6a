// Several files from one click: before the second, the runtime asks for
// MULTIPLE_AUTOMATIC_DOWNLOADS, whose state is DEFAULT ("normally prompt users"), and the profile
// keeps the prompt's answer. A Block kept there would stop every later burst of the service before
// the program hears of it, the clipboard hand-off with it. The service's own pages are allowed
// here; another site's (a foreign iframe's too) keeps the runtime's prompt: it is the user's
// protection against a page that fills Downloads.

#include "shell/win32/automatic_downloads.hpp"

#include "shell/bridge_events.hpp"
#include "shell/permissions.hpp"
#include "shell/url.hpp"
#include "shell/win32/handles.hpp"
#include "shell/win32/win32_bridge.hpp"
#include "shell/win32/win32_text.hpp"
#include "shell/win32/window_state.hpp"

#include <string>

namespace orvante::shell::win32 {

namespace {

constexpr auto automatic_downloads = COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS;

// The service's request is allowed, and the profile keeps that (SavesInProfile stays TRUE), so
// a Block an earlier answer left is replaced. Every other request is the runtime's to ask.
HRESULT decide_permission(const std::weak_ptr<WindowState>& weak,
                          ICoreWebView2PermissionRequestedEventArgs* args) {
    const auto state = weak.lock();
    COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
    if (!state || FAILED(args->get_PermissionKind(&kind)) || kind != automatic_downloads) {
        return S_OK;
    }
    const auto origin = take_co_task_string([&](LPWSTR* out) { return args->get_Uri(out); });
    if (!origin || !state->bridge || !state->bridge->is_service(*origin)) {
        return S_OK;
    }
    return args->put_State(COREWEBVIEW2_PERMISSION_STATE_ALLOW);
}

// A state the profile keeps decides without any event: the program states the service's own at
// every start. SetPermissionState came with ICoreWebView2Profile4 (runtime 1.0.1661.34), as did
// the permission kind; an older runtime asks nothing the program could answer.
void allow_for_service(const WindowState& state) {
    const auto webview13 = query<ICoreWebView2_13>(state.webview.Get(), IID_ICoreWebView2_13);
    ComPtr<ICoreWebView2Profile> profile;
    if (!state.bridge || !webview13 || FAILED(webview13->get_Profile(profile.GetAddressOf()))) {
        return;
    }
    const auto profile4 = query<ICoreWebView2Profile4>(profile.Get(), IID_ICoreWebView2Profile4);
    if (!profile4) {
        return;
    }
    const std::wstring origin =
        wide(serialized_origin(state.bridge->context().page_grant.own_content));
    const auto done = make_handler<ICoreWebView2SetPermissionStateCompletedHandler>(
        IID_ICoreWebView2SetPermissionStateCompletedHandler,
        // A state that could not be set leaves the requests to the handler above.
        [](HRESULT /*result*/) { return S_OK; });
    (void)profile4->SetPermissionState(automatic_downloads, origin.c_str(),
                                       COREWEBVIEW2_PERMISSION_STATE_ALLOW, done.Get());
}

} // namespace

HRESULT watch_automatic_downloads(const std::shared_ptr<WindowState>& state) {
    const std::weak_ptr<WindowState> weak = state;
    const auto requested = make_handler<ICoreWebView2PermissionRequestedEventHandler>(
        IID_ICoreWebView2PermissionRequestedEventHandler,
        [weak](ICoreWebView2* /*sender*/, ICoreWebView2PermissionRequestedEventArgs* args) {
            return decide_permission(weak, args);
        });
    EventRegistrationToken token{};
    if (const HRESULT added = state->webview->add_PermissionRequested(requested.Get(), &token);
        FAILED(added)) {
        return added;
    }
    // Once per profile: the pop-ups share the main window's.
    if (!state->popup) {
        allow_for_service(*state);
    }
    return S_OK;
}

} // namespace orvante::shell::win32
