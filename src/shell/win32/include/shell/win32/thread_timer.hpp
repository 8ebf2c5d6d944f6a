#pragma once

#include <windows.h>

#include <functional>

namespace orvante::shell::win32 {

// A one-shot timer of the calling thread, run from that thread's message loop (a thread timer
// with a TIMERPROC: no window needed). Destroying or restarting it cancels what was due.
class ThreadTimer {
public:
    ThreadTimer() = default;
    ~ThreadTimer() { cancel(); }
    ThreadTimer(const ThreadTimer&) = delete;
    ThreadTimer& operator=(const ThreadTimer&) = delete;

    // `due` runs once, `milliseconds` from now, unless cancelled first. False when no timer
    // could be set: nothing will run.
    bool start(UINT milliseconds, std::function<void()> due);
    void cancel();
    bool pending() const { return m_id != 0; }

private:
    UINT_PTR m_id = 0;
};

} // namespace orvante::shell::win32
