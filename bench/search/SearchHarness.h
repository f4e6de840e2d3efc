#pragma once
// The real window on the real library, offscreen, as a user meets it after a fresh start, with
// instruments around it: a library decorator that times every TRAIN call and the training callbacks
// inside it, an application that times the delivery of every window event, and a hook on the text box
// that sees each generation's entry as it is shown.

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvorn/engine/Services.h"
#include "kelvorn/evaluation/modTAVRO.h"
#include "kelvorn/ui/frmMain.h"

namespace kelvorn::bench {

using Clock = std::chrono::steady_clock;
using Nanoseconds = std::chrono::nanoseconds;

// Time spent so far in each part of a search. Library and callback times do not overlap: the
// callbacks' time (with any window event they cause) is taken out of the TRAIN call around them.
struct Totals {
    Nanoseconds Train{};      // TRAIN in training mode, callbacks excluded
    Nanoseconds Run{};        // TRAIN in run mode, callbacks excluded
    Nanoseconds Callbacks{};  // CallBackEpoch and CallBackRMS
    Nanoseconds Events{};     // window events delivered outside the library (paints, clicks, ...)
    // The time between library calls (window events in it included): from a training call to the run
    // call of the same candidate, which is the second load of TRAIN.TXT, and from a run call to the
    // next training call, which is the next candidate's first load plus the engine and the display.
    Nanoseconds TrainToRun{};
    Nanoseconds RunToTrain{};
    std::int64_t TrainCalls = 0;
    std::int64_t RunCalls = 0;
    std::int64_t EpochCallbacks = 0;

    Totals operator-(const Totals& earlier) const {
        return {Train - earlier.Train,           Run - earlier.Run,
                Callbacks - earlier.Callbacks,   Events - earlier.Events,
                TrainToRun - earlier.TrainToRun, RunToTrain - earlier.RunToTrain,
                TrainCalls - earlier.TrainCalls, RunCalls - earlier.RunCalls,
                EpochCallbacks - earlier.EpochCallbacks};
    }
};

// The process's instruments; one search at a time.
Totals& Measured();

// Times each window event delivered outside the library; events inside a callback count as callback
// time already.
class TimingApplication final : public QApplication {
public:
    TimingApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;
};

// The real library behind a decorator that times each call and hands the library timing callbacks,
// which forward to the ones the evaluation passed.
class TimingLibrary final : public evaluation::INetworkLibrary {
public:
    explicit TimingLibrary(evaluation::INetworkLibrary& real) : Real_(real) {}
    std::int16_t TRAIN(tavro_table& table, std::int32_t& epochs, std::int16_t& mode, double& learningRate,
                       double& momentum, std::int16_t& neurons, tavro_epoch_callback epochCallback,
                       tavro_rms_callback rmsCallback) override;
    std::int16_t STOPPROCESSING() noexcept override { return Real_.STOPPROCESSING(); }

private:
    evaluation::INetworkLibrary& Real_;
    std::optional<Clock::time_point> LastCallEnd_;
    bool LastCallTrained_ = false;
};

// The system clock's seconds moved on by a fixed offset, so that searches started in the same second
// still reseed differently, as users starting at different seconds would; or, for a repeatable
// workload, the offset alone.
class OffsetClock final : public engine::IClock {
public:
    OffsetClock(int offset, bool followSystem) : Offset_(offset), FollowSystem_(followSystem) {}
    int Seconds() override { return ((FollowSystem_ ? engine::SystemClock().Seconds() : 0) + Offset_) % 60; }

private:
    int Offset_;
    bool FollowSystem_;
};

// One search's outcome as the user sees it.
struct SearchOutcome {
    enum class End { Solved, Quit, Failed } Ending = End::Quit;
    Nanoseconds Elapsed{};        // from the Run click to the solved message (or to Run's return)
    int Generations = 0;          // generation entries shown in the text box (BestSolution events)
    std::vector<Clock::time_point> EntryTimes;  // when each entry appeared
    std::vector<Totals> EntryTotals;            // the instruments' totals at each entry
    std::vector<std::string> Messages;          // every message box text, in order
    std::string FinalText;                      // the text box at the end
    std::string Caption;                        // the window caption at the end
};

// A fresh window (fresh default random source, an OffsetClock, a fresh chart state) on the program
// folder, whose Run is clicked once. The search is quit after `maxGenerations` entries or once `cap`
// has passed, whichever comes first (0 or a zero duration: no limit).
SearchOutcome RunOneSearch(const std::string& programFolder, OffsetClock clock, int maxGenerations,
                           Nanoseconds cap);

}  // namespace kelvorn::bench
