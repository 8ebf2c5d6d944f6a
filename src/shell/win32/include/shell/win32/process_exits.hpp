#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvante::shell::win32 {

// The recent ends of one kind of the engine's processes. A process that dies again each time it
// is started would otherwise be started for ever: the third end within a minute is one too many.
class ProcessExits {
public:
    static constexpr std::uint64_t window_ms = 60'000;
    static constexpr std::size_t most = 3;

    // Counts an end at `now_ms` (a monotonic clock); true when it is one too many.
    bool too_many(std::uint64_t now_ms) {
        std::erase_if(m_recent, [&](std::uint64_t at) { return now_ms - at >= window_ms; });
        m_recent.push_back(now_ms);
        return m_recent.size() >= most;
    }

private:
    std::vector<std::uint64_t> m_recent;
};

// The reports of a renderer that stopped answering: the runtime repeats one every few seconds
// until the renderer answers again, and reports further apart than `same_hang_ms` are hangs of
// their own. A page is reloaded once it has hung through `reload_at` reports, not at the first
// (a page busy for a few seconds keeps what the user typed).
class RendererHang {
public:
    static constexpr std::uint64_t same_hang_ms = 15'000;
    static constexpr std::size_t reload_at = 3;

    // Counts a report at `now_ms` (a monotonic clock); true when the page is to be reloaded, and
    // a report after that starts a new hang.
    bool reload_after_report(std::uint64_t now_ms) {
        if (m_reports > 0 && now_ms - m_last_ms >= same_hang_ms) {
            m_reports = 0;
        }
        m_last_ms = now_ms;
        if (++m_reports < reload_at) {
            return false;
        }
        m_reports = 0;
        return true;
    }

private:
    std::size_t m_reports = 0;
    std::uint64_t m_last_ms = 0;
};

} // namespace orvante::shell::win32
