#include "shell/win32/win32_bridge.hpp"

#include "shell/bridge_channel.hpp"
#include "shell/json.hpp"
#include "shell/permissions.hpp"
#include "shell/url.hpp"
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

// Reads a web message posted as text; none for any other kind, which is not the bridge's.
std::optional<std::string> message_text(ICoreWebView2WebMessageReceivedEventArgs& args) {
    const auto text =
        take_co_task_string([&](LPWSTR* out) { return args.TryGetWebMessageAsString(out); });
    return text ? std::optional<std::string>(narrow(*text)) : std::nullopt;
}

} // namespace

HRESULT Win32BridgeService::attach(const std::shared_ptr<WindowState>& state) {
    ICoreWebView2* webview = state->webview.Get();
    ComPtr<ICoreWebView2Settings> settings;
    // On by default; said here because the bridge cannot work without it.
    if (const HRESULT got = webview->get_Settings(settings.GetAddressOf()); FAILED(got)) {
        return got;
    }
    if (const HRESULT put = settings->put_IsWebMessageEnabled(TRUE); FAILED(put)) {
        return put;
    }
    const std::weak_ptr<WindowState> weak = state;
    const WebviewId id = m_next_id++;
    // The window holds the service, so a live window means a live service.
    const auto frames = std::make_shared<FrameChannels>(
        [weak](ICoreWebView2Frame2& frame, ICoreWebView2WebMessageReceivedEventArgs& message) {
            if (const auto owner = weak.lock(); owner && owner->bridge && !owner->closing) {
                owner->bridge->refuse_frame(*owner, frame, message);
            }
        });
    frames->attach(webview);
    m_views.push_back(View{weak, webview, id, {}, frames});

    const auto received = make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
        IID_ICoreWebView2WebMessageReceivedEventHandler,
        [weak, id](ICoreWebView2* /*sender*/, ICoreWebView2WebMessageReceivedEventArgs* args) {
            if (const auto owner = weak.lock(); owner && owner->bridge && !owner->closing) {
                owner->bridge->answer_top_document(*owner, id, *args);
            }
            return S_OK;
        });
    EventRegistrationToken token{};
    if (const HRESULT added = webview->add_WebMessageReceived(received.Get(), &token);
        FAILED(added)) {
        return added;
    }
    const auto loading = make_handler<ICoreWebView2ContentLoadingEventHandler>(
        IID_ICoreWebView2ContentLoadingEventHandler,
        [weak, id](ICoreWebView2* /*sender*/, ICoreWebView2ContentLoadingEventArgs* /*args*/) {
            if (const auto owner = weak.lock(); owner && owner->bridge) {
                owner->bridge->document_replaced(id);
            }
            return S_OK;
        });
    return webview->add_ContentLoading(loading.Get(), &token);
}

void Win32BridgeService::answer_top_document(WindowState& state, WebviewId webview,
                                             ICoreWebView2WebMessageReceivedEventArgs& args) {
    const auto text = message_text(args);
    const auto call = text ? parse_channel_call(*text) : std::nullopt;
    if (!call) {
        return; // the page's own message, or one nobody could be answered for
    }
    // The runtime's word for who sent it: "The URI of the document that sent this web message".
    const auto source = take_co_task_string([&](LPWSTR* out) { return args.get_Source(out); });
    const auto caller = source ? Url::parse(narrow(*source)) : std::nullopt;
    if (View* view = find(webview)) {
        view->token.assign(call->token);
    }
    // Discarded by the runtime if another document came meanwhile.
    (void)state.webview->PostWebMessageAsJson(
        wide(channel_answer(*call, reply_to(state, *call, caller))).c_str());
}

void Win32BridgeService::refuse_frame(const WindowState& state, ICoreWebView2Frame2& frame,
                                      ICoreWebView2WebMessageReceivedEventArgs& message) {
    const auto text = message_text(message);
    const auto call = text ? parse_channel_call(*text) : std::nullopt;
    if (!call) {
        return;
    }
    // No caller: refused whatever the key, the arguments never read.
    (void)frame.PostWebMessageAsJson(
        wide(channel_answer(*call, reply_to(state, *call, std::nullopt))).c_str());
}

BridgeReply Win32BridgeService::reply_to(const WindowState& state, const ChannelCall& call,
                                         const std::optional<Url>& caller) {
    try {
        Win32BridgeHost host(*this, state.window, state.controller.Get(), state.webview.Get());
        // The arguments are read only for a caller the grant lets through.
        return m_bridge.handle(host,
                               BridgeMessage{call.path, call.body, state.hooks->label, caller});
    } catch (...) {
        // The page still gets an answer it can read.
        return BridgeReply{BridgeOutcome::failed, R"({"error":"the shell failed to answer"})"};
    }
}

bool Win32BridgeService::is_service(const std::wstring& address) const {
    const auto url = Url::parse(narrow(address));
    return url && is_own_content(m_context.page_grant, *url);
}

Win32BridgeService::View* Win32BridgeService::find(WebviewId webview) {
    const auto found = std::find_if(m_views.begin(), m_views.end(),
                                    [&](const View& view) { return view.id == webview; });
    return found != m_views.end() ? &*found : nullptr;
}

void Win32BridgeService::document_replaced(WebviewId webview) {
    m_bridge.forget_webview(webview);
    if (View* view = find(webview)) {
        view->token.clear();
    }
}

void Win32BridgeService::detach(const WindowState& state) {
    const ICoreWebView2* webview = state.webview.Get();
    std::erase_if(m_views, [&](const View& view) {
        if (view.webview != webview) {
            return false;
        }
        m_bridge.forget_webview(view.id);
        view.frames->clear();
        return true;
    });
}

void Win32BridgeService::prune() {
    std::erase_if(m_views, [&](const View& view) {
        if (!view.state.expired()) {
            return false;
        }
        m_bridge.forget_webview(view.id);
        view.frames->clear();
        return true;
    });
}

WebviewId Win32BridgeService::webview_id(const ICoreWebView2* webview) {
    prune();
    const auto found = std::find_if(m_views.begin(), m_views.end(),
                                    [&](const View& view) { return view.webview == webview; });
    return webview != nullptr && found != m_views.end() ? found->id : 0;
}

bool Win32BridgeService::deliver_event(WebviewId webview, const JsonValue& detail) {
    prune();
    const View* view = find(webview);
    const auto state = view != nullptr ? view->state.lock() : nullptr;
    if (!state || state->closing || !state->webview || view->token.empty()) {
        return false;
    }
    return SUCCEEDED(
        state->webview->PostWebMessageAsJson(wide(channel_event(view->token, detail)).c_str()));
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
