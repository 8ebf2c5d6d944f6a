#pragma once

#include "shell/app.hpp"

#include <windows.h>

#include <deque>
#include <string>

namespace orvante::shell::win32 {

// Opens addresses and files from the thread's own message loop, never inside the caller. The
// callers are WebView2's event handlers, and ShellExecuteW may run a message loop of its own
// (shell extensions, DDE, the "Open File - Security Warning" prompt): WebView2 does not support
// such reentrancy. Openings run one per message, in the order they were asked for. UI thread only.
class DeferredOpener {
public:
    DeferredOpener() = default;
    ~DeferredOpener();
    DeferredOpener(const DeferredOpener&) = delete;
    DeferredOpener& operator=(const DeferredOpener&) = delete;

    // Queues the opening; fails only when it cannot be queued. What the system then says about
    // it is not reported: the program's callers go on either way.
    Status open(std::wstring target);
    // Runs the openings still queued, once the message loop has ended: the user asked for them.
    void run_remaining();

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam,
                                      LPARAM lparam) noexcept;
    bool make_window();
    void run_next();

    HWND m_window = nullptr;
    std::deque<std::wstring> m_queued;
};

} // namespace orvante::shell::win32
