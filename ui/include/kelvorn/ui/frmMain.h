#pragma once
// The program's one window: Run and Quit, the chromosome box, the training chart's picture box and
// the window's own progress chart. It owns the engine reference GA and the evaluation members, answers
// the engine's events and offers the evaluation its window services.

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvorn/engine/GeneticAlgorithm.h"
#include "kelvorn/evaluation/CandidateEvaluation.h"
#include "kelvorn/evaluation/WindowServices.h"
#include "kelvorn/ui/NumberText.h"
#include "kelvorn/ui/RetainedSurface.h"
#include "kelvorn/ui/SearchProgress.h"
#include "kelvorn/ui/TrainingRefresh.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace kelvorn::ui {

// One message box request; line breaks in `text` are CRLF.
struct MessageRequest {
    std::string text;
    std::string title;
    evaluation::MessageIcon icon;
};

// Shows a message and returns when it is dismissed. The program's presenter is a modal QMessageBox
// with one OK button; tests put in one that records instead of blocking.
using MessagePresenter = std::function<void(QWidget* parent, const MessageRequest& message)>;
void ShowMessageBox(QWidget* parent, const MessageRequest& message);

// What the window is built on; the program takes the real library, the engine's default random
// source, the system clock and the executable's folder.
struct WindowDependencies {
    evaluation::INetworkLibrary* Library = nullptr;
    engine::IRandomSource* Random = nullptr;
    engine::IClock* Clock = nullptr;
    std::string ProgramFolder;
    MessagePresenter Presenter = ShowMessageBox;
    // The clock of the caption's and the training refresh's throttles; null: the coarse system clock.
    IMonotonicClock* Monotonic = nullptr;
};

// The palette role closest to the system's menu colour: QMenu fills its background with it.
inline constexpr QPalette::ColorRole MenuColourRole = QPalette::Window;
// The pump offered to the evaluation skips the toolkit when it ran this recently: the loader asks
// after every field of the file.
inline constexpr std::chrono::milliseconds EventPumpInterval{5};

// The window's 48 x 48 icon, drawn in code.
QImage DrawWindowIcon();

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
                     evaluation::MessageIcon icon) override;
    void SetBusyPointer(bool busy) override;
    // The caption reaches the toolkit at most once per FrameInterval; the latest text is handed over
    // at the latest when the library call returns or events are processed.
    void SetCaption(std::string_view caption) override;
    evaluation::IDrawingSurface& PicRMS() override;
    // Processes pending window events unless that happened less than EventPumpInterval ago.
    void ProcessPendingEvents() override;
    // At most once per FrameInterval: the caption, repaints and a close request, with mouse and key
    // input held back for the next event-processing point.
    void RefreshDuringTraining() override;
    void LibraryCallEnded() override;

    // The members shared with the evaluation and the display, for inspection.
    const std::shared_ptr<engine::GeneticAlgorithm>& GA() const { return GA_; }
    const ProgressState& Progress() const { return Progress_; }
    evaluation::CandidateEvaluator& Evaluator() { return Evaluator_; }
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
    // The Run handler's steps 1 to 8, repeated while a Run pressed during the search asks for a restart.
    void RunSearches();
    // Stores an engine in GA (or empties it), moving the subscription along.
    void SetGA(std::shared_ptr<engine::GeneticAlgorithm> engine);
    void PumpNow();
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

    // The engine's own pump step runs once per generation and always reaches the toolkit, so that a
    // Quit pressed during a generation stops the search at its end.
    class EnginePump final : public engine::IEventPump {
    public:
        explicit EnginePump(frmMain& window) : Window_(window) {}
        void ProcessPendingEvents() override { Window_.PumpNow(); }

    private:
        frmMain& Window_;
    };

    WindowDependencies Dependencies_;
    EnginePump EnginePump_{*this};
    evaluation::CandidateEvaluator Evaluator_;
    ProgressState Progress_;
    LocaleNumberFormat Format_;
    SearchProgress Display_;
    RetainedSurface Surface_;
    std::shared_ptr<engine::GeneticAlgorithm> GA_;

    IMonotonicClock& Monotonic_;
    DeferredCaption Caption_;
    FrameThrottle RefreshThrottle_;
    InputHold InputHold_;
    bool Refreshing_ = false;  // inside RefreshDuringTraining's event processing
    RefreshStatistics Refreshes_;
    std::vector<QPointer<QPushButton>> DeferredClicks_;

    int RunDepth_ = 0;
    bool RestartRequested_ = false;
    std::optional<std::chrono::steady_clock::time_point> LastPump_;
};

}  // namespace kelvorn::ui
