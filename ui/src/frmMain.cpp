#include "kelvorn/ui/frmMain.h"

#include <QCoreApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QString>

#include <cstdlib>
#include <exception>
#include <new>
#include <stdexcept>

#include "ToolkitText.h"
#include "kelvorn/engine/SearchRun.h"
#include "kelvorn/evaluation/modTAVRO.h"
#include "kelvorn/ui/WindowIcon.h"

namespace kelvorn::ui {
namespace {

bool IsEnterKey(const QKeyEvent& event) {
    return event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter;
}

WindowDependencies ProgramDependencies() {
    WindowDependencies dependencies;
    dependencies.Library = &evaluation::TavroLibrary();
    dependencies.Random = &engine::DefaultRandomSource();
    dependencies.Clock = &engine::SystemClock();
    dependencies.ProgramFolder = QCoreApplication::applicationDirPath().toStdString();
    return dependencies;
}

const WindowDependencies& Checked(const WindowDependencies& dependencies) {
    if (dependencies.Library == nullptr || dependencies.Random == nullptr || dependencies.Clock == nullptr ||
        !dependencies.Presenter)
        throw std::invalid_argument("frmMain: the library, random source, clock and presenter are required");
    return dependencies;
}

// Window geometry in twips: the inside of the window and each control's left, top, width, height.
constexpr int ClientWidth = 6750;
constexpr int ClientHeight = 8655;
struct TwipsRect {
    int Left, Top, Width, Height;
};
constexpr TwipsRect RunButton{4560, 2640, 975, 375};
constexpr TwipsRect QuitButton{5640, 2640, 975, 375};
constexpr TwipsRect CaptionLabel{120, 2880, 780, 195};
constexpr TwipsRect TrainingChartBox{120, 3120, 6495, 1440};
constexpr TwipsRect ChromosomesBox{120, 4560, 6495, 3975};

QRect Pixels(const TwipsScale& scale, const TwipsRect& twips) {
    return scale.Rect(twips.Left, twips.Top, twips.Width, twips.Height);
}

constexpr QColor PureBlueText(0, 0, 255);

}  // namespace

frmMain::frmMain() : frmMain(ProgramDependencies()) {}

frmMain::frmMain(WindowDependencies dependencies)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      Dependencies_(Checked(dependencies)),
      Evaluator_(*this, *Dependencies_.Library, Dependencies_.ProgramFolder),
      Display_(Progress_, *this, Format_),
      Surface_(*this),
      Refresh_(*this, Dependencies_.Monotonic ? *Dependencies_.Monotonic : CoarseMonotonicClock(),
               [this] { FlushSurfaces(); }),
      CloseRequests_(*this) {
    BuildControls();
    evaluation::modTAVRO::AttachWindow(this);
}

frmMain::~frmMain() {
    evaluation::modTAVRO::AttachWindow(nullptr);
}

void frmMain::BuildControls() {
    const TwipsScale scale = TwipsScale::Of(*this);
    setWindowTitle(FromUtf8(evaluation::ApplicationTitle));
    setWindowIcon(QIcon(QPixmap::fromImage(DrawWindowIcon())));
    setFixedSize(scale.X(ClientWidth), scale.Y(ClientHeight));

    cmdRun = new CommandButton(QStringLiteral("&Run"), this);
    cmdRun->setObjectName(QStringLiteral("cmdRun"));
    cmdRun->setGeometry(Pixels(scale, RunButton));
    cmdRun->setAutoDefault(true);
    cmdRun->setDefault(true);
    connect(cmdRun, &QPushButton::clicked, this, [this] { cmdRun_Click(); });

    cmdQuit = new CommandButton(QStringLiteral("&Quit"), this);
    cmdQuit->setObjectName(QStringLiteral("cmdQuit"));
    cmdQuit->setGeometry(Pixels(scale, QuitButton));
    // A focused push button answers Enter itself, as the default button does.
    cmdQuit->setAutoDefault(true);
    connect(cmdQuit, &QPushButton::clicked, this, [this] { cmdQuit_Click(); });

    lblCaption = new QLabel(QStringLiteral("RMS Error:"), this);
    lblCaption->setObjectName(QStringLiteral("lblCaption"));
    lblCaption->setGeometry(Pixels(scale, CaptionLabel));
    lblCaption->adjustSize();

    picRMS = new PictureBox(this);
    picRMS->setObjectName(QStringLiteral("picRMS"));
    picRMS->setBackgroundRole(MenuColourRole);
    picRMS->setAutoFillBackground(true);
    picRMS->setGeometry(Pixels(scale, TrainingChartBox));
    picRMS->PlaceSurface();

    txtChromosomes = new QPlainTextEdit(this);
    txtChromosomes->setObjectName(QStringLiteral("txtChromosomes"));
    txtChromosomes->setGeometry(Pixels(scale, ChromosomesBox));
    txtChromosomes->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    txtChromosomes->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette textPalette = txtChromosomes->palette();
    textPalette.setColor(QPalette::Base, palette().color(MenuColourRole));
    textPalette.setColor(QPalette::Text, PureBlueText);
    txtChromosomes->setPalette(textPalette);
    txtChromosomes->installEventFilter(this);

    Surface_.Place(rect(), scale);
}

// --- Run control -------------------------------------------------------------------------------

void frmMain::cmdRun_Click() {
    if (Refresh_.DeferredInsideRefresh(*cmdRun)) return;
    if (RunDepth_ > 0) {
        // Pressed inside a running search. Starting the new search here would leave the old one on
        // the stack waiting for scores nobody gives; instead the old one is stopped where it stands
        // and the Run handler below it starts over once it has unwound.
        Stop_.Restart();
        return;
    }
    RunSearches();
}

void frmMain::RunSearches() {
    ++RunDepth_;
    while (RunSearch() == engine::StopReason::Restarted) {
    }
    // The window goes idle: the last lines of the search show.
    Refresh_.FlushDrawing();
    --RunDepth_;
}

engine::StopReason frmMain::RunSearch() {
    std::optional<engine::StopReason> reason;
    try {
        // A failed evaluation has shown its one message already, and a new search ends this one as
        // restarted: however the search ends, the window has nothing more to say.
        engine::SearchRun run({Dependencies_.Random, Dependencies_.Clock, &Refresh_.EnginePump()}, *this,
                              {.User = &Stop_});
        GA_ = run.Engine();
        Progress_.TargetError = evaluation::SearchTargetError;
        SetChromosomesText({});
        Progress_.Chart = {};
        Surface_.Clear();
        Evaluator_.ClearStop();
        reason = run.Run(Progress_.TargetError);
    } catch (const std::bad_alloc&) {
        ShowFailure("There is not enough memory to go on with the search.");
    } catch (const std::exception& failure) {
        ShowFailure(std::string("The search stopped after an unexpected failure: ") + failure.what());
    } catch (...) {
        ShowFailure("The search stopped after an unexpected failure.");
    }
    GA_.reset();
    // After an unexpected failure, a Run pressed before it or while it was shown starts a new search.
    return reason.value_or(Stop_.Restarting() ? engine::StopReason::Restarted : engine::StopReason::Failed);
}

void frmMain::ShowFailure(std::string_view text) noexcept {
    try {
        ShowMessage(text, "Error:", loader::MessageIcon::Exclamation);
    } catch (...) {
    }
}

void frmMain::cmdQuit_Click() {
    if (Refresh_.DeferredInsideRefresh(*cmdQuit)) return;
    Stop_.Quit();
}

void frmMain::closeEvent(QCloseEvent*) {
    // Whatever is on the stack (a search, a load, a nested event loop) is abandoned where it stands;
    // the program holds nothing that must be written or released.
    std::_Exit(0);
}

void frmMain::keyPressEvent(QKeyEvent* event) {
    if (IsEnterKey(*event)) {
        cmdRun->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool frmMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == txtChromosomes && event->type() == QEvent::KeyPress) {
        const auto& key = static_cast<const QKeyEvent&>(*event);
        if (IsEnterKey(key)) {
            // Enter belongs to the default button; Ctrl+Enter still breaks the line.
            if (key.modifiers() & Qt::ControlModifier)
                txtChromosomes->insertPlainText(QStringLiteral("\n"));
            else
                cmdRun->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void frmMain::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Surface_.Paint(painter);
}

// --- Engine events -----------------------------------------------------------------------------

void frmMain::GA_Evaluate(engine::GeneValues& Values) { Evaluator_.GA_Evaluate(GA_, Values); }

void frmMain::GA_BestSolution(std::string& Chromosome, double& Fitness, engine::GeneValues& Values) {
    Display_.GA_BestSolution(Chromosome, Fitness, Values);
}

void frmMain::GA_Solved(std::string& Chromosome, double& Fitness, engine::GeneValues& Values) {
    Display_.GA_Solved(Chromosome, Fitness, Values);
}

evaluation::FourDecimal frmMain::EvaluateCandidate(const engine::GeneValues& values) {
    return Evaluator_.EvaluateCandidate(values);
}

void frmMain::SetChromosomesText(std::string_view text) { txtChromosomes->setPlainText(ToToolkitLines(text)); }

// --- Window services ---------------------------------------------------------------------------

void frmMain::ShowMessage(std::string_view text, std::optional<std::string_view> title,
                          loader::MessageIcon icon) {
    // A message box runs its own event loop: the drawing so far shows behind it.
    Refresh_.FlushDrawing();
    const CloseRequestFilter::BoxScope boxComing(CloseRequests_);
    Dependencies_.Presenter(this, MessageRequest{std::string(text),
                                                 std::string(title.value_or(evaluation::ApplicationTitle)),
                                                 icon});
}

evaluation::IDrawingSurface& frmMain::PicRMS() { return picRMS->Surface(); }

void frmMain::FlushSurfaces() {
    picRMS->Surface().Flush();
    Surface_.Flush();
}

}  // namespace kelvorn::ui
