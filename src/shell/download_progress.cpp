#include "shell/download_progress.hpp"

#include <algorithm>

namespace orvante::shell {

void DownloadProgress::update(std::uint64_t id, std::uint64_t received,
                              std::optional<std::uint64_t> total) {
    m_running[id] = Bytes{received, total};
}

bool DownloadProgress::finish(std::uint64_t id, bool success) {
    if (m_running.erase(id) == 0 || success) {
        return false;
    }
    m_error = true;
    return true;
}

ProgressDisplay DownloadProgress::display() const {
    using Kind = ProgressDisplay::Kind;
    if (m_error) {
        return {Kind::error};
    }
    if (m_running.empty()) {
        return {Kind::none};
    }
    std::uint64_t completed = 0;
    std::uint64_t total = 0;
    for (const auto& [id, bytes] : m_running) {
        if (!bytes.total) {
            return {Kind::indeterminate};
        }
        // A download that sends more than it announced does not stand in for the others.
        completed += std::min(bytes.received, *bytes.total);
        total += *bytes.total;
    }
    // Only empty files: nothing to measure.
    if (total == 0) {
        return {Kind::indeterminate};
    }
    return {Kind::fraction, completed, total};
}

std::optional<ProgressDisplay> ProgressThrottle::show(const ProgressDisplay& display,
                                                      Clock::time_point now) {
    m_shown = display;
    m_shown_at = now;
    m_held.reset();
    return display;
}

std::optional<ProgressDisplay> ProgressThrottle::offer(const ProgressDisplay& display,
                                                       Clock::time_point now) {
    if (display == m_shown) {
        m_held.reset(); // back to what is shown: nothing left to send
        return std::nullopt;
    }
    if (display.kind != m_shown.kind || !m_shown_at || now - *m_shown_at >= m_interval) {
        return show(display, now);
    }
    m_held = display;
    return std::nullopt;
}

std::optional<ProgressDisplay> ProgressThrottle::flush(Clock::time_point now) {
    const auto at = due();
    if (!at || now < *at) {
        return std::nullopt;
    }
    return show(*m_held, now);
}

std::optional<ProgressThrottle::Clock::time_point> ProgressThrottle::due() const {
    if (!m_held || !m_shown_at) {
        return std::nullopt;
    }
    return *m_shown_at + m_interval;
}

std::optional<ProgressDisplay> ProgressReport::update(std::uint64_t id, std::uint64_t received,
                                                      std::optional<std::uint64_t> total,
                                                      Clock::time_point now) {
    m_progress.update(id, received, total);
    return m_throttle.offer(m_progress.display(), now);
}

std::optional<ProgressDisplay> ProgressReport::finish(std::uint64_t id, bool success,
                                                      Clock::time_point now) {
    if (m_progress.finish(id, success)) {
        m_error_until = now + m_error_time; // a later failure shows for its own moment
    }
    return m_throttle.offer(m_progress.display(), now);
}

std::optional<ProgressDisplay> ProgressReport::wake(Clock::time_point now) {
    if (m_error_until && now >= *m_error_until) {
        m_error_until.reset();
        m_progress.clear_error();
        return m_throttle.offer(m_progress.display(), now);
    }
    return m_throttle.flush(now);
}

std::optional<ProgressReport::Clock::time_point> ProgressReport::next_wake() const {
    // While the failure shows, held progress is moot: the error's end comes first.
    if (m_error_until) {
        return m_error_until;
    }
    return m_throttle.due();
}

} // namespace orvante::shell
