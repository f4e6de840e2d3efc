// Training speed of tavro, and of FANN where it is installed, on the same generated tables: ns per
// sample-epoch for each (median over repetitions), the ratio tavro / FANN per case, then the mean
// absolute error each reaches after training, at two learning rates.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tavro/tavro.h"

#if defined(TAVRO_BENCH_WITH_FANN)
#include <fann.h>
#endif

namespace {

constexpr std::int32_t Epochs = 1000;
constexpr double SpeedRate = 0.5;
constexpr double Momentum = 0.25;

struct Case {
    int inputs;
    int hidden;
    int rows;
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    for (int inputs : {4, 10, 13}) {
        for (int hidden : {4, 15, 30}) {
            for (int rows : {150, 442}) cases.push_back({inputs, hidden, rows});
        }
    }
    return cases;
}

std::string Name(const Case& c) {
    return std::to_string(c.inputs) + "-" + std::to_string(c.hidden) + "-1 x" + std::to_string(c.rows);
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

void TavroTrain(std::vector<double>& table, const Case& c, double rate) {
    tavro_table view{table.data(), c.inputs + 2, c.rows};
    std::int32_t epochs = Epochs;
    std::int16_t mode = 1;
    double momentum = Momentum;
    std::int16_t neurons = static_cast<std::int16_t>(c.hidden);
    if (TRAIN(&view, &epochs, &mode, &rate, &momentum, &neurons, &NoEpoch, &NoRms) != TAVRO_OK) {
        std::fprintf(stderr, "tavro failed to train %s\n", Name(c).c_str());
        std::exit(1);
    }
}

double TavroMae(const Case& c, double rate) {
    std::vector<double> table = MakeTable(c);
    TavroTrain(table, c, rate);
    tavro_table view{table.data(), c.inputs + 2, c.rows};
    std::int32_t epochs = 1;
    std::int16_t mode = 0;
    double momentum = Momentum;
    std::int16_t neurons = 0;
    if (TRAIN(&view, &epochs, &mode, &rate, &momentum, &neurons, nullptr, nullptr) != TAVRO_OK) return NAN;
    const int columns = c.inputs + 2;
    double sum = 0.0;
    for (int r = 0; r < c.rows; ++r) {
        sum += std::abs(table[static_cast<std::size_t>(r * columns + columns - 1)] -
                        table[static_cast<std::size_t>(r * columns + columns - 2)]);
    }
    return sum / c.rows;
}

void BM_Tavro(benchmark::State& state, Case c) {
    std::vector<double> table = MakeTable(c);
    for (auto _ : state) {
        TavroTrain(table, c, SpeedRate);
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

// Keeps the median ns per sample-epoch of every benchmark while the console shows the runs.
class MedianCollector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.aggregate_name != "median") continue;
            const auto counter = run.counters.find("ns/sample-epoch");
            if (counter != run.counters.end()) Medians[run.run_name.function_name] = counter->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> Medians;
};

const char* Floor(int hidden) { return hidden <= 4 ? "~30" : hidden <= 15 ? "40-60" : "75-125"; }

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
#if !defined(TAVRO_BENCH_WITH_FANN)
    std::printf("libfann is not installed: the FANN comparison is skipped, tavro runs alone.\n");
#endif
    for (const Case& c : Cases()) {
        benchmark::RegisterBenchmark(("tavro/" + Name(c)).c_str(), BM_Tavro, c)
            ->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
#if defined(TAVRO_BENCH_WITH_FANN)
        benchmark::RegisterBenchmark(("fann/" + Name(c)).c_str(), BM_Fann, c)
            ->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
#endif
    }
    MedianCollector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nns per sample-epoch (median of 5), %d epochs, rate %.1f, momentum %.2f\n", Epochs,
                SpeedRate, Momentum);
    std::printf("%-14s %10s %10s %8s %10s\n", "case", "tavro", "fann", "ratio", "floor");
    for (const Case& c : Cases()) {
        const auto tavro = reporter.Medians.find("tavro/" + Name(c));
        if (tavro == reporter.Medians.end()) continue;
        const auto fann = reporter.Medians.find("fann/" + Name(c));
        if (fann == reporter.Medians.end()) {
            std::printf("%-14s %10.1f %10s %8s %10s\n", Name(c).c_str(), tavro->second, "-", "-", Floor(c.hidden));
        } else {
            std::printf("%-14s %10.1f %10.1f %8.3f %10s\n", Name(c).c_str(), tavro->second, fann->second,
                        tavro->second / fann->second, Floor(c.hidden));
        }
    }

    std::printf("\nmean absolute error after %d epochs (target units), momentum %.2f\n", Epochs, Momentum);
    std::printf("%-14s %5s %10s %10s %8s\n", "case", "rate", "tavro", "fann", "ratio");
    for (double rate : {0.1, 0.5}) {
        for (const Case& c : Cases()) {
            const double tavro = TavroMae(c, rate);
#if defined(TAVRO_BENCH_WITH_FANN)
            const double fann = FannMae(c, rate);
            std::printf("%-14s %5.1f %10.4f %10.4f %8.3f%s\n", Name(c).c_str(), rate, tavro, fann, tavro / fann,
                        tavro > 1.10 * fann ? "  worse by more than 10%" : "");
#else
            std::printf("%-14s %5.1f %10.4f %10s %8s\n", Name(c).c_str(), rate, tavro, "-", "-");
#endif
        }
    }
    benchmark::Shutdown();
    return 0;
}
