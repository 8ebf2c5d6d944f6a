// The micro-benchmarks' entry point: Google Benchmark's own, plus a closing summary of each
// free-name search against the bare metadata queries it needs.

#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_app.hpp"

namespace {

// Passes every report on to Google Benchmark's own display and keeps the real time per
// iteration of each run by function and arguments: the median when repetitions are asked for.
class SummaryReporter final : public benchmark::BenchmarkReporter {
public:
    explicit SummaryReporter(benchmark::BenchmarkReporter* display) : m_display(display) {}

    bool ReportContext(const Context& context) override {
        return m_display->ReportContext(context);
    }

    void ReportRuns(const std::vector<Run>& reports) override {
        m_display->ReportRuns(reports);
        for (const Run& run : reports) {
            if (run.error_occurred) {
                continue;
            }
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!median && run.run_type == Run::RT_Aggregate) {
                continue;
            }
            Entry& entry = m_times[{run.run_name.function_name, run.run_name.args}];
            if (median || !entry.median) {
                entry = {run.GetAdjustedRealTime(), median};
            }
        }
    }

    void Finalize() override { m_display->Finalize(); }

    // Real time of `function` with `args`, or a negative value when it did not run.
    double time(const std::string& function, const std::string& args) const {
        const auto found = m_times.find({function, args});
        return found == m_times.end() ? -1.0 : found->second.time;
    }

private:
    struct Entry {
        double time = 0;
        bool median = false;
    };

    benchmark::BenchmarkReporter* m_display;
    std::map<std::pair<std::string, std::string>, Entry> m_times;
};

void print_ratios(const SummaryReporter& summary) {
    for (const char* taken : {"taken:0", "taken:10", "taken:998"}) {
        const double floor = summary.time("bare_stat", taken);
        if (floor <= 0) {
            continue;
        }
        for (const char* search : {"unique_download_path", "handle_download_requested"}) {
            const double time = summary.time(search, taken);
            if (time > 0) {
                std::printf("%s/%s: %.3f x the bare stat() calls%s\n", search, taken, time / floor,
                            std::string(taken) == "taken:998" ? " (goal <= 1.2)" : "");
            }
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    orvante::bench::use_private_downloads_folder();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    const std::unique_ptr<benchmark::BenchmarkReporter> display(
        benchmark::CreateDefaultDisplayReporter());
    SummaryReporter summary(display.get());
    benchmark::RunSpecifiedBenchmarks(&summary);
    print_ratios(summary);
    benchmark::Shutdown();
    return 0;
}
