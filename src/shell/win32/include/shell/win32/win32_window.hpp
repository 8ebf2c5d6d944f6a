#pragma once

#include "shell/app.hpp"
#include "shell/win32/loader.hpp"

#include <windows.h>

#include <memory>
#include <optional>
#include <string>

namespace orvante::shell::win32 {

class Win32Platform;
class Win32BridgeService;

inline constexpr const wchar_t* window_class_name = L"ORVANTE.Window";

// The application's one window class, with the program's icon. Registering it again is fine.
Status register_window_class(HINSTANCE instance);

struct WindowSetup {
    Win32Platform& platform; // outlives its windows
    const WebView2Loader& loader;
    const AppHandle& app;
    std::shared_ptr<Win32BridgeService> bridge; // answers the page's calls

    std::optional<NativePath> user_data_folder; // none: WebView2's default
    std::string failure_prefix;                 // of the message of a later, fatal failure
    WindowDescription description;
};

// Creates the window, hidden, and starts its web view's environment; shows the window once that
// has started. The rest (controller, scripts, navigation) completes in the event loop, and a
// failure there ends the process with status 101 and the failure prefix + the message.
Status open_window(WindowSetup setup);

// The outer size of a window of `style` whose content area is `content` logical pixels at `dpi`.
SIZE frame_size_for_content(LogicalSize content, UINT dpi, DWORD style, DWORD ex_style);
// The top-left corner that centres `frame` on `area`, kept inside it when the frame is larger.
POINT centred_origin(const RECT& area, SIZE frame);

} // namespace orvante::shell::win32
