#pragma once
// The program's one window: Run and Quit, the chromosome box, the training chart's picture box and
// the window's own progress chart. It owns the engine reference GA and the evaluation members, answers
// the engine's events and offers the evaluation its window services.

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvorn/engine/GeneticAlgorithm.h"
#include "kelvorn/engine/ThrottledEventPump.h"
#include "kelvorn/evaluation/CandidateEvaluator.h"
#include "kelvorn/evaluation/WindowServices.h"
#include "kelvorn/ui/LocaleNumberFormat.h"
#include "kelvorn/ui/RetainedSurface.h"
#include "kelvorn/ui/SearchProgress.h"
#include "kelvorn/ui/TrainingRefresh.h"
#include "kelvorn/ui/WindowDependencies.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace kelvorn::ui {

// The palette role closest to the system's menu colour: QMenu fills its background with it.
inline constexpr QPalette::ColorRole MenuColourRole = QPalette::Window;
// The pump offered to the evaluation skips the toolkit when it ran this recently: the loader asks
// after every field of the file.
inline constexpr std::chrono::milliseconds EventPumpInterval{5};

class frmMain final : public QWidget,
                      public engine::IGeneticAlgorithmListener,
                      public evaluation::IWindowServices,
                      private IProgressWindow {
public:
    // The program's window.
    frmMain();
    // A window on the given services (each must outlive the window).
    explicit frmMain(WindowDependencies dependencies);
    ~frmMain() override;

    frmMain(const frmMain&) = delete;
    frmMain& operator=(const frmMain&) = delete;

    // Engine events, forwarded to the GA_ handlers.
    void Evaluate(engine::GeneValues& Values) override { GA_Evaluate(Values); }
    void Solved(std::string& Chromosome, double& Fitness, engine::GeneValues& Values) override {
        GA_Solved(Chromosome, Fitness, Values);
    }
    void BestSolution(std::string& Chromosome, double& Fitness, engine::GeneValues& Values) override {
        GA_BestSolution(Chromosome, Fitness, Values);
    }

    // Scores the candidate and hands the score to GA.
    void GA_Evaluate(engine::GeneValues& Values);
    void GA_BestSolution(std::string& Chromosome, double& Fitness, engine::GeneValues& Values);
    void GA_Solved(std::string& Chromosome, double& Fitness, engine::GeneValues& Values);

    // Window services.
    void ShowMessage(std::string_view text, std::optional<std::string_view> title,
                     loader::MessageIcon icon) override;
    // The busy pointer shows at the first event-processing point once a load has lasted a frame
    // (FrameInterval) and goes at the end of the load: a generation's loads take a fraction of a
    // millisecond each, and turning the pointer on and off for each cost a round of X requests
    // without anything to see.
    void SetBusyPointer(bool busy) override;
    // The caption reaches the toolkit at most once per FrameInterval; the latest text is handed over
    // at the latest when the library call returns or events are processed.
    void SetCaption(std::string_view caption) override;
    evaluation::IDrawingSurface& PicRMS() override;
    // Processes pending window events unless that happened less than EventPumpInterval ago.
    void ProcessPendingEvents() override;
    // At most once per RefreshInterval: the caption, repaints and a close request, with mouse and key
    // input held back for the next event-processing point.
    void RefreshDuringTraining() override;
    void LibraryCallEnded() override;

    // The members shared with the evaluation and the display, for inspection.
    const std::shared_ptr<engine::GeneticAlgorithm>& GA() const { return GA_; }
    const ProgressState& Progress() const { return Progress_; }
    RetainedSurface& WindowSurface() override { return Surface_; }
    // Whether a Run handler is on the call stack.
    bool Searching() const { return RunDepth_ > 0; }
    // The refreshes during training that processed events, and the time they took, for the benchmarks.
    struct RefreshStatistics {
        long long Count = 0;
        std::chrono::nanoseconds Time{};
    };
    const RefreshStatistics& Refreshes() const { return Refreshes_; }

    // The controls.
    QPushButton* cmdRun = nullptr;
    QPushButton* cmdQuit = nullptr;
    QLabel* lblCaption = nullptr;
    PictureBox* picRMS = nullptr;
    QPlainTextEdit* txtChromosomes = nullptr;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Ends the process at once with status 0, whatever is running.
    void closeEvent(QCloseEvent* event) override;

private:
    void cmdRun_Click();
    void cmdQuit_Click();
    // The Run handler: a new search's engine in GA, TargetError set, the text box emptied, the
    // chart's state reset and the window's drawing cleared, the engine's Target set, its Run called,
    // and GA emptied once Run returns. Repeated while a Run pressed during the search asks for a restart.
    void RunSearches();
    // A failure that ended a search, in an exclamation box titled "Error:"; cannot fail.
    void ShowFailure(std::string_view text) noexcept;
    // Hands the lines drawn on both surfaces to the toolkit: before a message box, at the end of a
    // search and at each refresh during a training.
    void FlushDrawing();
    // The same at an event-processing point between library calls, at most once per RefreshInterval:
    // a repaint in a real X window costs a hundred microseconds or more, and the loads of a generation
    // give dozens of such points. A repaint for any other reason still shows every line drawn.
    void FlushDrawingIfDue();
    // Shows the busy pointer when a load asked for it a frame ago or longer.
    void ShowBusyPointerIfDue();
    // Every event-processing point between library calls: what a training held back goes out first.
    void ProcessToolkitEvents();
    // A click that reached a button's handler inside a refresh (a queued one: input is held) is
    // clicked again at the next event-processing point.
    void DeferClick(QPushButton& button);
    // Posts the held input and the deferred clicks, for the event processing that comes next.
    void ReleaseHeldInput();

    // IProgressWindow
    void SetChromosomesText(std::string_view text) override;
    evaluation::NetworkParameters& Parameters() override { return Evaluator_.Parameters(); }
    evaluation::FourDecimal EvaluateCandidate(const engine::GeneValues& values) override;

    void BuildControls();

    // The toolkit's event processing, every time it is called.
    class ToolkitPump final : public engine::IEventPump {
    public:
        explicit ToolkitPump(frmMain& window) : Window_(window) {}
        void ProcessPendingEvents() override { Window_.ProcessToolkitEvents(); }

    private:
        frmMain& Window_;
    };
    // The engine's own pump step runs once per generation and always reaches the toolkit, so that a
    // Quit pressed during a generation stops the search at its end.
    class EnginePump final : public engine::IEventPump {
    public:
        explicit EnginePump(engine::ThrottledEventPump<engine::CoarseSteadyClock>& pump) : Pump_(pump) {}
        void ProcessPendingEvents() override { Pump_.ProcessNow(); }

    private:
        engine::ThrottledEventPump<engine::CoarseSteadyClock>& Pump_;
    };

    WindowDependencies Dependencies_;
    ToolkitPump Toolkit_{*this};
    // The coarse clock: the loader asks after every field, and the steady clock's reading would cost
    // more than the field's conversion.
    engine::ThrottledEventPump<engine::CoarseSteadyClock> Pump_{Toolkit_, EventPumpInterval};
    EnginePump EnginePump_{Pump_};
    evaluation::CandidateEvaluator Evaluator_;
    ProgressState Progress_;
    LocaleNumberFormat Format_;
    SearchProgress Display_;
    RetainedSurface Surface_;
    std::shared_ptr<engine::GeneticAlgorithm> GA_;

    IMonotonicClock& Monotonic_;
    DeferredCaption Caption_;
    FrameThrottle RefreshThrottle_;
    FrameThrottle DrawingThrottle_;
    ReadingStride RefreshReadings_;
    IMonotonicClock::time_point LastRefreshReading_{};
    InputHold InputHold_;
    bool Refreshing_ = false;  // inside RefreshDuringTraining's event processing
    std::optional<IMonotonicClock::time_point> BusySince_;  // while a load runs: when it began
    bool BusyPointerShown_ = false;
    RefreshStatistics Refreshes_;
    std::vector<QPointer<QPushButton>> DeferredClicks_;

    int RunDepth_ = 0;
    bool RestartRequested_ = false;
};

}  // namespace kelvorn::ui
