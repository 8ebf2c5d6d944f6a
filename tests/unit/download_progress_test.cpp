#include "shell/download_progress.hpp"

#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

namespace orvante::shell {

// Failures name the display rather than its bytes.
void PrintTo(const ProgressDisplay& display, std::ostream* out) {
    constexpr const char* kinds[] = {"none", "indeterminate", "fraction", "error"};
    *out << kinds[static_cast<int>(display.kind)];
    if (display.kind == ProgressDisplay::Kind::fraction) {
        *out << " " << display.completed << "/" << display.total;
    }
}

namespace {

using Kind = ProgressDisplay::Kind;
using Clock = ProgressReport::Clock;
using std::chrono::milliseconds;
constexpr auto unknown = std::nullopt;

ProgressDisplay none() {
    return {Kind::none};
}
ProgressDisplay indeterminate() {
    return {Kind::indeterminate};
}
ProgressDisplay error() {
    return {Kind::error};
}
ProgressDisplay bytes(std::uint64_t completed, std::uint64_t total) {
    return {Kind::fraction, completed, total};
}

// One event of a download: bytes so far, or its end.
struct Event {
    std::uint64_t id;
    std::optional<bool> finished_ok; // none: an update
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;
};
Event update(std::uint64_t id, std::uint64_t received, std::optional<std::uint64_t> total) {
    return {id, std::nullopt, received, total};
}
Event done(std::uint64_t id) {
    return {id, true, 0, std::nullopt};
}
Event failed(std::uint64_t id) {
    return {id, false, 0, std::nullopt};
}

struct AggregateCase {
    std::string_view name;
    std::vector<Event> events;
    ProgressDisplay wanted;
};

const AggregateCase aggregate_cases[] = {
    {"nothing ran", {}, none()},
    {"one download", {update(1, 300, 1000)}, bytes(300, 1000)},
    {"sums over the running ones", {update(1, 300, 1000), update(2, 500, 3000)}, bytes(800, 4000)},
    {"the newest bytes count", {update(1, 300, 1000), update(1, 700, 1000)}, bytes(700, 1000)},
    {"one unknown total", {update(1, 300, 1000), update(2, 10, unknown)}, indeterminate()},
    {"unknown until the total is known", {update(1, 0, unknown), update(1, 5, 10)}, bytes(5, 10)},
    {"an empty file alone", {update(1, 0, 0)}, indeterminate()},
    {"an empty file beside another", {update(1, 0, 0), update(2, 5, 10)}, bytes(5, 10)},
    {"more than announced counts as the total",
     {update(1, 5000, 1000), update(2, 0, 1000)},
     bytes(1000, 2000)},
    {"a finished one leaves the sum",
     {update(1, 300, 1000), update(2, 1, 9), done(1)},
     bytes(1, 9)},
    {"the unknown one finished", {update(1, 3, 10), update(2, 1, unknown), done(2)}, bytes(3, 10)},
    {"the last one finished", {update(1, 300, 1000), done(1)}, none()},
    {"a failure among others", {update(1, 3, 10), update(2, 1, 9), failed(1)}, error()},
    {"a failure of the last one", {update(1, 3, 10), failed(1)}, error()},
    {"the end of an unknown id", {failed(7), done(8)}, none()},
    {"a second end of the same one", {update(1, 3, 10), done(1), failed(1)}, none()},
};

TEST(DownloadProgressTest, SumsTheRunningDownloads) {
    for (const AggregateCase& c : aggregate_cases) {
        SCOPED_TRACE(c.name);
        DownloadProgress progress;
        for (const Event& event : c.events) {
            if (event.finished_ok) {
                progress.finish(event.id, *event.finished_ok);
            } else {
                progress.update(event.id, event.received, event.total);
            }
        }
        EXPECT_EQ(progress.display(), c.wanted);
    }
}

TEST(DownloadProgressTest, AfterTheErrorShowsWhatStillRuns) {
    DownloadProgress progress;
    progress.update(1, 3, 10);
    progress.update(2, 1, 9);
    EXPECT_TRUE(progress.finish(1, false));
    progress.update(2, 4, 9);
    EXPECT_EQ(progress.display(), error());
    progress.clear_error();
    EXPECT_EQ(progress.display(), bytes(4, 9));
    EXPECT_FALSE(progress.finish(2, true));
    EXPECT_EQ(progress.display(), none());
}

TEST(DownloadProgressTest, FractionOfTheSums) {
    EXPECT_DOUBLE_EQ(bytes(800, 4000).fraction(), 0.2);
    EXPECT_DOUBLE_EQ(bytes(9, 9).fraction(), 1.0);
}

// One call of the report at a time in milliseconds, and what it must give to show.
struct Call {
    int at_ms;
    std::optional<Event> event; // none: the backend's timer (wake)
    std::optional<ProgressDisplay> shown;
    std::optional<int> next_wake_ms; // afterwards
};
Call at(int ms, Event event, std::optional<ProgressDisplay> shown,
        std::optional<int> next = std::nullopt) {
    return {ms, event, shown, next};
}
Call wake(int ms, std::optional<ProgressDisplay> shown, std::optional<int> next = std::nullopt) {
    return {ms, std::nullopt, shown, next};
}

struct ReportCase {
    std::string_view name;
    std::vector<Call> calls;
};

// The report's interval is 100 ms and a failure shows for 2000 ms.
const ReportCase report_cases[] = {
    {"a download from start to end",
     {
         at(0, update(1, 0, 1000), bytes(0, 1000)),
         at(100, update(1, 400, 1000), bytes(400, 1000)),
         at(250, done(1), none()),
     }},
    {"bytes faster than the interval are held back, the newest sent",
     {
         at(0, update(1, 0, 1000), bytes(0, 1000)),
         at(10, update(1, 100, 1000), std::nullopt, 100),
         at(20, update(1, 200, 1000), std::nullopt, 100),
         wake(60, std::nullopt, 100), // an early timer sends nothing
         wake(100, bytes(200, 1000)),
         at(150, update(1, 300, 1000), std::nullopt, 200),
     }},
    {"the end goes at once, and a held display with it",
     {
         at(0, update(1, 0, 1000), bytes(0, 1000)),
         at(10, update(1, 900, 1000), std::nullopt, 100),
         at(20, done(1), none()),
         wake(100, std::nullopt),
     }},
    {"a new kind goes at once",
     {
         at(0, update(1, 0, unknown), indeterminate()),
         at(5, update(1, 10, 1000), bytes(10, 1000)),
         at(10, update(2, 0, unknown), indeterminate()),
     }},
    {"unchanged bytes send nothing",
     {
         at(0, update(1, 5, 10), bytes(5, 10)),
         at(50, update(1, 5, 10), std::nullopt),
         at(60, update(1, 6, 10), std::nullopt, 100),
         at(70, update(1, 5, 10), std::nullopt), // back to what shows: nothing held
         wake(100, std::nullopt),
     }},
    {"a failure shows for a moment, then clears",
     {
         at(0, update(1, 5, 10), bytes(5, 10)),
         at(50, failed(1), error(), 2050),
         wake(2049, std::nullopt, 2050),
         wake(2050, none()),
     }},
    {"after a failure, back to the downloads still running",
     {
         at(0, update(1, 5, 10), bytes(5, 10)),
         at(10, update(2, 0, 90), std::nullopt, 100),
         at(20, failed(1), error(), 2020),
         at(500, update(2, 45, 90), std::nullopt, 2020),
         wake(2020, bytes(45, 90)),
     }},
    {"a second failure shows for its own moment",
     {
         at(0, update(1, 5, 10), bytes(5, 10)),
         at(1, update(2, 5, 10), std::nullopt, 100),
         at(10, failed(1), error(), 2010),
         at(1000, failed(2), std::nullopt, 3000),
         wake(2010, std::nullopt, 3000),
         wake(3000, none()),
     }},
    {"a download that starts while the failure shows",
     {
         at(0, update(1, 5, 10), bytes(5, 10)),
         at(10, failed(1), error(), 2010),
         at(20, update(2, 0, unknown), std::nullopt, 2010),
         wake(2010, indeterminate()),
         at(2020, done(2), none()),
     }},
    {"an end of no running download sends nothing",
     {
         at(0, done(4), std::nullopt),
         at(5, failed(4), std::nullopt),
     }},
};

TEST(ProgressReportTest, ThrottlesAndShowsFailuresForAMoment) {
    for (const ReportCase& c : report_cases) {
        SCOPED_TRACE(c.name);
        ProgressReport report(milliseconds(100), milliseconds(2000));
        const Clock::time_point start{};
        for (const Call& call : c.calls) {
            SCOPED_TRACE(call.at_ms);
            const Clock::time_point now = start + milliseconds(call.at_ms);
            std::optional<ProgressDisplay> shown;
            if (!call.event) {
                shown = report.wake(now);
            } else if (call.event->finished_ok) {
                shown = report.finish(call.event->id, *call.event->finished_ok, now);
            } else {
                shown = report.update(call.event->id, call.event->received, call.event->total, now);
            }
            EXPECT_EQ(shown, call.shown);
            std::optional<Clock::time_point> next;
            if (call.next_wake_ms) {
                next = start + milliseconds(*call.next_wake_ms);
            }
            EXPECT_EQ(report.next_wake(), next);
        }
    }
}

} // namespace
} // namespace orvante::shell
