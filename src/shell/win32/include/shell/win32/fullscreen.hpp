#pragma once

#include <windows.h>

#include <memory>

namespace orvante::shell::win32 {

struct WindowState;

// Where a window was before its page went fullscreen, to come back to.
struct WindowPlacementBefore {
    WINDOWPLACEMENT placement{};
    LONG_PTR style = 0;
};

// Follows the page's fullscreen element (a video's, requestFullscreen()): the window becomes a
// borderless one covering its monitor, and comes back to its placement, maximized or not, when
// the page leaves fullscreen (exitFullscreen(), or Escape, which the runtime handles).
HRESULT watch_fullscreen(const std::shared_ptr<WindowState>& state);

// Brings the window back from the page's fullscreen, when it is in it: for a page that is gone
// (its renderer or browser process ended) and cannot say it left.
void leave_fullscreen(WindowState& state);

// A window in its page's fullscreen covers its monitor again after the monitor's scale changed
// (WM_DPICHANGED), rather than taking the system's suggestion; false when it is not in fullscreen.
bool cover_monitor_again(WindowState& state);

} // namespace orvante::shell::win32
