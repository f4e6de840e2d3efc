#pragma once
// The program's one window: Run and Quit, the chromosome box, the training chart's picture box and
// the window's own progress chart. It owns the engine reference GA and the evaluation members, answers
// the engine's events and offers the evaluation its window services.

#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kelvorn/engine/GeneticAlgorithm.h"
#include "kelvorn/engine/StopRules.h"
#include "kelvorn/evaluation/CandidateEvaluator.h"
#include "kelvorn/evaluation/WindowServices.h"
#include "kelvorn/ui/CloseRequestFilter.h"
#include "kelvorn/ui/CommandButton.h"
#include "kelvorn/ui/LocaleNumberFormat.h"
#include "kelvorn/ui/PictureBox.h"
#include "kelvorn/ui/RetainedSurface.h"
#include "kelvorn/ui/SearchProgress.h"
#include "kelvorn/ui/TrainingRefresh.h"
#include "kelvorn/ui/WindowDependencies.h"

class QLabel;
class QPlainTextEdit;

namespace kelvorn::ui {

// The palette role closest to the system's menu colour: QMenu fills its background with it.
inline constexpr QPalette::ColorRole MenuColourRole = QPalette::Window;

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

    // Window services; the timing of the caption, the pointer, the event processing and the
    // refreshes is TrainingRefresh's. A message box blocks the window's input and close requests
    // while it is on the screen, not a close request made before it got there.
    void ShowMessage(std::string_view text, std::optional<std::string_view> title,
                     loader::MessageIcon icon) override;
    void SetBusyPointer(bool busy) override { Refresh_.SetBusyPointer(busy); }
    void SetCaption(std::string_view caption) override { Refresh_.SetCaption(caption); }
    evaluation::IDrawingSurface& PicRMS() override;
    void ProcessPendingEvents() override { Refresh_.ProcessPendingEvents(); }
    void RefreshDuringTraining() override { Refresh_.RefreshDuringTraining(); }
    void LibraryCallEnded() override { Refresh_.LibraryCallEnded(); }

    // The members shared with the evaluation and the display, for inspection.
    const std::shared_ptr<engine::GeneticAlgorithm>& GA() const { return GA_; }
    const ProgressState& Progress() const { return Progress_; }
    RetainedSurface& WindowSurface() override { return Surface_; }
    // Whether a Run handler is on the call stack.
    bool Searching() const { return RunDepth_ > 0; }
    // The refreshes during training that processed events, and the time they took, for the benchmarks.
    const TrainingRefresh::Statistics& Refreshes() const { return Refresh_.Refreshes(); }

    // The controls.
    CommandButton* cmdRun = nullptr;
    CommandButton* cmdQuit = nullptr;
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
    // The Run handler: RunSearch, repeated while a Run pressed during the search restarts it.
    void RunSearches();
    // One search: a new search's engine in GA, TargetError set, the text box emptied, the chart's
    // state reset and the window's drawing cleared, the engine's Target set, its Run called, and GA
    // emptied once Run returns; how it ended.
    engine::StopReason RunSearch();
    // A failure that ended a search, in an exclamation box titled "Error:"; cannot fail.
    void ShowFailure(std::string_view text) noexcept;
    // Hands the lines drawn on both surfaces to the toolkit.
    void FlushSurfaces();

    // IProgressWindow
    void SetChromosomesText(std::string_view text) override;
    evaluation::NetworkParameters& Parameters() override { return Evaluator_.Parameters(); }
    evaluation::FourDecimal EvaluateCandidate(const engine::GeneValues& values) override;

    void BuildControls();

    WindowDependencies Dependencies_;
    evaluation::CandidateEvaluator Evaluator_;
    ProgressState Progress_;
    LocaleNumberFormat Format_;
    SearchProgress Display_;
    RetainedSurface Surface_;
    std::shared_ptr<engine::GeneticAlgorithm> GA_;
    TrainingRefresh Refresh_;
    CloseRequestFilter CloseRequests_;

    int RunDepth_ = 0;
    // Quit, and Run pressed during a search; a restart also stops the candidate under way.
    engine::UserStop Stop_{[this] {
        Evaluator_.RequestStop();
        Dependencies_.Library->STOPPROCESSING();
    }};
};

}  // namespace kelvorn::ui
