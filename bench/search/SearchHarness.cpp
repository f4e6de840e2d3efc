#include "SearchHarness.h"

#include <QMetaObject>

#include "kelvorn/ui/ProgressTexts.h"


namespace kelvorn::bench {
namespace {

namespace modTAVRO = evaluation::modTAVRO;

Totals TotalsSoFar;
// Set while a TRAIN call runs (its callbacks included), and while an event is being timed.
bool InsideLibrary = false;
bool InsideEvent = false;
tavro_epoch_callback ForwardEpoch = nullptr;
tavro_rms_callback ForwardRMS = nullptr;
Nanoseconds CallbacksOfThisCall{};

template <typename Callback, typename Argument>
std::int16_t Timed(Callback forward, Argument argument) {
    const Clock::time_point start = Clock::now();
    const std::int16_t result = forward(argument);
    const Nanoseconds spent = Clock::now() - start;
    TotalsSoFar.Callbacks += spent;
    CallbacksOfThisCall += spent;
    return result;
}

std::int16_t TimedEpoch(std::int32_t epoch) {
    ++TotalsSoFar.EpochCallbacks;
    return Timed(ForwardEpoch, epoch);
}
std::int16_t TimedRMS(double rms) { return Timed(ForwardRMS, rms); }

}  // namespace

Totals& Measured() { return TotalsSoFar; }

bool TimingApplication::notify(QObject* receiver, QEvent* event) {
    if (InsideLibrary || InsideEvent) return QApplication::notify(receiver, event);
    InsideEvent = true;
    const Clock::time_point start = Clock::now();
    const bool handled = QApplication::notify(receiver, event);
    TotalsSoFar.Events += Clock::now() - start;
    InsideEvent = false;
    return handled;
}

std::int16_t TimingLibrary::TRAIN(tavro_table& table, std::int32_t& epochs, std::int16_t& mode,
                                  double& learningRate, double& momentum, std::int16_t& neurons,
                                  tavro_epoch_callback epochCallback, tavro_rms_callback rmsCallback) {
    const bool training = mode == evaluation::TrainMode;
    ForwardEpoch = epochCallback;
    ForwardRMS = rmsCallback;
    CallbacksOfThisCall = {};
    const Clock::time_point start = Clock::now();
    if (LastCallEnd_) {
        if (LastCallTrained_ && !training) TotalsSoFar.TrainToRun += start - *LastCallEnd_;
        if (!LastCallTrained_ && training) TotalsSoFar.RunToTrain += start - *LastCallEnd_;
    }

    InsideLibrary = true;
    const std::int16_t result = Real_.TRAIN(table, epochs, mode, learningRate, momentum, neurons,
                                            epochCallback ? &TimedEpoch : nullptr,
                                            rmsCallback ? &TimedRMS : nullptr);
    InsideLibrary = false;
    const Clock::time_point end = Clock::now();

    const Nanoseconds inLibrary = (end - start) - CallbacksOfThisCall;
    if (training) {
        TotalsSoFar.Train += inLibrary;
        ++TotalsSoFar.TrainCalls;
    } else {
        TotalsSoFar.Run += inLibrary;
        ++TotalsSoFar.RunCalls;
    }
    LastCallEnd_ = end;
    LastCallTrained_ = training;
    return result;
}

SearchOutcome RunOneSearch(const std::string& programFolder, OffsetClock clock, int maxGenerations,
                           Nanoseconds cap) {
    TimingLibrary library(evaluation::TavroLibrary());
    engine::XoshiroRandomSource random;  // the default seed, as at program start
    modTAVRO::State() = {};
    TotalsSoFar = {};

    SearchOutcome outcome;
    Clock::time_point start;
    bool quitQueued = false;

    ui::frmMain window({
        .Library = &library,
        .Random = &random,
        .Clock = &clock,
        .ProgramFolder = programFolder,
        .Presenter =
            [&](QWidget*, const ui::MessageRequest& message) {
                outcome.Messages.push_back(message.Text);
                if (message.Text == ui::SolvedMessage) {
                    outcome.Ending = SearchOutcome::End::Solved;
                    outcome.Elapsed = Clock::now() - start;
                } else {
                    outcome.Ending = SearchOutcome::End::Failed;
                }
            },
    });
    window.show();
    QApplication::processEvents();

    QObject::connect(window.txtChromosomes, &QPlainTextEdit::textChanged, &window, [&] {
        // Each BestSolution replaces the box's text with an entry that starts on a new line.
        if (!window.txtChromosomes->toPlainText().startsWith(QStringLiteral("\nChromosome: "))) return;
        const Clock::time_point now = Clock::now();
        ++outcome.Generations;
        outcome.EntryTimes.push_back(now);
        outcome.EntryTotals.push_back(TotalsSoFar);
        const bool enough = maxGenerations > 0 && outcome.Generations >= maxGenerations;
        const bool late = cap > Nanoseconds::zero() && now - start >= cap;
        if ((enough || late) && !quitQueued) {
            quitQueued = true;
            // Handled at the engine's event step right after this generation, as a user's click is.
            QMetaObject::invokeMethod(window.cmdQuit, &QPushButton::click, Qt::QueuedConnection);
        }
    });

    start = Clock::now();
    window.cmdRun->click();
    if (outcome.Ending != SearchOutcome::End::Solved) outcome.Elapsed = Clock::now() - start;
    QApplication::processEvents();
    outcome.FinalText = window.txtChromosomes->toPlainText().toStdString();
    outcome.Caption = window.windowTitle().toStdString();
    return outcome;
}

}  // namespace kelvorn::bench
