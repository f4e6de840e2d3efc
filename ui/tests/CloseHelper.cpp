// A window that receives a close request at a chosen moment and must end the process with status 0.
// Usage: ui_close_helper MODE. It says "close requested" when the request is made; any other
// end is told by its status: 3 when what the close should have cut short came back ("search ended",
// "training ended"), 5 when the toolkit handled the request and the window did not take it.
//
// On the offscreen platform the request is the window's own:
//   search    a queued close() while a search runs
//   training  a close event for the window a tenth of the way into the first training
// On X (QT_QPA_PLATFORM=xcb), the request comes through the X server as a window manager sends it:
//   x-idle              the window shown, no search
//   x-training          inside a training that lasts until the request is answered
//   x-caption           inside such a training, while the caption is handed to the X server
//   x-between-trainings between library calls of a search without refreshes (no epochs)
//   x-before-box        after the search's last event-processing point, just before the box that
//                       says it is solved
//   x-box-up            while that box is on the screen: not taken, status 5
//   x-after-quit        Quit pressed, while the generation that it ends is still being scored
//   x-between-searches  Run pressed during a search, as the search it starts clears the text box
//   x-after-search      a search ended by Quit, as the window goes idle
//   x-behind-enter      idle, right behind an Enter that presses Run, when TRAIN.TXT is missing: the
//                       request is read with the key, before the box that says so is shown
// Each X mode starts as the program does (PrepareEventLoop before the application object).

#include <QApplication>
#include <QCloseEvent>
#include <QMetaObject>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

#include "kelvorn/testing/ManualMonotonicClock.h"
#include "kelvorn/testing/WindowHarness.h"
#include "kelvorn/testing/XCloseRequests.h"
#include "kelvorn/ui/CloseRequestFilter.h"
#include "kelvorn/ui/MessageBox.h"

namespace {

using kelvorn::testsupport::ManualMonotonicClock;
using kelvorn::testsupport::WindowHarness;
using kelvorn::ui::frmMain;

constexpr int UsageError = 2;
constexpr int CameBack = 3;
constexpr int NotTaken = 5;

void Say(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

[[noreturn]] void End(const char* text, int status) {
    Say(text);
    std::_Exit(status);
}

constexpr std::string_view TrainingText = "0.5,0.25,0\n0.75,0.125,0\n0.25,0.5,0\n";

// Shows the window and presses Run; the close must end the process before the search comes back.
int ClickRunAndWait(frmMain& window) {
    window.show();
    QTimer::singleShot(0, [&] {
        window.cmdRun->click();
        End("search ended\n", CameBack);
    });
    return QApplication::exec();
}

int CloseDuringASearch() {
    WindowHarness harness({.TrainingText = TrainingText});
    frmMain& window = *harness.Window;
    harness.Library.ErrorFor = [](int) { return 0.3; };
    harness.Library.RecordCalls = false;
    harness.Library.OnCall = [&](int call, tavro_table&, std::int32_t&) {
        if (call == 5) {
            Say("close requested\n");
            QMetaObject::invokeMethod(&window, &QWidget::close, Qt::QueuedConnection);
        }
        if (call > 2000) End("close never handled\n", CameBack);
    };
    return ClickRunAndWait(window);
}

int CloseDuringATraining() {
    ManualMonotonicClock monotonic;
    WindowHarness harness({.TrainingText = TrainingText, .Monotonic = &monotonic});
    frmMain& window = *harness.Window;
    harness.Library.EpochsPerTraining = 1000;
    harness.Library.BeforeEpoch = [&](int, int epoch) {
        monotonic.Advance(std::chrono::milliseconds(1));
        if (epoch == 100) {
            Say("close requested\n");
            // What the windowing system's close request becomes: a close event for the window.
            QCoreApplication::postEvent(window.windowHandle(), new QCloseEvent);
        }
    };
    harness.Library.OnCall = [&](int call, tavro_table&, std::int32_t&) {
        if (call == 2) End("training ended\n", CameBack);
    };
    return ClickRunAndWait(window);
}

// The X modes: one window, a close request through the X server at the mode's moment.
class XCase {
public:
    explicit XCase(std::string_view mode) : Mode_(mode) {
        Requests_.OnNotTaken = [] { End("close not taken\n", NotTaken); };
        Harness_.Library.RecordCalls = false;
        Harness_.Library.ErrorFor = [](int) { return 0.3; };
        if (mode == "x-training" || mode == "x-caption") LongTraining(mode == "x-training");
        if (mode == "x-between-trainings") {
            Harness_.Library.OnCall = [this](int call, tavro_table&, std::int32_t&) {
                if (call == 3) Request();
            };
        }
        if (mode == "x-before-box" || mode == "x-box-up") SolvedBox(mode == "x-before-box");
        if (mode == "x-after-quit" || mode == "x-after-search") {
            // A generation is 32 library calls: Quit at the third, the request at the fifth.
            Harness_.Library.OnCall = [this, mode](int call, tavro_table&, std::int32_t&) {
                if (call == 3) Harness_.Window->cmdQuit->click();
                if (call == 5 && mode == "x-after-quit") Request();
            };
        }
        if (mode == "x-between-searches") BetweenSearches();
        if (mode == "x-behind-enter") {
            Harness_.OnMessage = [this](const kelvorn::ui::MessageRequest& message) {
                kelvorn::ui::ShowMessageBox(Harness_.Window.get(), message);
                End("box dismissed\n", CameBack);
            };
        }
    }

    int Run() {
        if (!Requests_.Connected()) End("no X display\n", UsageError);
        frmMain& window = *Harness_.Window;
        window.show();
        if (Mode_ == "x-idle" || Mode_ == "x-behind-enter") {
            while (!window.windowHandle()->isExposed()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            if (Mode_ == "x-behind-enter") {
                Requested_ = true;
                Say("close requested\n");
                Requests_.SendAfterEnter(window.winId());
            } else {
                Request();
            }
            return QApplication::exec();
        }
        if (Mode_ == "x-after-quit" || Mode_ == "x-after-search") {
            // The search ends by the Quit and the window goes idle; the request ends the program then
            // at the latest.
            QTimer::singleShot(0, [this, &window] {
                window.cmdRun->click();
                if (window.Searching()) End("search still running\n", UsageError);
                Request();
            });
            return QApplication::exec();
        }
        return ClickRunAndWait(window);
    }

private:
    void Request() {
        if (Requested_) return;
        Requested_ = true;
        Say("close requested\n");
        Requests_.Send(Harness_.Window->winId());
    }

    // A training that goes on until the request is answered, refreshing every 33 epochs; the request
    // is made at its hundredth epoch, or at the first caption hand-off after it.
    void LongTraining(bool atEpoch) {
        Harness_.Library.EpochsPerTraining = std::numeric_limits<int>::max();
        Harness_.Library.BeforeEpoch = [this, atEpoch](int, int epoch) {
            Monotonic_.Advance(std::chrono::milliseconds(1));
            if (atEpoch && epoch == 100) Request();
            CaptionAfterEpoch100_ = epoch >= 100;
        };
        Harness_.Library.OnCall = [](int call, tavro_table&, std::int32_t&) {
            if (call == 2) End("training ended\n", CameBack);
        };
        if (!atEpoch) {
            TitleWatch_.Watched = [this](QEvent* event) {
                if (event->type() == QEvent::WindowTitleChange && CaptionAfterEpoch100_) Request();
            };
            Harness_.Window->installEventFilter(&TitleWatch_);
        }
    }

    // A search solved in its first pass, with the real message box; the request comes just before
    // the box (when the solved text is set, after the last event-processing point) or once the box
    // is on the screen.
    void SolvedBox(bool before) {
        Harness_.Library.ErrorFor = [](int) { return 0.05; };
        frmMain& window = *Harness_.Window;
        Harness_.OnMessage = [this, &window, before](const kelvorn::ui::MessageRequest& message) {
            if (!before) {
                auto* poll = new QTimer(&window);
                QObject::connect(poll, &QTimer::timeout, [this] {
                    QWidget* box = QApplication::activeModalWidget();
                    if (box != nullptr && box->windowHandle() != nullptr && box->windowHandle()->isExposed()) Request();
                });
                poll->start(5);
            }
            kelvorn::ui::ShowMessageBox(&window, message);
            End("box dismissed\n", CameBack);
        };
        if (before) {
            QObject::connect(window.txtChromosomes, &QPlainTextEdit::textChanged, [this, &window] {
                if (window.txtChromosomes->toPlainText().startsWith(QStringLiteral("Best"))) Request();
            });
        }
    }

    // Run pressed inside the search's third library call; the search it starts empties the text box,
    // which the first search has filled by then, and the request is made at that moment.
    void BetweenSearches() {
        Harness_.Library.OnCall = [this](int call, tavro_table&, std::int32_t&) {
            if (call == 3) {
                Harness_.Window->txtChromosomes->setPlainText(QStringLiteral("first search"));
                Harness_.Window->cmdRun->click();
                RestartPressed_ = true;
            }
        };
        QObject::connect(Harness_.Window->txtChromosomes, &QPlainTextEdit::textChanged, [this] {
            if (RestartPressed_ && Harness_.Window->txtChromosomes->toPlainText().isEmpty()) Request();
        });
    }

    struct EventWatch final : QObject {
        std::function<void(QEvent*)> Watched;
        bool eventFilter(QObject*, QEvent* event) override {
            if (Watched) Watched(event);
            return false;
        }
    };

    std::string_view Mode_;
    ManualMonotonicClock Monotonic_;
    WindowHarness Harness_{
        {.TrainingText = TrainingText, .WithTrainingFile = Mode_ != "x-behind-enter", .Monotonic = &Monotonic_}};
    kelvorn::testsupport::XCloseRequests Requests_;
    EventWatch TitleWatch_;
    bool Requested_ = false;
    bool CaptionAfterEpoch100_ = false;
    bool RestartPressed_ = false;
};

}  // namespace

int main(int argc, char* argv[]) {
    const std::string_view mode = argc < 2 ? std::string_view() : argv[1];
    if (mode.starts_with("x-")) kelvorn::ui::PrepareEventLoop();
    QApplication application(argc, argv);
    if (argc < 2) return UsageError;
    if (mode == "search") return CloseDuringASearch();
    if (mode == "training") return CloseDuringATraining();
    if (mode.starts_with("x-")) return XCase(mode).Run();
    return UsageError;
}
