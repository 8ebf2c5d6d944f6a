// The program's clock: its timers (SetTimer) and its tick count (GetTickCount64), at the rate
// the scenario's `clock` step sets. Both the program's timers and the steps' delays run on it,
// on the one UI thread: what is due first comes first, whatever the rate.

#include "program_clock.hpp"

#include <windows.h>

#include <algorithm>

#include "log.hpp"
#include "program_imports.hpp"

namespace orvante::testing::webview2 {

namespace {

using SetTimerFunction = UINT_PTR(WINAPI*)(HWND, UINT_PTR, UINT, TIMERPROC);

SetTimerFunction system_set_timer = nullptr;

unsigned rate = 1;
// The program's tick count when the rate last changed, and the wall's then.
ULONGLONG program_ticks_at_change = 0;
ULONGLONG wall_ticks_at_change = 0;

ULONGLONG program_ticks() {
    const ULONGLONG wall = ::GetTickCount64();
    return program_ticks_at_change + (wall - wall_ticks_at_change) * rate;
}

UINT_PTR WINAPI program_set_timer(HWND window, UINT_PTR id, UINT milliseconds, TIMERPROC due) {
    // The system's floor of 10 ms (USER_TIMER_MINIMUM) still holds on the wall's clock.
    return system_set_timer(window, id, std::max<UINT>(milliseconds / rate, 1), due);
}

ULONGLONG WINAPI program_tick_count() {
    return program_ticks();
}

} // namespace

void model_program_clock() {
    if (system_set_timer != nullptr) {
        return;
    }
    wall_ticks_at_change = ::GetTickCount64();
    program_ticks_at_change = wall_ticks_at_change;
    system_set_timer = reinterpret_cast<SetTimerFunction>(
        take_program_import("user32.dll", "SetTimer", reinterpret_cast<void*>(&program_set_timer)));
    if (system_set_timer == nullptr) {
        system_set_timer = &::SetTimer; // the program sets no timer: nothing to speed up
    }
    (void)take_program_import("kernel32.dll", "GetTickCount64",
                              reinterpret_cast<void*>(&program_tick_count));
}

void set_program_clock_rate(unsigned new_rate) {
    program_ticks_at_change = program_ticks();
    wall_ticks_at_change = ::GetTickCount64();
    rate = std::max(new_rate, 1U);
    log_event("clock", {{"rate", rate}});
}

unsigned program_clock_rate() {
    return rate;
}

} // namespace orvante::testing::webview2
