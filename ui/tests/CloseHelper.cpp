// A window that starts a search on a scripted library and asks itself to close from inside it. The
// close must end the process with status 0; if the search ever comes back, the status says so.

#include <QApplication>
#include <QMetaObject>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "WindowHarness.h"

namespace {

void Say(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    if (argc < 2) return 2;

    kelvorn::ui::WindowHarness harness({.TrainingText = "0.5,0.25,0\n0.75,0.125,0\n0.25,0.5,0\n"});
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
    window.show();
    QTimer::singleShot(0, [&] {
        window.cmdRun->click();
        // Only reached if the search came back, which the close must prevent.
        Say("search ended\n");
        QApplication::exit(4);
    });
    return QApplication::exec();
}
