#include "shell/win32/win32_error_page.hpp"

#include "shell/error_page.hpp"
#include "shell/win32/handles.hpp"
#include "shell/win32/win32_text.hpp"
#include "shell/win32/window_state.hpp"

#include <optional>
#include <string>

namespace orvante::shell::win32 {

namespace {

// What the main window's error pages keep between navigations.
struct ErrorPages {
    unsigned failures = 0; // failed navigations in a row, for the retry's backoff
    // The latest navigation that started, and its address: the one a failure names.
    UINT64 started = 0;
    std::wstring started_uri;
    // The error page was asked for and its navigation has not started yet; then its id.
    bool page_requested = false;
    std::optional<UINT64> page_navigation;
};

// The failures the user is told about. OPERATION_CANCELED is a navigation another replaced or
// the user stopped; CONNECTION_ABORTED is also how a navigation that became a download ends.
// The runtime keeps its page for the rest (a redirect loop, credentials it asks for).
std::optional<LoadFailure> failure_of(COREWEBVIEW2_WEB_ERROR_STATUS status) {
    switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID:
        return LoadFailure::certificate;
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
        return LoadFailure::name_not_resolved;
    case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
        return LoadFailure::no_connection;
    case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE:
        return LoadFailure::no_answer;
    default:
        return std::nullopt;
    }
}

// The server answered: its page, an HTTP error page included, is the server's to show.
// An older runtime, without ICoreWebView2NavigationCompletedEventArgs2, tells WebErrorStatus only.
bool server_answered(ICoreWebView2NavigationCompletedEventArgs* args) {
    const auto args2 = query<ICoreWebView2NavigationCompletedEventArgs2>(
        args, IID_ICoreWebView2NavigationCompletedEventArgs2);
    int status = 0;
    return args2 != nullptr && SUCCEEDED(args2->get_HttpStatusCode(&status)) && status != 0;
}

HRESULT note_start(ErrorPages& pages, ICoreWebView2NavigationStartingEventArgs* args) {
    UINT64 id = 0;
    if (FAILED(args->get_NavigationId(&id))) {
        return S_OK;
    }
    if (pages.page_requested) {
        pages.page_requested = false;
        pages.page_navigation = id;
        return S_OK;
    }
    const auto uri = take_co_task_string([&](LPWSTR* out) { return args->get_Uri(out); });
    pages.started = id;
    pages.started_uri = uri.value_or(std::wstring());
    return S_OK;
}

// NavigateToString only starts a navigation, raised later from the message loop like every
// event, so calling it from this handler is no re-entrancy. Its page is of an about:blank origin:
// the bridge, whose scheme admits only the service's origin, is out of its reach.
HRESULT note_completion(ICoreWebView2& webview, ErrorPages& pages,
                        ICoreWebView2NavigationCompletedEventArgs* args) {
    UINT64 id = 0;
    BOOL success = FALSE;
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    if (FAILED(args->get_NavigationId(&id)) || FAILED(args->get_IsSuccess(&success)) ||
        FAILED(args->get_WebErrorStatus(&status))) {
        return S_OK;
    }
    if (id == pages.page_navigation) {
        return S_OK; // the error page's own
    }
    if (success != FALSE) {
        pages.failures = 0;
        return S_OK;
    }
    const std::optional<LoadFailure> failure = failure_of(status);
    if (!failure || id != pages.started || pages.started_uri.empty() || server_answered(args)) {
        return S_OK;
    }
    ++pages.failures;
    const std::wstring page =
        wide(error_page_html(*failure, narrow(pages.started_uri), retry_delay(pages.failures)));
    if (const HRESULT shown = webview.NavigateToString(page.c_str()); FAILED(shown)) {
        return S_OK; // the runtime's own page stays
    }
    pages.page_requested = true;
    return S_OK;
}

} // namespace

HRESULT show_error_pages(const std::shared_ptr<WindowState>& state) {
    if (state->popup) {
        return S_OK;
    }
    auto pages = std::make_shared<ErrorPages>();
    const auto starting = make_handler<ICoreWebView2NavigationStartingEventHandler>(
        IID_ICoreWebView2NavigationStartingEventHandler,
        [pages](ICoreWebView2* /*sender*/, ICoreWebView2NavigationStartingEventArgs* args) {
            return note_start(*pages, args);
        });
    const auto completed = make_handler<ICoreWebView2NavigationCompletedEventHandler>(
        IID_ICoreWebView2NavigationCompletedEventHandler,
        [pages](ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) {
            // Handlers swallow their failures: the runtime's own page stays.
            try {
                return sender != nullptr ? note_completion(*sender, *pages, args) : S_OK;
            } catch (...) {
                return S_OK;
            }
        });
    EventRegistrationToken token{};
    if (const HRESULT added = state->webview->add_NavigationStarting(starting.Get(), &token);
        FAILED(added)) {
        return added;
    }
    return state->webview->add_NavigationCompleted(completed.Get(), &token);
}

} // namespace orvante::shell::win32
