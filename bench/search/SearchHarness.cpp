#include "SearchHarness.h"

#include <QMetaObject>

#include <algorithm>
#include <vector>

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

// Reading the clock costs about as much as an ordinary callback (tens of nanoseconds), and a
// generation makes tens of thousands of them: timing each would put the instrument's own cost into
// the figures. So the calls that draw (every tenth epoch call) are timed each, and of the others,
// which all do the same few steps, one in SamplePeriod is timed and stands for SamplePeriod calls.
// A refresh that processes events, rare and far dearer, is timed by the window itself and counted
// as it is, in sampled calls and in the others.
constexpr int SamplePeriod = 16;
int SampleCountdown = SamplePeriod;
const ui::frmMain* TimedWindow = nullptr;

void CountCallbacks(Nanoseconds spent) {
    TotalsSoFar.Callbacks += spent;
    CallbacksOfThisCall += spent;
}

Nanoseconds RefreshTime() { return TimedWindow ? TimedWindow->Refreshes().Time : Nanoseconds{}; }

// What a timed interval holds besides the call: the time between two clock readings with nothing
// between them (the median of many), about one reading's cost. A sampled call stands for SamplePeriod
// calls, so this cost is taken out before the scaling; left in, it would move tens of nanoseconds per
// callback from the library's share to the callbacks'.
Nanoseconds ReadingOverhead() {
    static const Nanoseconds overhead = [] {
        std::vector<Nanoseconds> gaps(2001);
        for (Nanoseconds& gap : gaps) {
            const Clock::time_point first = Clock::now();
            gap = Clock::now() - first;
        }
        std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
        return gaps[gaps.size() / 2];
    }();
    return overhead;
}

// Clock readings taken inside a timed callback by the caption's own timing: each one's cost is in
// the callback's interval and is taken out with it.
int InnerReadings = 0;

template <typename Callback, typename Argument>
std::int16_t Timed(Callback forward, Argument argument, bool always) {
    const bool sampled = always || --SampleCountdown == 0;
    const Nanoseconds refreshBefore = RefreshTime();
    if (!sampled) {
        const std::int16_t result = forward(argument);
        CountCallbacks(RefreshTime() - refreshBefore);
        return result;
    }
    InnerReadings = 0;
    const Clock::time_point start = Clock::now();
    const std::int16_t result = forward(argument);
    const Nanoseconds spent =
        std::max(Nanoseconds{}, Clock::now() - start - (1 + InnerReadings) * ReadingOverhead());
    if (always) {
        CountCallbacks(spent);
    } else {
        SampleCountdown = SamplePeriod;
        const Nanoseconds refresh = RefreshTime() - refreshBefore;
        CountCallbacks(refresh + SamplePeriod * (spent - refresh));
    }
    return result;
}

std::int16_t TimedEpoch(std::int32_t epoch) {
    ++TotalsSoFar.EpochCallbacks;
    // The tenth call since the last drawing step draws and sets the caption.
    const bool drawing = modTAVRO::State().EpochCallCount == 9;
    return Timed(ForwardEpoch, epoch, drawing);
}
std::int16_t TimedRMS(double rms) { return Timed(ForwardRMS, rms, false); }

}  // namespace

Totals& Measured() { return TotalsSoFar; }

void TimingWindow::SetCaption(std::string_view caption) {
    const Clock::time_point start = Clock::now();
    Real.SetCaption(caption);
    TotalsSoFar.Caption += std::max(Nanoseconds{}, Clock::now() - start - ReadingOverhead());
    InnerReadings += 2;
}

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
    ReadingOverhead();  // measured before the search, outside every timed part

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
    TimingWindow callbackWindow(window);
    modTAVRO::AttachWindow(&callbackWindow);
    TimedWindow = &window;
    window.show();
    QApplication::processEvents();

    QObject::connect(window.txtChromosomes, &QPlainTextEdit::textChanged, &window, [&] {
        // Each BestSolution replaces the box's text with an entry that starts on a new line.
        if (!window.txtChromosomes->toPlainText().startsWith(QStringLiteral("\nChromosome: "))) return;
        const Clock::time_point now = Clock::now();
        ++outcome.Generations;
        outcome.EntryTimes.push_back(now);
        TotalsSoFar.Refresh = window.Refreshes().Time;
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
    modTAVRO::AttachWindow(&window);
    TimedWindow = nullptr;
    return outcome;
}

}  // namespace kelvorn::bench
