#pragma once
// The program's one window: Run and Quit, the chromosome box, the training chart's picture box and
// the window's own progress chart. It owns the engine reference GA and the evaluation members, answers
// the engine's events and offers the evaluation its window services.

#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kelvorn/engine/GeneticAlgorithm.h"
#include "kelvorn/engine/ThrottledEventPump.h"
#include "kelvorn/evaluation/CandidateEvaluation.h"
#include "kelvorn/evaluation/WindowServices.h"
#include "kelvorn/ui/LocaleNumberFormat.h"
#include "kelvorn/ui/RetainedSurface.h"
#include "kelvorn/ui/SearchProgress.h"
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
    void SetBusyPointer(bool busy) override;
    void SetCaption(std::string_view caption) override;
    evaluation::IDrawingSurface& PicRMS() override;
    // Processes pending window events unless that happened less than EventPumpInterval ago.
    void ProcessPendingEvents() override;

    // The members shared with the evaluation and the display, for inspection.
    const std::shared_ptr<engine::GeneticAlgorithm>& GA() const { return GA_; }
    const ProgressState& Progress() const { return Progress_; }
    RetainedSurface& WindowSurface() override { return Surface_; }
    // Whether a Run handler is on the call stack.
    bool Searching() const { return RunDepth_ > 0; }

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
    // The Run handler: a new engine in GA, TargetError set, the text box emptied, the chart's state
    // reset and the window's drawing cleared, the engine's Target set, its Run called, and GA emptied
    // once Run returns. Repeated while a Run pressed during the search asks for a restart.
    void RunSearches();
    // Stores an engine in GA (or empties it), moving the subscription along.
    void SetGA(std::shared_ptr<engine::GeneticAlgorithm> engine);

    // IProgressWindow
    void SetChromosomesText(std::string_view text) override;
    evaluation::NetworkParameters& Parameters() override { return Evaluator_.Parameters(); }
    evaluation::FourDecimal EvaluateCandidate(const engine::GeneValues& values) override;

    void BuildControls();

    // The toolkit's event processing, every time it is called.
    class ToolkitPump final : public engine::IEventPump {
    public:
        void ProcessPendingEvents() override;
    };
    // The engine's own pump step runs once per generation and always reaches the toolkit, so that a
    // Quit pressed during a generation stops the search at its end.
    class EnginePump final : public engine::IEventPump {
    public:
        explicit EnginePump(engine::ThrottledEventPump<>& pump) : Pump_(pump) {}
        void ProcessPendingEvents() override { Pump_.ProcessNow(); }

    private:
        engine::ThrottledEventPump<>& Pump_;
    };

    WindowDependencies Dependencies_;
    ToolkitPump Toolkit_;
    engine::ThrottledEventPump<> Pump_{Toolkit_, EventPumpInterval};
    EnginePump EnginePump_{Pump_};
    evaluation::CandidateEvaluator Evaluator_;
    ProgressState Progress_;
    LocaleNumberFormat Format_;
    SearchProgress Display_;
    RetainedSurface Surface_;
    std::shared_ptr<engine::GeneticAlgorithm> GA_;

    int RunDepth_ = 0;
    bool RestartRequested_ = false;
};

}  // namespace kelvorn::ui
