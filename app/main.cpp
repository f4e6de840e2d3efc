// Start-up: the one window, shown, and the event loop until the window is closed.

#include <QApplication>

#include "kelvorn/ui/CloseRequestFilter.h"
#include "kelvorn/ui/frmMain.h"

int main(int argc, char* argv[]) {
    kelvorn::ui::PrepareEventLoop();
    QApplication application(argc, argv);
    kelvorn::ui::frmMain window;
    window.show();
    return QApplication::exec();
}
