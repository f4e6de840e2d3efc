#pragma once
// Test doubles for the window during a training: a library whose training calls the callbacks for a
// fixed number of epochs with a hook before each one, a monotonic clock moved by hand, and a window
// built on both.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "ScriptedLibrary.h"
#include "kelvorn/evaluation/modTAVRO.h"
#include "kelvorn/ui/TrainingRefresh.h"
#include "kelvorn/ui/frmMain.h"

namespace kelvorn::testing {

// Training calls run `epochs` epochs; run calls write an output of 0.3, which is never the target.
class EpochLibrary final : public evaluation::INetworkLibrary {
public:
    int epochs = 100;
    int calls = 0;
    bool training = false;  // inside a training call
    // Called at the start of every TRAIN call with its number (from 1).
    std::function<void(int call)> onCall;
    // Called before each epoch's callbacks with the call's number and the epoch.
    std::function<void(int call, int epoch)> beforeEpoch;
    // Called at every STOPPROCESSING.
    std::function<void()> onStop;

    std::int16_t TRAIN(tavro_table& table, std::int32_t&, std::int16_t& mode, double&, double&, std::int16_t&,
                       tavro_epoch_callback epochCallback, tavro_rms_callback rmsCallback) override {
        const int call = ++calls;
        if (onCall) onCall(call);
        if (mode == 1) {
            training = true;
            for (int epoch = 1; epoch <= epochs; ++epoch) {
                if (beforeEpoch) beforeEpoch(call, epoch);
                rmsCallback(0.1);
                epochCallback(epoch);
            }
            training = false;
            return 0;
        }
        for (std::int32_t row = 0; row < table.rows; ++row)
            table.elements[row * table.columns + (table.columns - 1)] = 0.3;
        return 0;
    }
    std::int16_t STOPPROCESSING() override {
        if (onStop) onStop();
        return 0;
    }
};

class ManualClock final : public ui::IMonotonicClock {
public:
    time_point Now() override { return Now_; }
    void Advance(std::chrono::milliseconds by) { Now_ += by; }

private:
    time_point Now_{std::chrono::hours(1)};
};

// A window on an EpochLibrary and a ManualClock, with a small TRAIN.TXT; messages are dropped.
struct EpochWindow {
    EpochLibrary library;
    ManualClock monotonic;
    engine::XoshiroRandomSource random{12345};
    FixedClock clock;
    ProgramFolder folder;
    std::unique_ptr<ui::frmMain> window;

    EpochWindow() {
        ui::WindowDependencies dependencies;
        dependencies.Library = &library;
        dependencies.Random = &random;
        dependencies.Clock = &clock;
        dependencies.ProgramFolder = folder.Path();
        dependencies.Presenter = [](QWidget*, const ui::MessageRequest&) {};
        dependencies.Monotonic = &monotonic;
        window = std::make_unique<ui::frmMain>(dependencies);
    }
};

}  // namespace kelvorn::testing
