#pragma once

#include "shell/app.hpp"
#include "shell/win32/com.hpp"
#include "shell/win32/process_exits.hpp"
#include "shell/win32/taskbar_progress.hpp"
#include "shell/win32/win32_downloads.hpp"

#include <WebView2.h>
#include <windows.h>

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

// Everything one window holds. The window owns it (through GWLP_USERDATA); the web view's
// handlers hold weak references, since they may run after the window is gone.
struct WindowState {
    Win32Platform* platform = nullptr;
    std::shared_ptr<Win32WindowHooks> hooks;
    std::string address;
    std::vector<InitializationScript> scripts;
    std::optional<LogicalSize> min_inner_size;
    std::string failure_prefix;
    HWND window = nullptr;
    bool closing = false; // a web view created after this is not wanted any more
    std::shared_ptr<Win32BridgeService> bridge;

    // What the web view is made of, kept to make it again when its browser process ends.
    const WebView2Loader* loader = nullptr;     // outlives the window
    std::optional<NativePath> user_data_folder; // none: WebView2's default
    ComPtr<ICoreWebView2EnvironmentOptions> options;
    ProcessExits browser_exits;  // each ends the web view, which is made again
    ProcessExits renderer_exits; // each ends the page, which is reloaded

    ComPtr<ICoreWebView2Environment> environment;
    bool controller_requested = false; // of this environment
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2> webview;
    // The profile's own folder for proposals, once the profile took it.
    std::optional<NativePath> proposal_folder;
    DownloadWatches downloads;
    // The downloads on the taskbar button; gone with the window, before its downloads end.
    std::shared_ptr<TaskbarProgress> taskbar;
};

// Ends the process with status 101: the window's web view could not be made.
[[noreturn]] void fail_window(const WindowState& state, const std::string& message);

// The top-level window of `state`, hidden, with the content size, minimum size and placement of
// `description`; null when it cannot be made. The window owns `state` from then on.
HWND create_frame(const std::shared_ptr<WindowState>& state, const WindowDescription& description);

// Routes the web view's new-window requests through the window's new-window hook.
HRESULT watch_new_windows(const std::shared_ptr<WindowState>& state);

} // namespace orvante::shell::win32
