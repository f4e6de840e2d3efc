// Training speed of tavro, and of FANN where it is installed, on the same generated tables: ns per
// sample-epoch for each (median over repetitions), the ratios tavro / FANN and tavro / the arithmetic
// floor per case, then the mean absolute error each reaches after training, at two learning rates.
// `--reference=PATH` also measures the TRAIN of another build of libtavro.so (an earlier version,
// say) in the same run, case by case next to this one. Then eight networks of one shape with eight
// (rate, momentum) settings on one scaled table, trained one after another and side by side
// (tavro_trainers_train): ns per network and sample-epoch for each, and their ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <string>
#include <vector>

#include "Median.h"
#include "tavro/tavro.h"

#if defined(TAVRO_BENCH_WITH_FANN)
#include <fann.h>
#endif

namespace {

constexpr std::int32_t Epochs = 1000;
constexpr double SpeedRate = 0.5;
constexpr double Momentum = 0.25;
constexpr int Repetitions = 7;

// One core's peak: 3.2 GHz x 2 fused multiply-adds a cycle x 4 doubles x 2 flops.
constexpr double PeakFlopsPerSecond = 3.2e9 * 2 * 4 * 2;

using TrainFunction = decltype(&TRAIN);

struct Case {
    int inputs;
    int hidden;
    int rows;
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    for (int inputs : {4, 10, 13}) {
        for (int hidden : {1, 4, 8, 15, 30}) {
            for (int rows : {150, 442}) cases.push_back({inputs, hidden, rows});
        }
    }
    return cases;
}

std::string Name(const Case& c) {
    return std::to_string(c.inputs) + "-" + std::to_string(c.hidden) + "-1 x" + std::to_string(c.rows);
}

// The least time one sample-epoch can take on one core: 6 flops per weight (forward sum, gradient,
// momentum and move), 4 per hidden unit and 5 for the output, at the peak rate.
double FloorNs(const Case& c) {
    const double weights = (c.inputs + 1.0) * c.hidden + c.hidden + 1.0;
    return (6.0 * weights + 4.0 * c.hidden + 5.0) / PeakFlopsPerSecond * 1e9;
}

// Rows of inputs in mixed ranges and a smooth target with a little noise, the same for each case
// every run; each row has the inputs, the target and the spare output column.
std::vector<double> MakeTable(const Case& c) {
    std::uint64_t state = 0x5EED0000ULL + static_cast<std::uint64_t>(c.inputs * 1000 + c.rows);
    const auto unit = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) * 0x1.0p-53;
    };
    const int columns = c.inputs + 2;
    std::vector<double> table(static_cast<std::size_t>(columns * c.rows));
    for (int r = 0; r < c.rows; ++r) {
        double target = 0.0;
        for (int i = 0; i < c.inputs; ++i) {
            const double x = unit();
            table[static_cast<std::size_t>(r * columns + i)] = (i + 1) * 10.0 * x - 5.0 * i;
            target += std::sin(3.0 * x + i) / (i + 1);
        }
        const double x0 = table[static_cast<std::size_t>(r * columns)];
        target += 0.02 * x0 * x0 + 0.05 * (unit() - 0.5);
        table[static_cast<std::size_t>(r * columns + c.inputs)] = 50.0 + 10.0 * target;
    }
    return table;
}

std::int16_t NoEpoch(std::int32_t) { return -1; }
std::int16_t NoRms(double) { return 0; }

void TavroTrain(TrainFunction train, std::vector<double>& table, const Case& c, double rate) {
    tavro_table view{table.data(), c.inputs + 2, c.rows};
    std::int32_t epochs = Epochs;
    std::int16_t mode = 1;
    double momentum = Momentum;
    std::int16_t neurons = static_cast<std::int16_t>(c.hidden);
    if (train(&view, &epochs, &mode, &rate, &momentum, &neurons, &NoEpoch, &NoRms) != TAVRO_OK) {
        std::fprintf(stderr, "tavro failed to train %s\n", Name(c).c_str());
        std::exit(1);
    }
}

double TavroMae(TrainFunction train, const Case& c, double rate) {
    std::vector<double> table = MakeTable(c);
    TavroTrain(train, table, c, rate);
    tavro_table view{table.data(), c.inputs + 2, c.rows};
    std::int32_t epochs = 1;
    std::int16_t mode = 0;
    double momentum = Momentum;
    std::int16_t neurons = 0;
    if (train(&view, &epochs, &mode, &rate, &momentum, &neurons, nullptr, nullptr) != TAVRO_OK) return NAN;
    const int columns = c.inputs + 2;
    double sum = 0.0;
    for (int r = 0; r < c.rows; ++r) {
        sum += std::abs(table[static_cast<std::size_t>(r * columns + columns - 1)] -
                        table[static_cast<std::size_t>(r * columns + columns - 2)]);
    }
    return sum / c.rows;
}

// Eight networks of one shape on one scaled table, trained one by one or side by side.
constexpr int Networks = 8;
constexpr std::int32_t SideBySideEpochs = 200;

// Tables of the sizes of the exhaustive search's two measured ones.
std::vector<Case> SideBySideCases() {
    std::vector<Case> cases;
    for (const auto& [inputs, rows] : {std::pair{4, 150}, std::pair{13, 506}}) {
        for (int hidden : {0, 1, 8, 16, 30}) cases.push_back({inputs, hidden, rows});
    }
    return cases;
}

void BM_SideBySide(benchmark::State& state, Case c, bool together) {
    std::vector<double> table = MakeTable(c);
    tavro_table view{table.data(), c.inputs + 2, c.rows};
    tavro_scaled_table* scaled = nullptr;
    if (tavro_table_scale(&view, &scaled) != TAVRO_OK) {
        state.SkipWithError("the table was refused");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        tavro_trainer* trainers[Networks] = {};
        for (int k = 0; k < Networks; ++k) {
            // Rates and momenta of the exhaustive search's grid that train without diverging.
            if (tavro_trainer_create_on(scaled, static_cast<std::int16_t>(c.hidden), 0.1 + 0.2 * k, 0.1 * (k % 4),
                                        &trainers[k]) != TAVRO_OK) {
                std::fprintf(stderr, "tavro failed to create a trainer for %s\n", Name(c).c_str());
                std::exit(1);
            }
        }
        state.ResumeTiming();
        if (together) {
            tavro_trainers_train(trainers, Networks, SideBySideEpochs, nullptr, nullptr);
        } else {
            for (tavro_trainer* t : trainers) tavro_trainer_train(t, SideBySideEpochs, nullptr, nullptr, nullptr, nullptr);
        }
        state.PauseTiming();
        for (tavro_trainer* t : trainers) {
            if (tavro_trainer_epochs(t) != SideBySideEpochs) state.SkipWithError("a network diverged");
            tavro_trainer_free(t);
        }
        state.ResumeTiming();
    }
    tavro_scaled_table_free(scaled);
    state.counters["ns/sample-epoch"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * Networks * c.rows * SideBySideEpochs * 1e-9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Tavro(benchmark::State& state, TrainFunction train, Case c) {
    std::vector<double> table = MakeTable(c);
    for (auto _ : state) {
        TavroTrain(train, table, c, SpeedRate);
        benchmark::ClobberMemory();
    }
    state.counters["ns/sample-epoch"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * c.rows * Epochs * 1e-9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

#if defined(TAVRO_BENCH_WITH_FANN)
// The table scaled to [0, 1] per column by its minimum and maximum, as tavro scales it.
struct Scaled {
    fann_train_data* data = nullptr;
    double targetMin = 0.0;
    double targetRange = 0.0;
};

Scaled ScaleForFann(const std::vector<double>& table, const Case& c) {
    const int columns = c.inputs + 2;
    Scaled scaled;
    scaled.data = fann_create_train(static_cast<unsigned>(c.rows), static_cast<unsigned>(c.inputs), 1);
    for (int col = 0; col <= c.inputs; ++col) {
        double lo = table[static_cast<std::size_t>(col)];
        double hi = lo;
        for (int r = 1; r < c.rows; ++r) {
            lo = std::min(lo, table[static_cast<std::size_t>(r * columns + col)]);
            hi = std::max(hi, table[static_cast<std::size_t>(r * columns + col)]);
        }
        const double range = hi - lo;
        for (int r = 0; r < c.rows; ++r) {
            const double v = table[static_cast<std::size_t>(r * columns + col)];
            const auto unit = static_cast<fann_type>(range == 0.0 ? 0.0 : (v - lo) / range);
            if (col < c.inputs) {
                scaled.data->input[r][col] = unit;
            } else {
                scaled.data->output[r][0] = unit;
            }
        }
        if (col == c.inputs) {
            scaled.targetMin = lo;
            scaled.targetRange = range;
        }
    }
    return scaled;
}

int FANN_API FannNoReport(fann*, fann_train_data*, unsigned, unsigned, float, unsigned) { return 0; }

// The same work as tavro: incremental (online) training, sigmoid hidden and output units, the same
// rate and momentum, the linear error, a no-op callback after every epoch.
fann* FannTrain(fann_train_data* data, const Case& c, double rate) {
    fann* ann = fann_create_standard(3, static_cast<unsigned>(c.inputs), static_cast<unsigned>(c.hidden), 1U);
    std::srand(12345);
    fann_randomize_weights(ann, -0.1f, 0.1f);
    fann_set_training_algorithm(ann, FANN_TRAIN_INCREMENTAL);
    fann_set_activation_function_hidden(ann, FANN_SIGMOID);
    fann_set_activation_function_output(ann, FANN_SIGMOID);
    fann_set_learning_rate(ann, static_cast<float>(rate));
    fann_set_learning_momentum(ann, static_cast<float>(Momentum));
    fann_set_train_error_function(ann, FANN_ERRORFUNC_LINEAR);
    fann_set_callback(ann, &FannNoReport);
    fann_train_on_data(ann, data, Epochs, 1, 0.0f);
    return ann;
}

double FannMae(const Case& c, double rate) {
    const std::vector<double> table = MakeTable(c);
    Scaled scaled = ScaleForFann(table, c);
    fann* ann = FannTrain(scaled.data, c, rate);
    const int columns = c.inputs + 2;
    double sum = 0.0;
    for (int r = 0; r < c.rows; ++r) {
        const double unit = fann_run(ann, scaled.data->input[r])[0];
        const double out = scaled.targetMin + unit * scaled.targetRange;
        sum += std::abs(out - table[static_cast<std::size_t>(r * columns + c.inputs)]);
    }
    fann_destroy(ann);
    fann_destroy_train(scaled.data);
    return sum / c.rows;
}

void BM_Fann(benchmark::State& state, Case c) {
    const std::vector<double> table = MakeTable(c);
    Scaled scaled = ScaleForFann(table, c);
    for (auto _ : state) {
        fann* ann = FannTrain(scaled.data, c, SpeedRate);
        benchmark::DoNotOptimize(ann);
        fann_destroy(ann);
    }
    fann_destroy_train(scaled.data);
    state.counters["ns/sample-epoch"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * c.rows * Epochs * 1e-9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
#endif

// Keeps the median ns per sample-epoch of every benchmark with repetitions, and every value of those
// run once a round, while the console shows the runs.
class MedianCollector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const auto counter = run.counters.find("ns/sample-epoch");
            if (counter == run.counters.end() || run.error_occurred) continue;
            if (run.aggregate_name == "median") Medians[run.run_name.function_name] = counter->second.value;
            if (run.run_type == Run::RT_Iteration && run.repetitions <= 1) {
                Rounds[run.run_name.function_name].push_back(counter->second.value);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // The median of the values of a benchmark run once a round; NaN without any.
    double RoundsMedian(const std::string& name) const {
        const auto found = Rounds.find(name);
        if (found == Rounds.end() || found->second.empty()) return NAN;
        return Median(found->second);
    }
    std::map<std::string, double> Medians;
    std::map<std::string, std::vector<double>> Rounds;
};

// TRAIN of another build of the library, from `--reference=PATH`; null without one.
TrainFunction LoadReference(int& argc, char** argv) {
    constexpr const char* flag = "--reference=";
    for (int k = 1; k < argc; ++k) {
        if (std::strncmp(argv[k], flag, std::strlen(flag)) != 0) continue;
        const char* path = argv[k] + std::strlen(flag);
        for (int m = k; m + 1 < argc; ++m) argv[m] = argv[m + 1];
        --argc;
        void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        void* symbol = library != nullptr ? dlsym(library, "TRAIN") : nullptr;
        if (symbol == nullptr) {
            std::fprintf(stderr, "cannot load TRAIN from %s: %s\n", path, dlerror());
            std::exit(2);
        }
        return reinterpret_cast<TrainFunction>(symbol);
    }
    return nullptr;
}

void Register(const std::string& name, auto function, auto... args) {
    benchmark::RegisterBenchmark(name.c_str(), function, args...)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(Repetitions)
        ->ReportAggregatesOnly(true);
}

std::string Ratio(double numerator, double denominator) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", numerator / denominator);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const TrainFunction reference = LoadReference(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
#if !defined(TAVRO_BENCH_WITH_FANN)
    std::printf("libfann is not installed: the FANN comparison is skipped, tavro runs alone.\n");
#endif
    // Each case's variants run one after another, so that they meet the same machine load.
    for (const Case& c : Cases()) {
        Register("tavro/" + Name(c), BM_Tavro, &TRAIN, c);
        if (reference != nullptr) Register("reference/" + Name(c), BM_Tavro, reference, c);
#if defined(TAVRO_BENCH_WITH_FANN)
        Register("fann/" + Name(c), BM_Fann, c);
#endif
    }
    // Round by round, alone and together next to each other, so that a drift of the machine's speed
    // falls on both alike.
    for (int round = 0; round < Repetitions; ++round) {
        for (const Case& c : SideBySideCases()) {
            for (const bool together : {false, true}) {
                benchmark::RegisterBenchmark(((together ? "together/" : "alone/") + Name(c)).c_str(), BM_SideBySide, c, together)
                    ->Unit(benchmark::kMillisecond)
                    ->Iterations(1);
            }
        }
    }
    MedianCollector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nns per sample-epoch (median of %d), %d epochs, rate %.1f, momentum %.2f; floor at %.1f Gflop/s\n",
                Repetitions, Epochs, SpeedRate, Momentum, PeakFlopsPerSecond * 1e-9);
    std::printf("%-14s %8s %9s %8s %8s %8s %8s %8s\n", "case", "tavro", "reference", "/ref", "fann", "/fann",
                "floor", "/floor");
    const auto median = [&reporter](const std::string& name) {
        const auto found = reporter.Medians.find(name);
        return found == reporter.Medians.end() ? NAN : found->second;
    };
    for (const Case& c : Cases()) {
        const double tavro = median("tavro/" + Name(c));
        if (std::isnan(tavro)) continue;
        const double ref = median("reference/" + Name(c));
        const double fann = median("fann/" + Name(c));
        const auto shown = [](double v) {
            char text[32];
            std::snprintf(text, sizeof text, "%.1f", v);
            return std::isnan(v) ? std::string("-") : std::string(text);
        };
        std::printf("%-14s %8.1f %9s %8s %8s %8s %8.1f %8.2f\n", Name(c).c_str(), tavro, shown(ref).c_str(),
                    std::isnan(ref) ? "-" : Ratio(tavro, ref).c_str(), shown(fann).c_str(),
                    std::isnan(fann) ? "-" : Ratio(tavro, fann).c_str(), FloorNs(c), tavro / FloorNs(c));
    }

    std::printf("\n%d networks of one shape, %d epochs: ns per network and sample-epoch (median of %d rounds)\n",
                Networks, SideBySideEpochs, Repetitions);
    std::printf("%-14s %8s %9s %8s\n", "case", "alone", "together", "speed-up");
    for (const Case& c : SideBySideCases()) {
        const double alone = reporter.RoundsMedian("alone/" + Name(c));
        const double together = reporter.RoundsMedian("together/" + Name(c));
        if (std::isnan(alone) || std::isnan(together)) continue;
        std::printf("%-14s %8.2f %9.2f %7.2fx\n", Name(c).c_str(), alone, together, alone / together);
    }

    std::printf("\nmean absolute error after %d epochs (target units), momentum %.2f\n", Epochs, Momentum);
    std::printf("%-14s %5s %10s %10s %10s %8s\n", "case", "rate", "tavro", "reference", "fann", "/fann");
    double worst = 0.0;
    double tavroSum = 0.0;
    double fannSum = 0.0;
    for (double rate : {0.1, 0.5}) {
        for (const Case& c : Cases()) {
            const double tavro = TavroMae(&TRAIN, c, rate);
            const double ref = reference != nullptr ? TavroMae(reference, c, rate) : NAN;
#if defined(TAVRO_BENCH_WITH_FANN)
            const double fann = FannMae(c, rate);
            worst = std::max(worst, tavro / fann);
            tavroSum += tavro;
            fannSum += fann;
#else
            const double fann = NAN;
#endif
            std::printf("%-14s %5.1f %10.4f %10.4f %10.4f %8s%s\n", Name(c).c_str(), rate, tavro, ref, fann,
                        std::isnan(fann) ? "-" : Ratio(tavro, fann).c_str(),
                        tavro > 1.10 * fann ? "  worse by more than 10%" : "");
        }
    }
    if (fannSum > 0.0) {
        std::printf("tavro / fann: mean error over the tables %.3f, worst table %.3f\n", tavroSum / fannSum, worst);
    }
    benchmark::Shutdown();
    return 0;
}
