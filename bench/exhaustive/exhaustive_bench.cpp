// The exhaustive map against the plain way, side by side in one run.
//
//   Map/plain_way/processes:N  the plain way a user could script around the library: N processes,
//                              each training its share of the 7,936 trainings through the handle
//                              interface in steps of 100 epochs, running each network after every
//                              step and taking its error
//   Map/tool/jobs:N            kelvorn-search's exhaustive search in this process on N threads
//   Machine/copies:N           the machine's own scaling: N processes at once, each the tool on one
//                              thread over the same part of the map (the first of as many parts as
//                              cores); N copies over the one alone says how many cores' worth of this
//                              work the machine gives independent processes when all are busy, the
//                              figure to read one / all against
//
// The cases take turns round by round (plain, tool on all cores, tool on one core, plain, ...), so a
// drift of the machine's speed falls on all of them alike. The summary gives the medians and their
// ratios: the plain way over the tool on all cores (the goal: at least 2), and the tool on one core
// over the tool on all cores (the goal: at least 0.85 times the cores), and that ratio over the
// machine's own scaling. The processor time of the plain way's processes and of the tool on all cores
// follows, with their ratio: on a machine that other programs keep busy, the wall times stretch with
// their load and the processor times hardly at all.
//
// Flags besides Google Benchmark's:
//   --data=FILE            the table (default: TRAIN.TXT beside this program)
//   --synthetic=ROWSxINPUTS  a made-up table of that shape instead (a noisy smooth target in [0, 1])
//   --rounds=N             rounds (default 3)
//   --no_single            leave the one-core case and the machine's scaling out
//   --cores=N              the processes and threads of the all-core cases (default: every core)

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Median.h"
#include "kelvorn/evaluation/CandidateError.h"
#include "kelvorn/evaluation/FourDecimal.h"
#include "kelvorn/evaluation/NetworkLibrary.h"
#include "kelvorn/tool/DataSet.h"
#include "kelvorn/tool/ExhaustiveSearch.h"
#include "tavro/tavro.h"

namespace {

using namespace kelvorn;
using Clock = std::chrono::steady_clock;

struct Settings {
    std::string Data;
    std::string Synthetic;
    int Rounds = 3;
    bool Single = true;
    int Cores = 0;
} Options;

std::map<std::string, std::vector<double>> Seconds;
// The processor time (user and system) each case took, by the same keys: unlike the wall time it
// hardly moves when other programs share the machine, so that plain / tool can be read on a busy one.
std::map<std::string, std::vector<double>> CpuSeconds;

// The processor time so far of this process's threads (RUSAGE_SELF) or of its waited-for children.
double CpuTime(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}
int CoreCount = 1;

const tool::DataSet& Data() {
    static const tool::DataSet data = [] {
        std::string path = Options.Data;
        if (!Options.Synthetic.empty()) {
            const std::size_t x = Options.Synthetic.find('x');
            const int rows = std::stoi(Options.Synthetic.substr(0, x));
            const int inputs = std::stoi(Options.Synthetic.substr(x + 1));
            path = (std::filesystem::temp_directory_path() / ("kelvorn-bench-" + Options.Synthetic + ".txt")).string();
            std::mt19937_64 random(20261225);
            std::uniform_real_distribution<double> unit(0.0, 1.0);
            std::vector<double> weights(static_cast<std::size_t>(inputs));
            for (double& w : weights) w = unit(random) * 4 - 2;
            std::ofstream out(path);
            char text[32];
            for (int r = 0; r < rows; ++r) {
                double sum = 0;
                for (int i = 0; i < inputs; ++i) {
                    const double x = unit(random);
                    sum += weights[static_cast<std::size_t>(i)] * x;
                    std::snprintf(text, sizeof text, "%.6f,", x);
                    out << text;
                }
                const double target = 1 / (1 + std::exp(-sum)) * 0.9 + 0.1 * unit(random);
                std::snprintf(text, sizeof text, "%.6f\n", target);
                out << text;
            }
        }
        std::string message;
        std::optional<tool::DataSet> loaded = tool::LoadDataSet(path, message);
        if (!loaded) {
            std::fprintf(stderr, "exhaustive_bench: %s\n", message.c_str());
            std::exit(2);
        }
        return std::move(*loaded);
    }();
    return data;
}

// One process's share of the plain way: every count-th training from `first`.
void PlainShare(int first, int count) {
    loader::TrainingTable table = Data().Table;
    tavro_table view = evaluation::LibraryTable(table);
    double checksum = 0;
    for (int index = first; index < tool::space::Trainings; index += count) {
        const tool::space::Training training = tool::space::TrainingAt(index);
        const tool::LineageKey key = tool::space::KeyOf(training);
        tavro_trainer* trainer = nullptr;
        if (tavro_trainer_create(&view, key.Neurons, key.LearningRate, key.Momentum, &trainer) != TAVRO_OK) continue;
        for (int steps = 0; steps < tool::space::EpochCounts; ++steps) {
            if (steps > 0) tavro_trainer_train(trainer, tool::EpochStep, nullptr, nullptr, nullptr, nullptr);
            if (tavro_trainer_run(trainer, &view) != TAVRO_OK) break;
            checksum += evaluation::FourDecimal::FromMean(evaluation::MeanAbsoluteError(view)).ToDouble();
        }
        tavro_trainer_free(trainer);
    }
    // Keeps the work from being left out.
    benchmark::DoNotOptimize(checksum);
}

// Runs work(process) in `processes` processes at once and times them from the first start to the
// last end; false when one of them did not end with status 0.
template <typename Work>
bool TimeProcesses(int processes, const Work& work, double& seconds) {
    const Clock::time_point start = Clock::now();
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        const pid_t child = ::fork();
        if (child == 0) ::_exit(work(p) ? 0 : 1);
        children.push_back(child);
    }
    bool succeeded = true;
    for (const pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        succeeded = succeeded && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return succeeded;
}

void BM_Plain(benchmark::State& state) {
    const int processes = static_cast<int>(state.range(0));
    for (auto _ : state) {
        double seconds = 0;
        const double cpu = CpuTime(RUSAGE_CHILDREN);
        TimeProcesses(processes, [&](int p) { PlainShare(p, processes); return true; }, seconds);
        state.SetIterationTime(seconds);
        Seconds["plain"].push_back(seconds);
        CpuSeconds["plain"].push_back(CpuTime(RUSAGE_CHILDREN) - cpu);
    }
}

void BM_Tool(benchmark::State& state) {
    const int jobs = static_cast<int>(state.range(0));
    class Quiet final : public tool::IExhaustiveObserver {} quiet;
    for (auto _ : state) {
        const tool::ScoringRows rows = tool::ScoringRows::All(Data().Table);
        tool::ExhaustiveConfig config;
        config.Target = 0;
        config.Jobs = jobs;
        const double cpu = CpuTime(RUSAGE_SELF);
        const Clock::time_point start = Clock::now();
        const tool::ExhaustiveResult result = tool::RunExhaustiveSearch(rows, config, tool::LibraryTrainers(), quiet);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!result.Complete) state.SkipWithError("the map is not complete");
        state.SetIterationTime(seconds);
        state.counters["settings"] = result.Settings;
        Seconds[jobs == 1 ? "single" : "tool"].push_back(seconds);
        CpuSeconds[jobs == 1 ? "single" : "tool"].push_back(CpuTime(RUSAGE_SELF) - cpu);
    }
}

// The same part of the map on one thread in each of `copies` processes at once.
void BM_Copies(benchmark::State& state) {
    const int copies = static_cast<int>(state.range(0));
    const auto part = [](int) {
        class Quiet final : public tool::IExhaustiveObserver {} quiet;
        const tool::ScoringRows rows = tool::ScoringRows::All(Data().Table);
        tool::ExhaustiveConfig config;
        config.Target = 0;
        config.Part = tool::Shard{1, CoreCount};
        return tool::RunExhaustiveSearch(rows, config, tool::LibraryTrainers(), quiet).Complete;
    };
    for (auto _ : state) {
        double seconds = 0;
        if (!TimeProcesses(copies, part, seconds)) state.SkipWithError("a copy did not complete its part");
        state.SetIterationTime(seconds);
        Seconds[copies == 1 ? "copy" : "copies"].push_back(seconds);
    }
}

bool TakeFlag(std::string_view argument, std::string_view name, std::string& value) {
    if (argument.substr(0, name.size()) != name || argument.size() <= name.size() + 1 || argument[name.size()] != '=')
        return false;
    value = std::string(argument.substr(name.size() + 1));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Options.Data = (std::filesystem::canonical("/proc/self/exe").parent_path() / "TRAIN.TXT").string();
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        std::string value;
        if (TakeFlag(argument, "--data", Options.Data) || TakeFlag(argument, "--synthetic", Options.Synthetic)) continue;
        if (TakeFlag(argument, "--rounds", value)) {
            Options.Rounds = std::max(1, std::stoi(value));
        } else if (TakeFlag(argument, "--cores", value)) {
            Options.Cores = std::max(1, std::stoi(value));
        } else if (argument == "--no_single") {
            Options.Single = false;
        } else {
            std::fprintf(stderr, "exhaustive_bench: bad argument %s\n", argv[i]);
            return 2;
        }
    }
    const int cores = Options.Cores > 0 ? Options.Cores : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    CoreCount = cores;
    std::printf("table: %s, %d rows, %d columns; %d cores\n", Data().Path.c_str(), Data().Rows, Data().Columns, cores);

    // Round by round, so that the cases share the machine's drift.
    for (int round = 0; round < Options.Rounds; ++round) {
        benchmark::RegisterBenchmark("Map/plain_way/processes", BM_Plain)->Arg(cores)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
        benchmark::RegisterBenchmark("Map/tool/jobs", BM_Tool)->Arg(cores)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
        if (Options.Single) {
            benchmark::RegisterBenchmark("Map/tool/jobs", BM_Tool)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
            benchmark::RegisterBenchmark("Machine/copies", BM_Copies)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
            benchmark::RegisterBenchmark("Machine/copies", BM_Copies)->Arg(cores)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const double plain = Median(Seconds["plain"]), tool = Median(Seconds["tool"]), single = Median(Seconds["single"]);
    std::printf("\nThe whole map, median of %d rounds (seconds):\n", Options.Rounds);
    std::printf("  plain way, %2d processes %8.2f\n", cores, plain);
    std::printf("  tool, --jobs %-2d         %8.2f   plain / tool %.2fx (goal >= 2)\n", cores, tool, plain / tool);
    if (Options.Single) {
        const double copy = Median(Seconds["copy"]), copiesAtOnce = Median(Seconds["copies"]);
        const double scaling = cores * copy / copiesAtOnce;
        std::printf("  tool, --jobs 1          %8.2f   one / all %.2fx (goal >= %.2f, 0.85 x %d cores)\n", single,
                    single / tool, 0.85 * cores, cores);
        std::printf("The machine: a %d-th of the map on one thread (seconds)\n", cores);
        std::printf("  one copy alone          %8.2f\n", copy);
        std::printf("  %2d copies at once       %8.2f   %.2f cores' worth of work (%.2f of %d)\n", cores, copiesAtOnce,
                    scaling, scaling / cores, cores);
        std::printf("  one / all over that     %8.2f\n", single / tool / scaling);
    }
    const double plainCpu = Median(CpuSeconds["plain"]), toolCpu = Median(CpuSeconds["tool"]);
    std::printf("Processor time, user and system, median (seconds):\n");
    std::printf("  plain way, %2d processes %8.2f\n", cores, plainCpu);
    std::printf("  tool, --jobs %-2d         %8.2f   tool / plain %.3f (goal <= 0.5)\n", cores, toolCpu, toolCpu / plainCpu);
    std::fflush(stdout);
    return 0;
}
