// kelvorn-search against the window's evaluation path, side by side in one run, on the sample
// TRAIN.TXT beside this program.
//
//   TimeToTarget/window     the engine with the window's evaluator and TRAIN: 16 trainings per pass
//                           plus the display's evaluation of the reported candidate (17 a
//                           generation), two loads of the file per evaluation
//   TimeToTarget/tool_jobs_1, TimeToTarget/tool_jobs_all
//                           the tool's search (cache, shared epochs) on one thread and on every core
//   Pass16/threads:N        one pass of 16 distinct settings of equal cost, nothing known before
//
// Every time-to-target repetition is one seed: the random source and the clock's seconds follow the
// seed, so all three paths search the very same candidates for a seed. A window search still running
// after the cap is stopped and counted at the cap. The summary after the table gives the medians,
// their ratios, the cache hit rate and the share of epochs that shared epochs saved.
//
// Flags besides Google Benchmark's:
//   --first_seed=K   first seed (default 1)      --seeds=N         seeds (default 20)
//   --cap_seconds=S  cap of a window search (default 300)

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Median.h"
#include "kelvorn/evaluation/CandidateEvaluator.h"
#include "kelvorn/testing/HeadlessSearch.h"
#include "kelvorn/testing/RecordingWindow.h"
#include "kelvorn/tool/CandidateScorer.h"
#include "kelvorn/tool/DataSet.h"
#include "kelvorn/tool/Search.h"

namespace {

using namespace kelvorn;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

struct Settings {
    std::string Folder;
    int FirstSeed = 1;
    int Seeds = 20;
    int CapSeconds = 300;
} Options;

struct SeedRun {
    double Seconds = 0;
    int Generations = 0;
    bool Capped = false;
    int Evaluations = 0, CacheHits = 0;
    std::int64_t EpochsRequested = 0, EpochsTrained = 0;
};
std::map<std::string, std::vector<SeedRun>> Runs;
std::map<int, std::vector<double>> PassSeconds;

const tool::DataSet& Data() {
    static const tool::DataSet data = [] {
        std::string message;
        auto loaded = tool::LoadDataSet(Options.Folder + "/TRAIN.TXT", message);
        if (!loaded) {
            std::fprintf(stderr, "tool_bench: %s\n", message.c_str());
            std::exit(2);
        }
        return std::move(*loaded);
    }();
    return data;
}

// The window's path: each generation's reported candidate is evaluated once more, as the window
// does to show it; the search stops once the cap has passed.
class WindowPath final : public testsupport::HeadlessSearch {
public:
    WindowPath(evaluation::CandidateEvaluator& evaluator, engine::EngineServices services, Clock::time_point cap)
        : HeadlessSearch(evaluator, services), Cap_(cap) {}
    void BestSolution(std::string& chromosome, double& fitness, engine::GeneValues& values) override {
        Evaluator.EvaluateCandidate(values);
        HeadlessSearch::BestSolution(chromosome, fitness, values);
        if (Clock::now() >= Cap_) GA->Quit();
    }

private:
    Clock::time_point Cap_;
};

void BM_WindowPath(benchmark::State& state) {
    static int next = Options.FirstSeed;
    for (auto _ : state) {
        const int seed = next++;
        testsupport::RecordingWindow window;
        evaluation::CandidateEvaluator evaluator(window, evaluation::TavroLibrary(), Options.Folder);
        engine::XoshiroRandomSource random(static_cast<std::uint64_t>(seed));
        engine::SeededClock clock(static_cast<std::uint64_t>(seed));
        const Clock::time_point start = Clock::now();
        WindowPath search(evaluator, {&random, &clock, &engine::NoEventPump()},
                          start + std::chrono::seconds(Options.CapSeconds));
        const auto outcome = search.Run(0.05);
        SeedRun run;
        run.Seconds = Seconds(Clock::now() - start).count();
        run.Generations = search.Generations;
        run.Capped = outcome != engine::StopReason::Solved;
        if (run.Capped) run.Seconds = std::max(run.Seconds, static_cast<double>(Options.CapSeconds));
        state.SetIterationTime(run.Seconds);
        state.counters["generations"] = run.Generations;
        state.counters["capped"] = run.Capped;
        std::printf("RESULT path=window seed=%d seconds=%.3f generations=%d capped=%d\n", seed, run.Seconds,
                    run.Generations, run.Capped);
        std::fflush(stdout);
        Runs["window"].push_back(run);
    }
}

void BM_Tool(benchmark::State& state, int jobs, std::string name) {
    static std::map<std::string, int> nextSeed;
    if (!nextSeed.count(name)) nextSeed[name] = Options.FirstSeed;
    class Quiet final : public tool::ISearchObserver {} observer;
    for (auto _ : state) {
        const int seed = nextSeed[name]++;
        tool::SearchConfig config;
        config.Seed = static_cast<std::uint64_t>(seed);
        config.Scoring.Jobs = jobs;
        const tool::SearchResult result = tool::RunSearch(tool::ScoringRows::All(Data().Table), config, tool::LibraryTrainers(), observer);
        SeedRun run;
        run.Seconds = result.Elapsed.count();
        run.Generations = result.Generations;
        run.Capped = result.Reason != tool::StopReason::Solved;
        run.Evaluations = result.Evaluations;
        run.CacheHits = result.CacheHits;
        run.EpochsRequested = result.Epochs.EpochsRequested;
        run.EpochsTrained = result.Epochs.EpochsTrained;
        state.SetIterationTime(run.Seconds);
        state.counters["generations"] = run.Generations;
        std::printf("RESULT path=%s seed=%d seconds=%.3f generations=%d cache_hits=%d/%d epochs=%lld/%lld\n",
                    name.c_str(), seed, run.Seconds, run.Generations, run.CacheHits, run.Evaluations,
                    static_cast<long long>(run.EpochsTrained), static_cast<long long>(run.EpochsRequested));
        std::fflush(stdout);
        Runs[name].push_back(run);
    }
}

// 16 lineages of the same size (15 neurons, 3,000 epochs) that differ in rate and momentum.
void BM_Pass16(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    tool::CandidateScorer::Pass pass;
    for (std::size_t i = 0; i < pass.size(); ++i) {
        pass[i].LearningRate = 0.5 + 0.5 * static_cast<double>(i % 4);
        pass[i].Momentum = 0.125 * static_cast<double>(i / 4);
        pass[i].Neurons = 15;
        pass[i].Epochs = 3000;
    }
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        tool::ScorerOptions options;
        options.Jobs = threads;
        const tool::ScoringRows rows = tool::ScoringRows::All(Data().Table);
        tool::CandidateScorer scorer(rows, tool::LibraryTrainers(), options, stop);
        const Clock::time_point start = Clock::now();
        scorer.ScorePass(pass);
        const double seconds = Seconds(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        PassSeconds[threads].push_back(seconds);
    }
}

double MedianSeconds(const std::string& name) {
    std::vector<double> seconds;
    for (const SeedRun& run : Runs[name]) seconds.push_back(run.Seconds);
    return Median(seconds);
}

void PrintSummary(int cores) {
    std::printf("\nTime to the target 0.05 on TRAIN.TXT, %d seeds from %d (median seconds):\n", Options.Seeds,
                Options.FirstSeed);
    const double window = MedianSeconds("window");
    int capped = 0;
    for (const SeedRun& run : Runs["window"]) capped += run.Capped;
    std::printf("  (a) window path                 %8.3f  (%d of %zu capped at %d s)\n", window, capped,
                Runs["window"].size(), Options.CapSeconds);
    for (const auto& [name, label] : {std::pair<std::string, std::string>{"tool_jobs_1", "(b) tool, --jobs 1"},
                                      {"tool_jobs_all", "(c) tool, --jobs " + std::to_string(cores)}}) {
        const double median = MedianSeconds(name);
        // Ratios per seed too: the same candidates on both paths.
        std::vector<double> ratios;
        for (std::size_t i = 0; i < Runs[name].size() && i < Runs["window"].size(); ++i)
            ratios.push_back(Runs["window"][i].Seconds / Runs[name][i].Seconds);
        std::printf("  %-31s %8.3f  median ratio (a)/this %.1fx, ratio of medians %.1fx\n", label.c_str(), median,
                    Median(ratios), median > 0 ? window / median : 0.0);
    }
    long long evaluations = 0, hits = 0, requested = 0, trained = 0;
    for (const SeedRun& run : Runs["tool_jobs_1"]) {
        evaluations += run.Evaluations;
        hits += run.CacheHits;
        requested += run.EpochsRequested;
        trained += run.EpochsTrained;
    }
    if (evaluations > 0 && requested > 0)
        std::printf("  cache hit rate %.1f%% of %lld evaluations; shared epochs trained %lld of %lld epochs asked "
                    "for (%.1f%% saved)\n",
                    100.0 * hits / evaluations, evaluations, trained, requested,
                    100.0 * (requested - trained) / requested);
    std::printf("\nOne pass of 16 distinct settings (median seconds):\n");
    const double one = Median(PassSeconds[1]);
    for (const auto& [threads, seconds] : PassSeconds)
        std::printf("  %2d threads %8.4f  speed-up %.1fx%s\n", threads, Median(seconds), one / Median(seconds),
                    threads > cores ? "  (the scorer runs one thread per core)" : "");
    std::fflush(stdout);
}

bool TakeFlag(std::string_view argument, std::string_view name, int& value) {
    if (argument.substr(0, name.size()) != name || argument.size() <= name.size() || argument[name.size()] != '=')
        return false;
    const std::string_view text = argument.substr(name.size() + 1);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size() && value > 0;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Options.Folder = std::filesystem::canonical("/proc/self/exe").parent_path().string();
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (!TakeFlag(argument, "--first_seed", Options.FirstSeed) && !TakeFlag(argument, "--seeds", Options.Seeds) &&
            !TakeFlag(argument, "--cap_seconds", Options.CapSeconds)) {
            std::fprintf(stderr, "tool_bench: bad argument %s\n", argv[i]);
            return 2;
        }
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    const int cores = hardware > 0 ? static_cast<int>(hardware) : 1;
    Data();

    benchmark::RegisterBenchmark("TimeToTarget/window", BM_WindowPath)
        ->Iterations(1)->Repetitions(Options.Seeds)->UseManualTime()->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("TimeToTarget/tool_jobs_1", BM_Tool, 1, std::string("tool_jobs_1"))
        ->Iterations(1)->Repetitions(Options.Seeds)->UseManualTime()->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("TimeToTarget/tool_jobs_all", BM_Tool, cores, std::string("tool_jobs_all"))
        ->Iterations(1)->Repetitions(Options.Seeds)->UseManualTime()->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("Pass16/threads", BM_Pass16)
        ->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)
        ->Iterations(1)->Repetitions(7)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintSummary(cores);
    return 0;
}
