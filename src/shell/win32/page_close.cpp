// The page's say before its window closes. Closing a web view's controller tears the page down
// without running its beforeunload handler (WebView2Feedback #1710), so text typed in it would be
// lost without a question. The page is first navigated away, which runs the handler and lets the
// runtime ask the user; the window closes once that navigation went through, and stays, page and
// all, when the user chose to stay. WebView2 has no call that closes a web view through its
// beforeunload.

#include "shell/win32/handles.hpp"
#include "shell/win32/window_state.hpp"

#include <memory>
#include <optional>
#include <string>

namespace orvante::shell::win32 {

namespace {

// A document of its own that no handler of the page's survives into.
constexpr const wchar_t* away_address = L"about:blank";

// The page went, or can no longer answer: its window goes from the screen at once, closes,
// and the window whose close asked goes on with its own.
void page_went(WindowState& state) {
    PageClose& close = state.page_close;
    close.asked = false;
    close.agreed = true;
    ::ShowWindow(state.window, SW_HIDE);
    ::PostMessageW(state.window, WM_CLOSE, 0, 0);
    if (close.then_close != nullptr && close.then_close != state.window) {
        ::PostMessageW(close.then_close, WM_CLOSE, 0, 0);
    }
}

// The user chose to stay: the page is as it was, and a later close asks again.
void page_stayed(WindowState& state) {
    PageClose& close = state.page_close;
    close.asked = false;
    close.then_close = nullptr;
    close.leaving.reset();
}

void navigation_started(WindowState& state, ICoreWebView2NavigationStartingEventArgs& args) {
    UINT64 id = 0;
    if (FAILED(args.get_NavigationId(&id))) {
        return;
    }
    PageClose& close = state.page_close;
    close.pending = id;
    if (!close.asked || close.leaving) {
        return;
    }
    // Whether it comes before the runtime's question or only once the user chose to leave is
    // the runtime's to decide: the navigation's end tells.
    const auto uri = take_co_task_string([&](LPWSTR* out) { return args.get_Uri(out); });
    if (uri && *uri == away_address) {
        close.leaving = id;
    }
}

void navigation_completed(WindowState& state, ICoreWebView2NavigationCompletedEventArgs& args) {
    UINT64 id = 0;
    BOOL success = FALSE;
    if (FAILED(args.get_NavigationId(&id)) || FAILED(args.get_IsSuccess(&success))) {
        return;
    }
    PageClose& close = state.page_close;
    if (close.pending == id) {
        close.pending.reset();
    }
    if (!close.asked) {
        return;
    }
    if (success != FALSE && close.leaving == id) {
        page_went(state);
    } else if (success == FALSE && (!close.leaving || close.leaving == id)) {
        // Staying cancels the navigation away. When the question came first, that navigation
        // was never announced: its id is one not seen before.
        page_stayed(state);
    }
}

// A renderer that hangs in its handler (Microsoft: an infinite loop makes it unresponsive), ends,
// or takes the runtime with it: the page can no longer answer, and does not keep the window.
bool page_cannot_answer(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    return kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED ||
           kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
           kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE;
}

} // namespace

HRESULT watch_page_close(const std::shared_ptr<WindowState>& state) {
    const std::weak_ptr<WindowState> weak = state;
    const auto starting = make_handler<ICoreWebView2NavigationStartingEventHandler>(
        IID_ICoreWebView2NavigationStartingEventHandler,
        [weak](ICoreWebView2* /*sender*/, ICoreWebView2NavigationStartingEventArgs* args) {
            if (const auto owner = weak.lock(); owner && args != nullptr) {
                navigation_started(*owner, *args);
            }
            return S_OK;
        });
    const auto completed = make_handler<ICoreWebView2NavigationCompletedEventHandler>(
        IID_ICoreWebView2NavigationCompletedEventHandler,
        [weak](ICoreWebView2* /*sender*/, ICoreWebView2NavigationCompletedEventArgs* args) {
            if (const auto owner = weak.lock(); owner && args != nullptr) {
                navigation_completed(*owner, *args);
            }
            return S_OK;
        });
    const auto failed = make_handler<ICoreWebView2ProcessFailedEventHandler>(
        IID_ICoreWebView2ProcessFailedEventHandler,
        [weak](ICoreWebView2* /*sender*/, ICoreWebView2ProcessFailedEventArgs* args) {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
            if (const auto owner = weak.lock(); owner && owner->page_close.asked &&
                                                SUCCEEDED(args->get_ProcessFailedKind(&kind)) &&
                                                page_cannot_answer(kind)) {
                page_went(*owner);
            }
            return S_OK;
        });
    EventRegistrationToken token{};
    if (const HRESULT added = state->webview->add_NavigationStarting(starting.Get(), &token);
        FAILED(added)) {
        return added;
    }
    if (const HRESULT added = state->webview->add_NavigationCompleted(completed.Get(), &token);
        FAILED(added)) {
        return added;
    }
    return state->webview->add_ProcessFailed(failed.Get(), &token);
}

bool page_lets_close(WindowState& state, HWND then_close) {
    PageClose& close = state.page_close;
    // No page to ask: none made yet, the runtime gone with it, a pop-up that showed none, or
    // one already closed, which is not asked again from behind its hidden window.
    const bool no_page = state.webview == nullptr || (state.popup && !state.showed_document);
    if (state.closing || state.close_requested || close.agreed || close.let_go || no_page) {
        return true;
    }
    // A question may be on screen: the user answers it, a second click does not.
    if (close.asked) {
        return false;
    }
    // A navigation of the page's own is under way: the page is leaving, and had its say before
    // the navigation started (WebView2Feedback #635). A link to a file ends as its download
    // starts, which a pop-up's close still waits for. A page that cannot be sent away cannot
    // keep its window either.
    if (close.pending || FAILED(state.webview->Navigate(away_address))) {
        close.agreed = true;
        return true;
    }
    close.asked = true;
    close.then_close = then_close;
    close.leaving.reset();
    return false;
}

} // namespace orvante::shell::win32
