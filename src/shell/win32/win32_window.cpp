#include "shell/win32/win32_window.hpp"

#include "shell/bridge_script.hpp"
#include "shell/fatal.hpp"
#include "shell/win32/automatic_downloads.hpp"
#include "shell/win32/external_links.hpp"
#include "shell/win32/fullscreen.hpp"
#include "shell/win32/win32_bridge.hpp"
#include "shell/win32/win32_error_page.hpp"
#include "shell/win32/win32_platform.hpp"
#include "shell/win32/win32_text.hpp"
#include "shell/win32/window_state.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>

namespace orvante::shell::win32 {

namespace {

constexpr DWORD window_style = WS_OVERLAPPEDWINDOW;
constexpr DWORD window_ex_style = 0;
// Posted by the web view's process-failure handler.
constexpr UINT recreate_webview_message = WM_APP + 1;
constexpr UINT reload_webview_message = WM_APP + 2;
// The runtime's completions may never come (a runtime left broken by an update): the web view
// is given this long, from its window's making or from its browser process's end. It takes a
// second or two, a cold start on a slow machine several.
constexpr UINT_PTR start_timer = 0x5747;
constexpr UINT start_bound_ms = 30'000;
// Closing the main window with downloads running: the runtime confirms a cancellation within a
// message or two; the program ends after this at the latest.
constexpr UINT cancel_bound_ms = 3000;

using StateHolder = std::shared_ptr<WindowState>;

// Win32 hands pointers over as integers (GWLP_USERDATA, LPARAM): the casts below are its interface.
StateHolder* holder_of(HWND window) {
    const LONG_PTR stored = ::GetWindowLongPtrW(window, GWLP_USERDATA);
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    return reinterpret_cast<StateHolder*>(stored);
}

HRESULT fit_webview(const WindowState& state) {
    if (!state.controller) {
        return S_OK;
    }
    RECT bounds{};
    if (::GetClientRect(state.window, &bounds) == FALSE) {
        return HRESULT_FROM_WIN32(::GetLastError());
    }
    return state.controller->put_Bounds(bounds);
}

// Microsoft's IsVisible guidance: a minimized window's web view is hidden, not sized to nothing,
// so that its page neither reflows twice nor runs at full rate meanwhile; restored, it fills the
// content area again before it shows.
HRESULT follow_window_size(const WindowState& state) {
    if (!state.controller) {
        return S_OK;
    }
    if (::IsIconic(state.window) != FALSE) {
        return state.controller->put_IsVisible(FALSE);
    }
    if (const HRESULT fitted = fit_webview(state); FAILED(fitted)) {
        return fitted;
    }
    BOOL visible = TRUE;
    if (const HRESULT got = state.controller->get_IsVisible(&visible); FAILED(got)) {
        return got;
    }
    return visible != FALSE ? S_OK : state.controller->put_IsVisible(TRUE);
}

// Only the main frame, whatever the engine does: WebView2 runs these scripts in child frames too.
// `top` cannot be redefined by a page, and no page script has run yet when this one does. The
// source sits on lines of its own so a trailing line comment cannot swallow the closing brace.
std::string script_for(const InitializationScript& script) {
    if (!script.main_frame_only) {
        return script.source;
    }
    return "if (window === window.top) {\n" + script.source + "\n}";
}

HRESULT navigate(const std::shared_ptr<WindowState>& state) {
    const HRESULT result = state->webview->Navigate(wide(state->address).c_str());
    if (FAILED(result)) {
        fail_window(*state,
                    "the web view could not load " + state->address + ": " + hresult_text(result));
    }
    return S_OK;
}

// Developer tools stay off, as on Linux: no F12, no "Inspect". The other browser keys and the
// default context menu stay, like the Linux web view's.
HRESULT configure_settings(ICoreWebView2& webview) {
    ComPtr<ICoreWebView2Settings> settings;
    if (const HRESULT got = webview.get_Settings(settings.GetAddressOf()); FAILED(got)) {
        return got;
    }
    return settings ? settings->put_AreDevToolsEnabled(FALSE) : E_POINTER;
}

// The keyboard goes to the page: the web view takes focus only when asked.
void focus_webview(const WindowState& state) {
    if (state.controller) {
        (void)state.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }
}

// Microsoft's guidance: a renderer that exited is replaced by reloading, and so is one that has
// stopped answering for several reports; a browser process that exited takes every object of the
// web view with it, so the web view is made again. Both in the window's message loop rather than
// inside the web view's event.
HRESULT watch_process_failures(const std::shared_ptr<WindowState>& state) {
    const std::weak_ptr<WindowState> weak = state;
    const auto failed = make_handler<ICoreWebView2ProcessFailedEventHandler>(
        IID_ICoreWebView2ProcessFailedEventHandler,
        [weak](ICoreWebView2* /*sender*/, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
            const auto owner = weak.lock();
            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
            if (!owner || owner->closing || FAILED(args->get_ProcessFailedKind(&kind))) {
                return S_OK;
            }
            if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
                ::PostMessageW(owner->window, recreate_webview_message, 0, 0);
            } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
                       (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE &&
                        owner->renderer_hang.reload_after_report(::GetTickCount64()))) {
                ::PostMessageW(owner->window, reload_webview_message, 0, 0);
            }
            return S_OK;
        });
    EventRegistrationToken token{};
    return state->webview->add_ProcessFailed(failed.Get(), &token);
}

HRESULT on_controller_created(const std::shared_ptr<WindowState>& state, HRESULT result,
                              ICoreWebView2Controller* controller) {
    if (FAILED(result) || controller == nullptr) {
        fail_window(*state, "the web view could not be created: " + hresult_text(result));
    }
    (void)::KillTimer(state->window, start_timer);
    state->controller = controller;
    const HRESULT got = controller->get_CoreWebView2(state->webview.GetAddressOf());
    if (FAILED(got) || !state->webview) {
        fail_window(*state, "the web view could not be created: " + hresult_text(got));
    }
    if (const std::string failed = prepare_webview(state); !failed.empty()) {
        fail_window(*state, failed);
    }
    if (const HRESULT attached = state->bridge->attach(state); FAILED(attached)) {
        fail_window(*state, "the bridge could not be attached: " + hresult_text(attached));
    }
    // Focus that reached the window before the web view existed went nowhere.
    if (::GetActiveWindow() == state->window) {
        focus_webview(*state);
    }
    // Navigates once every script is in place: a script added after the first document was
    // created would miss it.
    add_scripts_then(state, navigate);
    return S_OK;
}

// The web view goes into the frame: it is asked for once both the environment and the frame
// exist, whichever comes last.
void create_controller_when_ready(const std::shared_ptr<WindowState>& state) {
    if (!state->environment || state->window == nullptr || state->controller_requested) {
        return;
    }
    state->controller_requested = true;
    const std::weak_ptr<WindowState> weak = state;
    const auto created = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [weak](HRESULT outcome, ICoreWebView2Controller* controller) -> HRESULT {
            const auto owner = weak.lock();
            // Closing the window during creation fails it; that is no error of the program.
            if (!owner || owner->closing) {
                return S_OK;
            }
            return on_controller_created(owner, outcome, controller);
        });
    const HRESULT started =
        state->environment->CreateCoreWebView2Controller(state->window, created.Get());
    if (FAILED(started)) {
        fail_window(*state, "the web view could not be created: " + hresult_text(started));
    }
}

HRESULT on_environment_created(const std::shared_ptr<WindowState>& state, HRESULT result,
                               ICoreWebView2Environment* environment) {
    if (FAILED(result) || environment == nullptr) {
        fail_window(*state,
                    "the WebView2 environment could not be created: " + hresult_text(result));
    }
    state->environment = environment;
    create_controller_when_ready(state);
    return S_OK;
}

// Starts making the window's web view; the rest completes in the event loop.
HRESULT start_environment(const std::shared_ptr<WindowState>& state) {
    const std::weak_ptr<WindowState> weak = state;
    const auto created = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [weak](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
            const auto owner = weak.lock();
            if (!owner || owner->closing) {
                return S_OK;
            }
            return on_environment_created(owner, result, environment);
        });
    const std::wstring data_folder =
        state->user_data_folder ? state->user_data_folder->native() : std::wstring();
    return state->loader->create_environment(data_folder.empty() ? nullptr : data_folder.c_str(),
                                             nullptr, created.Get());
}

// Gives the web view's making its bound, from now; its controller's completion ends the wait.
void bound_start(const WindowState& state) {
    if (::SetTimer(state.window, start_timer, start_bound_ms, nullptr) == 0) {
        fail_window(state,
                    "the web view's start cannot be timed: " + system_error_text(::GetLastError()));
    }
}

void start_timed_out(const WindowState& state) {
    const std::string bound = " within " + std::to_string(start_bound_ms / 1000) + " s";
    fail_window(state, state.environment ? "the web view was not created" + bound
                                         : "the WebView2 environment did not start" + bound);
}

[[noreturn]] void give_up_on(const char* process) {
    exit_with_startup_failure(std::string("the WebView2 ") + process + " process ended " +
                              std::to_string(ProcessExits::most) +
                              " times within a minute; the program cannot go on");
}

// The renderer has ended or hangs: the page is gone or frozen, and a reload brings it back. One
// that keeps failing is given up on rather than reloaded for ever: the pop-up it shows closes,
// the main window's ends the program.
void reload_webview(WindowState& state) {
    if (state.renderer_exits.too_many(::GetTickCount64())) {
        if (!state.popup) {
            give_up_on("renderer");
        }
        ::PostMessageW(state.window, WM_CLOSE, 0, 0);
        return;
    }
    // The reloaded page has no fullscreen element, and the gone one cannot say it left; a hang
    // it had begun ends with it.
    leave_fullscreen(state);
    state.renderer_hang = RendererHang{};
    if (state.webview) {
        (void)state.webview->Reload();
    }
}

// The browser process has ended: every object of the old web view is dead. A process that keeps
// ending is given up on rather than restarted for ever.
void recreate_webview(const std::shared_ptr<WindowState>& state) {
    if (state->browser_exits.too_many(::GetTickCount64())) {
        give_up_on("browser");
    }
    // The pop-ups' web views ended with the same process, and the page with its fullscreen.
    close_popups(*state);
    leave_fullscreen(*state);
    if (state->bridge) {
        state->bridge->detach(*state);
    }
    // Downloads of the old web view never reach a final state.
    state->downloads.abandon_all();
    if (state->controller) {
        (void)state->controller->Close(); // already closed with its process, as far as it can tell
    }
    state->webview.Reset();
    state->controller.Reset();
    state->environment.Reset();
    state->controller_requested = false;
    state->failure_prefix = "the WebView2 browser process ended and the web view could not be "
                            "made again: ";
    if (const HRESULT started = start_environment(state); FAILED(started)) {
        fail_window(*state,
                    "the WebView2 environment could not be created: " + hresult_text(started));
    }
    bound_start(*state);
}

// The main window and its pop-ups, each with the downloads started in it.
std::vector<WindowState*> windows_of(WindowState& main) {
    std::vector<WindowState*> windows{&main};
    for (HWND popup : main.popups) {
        if (StateHolder* holder = holder_of(popup); holder != nullptr) {
            windows.push_back(holder->get());
        }
    }
    return windows;
}

bool downloads_running(WindowState& main) {
    return std::ranges::any_of(windows_of(main),
                               [](const WindowState* each) { return each->downloads.running(); });
}

// Closing the main window ends the program at once for the user. Downloads still running are
// cancelled, and their leftovers removed once the runtime has confirmed it stopped writing
// them; the wait is bounded, and what is left then is removed as the windows go.
bool end_downloads_first(const std::shared_ptr<WindowState>& main) {
    if (main->ending) {
        return true;
    }
    if (!downloads_running(*main)) {
        return false;
    }
    main->ending = true;
    const std::vector<WindowState*> windows = windows_of(*main);
    for (WindowState* each : windows) {
        ::ShowWindow(each->window, SW_HIDE);
    }
    for (WindowState* each : windows) {
        each->downloads.cancel_all();
    }
    const std::weak_ptr<WindowState> weak = main;
    // Without a timer there is no bounded wait: the windows go now.
    return main->close_timer.start(cancel_bound_ms, [weak] {
        if (const auto owner = weak.lock()) {
            ::DestroyWindow(owner->window);
        }
    });
}

} // namespace

bool pages_let_application_close(WindowState& main) {
    std::vector<WindowState*> windows = windows_of(main);
    // The pop-ups' pages first, the main window's last: the program ends once that one went.
    std::rotate(windows.begin(), windows.begin() + 1, windows.end());
    return std::ranges::all_of(
        windows, [&main](WindowState* each) { return page_lets_close(*each, main.window); });
}

namespace {

// A download ended while the main window waits for its downloads' cancellation.
void application_may_end(WindowState& main) {
    if (main.ending && !main.closing && !downloads_running(main)) {
        ::DestroyWindow(main.window);
    }
}

LRESULT handle_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        // NOLINTNEXTLINE(performance-no-int-to-ptr)
        const auto* created = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        auto* holder = static_cast<StateHolder*>(created->lpCreateParams);
        (*holder)->window = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(holder));
        (*holder)->platform->window_opened();
        return ::DefWindowProcW(window, message, wparam, lparam);
    }
    StateHolder* holder = holder_of(window);
    if (holder == nullptr) {
        return ::DefWindowProcW(window, message, wparam, lparam); // before WM_NCCREATE
    }
    WindowState& state = **holder;
    switch (message) {
    case WM_GETMINMAXINFO:
        // The page's fullscreen is the monitor's size, whatever the window's minimum.
        if (state.min_inner_size && !state.placement_before_fullscreen) {
            const SIZE frame = frame_size_for_content(
                *state.min_inner_size, ::GetDpiForWindow(window), window_style, window_ex_style);
            // NOLINTNEXTLINE(performance-no-int-to-ptr)
            auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
            limits->ptMinTrackSize = POINT{frame.cx, frame.cy};
        }
        return 0;
    case WM_SIZE:
        // A failed resize keeps the previous bounds; there is nothing else to do about it.
        (void)follow_window_size(state);
        return 0;
    case WM_MOVE:
        if (state.controller) {
            (void)state.controller->NotifyParentWindowPositionChanged();
        }
        break;
    case WM_SETFOCUS:
        focus_webview(state);
        break;
    case WM_ACTIVATE:
        // Activated by a click or Alt+Tab: typing goes on in the page. The default would only
        // focus the window itself.
        if (LOWORD(wparam) != WA_INACTIVE && HIWORD(wparam) == 0 && state.controller) {
            focus_webview(state);
            return 0;
        }
        break;
    case WM_DPICHANGED: {
        if (cover_monitor_again(state)) {
            return 0;
        }
        // The system's suggestion keeps the same logical size on the new monitor.
        // NOLINTNEXTLINE(performance-no-int-to-ptr)
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        ::SetWindowPos(window, nullptr, suggested->left, suggested->top,
                       suggested->right - suggested->left, suggested->bottom - suggested->top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case recreate_webview_message:
        // A pop-up is not made again: the main window closes it as it makes its own again.
        if (!state.closing && !state.popup) {
            recreate_webview(*holder);
        }
        return 0;
    case reload_webview_message:
        if (!state.closing) {
            reload_webview(state);
        }
        return 0;
    case WM_TIMER:
        if (wparam == start_timer) {
            (void)::KillTimer(window, start_timer);
            if (!state.closing && !state.controller) {
                start_timed_out(state);
            }
            return 0;
        }
        if (state.taskbar && state.taskbar->on_timer(wparam)) {
            return 0;
        }
        break;
    case WM_CLOSE: {
        // Held here: the window, and the holder with it, may be gone before this returns.
        const StateHolder keep = *holder;
        if (keep->popup) {
            if (page_lets_close(*keep, window)) {
                close_popup(keep);
            }
            return 0;
        }
        if (!pages_let_application_close(*keep) || end_downloads_first(keep)) {
            return 0;
        }
        break;
    }
    case download_ended_message: {
        const StateHolder keep = *holder;
        const auto main = main_window_of(keep);
        if (keep->popup) {
            popup_may_go(*keep);
        }
        if (main) {
            application_may_end(*main);
        }
        return 0;
    }
    case WM_DESTROY:
        state.closing = true;
        state.close_timer.cancel();
        state.navigation_bound.cancel();
        if (state.popup) {
            popup_closing(state);
        } else {
            close_popups(state);
        }
        // A button that is going shows nothing more, failures of its downloads included.
        state.taskbar.reset();
        state.downloads.abandon_all();
        if (state.bridge) {
            state.bridge->detach(state);
        }
        if (state.controller) {
            (void)state.controller->Close();
        }
        break;
    case WM_NCDESTROY: {
        Win32Platform* platform = state.platform;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        delete holder;
        platform->window_closed();
        break;
    }
    default:
        break;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam,
                                  LPARAM lparam) noexcept {
    // No exception may cross into the system's message dispatch.
    try {
        return handle_message(window, message, wparam, lparam);
    } catch (...) {
        return ::DefWindowProcW(window, message, wparam, lparam);
    }
}

RECT primary_work_area() {
    RECT area{};
    if (::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0) == FALSE) {
        area = RECT{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
    }
    return area;
}

} // namespace

void fail_window(const WindowState& state, const std::string& message) {
    exit_with_startup_failure(state.failure_prefix + message);
}

std::string prepare_webview(const std::shared_ptr<WindowState>& state) {
    if (const HRESULT configured = configure_settings(*state->webview.Get()); FAILED(configured)) {
        return "the web view's settings could not be made: " + hresult_text(configured);
    }
    // A web view made again while the window is minimized starts hidden.
    if (const HRESULT fitted = follow_window_size(*state); FAILED(fitted)) {
        return "the web view could not be placed: " + hresult_text(fitted);
    }
    if (const HRESULT watched = watch_new_windows(state); FAILED(watched)) {
        return "new-window requests cannot be watched: " + hresult_text(watched);
    }
    if (const HRESULT watched = watch_external_links(state); FAILED(watched)) {
        return "links to other programs cannot be watched: " + hresult_text(watched);
    }
    if (const HRESULT watched = watch_downloads(state); FAILED(watched)) {
        return "downloads cannot be watched: " + hresult_text(watched);
    }
    if (const HRESULT watched = watch_automatic_downloads(state); FAILED(watched)) {
        return "permission requests cannot be watched: " + hresult_text(watched);
    }
    if (const HRESULT watched = watch_process_failures(state); FAILED(watched)) {
        return "the web view's processes cannot be watched: " + hresult_text(watched);
    }
    if (const HRESULT watched = show_error_pages(state); FAILED(watched)) {
        return "failed navigations cannot be watched: " + hresult_text(watched);
    }
    if (const HRESULT watched = watch_page_close(state); FAILED(watched)) {
        return "the page's answer to a close cannot be watched: " + hresult_text(watched);
    }
    if (const HRESULT watched = watch_fullscreen(state); FAILED(watched)) {
        return "the page's fullscreen cannot be followed: " + hresult_text(watched);
    }
    return {};
}

void add_scripts_then(const std::shared_ptr<WindowState>& state,
                      std::function<HRESULT(const std::shared_ptr<WindowState>&)> next) {
    if (state->scripts.empty()) {
        (void)next(state);
        return;
    }
    struct Progress {
        std::size_t pending;
        bool failed = false;
        std::function<HRESULT(const std::shared_ptr<WindowState>&)> next;
    };
    auto progress =
        std::make_shared<Progress>(Progress{state->scripts.size(), false, std::move(next)});
    const std::weak_ptr<WindowState> weak = state;
    for (const InitializationScript& script : state->scripts) {
        const auto done =
            make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                [weak, progress](HRESULT result, LPCWSTR /*id*/) -> HRESULT {
                    const auto owner = weak.lock();
                    if (!owner || owner->closing || progress->failed) {
                        return S_OK;
                    }
                    if (FAILED(result)) {
                        progress->failed = true;
                        fail_setup(*owner, "an initialization script could not be added: " +
                                               hresult_text(result));
                        return S_OK;
                    }
                    return --progress->pending == 0 ? progress->next(owner) : S_OK;
                });
        const HRESULT added = state->webview->AddScriptToExecuteOnDocumentCreated(
            wide(script_for(script)).c_str(), done.Get());
        if (FAILED(added)) {
            progress->failed = true;
            fail_setup(*state,
                       "an initialization script could not be added: " + hresult_text(added));
            return;
        }
    }
}

SIZE frame_size_for_content(LogicalSize content, UINT dpi, DWORD style, DWORD ex_style) {
    const double scale = static_cast<double>(dpi) / USER_DEFAULT_SCREEN_DPI;
    RECT rect{0, 0, static_cast<LONG>(std::lround(content.width * scale)),
              static_cast<LONG>(std::lround(content.height * scale))};
    (void)::AdjustWindowRectExForDpi(&rect, style, FALSE, ex_style, dpi);
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

POINT centred_origin(const RECT& area, SIZE frame) {
    const LONG x = area.left + (area.right - area.left - frame.cx) / 2;
    const LONG y = area.top + (area.bottom - area.top - frame.cy) / 2;
    // A frame larger than the area starts at its top-left corner, title bar reachable.
    return POINT{std::max(x, area.left), std::max(y, area.top)};
}

Status register_window_class(HINSTANCE instance) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = instance;
    // No icon of the class's own: each window shows the context's (create_frame).
    window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = ::GetSysColorBrush(COLOR_WINDOW);
    window_class.lpszClassName = window_class_name;
    if (::RegisterClassExW(&window_class) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return Status::failure("the window class could not be registered: " +
                               system_error_text(::GetLastError()));
    }
    return Status::ok();
}

HWND create_frame(const std::shared_ptr<WindowState>& state, const WindowDescription& description) {
    // Created on the primary display, so its DPI is the one the size is computed for.
    const RECT area = primary_work_area();
    auto holder = std::make_unique<StateHolder>(state);
    HWND window = ::CreateWindowExW(
        window_ex_style, window_class_name, wide(description.title).c_str(), window_style,
        description.centered ? area.left : CW_USEDEFAULT,
        description.centered ? area.top : CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
        nullptr, ::GetModuleHandleW(nullptr), holder.get());
    if (state->window != nullptr) {
        (void)holder.release(); // the window owns it from WM_NCCREATE on, and frees it itself
    }
    if (window == nullptr) {
        return nullptr;
    }
    if (HICON icon = state->platform->window_icon(); icon != nullptr) {
        // The system scales the one image for the title bar and the taskbar.
        ::SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        ::SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    }
    RECT placed{};
    (void)::GetWindowRect(window, &placed);
    SIZE frame{placed.right - placed.left, placed.bottom - placed.top};
    if (description.inner_size) {
        frame = frame_size_for_content(*description.inner_size, ::GetDpiForWindow(window),
                                       window_style, window_ex_style);
    }
    const POINT origin =
        description.centered ? centred_origin(area, frame) : POINT{placed.left, placed.top};
    (void)::SetWindowPos(window, nullptr, origin.x, origin.y, frame.cx, frame.cy,
                         SWP_NOZORDER | SWP_NOACTIVATE);
    return window;
}

Status open_window(WindowSetup setup) {
    WindowDescription& description = setup.description;
    const auto address = resolve_page_address(description.page, setup.app.context());
    if (!address) {
        return Status::failure("the page of window '" + description.label +
                               "' has no valid address");
    }
    auto state = std::make_shared<WindowState>();
    state->platform = &setup.platform;
    state->title = description.title;
    state->hooks = std::make_shared<Win32WindowHooks>(Win32WindowHooks{
        .label = description.label,
        .on_new_window = std::move(description.on_new_window),
        .on_download = std::move(description.on_download),
    });
    state->address = address->href();
    state->scripts = std::move(description.initialization_scripts);
    // Every document's way to the bridge, frames included: a frame calls through its top
    // document, or is refused.
    state->scripts.push_back(InitializationScript{
        .source = bridge_page_script(BridgeTransport::web_message), .main_frame_only = false});
    state->min_inner_size = description.min_inner_size;
    state->failure_prefix = std::move(setup.failure_prefix);
    state->bridge = std::move(setup.bridge);
    state->loader = &setup.loader;
    state->user_data_folder = std::move(setup.user_data_folder);

    // The environment needs no window: its browser process starts while the frame is made.
    const HRESULT started = start_environment(state);
    if (FAILED(started)) {
        return Status::failure("the WebView2 environment could not be created: " +
                               hresult_text(started));
    }
    HWND window = create_frame(state, description);
    if (window == nullptr) {
        return Status::failure("the window could not be created: " +
                               system_error_text(::GetLastError()));
    }

    state->taskbar = std::make_shared<TaskbarProgress>(window);
    bound_start(*state);

    create_controller_when_ready(state);
    ::ShowWindow(window, SW_SHOWNORMAL);
    ::UpdateWindow(window);
    return Status::ok();
}

} // namespace orvante::shell::win32
