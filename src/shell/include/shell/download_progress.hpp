#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>

namespace orvante::shell {

// What the taskbar button or launcher icon shows for the downloads that run.
struct ProgressDisplay {
    enum class Kind { none, indeterminate, fraction, error };
    Kind kind = Kind::none;
    // For Kind::fraction: the running downloads' bytes, each counted up to its own total.
    std::uint64_t completed = 0;
    std::uint64_t total = 0;

    double fraction() const {
        return total == 0 ? 0.0 : static_cast<double>(completed) / static_cast<double>(total);
    }
    friend bool operator==(const ProgressDisplay&, const ProgressDisplay&) = default;
};

// The running downloads summed into one display. A failure shows until clear_error().
class DownloadProgress {
public:
    // Adds `id` when it is new. `total` is none while the length is unknown.
    void update(std::uint64_t id, std::uint64_t received, std::optional<std::uint64_t> total);
    // Whether this was a running download that failed; an id that is not running changes
    // nothing.
    bool finish(std::uint64_t id, bool success);
    void clear_error() { m_error = false; }
    ProgressDisplay display() const;

private:
    struct Bytes {
        std::uint64_t received = 0;
        std::optional<std::uint64_t> total;
    };
    std::map<std::uint64_t, Bytes> m_running;
    bool m_error = false;
};

// Passes displays on at most once an interval while only the bytes move; a new kind (a start, an
// end, a failure) goes at once, and a display held back goes when its time has come.
class ProgressThrottle {
public:
    using Clock = std::chrono::steady_clock;

    explicit ProgressThrottle(std::chrono::milliseconds interval) : m_interval(interval) {}
    // The display to show now, or none (unchanged, or held back until due()).
    std::optional<ProgressDisplay> offer(const ProgressDisplay& display, Clock::time_point now);
    // The display held back, once its time has come.
    std::optional<ProgressDisplay> flush(Clock::time_point now);
    std::optional<Clock::time_point> due() const;

private:
    std::optional<ProgressDisplay> show(const ProgressDisplay& display, Clock::time_point now);

    std::chrono::milliseconds m_interval;
    ProgressDisplay m_shown; // none: what a window shows before its first download
    std::optional<Clock::time_point> m_shown_at;
    std::optional<ProgressDisplay> m_held;
};

// The downloads of one taskbar button or launcher icon, throttled, with a failure shown for a
// moment. Each call returns what to show now, if anything; the backend then calls wake() at
// next_wake(), a single timer.
class ProgressReport {
public:
    using Clock = ProgressThrottle::Clock;
    static constexpr std::chrono::milliseconds default_interval{100};
    static constexpr std::chrono::milliseconds default_error_time{2000};

    explicit ProgressReport(std::chrono::milliseconds interval = default_interval,
                            std::chrono::milliseconds error_time = default_error_time)
        : m_throttle(interval), m_error_time(error_time) {}

    std::optional<ProgressDisplay> update(std::uint64_t id, std::uint64_t received,
                                          std::optional<std::uint64_t> total,
                                          Clock::time_point now);
    std::optional<ProgressDisplay> finish(std::uint64_t id, bool success, Clock::time_point now);
    std::optional<ProgressDisplay> wake(Clock::time_point now);
    std::optional<Clock::time_point> next_wake() const;

private:
    DownloadProgress m_progress;
    ProgressThrottle m_throttle;
    std::chrono::milliseconds m_error_time;
    std::optional<Clock::time_point> m_error_until;
};

} // namespace orvante::shell
