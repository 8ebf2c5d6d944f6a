// unique_download_path and the requested-download handler against a real Downloads folder with
// "a.pdf", "a (2).pdf" ... taken, next to the bare metadata queries that the search cannot avoid.

#include "app/downloads.hpp"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "bench_app.hpp"

namespace orvante::bench {
namespace {

constexpr std::string_view download_name = "a.pdf";

// The Downloads folder with the plain name and the numbered names from 2 upwards taken, so that
// `taken` of them exist; false (and the benchmark skipped) when the folder cannot be prepared.
bool prepare_downloads(benchmark::State& state, BenchApp& app, std::int64_t taken) {
    const auto folder = app.platform->download_dir();
    if (!folder || *folder != bench_downloads_folder()) {
        state.SkipWithError("the GTK backend does not report the benchmark's Downloads folder");
        return false;
    }
    std::error_code error;
    std::filesystem::remove_all(*folder, error);
    std::filesystem::create_directories(*folder, error);
    const NameParts parts = split_name(download_name);
    for (std::int64_t i = 0; i < taken; ++i) {
        const std::string name = i == 0 ? std::string(download_name)
                                        : numbered_name(parts, static_cast<std::uint64_t>(i) + 1);
        std::ofstream file(*folder / name);
        if (!file) {
            state.SkipWithError("a taken name could not be created");
            return false;
        }
    }
    return true;
}

// Every path the search asks about, in its order: the plain name, then (2), (3) ... up to the
// first free one.
std::vector<std::string> queried_paths(const shell::NativePath& folder, std::int64_t taken) {
    std::vector<std::string> paths{(folder / download_name).string()};
    const NameParts parts = split_name(download_name);
    for (std::int64_t i = 1; i <= taken; ++i) {
        paths.push_back(
            (folder / numbered_name(parts, static_cast<std::uint64_t>(i) + 1)).string());
    }
    return paths;
}

void set_query_counters(benchmark::State& state, std::int64_t taken) {
    state.counters["queries"] = static_cast<double>(taken + 1);
    // Time per metadata query: the counter is inverted, so it reads in seconds.
    state.counters["per_query"] = benchmark::Counter(static_cast<double>(taken + 1),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

// The floor: one stat() per path the search must ask about, nothing else.
void bare_stat(benchmark::State& state) {
    BenchApp app = make_bench_app();
    const std::int64_t taken = state.range(0);
    if (!prepare_downloads(state, app, taken)) {
        return;
    }
    const std::vector<std::string> paths = queried_paths(*app.platform->download_dir(), taken);
    for (auto _ : state) {
        int found = 0;
        for (const std::string& path : paths) {
            struct stat metadata {};
            found += ::stat(path.c_str(), &metadata) == 0 ? 1 : 0;
        }
        benchmark::DoNotOptimize(found);
    }
    set_query_counters(state, taken);
}

// The search alone, asking the GTK backend's metadata query as the download handler does.
void unique_download_path(benchmark::State& state) {
    BenchApp app = make_bench_app();
    const std::int64_t taken = state.range(0);
    if (!prepare_downloads(state, app, taken)) {
        return;
    }
    shell::Platform& platform = *app.platform;
    const shell::NativePath folder = *platform.download_dir();
    const auto expected = queried_paths(folder, taken).back();
    for (auto _ : state) {
        shell::NativePath chosen = orvante::unique_download_path(
            folder, download_name,
            [&](const shell::NativePath::string_type& p) { return platform.path_is_taken(p); });
        benchmark::DoNotOptimize(chosen);
        if (chosen.string() != expected) {
            state.SkipWithError("the search did not choose the first free name");
            break;
        }
    }
    set_query_counters(state, taken);
}

// The whole requested event as the web view's hook runs it: Downloads folder lookup (user-dirs.dirs
// read afresh), the search with the reservations of downloads in progress, and the reservation.
void handle_download_requested(benchmark::State& state) {
    BenchApp app = make_bench_app();
    const std::int64_t taken = state.range(0);
    if (!prepare_downloads(state, app, taken)) {
        return;
    }
    const auto expected = queried_paths(*app.platform->download_dir(), taken).back();
    DownloadReservations reservations;
    const StageForClipboard no_stage = [](const shell::NativePath&) {};
    std::uint64_t id = 0;
    for (auto _ : state) {
        shell::DownloadEvent event =
            shell::DownloadRequested{++id, "http://127.0.0.1/a.pdf", "/proposed/a.pdf"};
        benchmark::DoNotOptimize(handle_download(app.handle, event, reservations, no_stage));
        if (std::get<shell::DownloadRequested>(event).destination.string() != expected) {
            state.SkipWithError("the handler did not choose the first free name");
            break;
        }
        // The download ends at once, so that reservations do not pile up.
        reservations.release(id);
    }
    set_query_counters(state, taken);
}

BENCHMARK(bare_stat)->ArgName("taken")->Arg(0)->Arg(10)->Arg(998);
BENCHMARK(unique_download_path)->ArgName("taken")->Arg(0)->Arg(10)->Arg(998);
BENCHMARK(handle_download_requested)->ArgName("taken")->Arg(0)->Arg(10)->Arg(998);

} // namespace
} // namespace orvante::bench
