#pragma once

#include "shell/app.hpp"
#include "shell/win32/com.hpp"
#include "shell/win32/fullscreen.hpp"
#include "shell/win32/process_exits.hpp"
#include "shell/win32/taskbar_progress.hpp"
#include "shell/win32/thread_timer.hpp"
#include "shell/win32/win32_downloads.hpp"

#include <WebView2.h>
#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvante::shell::win32 {

class Win32Platform;
class Win32BridgeService;
class WebView2Loader;

// The hooks of one window, shared with its downloads so a download that ends after its window
// still reaches them.
struct Win32WindowHooks {
    std::string label;
    NewWindowHook on_new_window;
    DownloadHook on_download;
};

// The page's say before its window closes (page_close.cpp): it is sent away, so that its
// beforeunload handler runs and the runtime asks the user, and the window closes once it went.
struct PageClose {
    bool asked = false;            // sent away; its answer is awaited
    bool agreed = false;           // it went, or can no longer answer: the window may close
    bool let_go = false;           // nothing to ask: the page closed itself
    HWND then_close = nullptr;     // the window whose close asked, told again once the page went
    std::optional<UINT64> pending; // the navigation under way
    std::optional<UINT64> leaving; // the navigation away, once it started
};

// Everything one window holds, the main window's and each pop-up's alike. The window owns it
// (through GWLP_USERDATA); the web view's handlers hold weak references, since they may run after
// the window is gone.
// Grouped by concern, not packed: there is one per window.
struct WindowState { // NOLINT(clang-analyzer-optin.performance.Padding)
    Win32Platform* platform = nullptr;
    std::shared_ptr<Win32WindowHooks> hooks;
    std::string title;
    std::string address;
    std::vector<InitializationScript> scripts;
    std::optional<LogicalSize> min_inner_size;
    std::string failure_prefix;
    HWND window = nullptr;
    // Its page's element is fullscreen: where the window was before.
    std::optional<WindowPlacementBefore> placement_before_fullscreen;
    bool closing = false; // a web view created after this is not wanted any more
    std::shared_ptr<Win32BridgeService> bridge;

    // What the web view is made of, kept to make it again when its browser process ends.
    const WebView2Loader* loader = nullptr;     // outlives the window
    std::optional<NativePath> user_data_folder; // none: WebView2's default
    ProcessExits browser_exits;                 // each ends the web view, which is made again
    ProcessExits renderer_exits;                // each ends the page, which is reloaded
    RendererHang renderer_hang; // a renderer that stopped answering: reloaded once it lasts

    ComPtr<ICoreWebView2Environment> environment;
    bool controller_requested = false; // of this environment
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2> webview;
    // The folder the profile proposes downloads in (Downloads), once the profile took it.
    std::optional<NativePath> proposal_folder;
    // The downloads started in this window's web view: the window stays, hidden once closed,
    // until they have ended.
    DownloadWatches downloads;
    // The downloads on the taskbar button; gone with the window, before its downloads end.
    std::shared_ptr<TaskbarProgress> taskbar;

    // A pop-up the new-window policy allowed: the main window it ends with, and the request it
    // answers until its web view is given (the request's deferral holds window.open meanwhile).
    bool popup = false;
    std::weak_ptr<WindowState> main_window;
    ComPtr<ICoreWebView2NewWindowRequestedEventArgs> pending_request;
    ComPtr<ICoreWebView2Deferral> pending_deferral;
    // Whether the pop-up's web view has shown a document: one whose first navigation became a
    // download has nothing to show, and closes.
    bool showed_document = false;
    // Whether a navigation of the pop-up's page is under way: it may turn into a download.
    bool navigating = false;
    // The pop-up was closed: hidden, it waits for its downloads and for one its page may still
    // start.
    bool close_requested = false;
    // The closed pop-up's bound on its wait for its page's navigation.
    ThreadTimer navigation_bound;
    // The main window: every pop-up of the application, closed with it.
    std::vector<HWND> popups;
    // The main window was closed with downloads running: hidden, it waits (bounded) for the
    // runtime to confirm their cancellation.
    bool ending = false;
    // The closed pop-up's wait for a late download; the main window's bound on its end.
    ThreadTimer close_timer;
    PageClose page_close;
};

// Ends the process with status 101: the window's web view could not be made.
[[noreturn]] void fail_window(const WindowState& state, const std::string& message);

// The top-level window of `state`, hidden, with the content size, minimum size and placement of
// `description`; null when it cannot be made. The window owns `state` from then on.
HWND create_frame(const std::shared_ptr<WindowState>& state, const WindowDescription& description);

// Routes the web view's new-window requests through the window's new-window hook.
HRESULT watch_new_windows(const std::shared_ptr<WindowState>& state);

// The settings and handlers every window's web view gets, the main window's and the pop-ups':
// empty when all are in place, else what could not be done.
std::string prepare_webview(const std::shared_ptr<WindowState>& state);
// Adds the window's initialization scripts, then runs `next` once every one is in place.
void add_scripts_then(const std::shared_ptr<WindowState>& state,
                      std::function<HRESULT(const std::shared_ptr<WindowState>&)> next);
// The window's web view could not be made: the main window ends the process (fail_window), a
// pop-up closes and opens nothing.
void fail_setup(WindowState& state, const std::string& message);

// Answers an allowed new-window request with a pop-up window of the application's own, made
// from the opener's environment, with the main window's hooks, scripts and title.
HRESULT host_new_window(const std::shared_ptr<WindowState>& opener,
                        ICoreWebView2NewWindowRequestedEventArgs* args);
// The window whose downloads and pop-ups a window's are: the main window (itself, for it).
std::shared_ptr<WindowState> main_window_of(const std::shared_ptr<WindowState>& state);
// Closes every pop-up of the main window `main`.
void close_popups(WindowState& main);
// A pop-up's window is going: its request, if still open, opens nothing.
void popup_closing(WindowState& popup);
// The pop-up was closed (by its page, the user or the program): it goes from the screen at
// once, and its window and web view once nothing started in it runs any more.
void close_popup(const std::shared_ptr<WindowState>& popup);
// A download of a closed pop-up ended: its window goes once nothing keeps it.
void popup_may_go(WindowState& popup);
// Watches the window's page for its answer when it is asked to let its window close.
HRESULT watch_page_close(const std::shared_ptr<WindowState>& state);
// Whether the window's page lets it close now. Otherwise the page is asked, once however often
// the user clicks: `then_close` gets WM_CLOSE again once the page went, and nothing happens when
// the user chose to stay.
bool page_lets_close(WindowState& state, HWND then_close);
// The same for every window of the application, the pop-ups' pages first.
bool pages_let_application_close(WindowState& main);

// A download of the window's web view was handed over to the program: a pop-up that had shown
// nothing else closes.
void download_handed_over(WindowState& state);

} // namespace orvante::shell::win32
