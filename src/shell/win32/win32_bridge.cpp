#include "shell/win32/win32_bridge.hpp"

#include "shell/json.hpp"
#include "shell/permissions.hpp"
#include "shell/url.hpp"
#include "shell/win32/bridge_caller.hpp"
#include "shell/win32/bridge_com.hpp"
#include "shell/win32/handles.hpp"
#include "shell/win32/win32_platform.hpp"
#include "shell/win32/win32_text.hpp"
#include "shell/win32/window_state.hpp"

#include <algorithm>
#include <knownfolders.h>
#include <shellscalingapi.h>
#include <utility>

namespace orvante::shell::win32 {

namespace {

using MaybeMonitor = std::optional<MonitorInfo>;

PhysicalSize size_of(const RECT& rect) {
    return {rect.right - rect.left, rect.bottom - rect.top};
}

std::optional<MonitorInfo> monitor_info(HMONITOR monitor) {
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    if (monitor == nullptr || ::GetMonitorInfoW(monitor, &info) == FALSE) {
        return std::nullopt;
    }
    UINT dpi_x = USER_DEFAULT_SCREEN_DPI;
    UINT dpi_y = USER_DEFAULT_SCREEN_DPI;
    if (FAILED(::GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y))) {
        dpi_x = USER_DEFAULT_SCREEN_DPI;
    }
    return MonitorInfo{
        .name = info.szDevice[0] != L'\0' ? std::optional<std::string>(narrow(info.szDevice))
                                          : std::nullopt,
        .position = {info.rcMonitor.left, info.rcMonitor.top},
        .size = size_of(info.rcMonitor),
        .scale_factor = static_cast<double>(dpi_x) / USER_DEFAULT_SCREEN_DPI,
    };
}

BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC /*dc*/, LPRECT /*area*/, LPARAM data) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    auto* list = reinterpret_cast<std::vector<MonitorInfo>*>(data);
    try {
        if (auto info = monitor_info(monitor)) {
            list->push_back(std::move(*info));
        }
        return TRUE;
    } catch (...) {
        return FALSE; // no exception may cross into the system
    }
}

bool has_style(HWND window, LONG_PTR style) {
    return (::GetWindowLongPtrW(window, GWL_STYLE) & style) == style;
}

// A frameless window covering its whole monitor, as a fullscreen window is on Windows.
bool covers_monitor(HWND window) {
    if (has_style(window, WS_CAPTION)) {
        return false;
    }
    RECT frame{};
    MONITORINFO info{};
    info.cbSize = sizeof info;
    auto* const monitor = ::MonitorFromWindow(window, MONITOR_DEFAULTTONULL);
    if (monitor == nullptr || ::GetMonitorInfoW(monitor, &info) == FALSE ||
        ::GetWindowRect(window, &frame) == FALSE) {
        return false;
    }
    return ::EqualRect(&frame, &info.rcMonitor) != FALSE;
}

bool closable(HWND window) {
    if (!has_style(window, WS_SYSMENU)) {
        return false;
    }
    HMENU menu = ::GetSystemMenu(window, FALSE);
    if (menu == nullptr) {
        return true; // no menu to disable the close button with
    }
    const UINT state = ::GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND);
    return state != static_cast<UINT>(-1) && (state & (MF_DISABLED | MF_GRAYED)) == 0;
}

struct SchemeAnswer {
    int status = 200;
    std::string body;
    bool preflight = false;
};

SchemeAnswer error_answer(int status, std::string_view text) {
    return SchemeAnswer{status, to_json(JsonValue::object({{"error", text}})), false};
}

std::optional<std::string> request_header(ICoreWebView2WebResourceRequest* request,
                                          const wchar_t* name) {
    ComPtr<ICoreWebView2HttpRequestHeaders> headers;
    BOOL present = FALSE;
    if (FAILED(request->get_Headers(headers.GetAddressOf())) || !headers ||
        FAILED(headers->Contains(name, &present)) || present == FALSE) {
        return std::nullopt;
    }
    const auto value =
        take_co_task_string([&](LPWSTR* out) { return headers->GetHeader(name, out); });
    return value ? std::optional<std::string>(narrow(*value)) : std::nullopt;
}

SchemeAnswer answer_request(Win32BridgeService& service, const WindowState& state,
                            ICoreWebView2WebResourceRequest* request,
                            const std::optional<std::string>& origin) {
    const auto method_text =
        take_co_task_string([&](LPWSTR* out) { return request->get_Method(out); });
    const std::string method = method_text ? narrow(*method_text) : std::string();
    const auto uri = take_co_task_string([&](LPWSTR* out) { return request->get_Uri(out); });
    const std::string path = uri ? bridge_request_path(narrow(*uri)).value_or("") : std::string();
    const std::string content_type = request_header(request, L"Content-Type").value_or("");
    // The body is read only for a caller the grant lets through.
    Win32BridgeHost host(service, state.window, state.controller.Get(), state.webview.Get());
    const BridgeResponse response = service.answer(
        host,
        BridgeRequest{
            .method = method,
            .path = path,
            .origin = origin ? std::optional<std::string_view>(*origin) : std::nullopt,
            .content_type = content_type,
            .window_label = state.hooks->label,
        },
        [request](std::string& body) {
            ComPtr<IStream> content;
            if (const HRESULT got = request->get_Content(content.GetAddressOf()); FAILED(got)) {
                return Status::failure("the message could not be read: " + hresult_text(got));
            }
            return read_stream(content.Get(), max_bridge_message_bytes, body);
        });
    return SchemeAnswer{response.status, response.body, response.preflight};
}

HRESULT respond(ICoreWebView2Environment* environment,
                ICoreWebView2WebResourceRequestedEventArgs* args, const SchemeAnswer& answer,
                std::string_view readable_by) {
    const ComPtr<IStream> stream = memory_stream(answer.body);
    if (!stream) {
        return E_OUTOFMEMORY;
    }
    const std::wstring headers = bridge_response_headers(readable_by, answer.preflight);
    ComPtr<ICoreWebView2WebResourceResponse> response;
    const HRESULT created = environment->CreateWebResourceResponse(
        stream.Get(), answer.status, std::wstring(reason_phrase(answer.status)).c_str(),
        headers.c_str(), response.GetAddressOf());
    if (FAILED(created)) {
        return created;
    }
    return args->put_Response(response.Get());
}

HRESULT on_request(const std::weak_ptr<WindowState>& weak,
                   ICoreWebView2WebResourceRequestedEventArgs* args) {
    const auto state = weak.lock();
    if (!state || !state->environment || !state->bridge) {
        return S_OK; // the window is gone; the engine fails the request itself
    }
    ComPtr<ICoreWebView2WebResourceRequest> request;
    if (const HRESULT got = args->get_Request(request.GetAddressOf()); FAILED(got) || !request) {
        return respond(state->environment.Get(), args,
                       error_answer(400, "the message could not be read"), "");
    }
    SchemeAnswer answer;
    BridgeCaller caller;
    try {
        // The engine sends Origin, for iframes too; the runtime may not hand it over.
        const std::optional<std::string> origin = request_header(request.Get(), L"Origin");
        caller = origin ? BridgeCaller{origin, *origin}
                        : state->bridge->caller_without_origin(state->webview.Get());
        answer = answer_request(*state->bridge, *state, request.Get(), caller.origin);
    } catch (...) {
        // The page still gets an answer it can read.
        answer = SchemeAnswer{500, R"({"error":"the shell failed to answer"})", false};
    }
    return respond(state->environment.Get(), args, answer, caller.readable_by);
}

} // namespace

HRESULT Win32BridgeService::attach(const std::shared_ptr<WindowState>& state) {
    ICoreWebView2* webview = state->webview.Get();
    const std::wstring filter = wide(bridge_scheme) + L"://*";
    // Frames of other origins than the page's are only seen through the newer filter; where it
    // is missing their calls fail in the engine, never reaching anything.
    const auto webview22 = query<ICoreWebView2_22>(webview, IID_ICoreWebView2_22);
    const HRESULT filtered =
        webview22 ? webview22->AddWebResourceRequestedFilterWithRequestSourceKinds(
                        filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT)
                  : webview->AddWebResourceRequestedFilter(filter.c_str(),
                                                           COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    if (FAILED(filtered)) {
        return filtered;
    }
    const std::weak_ptr<WindowState> weak = state;
    const auto requested = make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
        IID_ICoreWebView2WebResourceRequestedEventHandler,
        [weak](ICoreWebView2* /*sender*/, ICoreWebView2WebResourceRequestedEventArgs* args) {
            return on_request(weak, args);
        });
    EventRegistrationToken token{};
    if (const HRESULT added = webview->add_WebResourceRequested(requested.Get(), &token);
        FAILED(added)) {
        return added;
    }
    const auto frames = std::make_shared<FrameWatch>();
    frames->attach(webview);
    m_views.push_back(View{weak, webview, m_next_id++, std::nullopt, {}, frames});
    const WebviewId id = m_views.back().id;
    // The window holds the service, so a live window means a live service.
    const auto service_of = [](const std::weak_ptr<WindowState>& window) {
        const auto owner = window.lock();
        return owner ? owner->bridge : nullptr;
    };
    const auto starting = make_handler<ICoreWebView2NavigationStartingEventHandler>(
        IID_ICoreWebView2NavigationStartingEventHandler,
        [weak, id, service_of](ICoreWebView2* /*sender*/,
                               ICoreWebView2NavigationStartingEventArgs* args) {
            UINT64 navigation = 0;
            // One cancelled before (a mail link handed to the system) replaces nothing.
            BOOL cancelled = FALSE;
            if (const auto service = service_of(weak);
                service && SUCCEEDED(args->get_NavigationId(&navigation)) &&
                SUCCEEDED(args->get_Cancel(&cancelled)) && cancelled == FALSE) {
                service->navigation_started(id, navigation);
            }
            return S_OK;
        });
    if (const HRESULT added = webview->add_NavigationStarting(starting.Get(), &token);
        FAILED(added)) {
        return added;
    }
    const auto loading = make_handler<ICoreWebView2ContentLoadingEventHandler>(
        IID_ICoreWebView2ContentLoadingEventHandler,
        [weak, id, service_of](ICoreWebView2* /*sender*/,
                               ICoreWebView2ContentLoadingEventArgs* /*args*/) {
            if (const auto service = service_of(weak)) {
                service->document_replaced(id);
            }
            return S_OK;
        });
    if (const HRESULT added = webview->add_ContentLoading(loading.Get(), &token); FAILED(added)) {
        return added;
    }
    const auto completed = make_handler<ICoreWebView2NavigationCompletedEventHandler>(
        IID_ICoreWebView2NavigationCompletedEventHandler,
        [weak, id, service_of](ICoreWebView2* /*sender*/,
                               ICoreWebView2NavigationCompletedEventArgs* args) {
            UINT64 navigation = 0;
            if (const auto service = service_of(weak);
                service && SUCCEEDED(args->get_NavigationId(&navigation))) {
                service->navigation_ended(id, navigation);
            }
            return S_OK;
        });
    return webview->add_NavigationCompleted(completed.Get(), &token);
}

bool Win32BridgeService::is_service(const std::wstring& address) const {
    const auto url = Url::parse(narrow(address));
    return url && is_own_content(m_context.page_grant, *url);
}

BridgeCaller Win32BridgeService::caller_without_origin(ICoreWebView2* webview) {
    prune();
    const auto found = std::find_if(m_views.begin(), m_views.end(),
                                    [&](const View& view) { return view.webview == webview; });
    if (found == m_views.end()) {
        return BridgeCaller{};
    }
    return shell::win32::caller_without_origin(serialized_origin(m_context.page_grant.own_content),
                                               found->frames->documents(webview));
}

Win32BridgeService::View* Win32BridgeService::find(WebviewId webview) {
    const auto found = std::find_if(m_views.begin(), m_views.end(),
                                    [&](const View& view) { return view.id == webview; });
    return found != m_views.end() ? &*found : nullptr;
}

void Win32BridgeService::navigation_started(WebviewId webview, UINT64 navigation) {
    if (View* view = find(webview)) {
        view->pending_navigation = navigation;
    }
}

void Win32BridgeService::document_replaced(WebviewId webview) {
    m_bridge.forget_webview(webview);
    if (View* view = find(webview)) {
        view->pending_navigation.reset();
        view->held_scripts.clear();
    }
}

void Win32BridgeService::navigation_ended(WebviewId webview, UINT64 navigation) {
    View* view = find(webview);
    if (view == nullptr || view->pending_navigation != navigation) {
        return; // already replaced, or a later navigation is pending
    }
    view->pending_navigation.reset();
    // The old document stayed: what was held for it reaches it now.
    for (const std::string& script : std::exchange(view->held_scripts, {})) {
        (void)execute(*view, script);
    }
}

void Win32BridgeService::detach(const WindowState& state) {
    const ICoreWebView2* webview = state.webview.Get();
    std::erase_if(m_views, [&](const View& view) {
        if (view.webview != webview) {
            return false;
        }
        m_bridge.forget_webview(view.id);
        return true;
    });
}

void Win32BridgeService::prune() {
    std::erase_if(m_views, [&](const View& view) {
        if (!view.state.expired()) {
            return false;
        }
        m_bridge.forget_webview(view.id);
        return true;
    });
}

WebviewId Win32BridgeService::webview_id(const ICoreWebView2* webview) {
    prune();
    const auto found = std::find_if(m_views.begin(), m_views.end(),
                                    [&](const View& view) { return view.webview == webview; });
    return webview != nullptr && found != m_views.end() ? found->id : 0;
}

bool Win32BridgeService::execute(const View& view, const std::string& script) {
    const auto state = view.state.lock();
    if (!state || state->closing || !state->webview) {
        return false;
    }
    // Nothing to wait for: the page handles the event or not.
    const auto done = make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
        IID_ICoreWebView2ExecuteScriptCompletedHandler,
        [](HRESULT /*result*/, LPCWSTR /*json*/) { return S_OK; });
    return SUCCEEDED(state->webview->ExecuteScript(wide(script).c_str(), done.Get()));
}

bool Win32BridgeService::run_in_webview(WebviewId webview, const std::string& script) {
    prune();
    View* view = find(webview);
    if (view == nullptr) {
        return false;
    }
    if (view->pending_navigation) {
        // As many as a document may have listeners; more cannot all be meant for it.
        if (view->held_scripts.size() >= EventChannel::max_listeners_per_webview) {
            return false;
        }
        view->held_scripts.push_back(script);
        return true;
    }
    return execute(*view, script);
}

std::vector<std::string> Win32BridgeService::window_labels() {
    prune();
    std::vector<std::string> labels;
    for (const View& view : m_views) {
        if (const auto state = view.state.lock(); state && !state->closing) {
            labels.push_back(state->hooks->label);
        }
    }
    std::sort(labels.begin(), labels.end());
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
    return labels;
}

std::string Win32BridgeHost::window_title() const {
    const int length = ::GetWindowTextLengthW(m_window);
    if (length <= 0) {
        return "";
    }
    std::wstring title(static_cast<std::size_t>(length) + 1, L'\0');
    const int copied = ::GetWindowTextW(m_window, title.data(), length + 1);
    title.resize(static_cast<std::size_t>(std::max(copied, 0)));
    return narrow(title);
}

// The program makes itself per-monitor DPI aware at start-up, so Win32 speaks physical pixels.
std::optional<PhysicalSize> Win32BridgeHost::inner_size() const {
    RECT client{};
    if (::GetClientRect(m_window, &client) == FALSE) {
        return std::nullopt;
    }
    return size_of(client);
}

std::optional<PhysicalSize> Win32BridgeHost::outer_size() const {
    RECT frame{};
    if (::GetWindowRect(m_window, &frame) == FALSE) {
        return std::nullopt;
    }
    return size_of(frame);
}

std::optional<PhysicalPosition> Win32BridgeHost::inner_position() const {
    POINT origin{0, 0};
    if (::ClientToScreen(m_window, &origin) == FALSE) {
        return std::nullopt;
    }
    return PhysicalPosition{origin.x, origin.y};
}

std::optional<PhysicalPosition> Win32BridgeHost::outer_position() const {
    RECT frame{};
    if (::GetWindowRect(m_window, &frame) == FALSE) {
        return std::nullopt;
    }
    return PhysicalPosition{frame.left, frame.top};
}

double Win32BridgeHost::scale_factor() const {
    const UINT dpi = ::GetDpiForWindow(m_window);
    return dpi != 0 ? static_cast<double>(dpi) / USER_DEFAULT_SCREEN_DPI : 1.0;
}

std::optional<bool> Win32BridgeHost::window_flag(WindowFlag flag) const {
    if (::IsWindow(m_window) == FALSE) {
        return std::nullopt;
    }
    switch (flag) {
    case WindowFlag::fullscreen:
        return covers_monitor(m_window);
    case WindowFlag::maximized:
        return ::IsZoomed(m_window) != FALSE;
    case WindowFlag::minimized:
        return ::IsIconic(m_window) != FALSE;
    case WindowFlag::focused:
        return ::GetForegroundWindow() == m_window;
    case WindowFlag::decorated:
        return has_style(m_window, WS_CAPTION);
    case WindowFlag::resizable:
        return has_style(m_window, WS_THICKFRAME);
    case WindowFlag::maximizable:
        return has_style(m_window, WS_MAXIMIZEBOX);
    case WindowFlag::minimizable:
        return has_style(m_window, WS_MINIMIZEBOX);
    case WindowFlag::closable:
        return closable(m_window);
    case WindowFlag::visible:
        return ::IsWindowVisible(m_window) != FALSE;
    case WindowFlag::enabled:
        return ::IsWindowEnabled(m_window) != FALSE;
    case WindowFlag::always_on_top:
        return (::GetWindowLongPtrW(m_window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    }
    return std::nullopt;
}

// The apps' mode in Settings > Personalization > Colors. Versions before it have no value.
std::optional<Theme> Win32BridgeHost::theme() const {
    DWORD light = 1;
    DWORD size = sizeof light;
    if (::RegGetValueW(
            HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
            L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return light != 0 ? Theme::light : Theme::dark;
}

std::optional<PhysicalPosition> Win32BridgeHost::cursor_position() const {
    POINT cursor{};
    if (::GetCursorPos(&cursor) == FALSE) {
        return std::nullopt;
    }
    return PhysicalPosition{cursor.x, cursor.y};
}

std::optional<MaybeMonitor> Win32BridgeHost::current_monitor() const {
    return MaybeMonitor{monitor_info(::MonitorFromWindow(m_window, MONITOR_DEFAULTTONULL))};
}

std::optional<MaybeMonitor> Win32BridgeHost::primary_monitor() const {
    // The primary monitor is the one with the origin of the virtual screen.
    return MaybeMonitor{monitor_info(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTONULL))};
}

std::optional<std::vector<MonitorInfo>> Win32BridgeHost::available_monitors() const {
    std::vector<MonitorInfo> list;
    if (::EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&list)) ==
        FALSE) {
        return std::nullopt;
    }
    return list;
}

void Win32BridgeHost::toggle_maximize() {
    if (!has_style(m_window, WS_THICKFRAME) || !has_style(m_window, WS_MAXIMIZEBOX)) {
        return;
    }
    ::ShowWindow(m_window, ::IsZoomed(m_window) != FALSE ? SW_RESTORE : SW_MAXIMIZE);
}

std::optional<RECT> Win32BridgeHost::webview_bounds() const {
    RECT bounds{};
    if (m_controller != nullptr) {
        if (FAILED(m_controller->get_Bounds(&bounds))) {
            return std::nullopt;
        }
        return bounds;
    }
    if (::GetClientRect(m_window, &bounds) == FALSE) {
        return std::nullopt;
    }
    return bounds;
}

PhysicalSize Win32BridgeHost::webview_size() const {
    const auto bounds = webview_bounds();
    return bounds ? size_of(*bounds) : PhysicalSize{};
}

PhysicalPosition Win32BridgeHost::webview_position() const {
    const auto bounds = webview_bounds();
    return bounds ? PhysicalPosition{bounds->left, bounds->top} : PhysicalPosition{};
}

std::optional<NativePath> Win32BridgeHost::known_folder(KnownFolder folder) const {
    switch (folder) {
    case KnownFolder::audio:
        return win32::known_folder(FOLDERID_Music);
    case KnownFolder::cache:
    case KnownFolder::local_data:
        return win32::known_folder(FOLDERID_LocalAppData);
    case KnownFolder::config:
    case KnownFolder::data:
        return win32::known_folder(FOLDERID_RoamingAppData);
    case KnownFolder::desktop:
        return win32::known_folder(FOLDERID_Desktop);
    case KnownFolder::document:
        return win32::known_folder(FOLDERID_Documents);
    case KnownFolder::download:
        return win32::known_folder(FOLDERID_Downloads);
    case KnownFolder::home:
        return win32::known_folder(FOLDERID_Profile);
    case KnownFolder::picture:
        return win32::known_folder(FOLDERID_Pictures);
    case KnownFolder::public_share:
        return win32::known_folder(FOLDERID_Public);
    case KnownFolder::template_folder:
        return win32::known_folder(FOLDERID_Templates);
    case KnownFolder::video:
        return win32::known_folder(FOLDERID_Videos);
    case KnownFolder::temp: {
        std::wstring path(MAX_PATH + 1, L'\0');
        const DWORD length = ::GetTempPathW(static_cast<DWORD>(path.size()), path.data());
        if (length == 0 || length > path.size()) {
            return std::nullopt;
        }
        path.resize(length);
        return NativePath(path);
    }
    // Windows has no folder of the user's own fonts nor a runtime folder.
    case KnownFolder::font:
    case KnownFolder::runtime:
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<NativePath> Win32BridgeHost::current_folder() const {
    const DWORD needed = ::GetCurrentDirectoryW(0, nullptr);
    if (needed == 0) {
        return std::nullopt;
    }
    std::wstring path(needed, L'\0');
    const DWORD length = ::GetCurrentDirectoryW(needed, path.data());
    if (length == 0 || length >= needed) {
        return std::nullopt;
    }
    path.resize(length);
    return NativePath(path);
}

} // namespace orvante::shell::win32
