#pragma once

#include "shell/download_progress.hpp"
#include "shell/win32/com.hpp"

#include <windows.h>

#include <cstdint>
#include <optional>
#include <shobjidl.h>

namespace orvante::shell::win32 {

// The window's downloads on its taskbar button. Lives on the window's thread; the taskbar
// object is made on the first display to show, so a run without downloads never touches it.
class TaskbarProgress {
public:
    explicit TaskbarProgress(HWND window) : m_window(window) {}
    ~TaskbarProgress();
    TaskbarProgress(const TaskbarProgress&) = delete;
    TaskbarProgress& operator=(const TaskbarProgress&) = delete;

    // `total` is none while the length is unknown.
    void update(std::uint64_t id, std::uint64_t received, std::optional<std::uint64_t> total);
    void finish(std::uint64_t id, bool success);
    // The window's WM_TIMER; whether it was this one's.
    bool on_timer(WPARAM timer);

private:
    void apply(std::optional<ProgressDisplay> display);
    void show(const ProgressDisplay& display);
    ITaskbarList3* taskbar();

    HWND m_window;
    ProgressReport m_report;
    ComPtr<ITaskbarList3> m_taskbar;
    bool m_unavailable = false; // no taskbar object: asked once
    ProgressDisplay::Kind m_shown = ProgressDisplay::Kind::none;
};

} // namespace orvante::shell::win32
