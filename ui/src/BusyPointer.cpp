/*
 * Shows the wait cursor only when ShowIfDue finds that a busy period begun by Set has lasted at
 * least Delay_.
 */
#include "kelvorn/ui/BusyPointer.h"

#include <QWidget>

namespace kelvorn::ui {

void BusyPointer::Set(bool busy) {
    if (busy) {
        // A repeated start keeps the first time, so it cannot postpone the pointer.
        if (!Since_) Since_ = Clock_.Now();
        return;
    }
    Since_.reset();
    if (Shown_) {
        Widget_.unsetCursor();
        Shown_ = false;
    }
}

void BusyPointer::ShowIfDue() {
    if (!Since_ || Shown_ || Clock_.Now() - *Since_ < Delay_) return;
    Widget_.setCursor(Qt::WaitCursor);
    Shown_ = true;
}

}  // namespace kelvorn::ui
