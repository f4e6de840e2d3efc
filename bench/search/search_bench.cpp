// The whole program as a user meets it: the real window on the real library and the sample TRAIN.TXT,
// driven by clicks. The window is offscreen unless QT_QPA_PLATFORM names another platform (xcb under
// an X server shows what the caption and the repaints cost there; bench/window/ runs it so).
//
//   TimeToSolved   one search per repetition from a fresh start until the solved message, with the
//                  clock's seconds moved on by 6 x k (mod 60) for search k; a search still running after
//                  the cap is quit and reported as capped. One RESULT line per search.
//   WholeSearch    a fixed number of generations, with the clock reading fixed seconds so that every
//                  run does the same work; the time of each generation split into training, running
//                  networks, the training callbacks, window events and the rest (loads, the engine,
//                  the display), printed as a table.
//
// Flags besides Google Benchmark's:
//   --program_folder=DIR  folder holding TRAIN.TXT (default: this program's folder)
//   --first_search=K      number of the first search (default 0)
//   --searches=N          searches of TimeToSolved (default 10)
//   --cap_minutes=M       cap of one search (default 15; 0: none)
//   --generations=G       generations measured by WholeSearch (default 10)
//   --offset_step=S       TimeToSolved moves search k's clock on by S x k seconds (default 6; 0 reads
//                         the system clock as the program does, for searches started apart in time)
// Run: bin/search_bench --benchmark_filter=WholeSearch, or bench/search/time-to-solved.sh.

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFileInfo>
#include <QtGlobal>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "Median.h"
#include "SearchHarness.h"

namespace {

using namespace kelvorn::bench;
using Seconds = std::chrono::duration<double>;

struct Options {
    std::string ProgramFolder;
    int FirstSearch = 0;
    int Searches = 10;
    int CapMinutes = 15;
    int Generations = 10;
    int OffsetStep = 6;
};
Options Settings;

double InSeconds(Nanoseconds time) { return std::chrono::duration_cast<Seconds>(time).count(); }

const char* EndName(SearchOutcome::End end) {
    switch (end) {
    case SearchOutcome::End::Solved: return "solved";
    case SearchOutcome::End::Quit: return "capped";
    case SearchOutcome::End::Failed: return "failed";
    }
    return "?";
}

void BM_TimeToSolved(benchmark::State& state) {
    static int next = Settings.FirstSearch;
    for (auto _ : state) {
        const int search = next++;
        const int offset = (Settings.OffsetStep * search) % 60;
        const SearchOutcome outcome = RunOneSearch(Settings.ProgramFolder, OffsetClock(offset, true), 0,
                                                   std::chrono::minutes(Settings.CapMinutes));
        state.SetIterationTime(InSeconds(outcome.Elapsed));
        state.counters["generations"] = outcome.Generations;
        state.counters["solved"] = outcome.Ending == SearchOutcome::End::Solved;
        std::string message = outcome.Ending == SearchOutcome::End::Failed ? outcome.Messages.back() : "-";
        std::replace(message.begin(), message.end(), '\r', ' ');
        std::replace(message.begin(), message.end(), '\n', ' ');
        const Totals& totals = Measured();
        const double library = InSeconds(totals.Train + totals.Run);
        std::printf("RESULT search=%d offset=%d end=%s seconds=%.3f generations=%d library_share=%.4f "
                    "message=%s\n",
                    search, offset, EndName(outcome.Ending), InSeconds(outcome.Elapsed), outcome.Generations,
                    library / std::max(InSeconds(outcome.Elapsed), 1e-9),
                    message.c_str());
        std::fflush(stdout);
        if (outcome.Ending == SearchOutcome::End::Failed) state.SkipWithError("the search showed an error");
    }
}

struct Split {
    double Total, Train, Run, Callbacks, Caption, Refresh, Events, Other, TrainToRun, RunToTrain, Epochs;
};

void PrintSplits(const std::vector<Split>& splits) {
    auto column = [&](double Split::*field) {
        std::vector<double> values;
        for (const Split& s : splits) values.push_back(s.*field);
        return values;
    };
    auto share = [&](double Split::*field) {
        std::vector<double> values;
        for (const Split& s : splits) values.push_back(s.*field / s.Total);
        return values;
    };
    auto sum = [](const std::vector<double>& values) {
        double total = 0;
        for (double v : values) total += v;
        return total;
    };
    const double total = sum(column(&Split::Total));
    std::printf("\nPer generation over %zu generations (ms; share of the generation's time)\n", splits.size());
    std::printf("%-34s %12s %12s %12s %10s\n", "part", "median ms", "median %", "total ms", "total %");
    const struct {
        const char* name;
        double Split::*field;
    } rows[] = {
        {"training (TRAIN mode 1)", &Split::Train},
        {"running networks (TRAIN mode 0)", &Split::Run},
        {"training callbacks", &Split::Callbacks},
        {"  of which the caption", &Split::Caption},
        {"  of which the refresh", &Split::Refresh},
        {"window events", &Split::Events},
        {"other: loads, engine, display", &Split::Other},
        {"generation", &Split::Total},
    };
    for (const auto& row : rows) {
        const double rowTotal = sum(column(row.field));
        std::printf("%-34s %12.2f %11.2f%% %12.1f %9.2f%%\n", row.name, 1e3 * Median(column(row.field)),
                    100 * Median(share(row.field)), 1e3 * rowTotal, 100 * rowTotal / total);
    }
    std::vector<double> networks;
    for (const Split& s : splits) networks.push_back((s.Train + s.Run) / s.Total);
    std::printf("%-34s %12s %11.2f%% %12s %9.2f%%\n", "training + running networks", "",
                100 * Median(networks), "",
                100 * (sum(column(&Split::Train)) + sum(column(&Split::Run))) / total);
    std::printf("Between library calls (window events included), median ms per generation:\n"
                "  training -> run of a candidate (its second load):             %8.3f\n"
                "  run -> next training (first load, engine, display, drawing): %8.3f\n",
                1e3 * Median(column(&Split::TrainToRun)), 1e3 * Median(column(&Split::RunToTrain)));
    // The callbacks' figure includes this program's clock reads around the timed callbacks.
    std::printf("Trained epochs per generation: median %.0f; callbacks %.0f ns per epoch\n\n",
                Median(column(&Split::Epochs)), 1e9 * sum(column(&Split::Callbacks)) / sum(column(&Split::Epochs)));
    std::fflush(stdout);
}

void BM_WholeSearch(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<Split> splits;
        int offset = 0;
        // A search that solves early leaves fewer generations; the next one makes up the rest.
        while (static_cast<int>(splits.size()) < Settings.Generations) {
            const int wanted = Settings.Generations - static_cast<int>(splits.size());
            const SearchOutcome outcome =
                RunOneSearch(Settings.ProgramFolder, OffsetClock(offset, false), wanted + 1, {});
            offset = (offset + 6) % 60;
            if (outcome.Ending == SearchOutcome::End::Failed) {
                state.SkipWithError(("the search showed: " + outcome.Messages.back()).c_str());
                return;
            }
            for (std::size_t i = 1; i < outcome.EntryTimes.size(); ++i) {
                const Totals d = outcome.EntryTotals[i] - outcome.EntryTotals[i - 1];
                Split s{};
                s.Total = InSeconds(outcome.EntryTimes[i] - outcome.EntryTimes[i - 1]);
                s.Train = InSeconds(d.Train);
                s.Run = InSeconds(d.Run);
                s.Callbacks = InSeconds(d.Callbacks);
                s.Caption = InSeconds(d.Caption);
                s.Refresh = InSeconds(d.Refresh);
                s.Events = InSeconds(d.Events);
                s.Other = s.Total - s.Train - s.Run - s.Callbacks - s.Events;
                s.TrainToRun = InSeconds(d.TrainToRun);
                s.RunToTrain = InSeconds(d.RunToTrain);
                s.Epochs = static_cast<double>(d.EpochCallbacks);
                splits.push_back(s);
            }
        }
        double total = 0, networks = 0;
        for (const Split& s : splits) {
            total += s.Total;
            networks += s.Train + s.Run;
        }
        state.SetIterationTime(total);
        state.counters["generations"] = static_cast<double>(splits.size());
        state.counters["networks_share"] = networks / total;
        PrintSplits(splits);
    }
}

bool TakeFlag(std::string_view argument, std::string_view name, std::string& value) {
    if (argument.substr(0, name.size()) != name || argument.size() <= name.size() || argument[name.size()] != '=')
        return false;
    value = std::string(argument.substr(name.size() + 1));
    return true;
}

bool ParseInt(const std::string& text, int& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size() && value >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    TimingApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);

    Settings.ProgramFolder = QCoreApplication::applicationDirPath().toStdString();
    for (int i = 1; i < argc; ++i) {
        std::string value;
        const std::string_view argument = argv[i];
        bool good = true;
        if (TakeFlag(argument, "--program_folder", value))
            Settings.ProgramFolder = value;
        else if (TakeFlag(argument, "--first_search", value))
            good = ParseInt(value, Settings.FirstSearch);
        else if (TakeFlag(argument, "--searches", value))
            good = ParseInt(value, Settings.Searches) && Settings.Searches > 0;
        else if (TakeFlag(argument, "--cap_minutes", value))
            good = ParseInt(value, Settings.CapMinutes);
        else if (TakeFlag(argument, "--generations", value))
            good = ParseInt(value, Settings.Generations) && Settings.Generations > 0;
        else if (TakeFlag(argument, "--offset_step", value))
            good = ParseInt(value, Settings.OffsetStep);
        else
            good = false;
        if (!good) {
            std::fprintf(stderr, "search_bench: bad argument %s\n", argv[i]);
            return 2;
        }
    }
    const QString data = QDir(QString::fromStdString(Settings.ProgramFolder)).filePath(QStringLiteral("TRAIN.TXT"));
    if (!QFileInfo::exists(data)) {
        std::fprintf(stderr, "search_bench: no TRAIN.TXT at %s\n", qPrintable(data));
        return 2;
    }

    benchmark::RegisterBenchmark("TimeToSolved", BM_TimeToSolved)
        ->Iterations(1)
        ->Repetitions(Settings.Searches)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("WholeSearch", BM_WholeSearch)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
