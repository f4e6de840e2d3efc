// Throughput of whole training data loads (three passes over the file) on two generated files: many
// short rows (100,000 x 5) and few wide rows (100 x 30,000). Each file is loaded with a pump that does
// nothing, with the Qt pump called at every comma and field, and with the throttled Qt pump.
// Run: QT_QPA_PLATFORM is set to offscreen here; compare the MB/s medians of one run side by side.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "kelvorn/engine/ThrottledEventPump.h"
#include "kelvorn/loader/TrainingData.h"
#include "kelvorn/testing/CountingPump.h"

namespace {

namespace fs = std::filesystem;
using namespace kelvorn;

// The services a load needs; the pump is the one under test.
class BenchServices : public loader::ILoadServices {
public:
    explicit BenchServices(engine::IEventPump& pump) : Pump_(pump) {}
    void ShowMessage(std::string_view text, std::optional<std::string_view>, loader::MessageIcon) override {
        throw std::runtime_error("load failed: " + std::string(text));
    }
    void SetBusyPointer(bool) override {}
    void ProcessPendingEvents() override { Pump_.ProcessPendingEvents(); }

private:
    engine::IEventPump& Pump_;
};

// The toolkit's event processing at every call.
testsupport::CountingPump ToolkitPump() {
    testsupport::CountingPump pump;
    pump.OnPump = [] { QCoreApplication::processEvents(); };
    return pump;
}

// Fields like those of a scaled training file: "0.xxxxxx" and an occasional 0 or 1.
std::string GenerateFile(const fs::path& path, int rows, int columns) {
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> digits(0, 999999);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    char field[16];
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            if (c > 0) out << ',';
            const int value = digits(random);
            if (value % 17 == 0) {
                out << (value % 2);
            } else {
                std::snprintf(field, sizeof field, "0.%06d", value);
                out << field;
            }
        }
        out << "\r\n";
    }
    return path.string();
}

struct Files {
    fs::path Folder;
    std::string Tall;  // 100,000 rows x 5 columns
    std::string Wide;  // 100 rows x 30,000 columns
    std::string Small;  // 150 rows x 5 columns, the sample data's size: a generation loads it 34 times
    Files() {
        Folder = fs::temp_directory_path() / ("kelvorn-loader-bench-" + std::to_string(::getpid()));
        fs::create_directories(Folder);
        Tall = GenerateFile(Folder / "tall.txt", 100000, 5);
        Wide = GenerateFile(Folder / "wide.txt", 100, 30000);
        Small = GenerateFile(Folder / "small.txt", 150, 5);
    }
    ~Files() { fs::remove_all(Folder); }
};

Files* TheFiles = nullptr;

const std::string& FileFor(int which) {
    return which == 0 ? TheFiles->Tall : which == 1 ? TheFiles->Wide : TheFiles->Small;
}

void Load(benchmark::State& state, engine::IEventPump& pump) {
    const std::string& path = FileFor(static_cast<int>(state.range(0)));
    BenchServices services(pump);
    loader::TrainingTable table;
    std::int16_t neurons = 0;
    for (auto _ : state) {
        if (!loader::LoadTrainingData(path, table, neurons, services)) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(table.Elements().data());
    }
    const auto bytes = static_cast<double>(fs::file_size(path));
    state.counters["MB/s"] = benchmark::Counter(bytes * static_cast<double>(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
    const char* const labels[] = {"100000x5", "100x30000", "150x5"};
    state.SetLabel(labels[state.range(0)]);
}

void BM_Load_NoPump(benchmark::State& state) { Load(state, engine::NoEventPump()); }

void BM_Load_QtEveryCall(benchmark::State& state) {
    testsupport::CountingPump pump = ToolkitPump();
    Load(state, pump);
}

// The window's pump: the toolkit at most once per 5 ms.
template <class Clock>
void LoadThrottled(benchmark::State& state) {
    testsupport::CountingPump toolkit = ToolkitPump();
    engine::ThrottledEventPump<Clock> pump(toolkit);
    Load(state, pump);
    state.counters["toolkit_calls_per_load"] =
        static_cast<double>(pump.Processed()) / static_cast<double>(state.iterations());
}

void BM_Load_QtThrottled(benchmark::State& state) { LoadThrottled<std::chrono::steady_clock>(state); }
// The same with the cheaper, coarser clock.
void BM_Load_QtThrottledCoarse(benchmark::State& state) { LoadThrottled<engine::CoarseSteadyClock>(state); }

BENCHMARK(BM_Load_NoPump)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Load_NoPump)->Arg(2)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Load_QtEveryCall)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Load_QtThrottled)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Load_QtThrottledCoarse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Load_QtThrottledCoarse)->Arg(2)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    // A shown window, so that event processing has the window's work to look at as in the program.
    QWidget window;
    window.resize(640, 480);
    window.show();
    QCoreApplication::processEvents();

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Files files;
    TheFiles = &files;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    TheFiles = nullptr;
    return 0;
}
