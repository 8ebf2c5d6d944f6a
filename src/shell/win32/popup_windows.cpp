// Pop-ups the new-window policy allowed, hosted in windows of the application's own: WebView2's own
// pop-up would carry none of the program's handlers, so its downloads would land in the profile's
// folder, neither opened nor put on the clipboard.

#include "shell/win32/win32_bridge.hpp"
#include "shell/win32/win32_text.hpp"
#include "shell/win32/window_state.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace orvante::shell::win32 {

namespace {

// As on Linux, for a page that asks for no size.
constexpr LogicalSize default_popup_size{800, 600};
// A page's click may start a download that the runtime announces only after the page's
// window.close(): a closed pop-up's web view waits for its page's navigation (a link to a file
// ends as the download starts), and this long after it, or after window.close(), for
// DownloadStarting.
constexpr UINT late_download_ms = 500;
// A navigation is waited for this long at most.
constexpr UINT navigation_bound_ms = 10'000;

// The content size window.open asked for; the position is left to the system, as on Linux.
std::optional<LogicalSize> requested_size(ICoreWebView2NewWindowRequestedEventArgs& args) {
    ComPtr<ICoreWebView2WindowFeatures> features;
    BOOL has_size = FALSE;
    UINT32 width = 0;
    UINT32 height = 0;
    if (FAILED(args.get_WindowFeatures(features.GetAddressOf())) || !features ||
        FAILED(features->get_HasSize(&has_size)) || has_size == FALSE ||
        FAILED(features->get_Width(&width)) || FAILED(features->get_Height(&height)) ||
        width == 0 || height == 0) {
        return std::nullopt;
    }
    return LogicalSize{static_cast<double>(width), static_cast<double>(height)};
}

// Ends the page's wait for its window.open.
void finish_request(WindowState& popup) {
    popup.pending_request.Reset();
    if (const auto deferral = std::exchange(popup.pending_deferral, nullptr)) {
        (void)deferral->Complete();
    }
}

// Nothing opens: window.open gets a window object that loads nothing.
void refuse_request(WindowState& popup) {
    if (popup.pending_request) {
        (void)popup.pending_request->put_Handled(TRUE);
    }
    finish_request(popup);
}

// The closed pop-up is looked at again once `timer` is due; a timer that cannot be set waits
// for nothing.
void reconsider_after(const std::shared_ptr<WindowState>& popup, ThreadTimer& timer,
                      UINT milliseconds) {
    const std::weak_ptr<WindowState> weak = popup;
    (void)timer.start(milliseconds, [weak] {
        if (const auto owner = weak.lock()) {
            popup_may_go(*owner);
        }
    });
}

// A closed pop-up waits a moment for a download its page may still start.
void await_late_download(const std::shared_ptr<WindowState>& popup) {
    reconsider_after(popup, popup->close_timer, late_download_ms);
}

// window.close() in the pop-up's page closes its window, from the window's own message loop.
HRESULT watch_close_requests(const std::shared_ptr<WindowState>& state) {
    const std::weak_ptr<WindowState> weak = state;
    const auto requested = make_handler<ICoreWebView2WindowCloseRequestedEventHandler>(
        IID_ICoreWebView2WindowCloseRequestedEventHandler,
        [weak](ICoreWebView2* /*sender*/, IUnknown* /*args*/) -> HRESULT {
            if (const auto owner = weak.lock(); owner && !owner->closing) {
                // The page closes itself: it has had its say.
                owner->page_close.let_go = true;
                // window.close() may come right after the click that starts a download.
                await_late_download(owner);
                ::PostMessageW(owner->window, WM_CLOSE, 0, 0);
            }
            return S_OK;
        });
    EventRegistrationToken token{};
    return state->webview->add_WindowCloseRequested(requested.Get(), &token);
}

// What the pop-up's page does: whether it shows a document (the runtime's navigation of a new
// window to a download address shows none), and whether a navigation, which may turn into a
// download, is under way.
HRESULT watch_page(const std::shared_ptr<WindowState>& state) {
    const std::weak_ptr<WindowState> weak = state;
    const auto loading = make_handler<ICoreWebView2ContentLoadingEventHandler>(
        IID_ICoreWebView2ContentLoadingEventHandler,
        [weak](ICoreWebView2* /*sender*/, ICoreWebView2ContentLoadingEventArgs* /*args*/) {
            if (const auto owner = weak.lock()) {
                owner->showed_document = true;
            }
            return S_OK;
        });
    const auto starting = make_handler<ICoreWebView2NavigationStartingEventHandler>(
        IID_ICoreWebView2NavigationStartingEventHandler,
        [weak](ICoreWebView2* /*sender*/, ICoreWebView2NavigationStartingEventArgs* args) {
            // One cancelled before (a mail link handed to the system) never completes.
            BOOL cancelled = FALSE;
            if (const auto owner = weak.lock();
                owner && SUCCEEDED(args->get_Cancel(&cancelled)) && cancelled == FALSE) {
                owner->navigating = true;
            }
            return S_OK;
        });
    const auto completed = make_handler<ICoreWebView2NavigationCompletedEventHandler>(
        IID_ICoreWebView2NavigationCompletedEventHandler,
        [weak](ICoreWebView2* /*sender*/, ICoreWebView2NavigationCompletedEventArgs* /*args*/) {
            const auto owner = weak.lock();
            if (!owner) {
                return S_OK;
            }
            owner->navigating = false;
            // A navigation that became a download ends just before DownloadStarting.
            if (owner->close_requested) {
                await_late_download(owner);
            }
            return S_OK;
        });
    EventRegistrationToken token{};
    if (const HRESULT added = state->webview->add_ContentLoading(loading.Get(), &token);
        FAILED(added)) {
        return added;
    }
    if (const HRESULT added = state->webview->add_NavigationStarting(starting.Get(), &token);
        FAILED(added)) {
        return added;
    }
    return state->webview->add_NavigationCompleted(completed.Get(), &token);
}

// The web view is ready, its scripts and the bridge in place: it becomes the new window, and
// the runtime navigates it. Microsoft: "Changes to settings should be made before setting
// NewWindow", and the bridge's channel needs one.
HRESULT give_webview(const std::shared_ptr<WindowState>& state) {
    if (!state->pending_request) {
        return S_OK; // closed meanwhile
    }
    if (const HRESULT attached = state->bridge->attach(state); FAILED(attached)) {
        fail_setup(*state, "the bridge could not be attached: " + hresult_text(attached));
        return S_OK;
    }
    if (const HRESULT given = state->pending_request->put_NewWindow(state->webview.Get());
        FAILED(given)) {
        fail_setup(*state, "the pop-up's web view was refused: " + hresult_text(given));
        return S_OK;
    }
    (void)state->pending_request->put_Handled(TRUE);
    finish_request(*state);
    ::ShowWindow(state->window, SW_SHOWNORMAL);
    if (state->controller) {
        (void)state->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }
    return S_OK;
}

HRESULT on_popup_controller(const std::shared_ptr<WindowState>& state, HRESULT result,
                            ICoreWebView2Controller* controller) {
    if (FAILED(result) || controller == nullptr) {
        fail_setup(*state, "the pop-up's web view could not be created: " + hresult_text(result));
        return S_OK;
    }
    state->controller = controller;
    if (const HRESULT got = controller->get_CoreWebView2(state->webview.GetAddressOf());
        FAILED(got) || !state->webview) {
        fail_setup(*state, "the pop-up's web view could not be created: " + hresult_text(got));
        return S_OK;
    }
    std::string failed = prepare_webview(state);
    if (failed.empty() && FAILED(watch_close_requests(state))) {
        failed = "the pop-up's close requests cannot be watched";
    }
    if (failed.empty() && FAILED(watch_page(state))) {
        failed = "the pop-up's page cannot be watched";
    }
    if (!failed.empty()) {
        fail_setup(*state, failed);
        return S_OK;
    }
    // Microsoft: scripts "called and completed before setting NewWindow".
    add_scripts_then(state, give_webview);
    return S_OK;
}

} // namespace

std::shared_ptr<WindowState> main_window_of(const std::shared_ptr<WindowState>& state) {
    return state->popup ? state->main_window.lock() : state;
}

HRESULT host_new_window(const std::shared_ptr<WindowState>& opener,
                        ICoreWebView2NewWindowRequestedEventArgs* args) {
    const auto main = main_window_of(opener);
    // Microsoft: the new window's web view "must be on the same CoreWebView2Environment as the
    // opener"; without one, or with the application going, nothing opens.
    if (!main || main->closing || main->ending || opener->close_requested || !opener->environment) {
        return args->put_Handled(TRUE);
    }
    ComPtr<ICoreWebView2Deferral> deferral;
    if (FAILED(args->GetDeferral(deferral.GetAddressOf())) || !deferral) {
        return args->put_Handled(TRUE);
    }
    auto state = std::make_shared<WindowState>();
    state->popup = true;
    state->main_window = main;
    state->platform = main->platform;
    state->hooks = main->hooks;
    state->title = main->title;
    state->scripts = main->scripts;
    state->bridge = main->bridge;
    state->loader = main->loader;
    state->user_data_folder = main->user_data_folder;
    state->environment = opener->environment;
    state->controller_requested = true;
    state->pending_request = args;
    state->pending_deferral = deferral;

    WindowDescription description;
    description.title = main->title;
    description.inner_size = requested_size(*args).value_or(default_popup_size);
    description.centered = false;
    HWND window = create_frame(state, description);
    if (window == nullptr) {
        refuse_request(*state);
        return S_OK;
    }
    main->popups.push_back(window);
    const std::weak_ptr<WindowState> weak = state;
    const auto created = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [weak](HRESULT outcome, ICoreWebView2Controller* controller) -> HRESULT {
            const auto owner = weak.lock();
            if (!owner || owner->closing) {
                // The pop-up closed while its web view was being made: that web view goes too.
                if (controller != nullptr) {
                    (void)controller->Close();
                }
                return S_OK;
            }
            return on_popup_controller(owner, outcome, controller);
        });
    if (const HRESULT started =
            state->environment->CreateCoreWebView2Controller(window, created.Get());
        FAILED(started)) {
        fail_setup(*state, "the pop-up's web view could not be created: " + hresult_text(started));
    }
    return S_OK;
}

void fail_setup(WindowState& state, const std::string& message) {
    if (!state.popup) {
        fail_window(state, message);
    }
    // Hooks and pop-ups swallow their failures by design: the page's window.open opens nothing.
    refuse_request(state);
    state.page_close.let_go = true;
    if (state.window != nullptr) {
        ::PostMessageW(state.window, WM_CLOSE, 0, 0);
    }
}

void close_popups(WindowState& main) {
    // Each pop-up leaves the list as it goes: work on a copy.
    const std::vector<HWND> popups = std::move(main.popups);
    main.popups.clear();
    for (HWND popup : popups) {
        ::DestroyWindow(popup);
    }
}

void popup_closing(WindowState& popup) {
    refuse_request(popup);
    if (const auto main = popup.main_window.lock()) {
        std::erase(main->popups, popup.window);
    }
}

void close_popup(const std::shared_ptr<WindowState>& popup) {
    if (std::exchange(popup->close_requested, true)) {
        return;
    }
    ::ShowWindow(popup->window, SW_HIDE);
    refuse_request(*popup);
    // Without a web view no download can come.
    if (popup->webview) {
        reconsider_after(popup, popup->navigation_bound, navigation_bound_ms);
    }
    popup_may_go(*popup);
}

void popup_may_go(WindowState& popup) {
    const bool page_may_download =
        popup.close_timer.pending() || (popup.navigating && popup.navigation_bound.pending());
    if (popup.close_requested && !popup.closing && !page_may_download &&
        !popup.downloads.running()) {
        ::DestroyWindow(popup.window);
    }
}

void download_handed_over(WindowState& state) {
    if (state.popup && !state.showed_document) {
        ::PostMessageW(state.window, WM_CLOSE, 0, 0);
    }
}

} // namespace orvante::shell::win32
