// What the training chart costs a training: 6,000 epochs of the real library on a 150-row table,
// without callbacks, with the callbacks drawing into a real window, with the same window minus its
// refresh during training (repaints and the chance for a close request), and with the callbacks but
// no window attached. With the real window the window's own timing of its refreshes gives their share
// of the training within the same run; BM_RefreshNotDue is what every other epoch pays for them.
// The window is offscreen unless QT_QPA_PLATFORM names another platform (xcb under an X server).
// Run: bin/callbacks_bench (medians over the repetitions).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QtGlobal>

#include <chrono>
#include <cmath>
#include <cstdint>

#include "kelvorn/evaluation/NetworkLibrary.h"
#include "kelvorn/evaluation/modTAVRO.h"
#include "kelvorn/loader/TrainingTable.h"
#include "kelvorn/testing/ForwardingWindow.h"
#include "kelvorn/ui/frmMain.h"

namespace {

using kelvorn::loader::TrainingTable;
namespace modTAVRO = kelvorn::evaluation::modTAVRO;

kelvorn::ui::frmMain* Window = nullptr;

// The window with its refresh during training left out.
class WithoutRefresh final : public kelvorn::testsupport::ForwardingWindow {
public:
    using ForwardingWindow::ForwardingWindow;
    void RefreshDuringTraining() override {}
};
WithoutRefresh* WindowWithoutRefresh = nullptr;

// Four inputs in [0, 1], a smooth target, the spare output column.
TrainingTable MakeTable() {
    constexpr std::int32_t Inputs = 4;
    constexpr std::int32_t Rows = 150;
    TrainingTable table;
    table.Reset(Inputs + 2, Rows);
    for (std::int32_t row = 1; row <= Rows; ++row) {
        double sum = 0;
        for (std::int32_t column = 1; column <= Inputs; ++column) {
            const double value = std::fmod(0.6180339887 * (row * Inputs + column), 1.0);
            table.At(column, row) = value;
            sum += value * column;
        }
        table.At(Inputs + 1, row) = 0.5 + 0.4 * std::sin(sum);
    }
    return table;
}

void Train(benchmark::State& state, tavro_epoch_callback epochCallback, tavro_rms_callback rmsCallback,
           kelvorn::evaluation::IWindowServices* attached) {
    modTAVRO::AttachWindow(attached);
    TrainingTable table = MakeTable();
    for (auto _ : state) {
        tavro_table view = kelvorn::evaluation::LibraryTable(table);
        std::int32_t epochs = 6000;
        std::int16_t mode = kelvorn::evaluation::TrainMode;
        double learningRate = 0.5;
        double momentum = 0.25;
        std::int16_t neurons = 7;
        const std::int16_t result = kelvorn::evaluation::TavroLibrary().TRAIN(
            view, epochs, mode, learningRate, momentum, neurons, epochCallback, rmsCallback);
        if (result != 0) state.SkipWithError("TRAIN failed");
        if (attached) attached->LibraryCallEnded();
    }
    modTAVRO::AttachWindow(Window);
}

void BM_Train_NoCallbacks(benchmark::State& state) { Train(state, nullptr, nullptr, nullptr); }
void BM_Train_CallbacksWindowWithoutRefresh(benchmark::State& state) {
    Train(state, modTAVRO::CallBackEpoch, modTAVRO::CallBackRMS, WindowWithoutRefresh);
}
// The real window, with the share of the training spent in its refreshes that processed events (the
// window times them itself) and the cost of the call that only finds no refresh due.
void BM_Train_CallbacksWindow(benchmark::State& state) {
    const kelvorn::ui::TrainingRefresh::Statistics before = Window->Refreshes();
    const auto start = std::chrono::steady_clock::now();
    Train(state, modTAVRO::CallBackEpoch, modTAVRO::CallBackRMS, Window);
    const std::chrono::duration<double> total = std::chrono::steady_clock::now() - start;
    const kelvorn::ui::TrainingRefresh::Statistics& after = Window->Refreshes();
    const long long count = after.Count - before.Count;
    const std::chrono::duration<double> spent = after.Time - before.Time;
    state.counters["refresh_pct"] = 100 * spent.count() / total.count();
    state.counters["refreshes"] = static_cast<double>(count) / static_cast<double>(state.iterations());
    state.counters["us_per_refresh"] = count ? 1e6 * spent.count() / static_cast<double>(count) : 0;
}
// One call of the refresh when none is due: what every epoch pays.
void BM_RefreshNotDue(benchmark::State& state) {
    Window->RefreshDuringTraining();
    for (auto _ : state) Window->RefreshDuringTraining();
}
// The callbacks alone, as a training of 600 epochs calls them (the end of the call flushes what
// the window put off): the time per epoch, a tenth of the calls drawing and setting the caption.
void BM_CallbacksPerEpoch(benchmark::State& state) {
    modTAVRO::AttachWindow(Window);
    constexpr std::int32_t Epochs = 600;
    for (auto _ : state) {
        for (std::int32_t epoch = 2; epoch < Epochs + 2; ++epoch) {
            modTAVRO::CallBackRMS(0.1 + 1e-4 * (epoch % 100));
            benchmark::DoNotOptimize(modTAVRO::CallBackEpoch(epoch));
        }
        Window->LibraryCallEnded();
    }
    state.SetItemsProcessed(state.iterations() * Epochs);
    state.counters["ns_per_epoch"] = benchmark::Counter(static_cast<double>(state.iterations() * Epochs),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_Train_CallbacksNoWindow(benchmark::State& state) {
    Train(state, modTAVRO::CallBackEpoch, modTAVRO::CallBackRMS, nullptr);
}

constexpr int Repetitions = 15;
BENCHMARK(BM_Train_NoCallbacks)->Unit(benchmark::kMillisecond)->Repetitions(Repetitions)->Iterations(5);
BENCHMARK(BM_Train_CallbacksWindow)->Unit(benchmark::kMillisecond)->Repetitions(Repetitions)->Iterations(5);
BENCHMARK(BM_Train_CallbacksWindowWithoutRefresh)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(Repetitions)
    ->Iterations(5);
BENCHMARK(BM_RefreshNotDue);
BENCHMARK(BM_CallbacksPerEpoch)->Repetitions(Repetitions);
BENCHMARK(BM_Train_CallbacksNoWindow)->Unit(benchmark::kMillisecond)->Repetitions(Repetitions)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    kelvorn::ui::frmMain window;
    window.show();
    QApplication::processEvents();
    Window = &window;
    WithoutRefresh withoutRefresh(window);
    WindowWithoutRefresh = &withoutRefresh;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
