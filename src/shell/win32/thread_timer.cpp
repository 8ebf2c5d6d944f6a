#include "shell/win32/thread_timer.hpp"

#include <map>
#include <utility>

namespace orvante::shell::win32 {

namespace {

// What each pending timer of the thread runs. Only the window thread sets timers.
std::map<UINT_PTR, std::function<void()>>& due_by_id() {
    static auto* table = new std::map<UINT_PTR, std::function<void()>>; // lives until exit
    return *table;
}

void CALLBACK on_thread_timer(HWND /*window*/, UINT /*message*/, UINT_PTR id, DWORD /*time*/) {
    (void)::KillTimer(nullptr, id);
    auto& table = due_by_id();
    const auto found = table.find(id);
    if (found == table.end()) {
        return; // cancelled while its message was queued
    }
    // Taken out first: what runs may start this timer again.
    std::function<void()> due = std::move(found->second);
    table.erase(found);
    due();
}

} // namespace

bool ThreadTimer::start(UINT milliseconds, std::function<void()> due) {
    cancel();
    const UINT_PTR id = ::SetTimer(nullptr, 0, milliseconds, on_thread_timer);
    if (id == 0) {
        return false;
    }
    m_id = id;
    // The table's entry is cleared before it runs, so the id is known to be ours until then.
    due_by_id()[id] = [this, id, due = std::move(due)] {
        if (m_id == id) {
            m_id = 0;
        }
        due();
    };
    return true;
}

void ThreadTimer::cancel() {
    if (m_id == 0) {
        return;
    }
    (void)::KillTimer(nullptr, m_id);
    due_by_id().erase(m_id);
    m_id = 0;
}

} // namespace orvante::shell::win32
