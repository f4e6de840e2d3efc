// A window that starts a search on a scripted library and asks itself to close from inside it. The
// close must end the process with status 0; if the search ever comes back, the status says so.
// With the argument "training" after the folder, the close request comes from the windowing system a
// tenth of the way into the first training, and must end the process before that training is over.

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

#include "WindowHarness.h"

namespace {

void Say(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

constexpr std::string_view TrainingText = "0.5,0.25,0\n0.75,0.125,0\n0.25,0.5,0\n";

// Shows the window and presses Run; the close must end the process before the search comes back.
int ClickRunAndWait(kelvorn::ui::frmMain& window) {
    window.show();
    QTimer::singleShot(0, [&] {
        window.cmdRun->click();
        Say("search ended\n");
        QApplication::exit(4);
    });
    return QApplication::exec();
}

int CloseDuringATraining() {
    kelvorn::ui::ManualClock monotonic;
    kelvorn::ui::WindowHarness harness({.TrainingText = TrainingText, .Monotonic = &monotonic});
    kelvorn::ui::frmMain& window = *harness.Window;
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
        if (call == 2) {
            Say("training ended\n");
            std::_Exit(3);
        }
    };
    return ClickRunAndWait(window);
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    if (argc < 2) return 2;
    if (argc > 2 && std::string_view(argv[2]) == "training") return CloseDuringATraining();

    kelvorn::ui::WindowHarness harness({.TrainingText = TrainingText});
    harness.OnMessage = [](const kelvorn::ui::MessageRequest& message) {
        Say(("message: " + message.Text + "\n").c_str());
    };
    kelvorn::ui::frmMain& window = *harness.Window;
    harness.Library.ErrorFor = [](int) { return 0.3; };
    harness.Library.RecordCalls = false;
    harness.Library.OnCall = [&](int call, tavro_table&, std::int32_t&) {
        if (call == 5) {
            Say("close requested\n");
            QMetaObject::invokeMethod(&window, &QWidget::close, Qt::QueuedConnection);
        }
        if (call > 2000) {
            Say("close never handled\n");
            std::_Exit(3);
        }
    };
    return ClickRunAndWait(window);
}
