// A window that receives a close request at a chosen moment and must end the process with status 0.
// Usage: ui_close_helper MODE. It says "close requested" when the request is made; status 3 tells that
// what the close should have cut short came back ("search ended", "training ended"). On the offscreen
// platform the request is the window's own:
//   search    a queued close() while a search runs
//   training  a close event for the window a tenth of the way into the first training

#include <QApplication>
#include <QCloseEvent>
#include <QMetaObject>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kelvorn/testing/ManualMonotonicClock.h"
#include "kelvorn/testing/WindowHarness.h"

namespace {

using kelvorn::testsupport::ManualMonotonicClock;
using kelvorn::testsupport::WindowHarness;
using kelvorn::ui::frmMain;

constexpr int UsageError = 2;
constexpr int CameBack = 3;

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

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    if (argc < 2) return UsageError;
    const std::string_view mode = argv[1];
    if (mode == "search") return CloseDuringASearch();
    if (mode == "training") return CloseDuringATraining();
    return UsageError;
}
