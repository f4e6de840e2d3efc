// What a running report page costs the search: one page drawn, made into HTML and put in place whole,
// as the program does at most once per LiveReport::Interval on the thread that shows the progress.
//
//   RunningPage/exhaustive       the exhaustive search's running page (the run and its progress)
//   RunningPage/genetic:N        a genetic search's running page after N candidates
//
// The summary after the table gives each page's median time and its share of the time between pages:
// the most a search can lose to its running pages, were that thread's time taken from the trainings.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "Median.h"
#include "kelvorn/engine/MonotonicClock.h"
#include "kelvorn/tool/LiveReport.h"
#include "kelvorn/tool/OutputFile.h"

namespace {

using namespace kelvorn;
using namespace kelvorn::tool;
namespace fs = std::filesystem;

ReportRun Run(const char* search) {
    ReportRun run;
    run.Version = "bench";
    run.Search = search;
    run.Data = {"table.txt", 506, 14, std::string(64, 'a'), {}, {}};
    run.Target = 0;
    run.Options = {{"Jobs", "4"}};
    run.ElapsedSeconds = 600.0;
    return run;
}

ReportData ExhaustivePage() {
    ReportData data;
    data.Run = Run("exhaustive");
    data.Run.Outcome = {{"Trainings", "3000 of 7936"}};
    data.Live = ReportLive{{}, "trainings 3000 of 7936, 600.0 s, 987 s left, 5 trainings/s",
                           "The map and its best settings are drawn when the search ends.", 5};
    return data;
}

ReportData GeneticPage(int candidates) {
    ReportData data;
    data.Run = Run("genetic");
    ReportGenetic genetic;
    for (int i = 0; i < candidates; ++i) {
        ReportCandidate candidate;
        candidate.Generation = i / 16 + 1;
        candidate.Individual = i % 16 + 1;
        candidate.Setting = {0.5 * (i % 16), 0.125 * (i / 16 % 16), i % 31, 100 * (i % 61)};
        candidate.Error = 500 + (i * 7919) % 3000;
        candidate.Seconds = 0.001 * i;
        candidate.Reported = i % 16 == 0;
        genetic.Candidates.push_back(candidate);
    }
    data.Genetic = std::move(genetic);
    data.Live = ReportLive{{}, "generation 12, best error 0.0512", {}, 5};
    return data;
}

std::map<std::string, std::vector<double>> Seconds;

void BM_RunningPage(benchmark::State& state, std::string name, ReportData (*make)(int)) {
    char folder[] = "/tmp/kelvorn-live-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        state.SkipWithError("cannot make a folder");
        return;
    }
    const ReportData data = make(static_cast<int>(state.range(0)));
    std::string error;
    std::unique_ptr<OutputFile> file = OutputFile::Open(std::string(folder) + "/report.html", {}, error);
    for (auto _ : state) {
        // A report of its own for each page, whose Start writes it at once; the page it leaves is
        // withdrawn when it ends, outside the time.
        LiveReport live(file.get(), engine::SteadyMonotonicClock(), [] { return std::string("2027-01-04 18:42:07"); },
                        [&](const std::string& text) { state.SkipWithError(text.c_str()); });
        const auto start = std::chrono::steady_clock::now();
        live.Start([&] { return data; });
        const auto end = std::chrono::steady_clock::now();
        Seconds[name].push_back(std::chrono::duration<double>(end - start).count());
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    file.reset();
    fs::remove_all(folder);
}

ReportData Exhaustive(int) { return ExhaustivePage(); }

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("RunningPage/exhaustive", BM_RunningPage, std::string("exhaustive"), &Exhaustive)
        ->Arg(0)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    for (const int candidates : {1'000, 50'000, 800'000}) {
        const std::string name = "genetic:" + std::to_string(candidates);
        benchmark::RegisterBenchmark(("RunningPage/" + name).c_str(), BM_RunningPage, name, &GeneticPage)
            ->Arg(candidates)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double interval = std::chrono::duration<double>(LiveReport::Interval).count();
    std::printf("\nA running page's median time, the time between pages it gets (%.0f s, or %d times its own when\n"
                "longer), and its share of that time:\n", interval, LiveReport::CostShare);
    for (const auto& [name, seconds] : Seconds) {
        const double median = Median(seconds);
        const double apart = std::max(interval, LiveReport::CostShare * median);
        std::printf("  %-16s %9.2f ms  %7.1f s  %6.3f %%\n", name.c_str(), median * 1e3, apart, 100.0 * median / apart);
    }
    return 0;
}
