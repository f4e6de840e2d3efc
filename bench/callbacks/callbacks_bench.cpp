// What the training chart costs a training: 6,000 epochs of the real library on a 150-row table,
// without callbacks, with the callbacks drawing into a real window (offscreen), and with the callbacks
// but no window attached. Run: bin/callbacks_bench (medians over the repetitions).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QtGlobal>

#include <cmath>
#include <cstdint>

#include "kelvorn/evaluation/NetworkLibrary.h"
#include "kelvorn/evaluation/modTAVRO.h"
#include "kelvorn/loader/TrainingTable.h"
#include "kelvorn/ui/frmMain.h"

namespace {

using kelvorn::loader::TrainingTable;
namespace modTAVRO = kelvorn::evaluation::modTAVRO;

kelvorn::ui::frmMain* Window = nullptr;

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
           bool attached) {
    modTAVRO::AttachWindow(attached ? Window : nullptr);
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
    }
    modTAVRO::AttachWindow(Window);
}

void BM_Train_NoCallbacks(benchmark::State& state) { Train(state, nullptr, nullptr, false); }
void BM_Train_CallbacksWindow(benchmark::State& state) {
    Train(state, modTAVRO::CallBackEpoch, modTAVRO::CallBackRMS, true);
}
void BM_Train_CallbacksNoWindow(benchmark::State& state) {
    Train(state, modTAVRO::CallBackEpoch, modTAVRO::CallBackRMS, false);
}

constexpr int Repetitions = 9;
BENCHMARK(BM_Train_NoCallbacks)->Unit(benchmark::kMillisecond)->Repetitions(Repetitions)->Iterations(5);
BENCHMARK(BM_Train_CallbacksWindow)->Unit(benchmark::kMillisecond)->Repetitions(Repetitions)->Iterations(5);
BENCHMARK(BM_Train_CallbacksNoWindow)->Unit(benchmark::kMillisecond)->Repetitions(Repetitions)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    kelvorn::ui::frmMain window;
    window.show();
    QApplication::processEvents();
    Window = &window;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
