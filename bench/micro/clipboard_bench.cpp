// stage_for_clipboard as the download handler calls it, timed on the caller's thread: the
// process-wide pending list, the steady clock and one real detached worker per staging. The
// workers publish to a counter instead of the desktop clipboard.

#include "app/clipboard.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "bench_app.hpp"

namespace orvante::bench {
namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

std::size_t pending_records() {
    PendingClipboardFiles& pending = pending_clipboard_files();
    const std::lock_guard guard(pending.lock);
    return pending.files.size();
}

std::vector<shell::NativePath> staged_paths(std::int64_t count) {
    std::vector<shell::NativePath> paths;
    paths.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        paths.push_back(bench_downloads_folder() /
                        ("Para la IA - informe " + std::to_string(i) + ".pdf"));
    }
    return paths;
}

// The value below which the fraction `rank` of the sorted times lies (nearest rank).
double percentile(const std::vector<double>& sorted, double rank) {
    const auto last = static_cast<double>(sorted.size() - 1);
    return sorted[static_cast<std::size_t>(std::lround(rank * last))];
}

// Arguments: the number of calls, the time between them (µs) and the calls per burst (0: one
// steady stream). Between bursts the caller pauses for the debounce, so that each burst's
// publishing worker quotes every record of the last 20 s just as the next burst begins: the
// longest wait for the lock that a staging can meet.
void stage_for_clipboard_calls(benchmark::State& state) {
    BenchApp app = make_bench_app();
    const std::int64_t calls = state.range(0);
    const auto spacing = std::chrono::microseconds(state.range(1));
    const std::int64_t burst = state.range(2);
    const std::vector<shell::NativePath> paths = staged_paths(calls);
    std::vector<double> seconds;
    seconds.reserve(paths.size());
    std::size_t records = 0;
    for (auto _ : state) {
        seconds.clear();
        auto next = Clock::now();
        for (std::int64_t i = 0; i < calls; ++i) {
            if (burst > 0 && i > 0 && i % burst == 0) {
                next += clipboard_debounce;
            }
            std::this_thread::sleep_until(next);
            next += spacing;
            shell::NativePath path = paths[static_cast<std::size_t>(i)]; // copied off the clock
            const auto start = Clock::now();
            stage_for_clipboard(std::move(path), app.handle);
            const auto end = Clock::now();
            seconds.push_back(Seconds(end - start).count());
        }
        records = pending_records();
        state.SetIterationTime(std::accumulate(seconds.begin(), seconds.end(), 0.0));
    }
    // Lets the last worker publish, so that the count below is complete and the next benchmark
    // does not share the processor with these workers.
    std::this_thread::sleep_for(clipboard_debounce + std::chrono::milliseconds(500));

    std::ranges::sort(seconds);
    constexpr double us = 1e6;
    state.counters["median_us"] = percentile(seconds, 0.5) * us;
    state.counters["p99_us"] = percentile(seconds, 0.99) * us;
    state.counters["p999_us"] = percentile(seconds, 0.999) * us;
    state.counters["max_us"] = seconds.back() * us;
    state.counters["records"] = static_cast<double>(records);
    state.counters["publications"] = app.platform->publications.load();
}

// The worker without its sleep, on `records` records: what it does under the list lock (quoting
// every path) bounds how long a staging can wait for that lock.
void publish_worker(benchmark::State& state) {
    const std::int64_t records = state.range(0);
    PendingClipboardFiles pending;
    const Instant first = Clock::now();
    std::int64_t i = 0;
    for (shell::NativePath& path : staged_paths(records)) {
        pending.files.push_back(StagedFile{first + std::chrono::nanoseconds(i++), std::move(path)});
    }
    const Instant own = pending.files.back().arrived_at;
    pending.newest_arrival.store(own.time_since_epoch().count());
    std::int64_t complete = 0;
    const ClipboardServices services{
        .now = [] { return Clock::now(); },
        .sleep = [](std::chrono::nanoseconds) {},
        .start_detached = [](const std::function<void()>&) { return false; },
        .publish =
            [&](const std::vector<shell::NativePath>& files) {
                complete += std::ssize(files) == records ? 1 : 0;
            },
        .awaiting_turn = {},
    };
    for (auto _ : state) {
        publish_clipboard_files(pending, services, own);
    }
    if (complete != static_cast<std::int64_t>(state.iterations())) {
        state.SkipWithError("a publication did not name every record");
    }
    state.counters["per_record"] = benchmark::Counter(
        static_cast<double>(records),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// 20000 calls 1 ms apart fill the 20 s window; the bursts add ten publications of up to a whole
// window's records while the caller goes on staging.
BENCHMARK(stage_for_clipboard_calls)
    ->ArgNames({"calls", "spacing_us", "burst"})
    ->Args({20000, 1000, 0})
    ->Args({20000, 1000, 2000})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(publish_worker)
    ->ArgName("records")
    ->Arg(1)
    ->Arg(100)
    ->Arg(20000)
    ->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace orvante::bench
