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

} // namespace orvante::shell::win32
