/*
 * Shows a modal message box with an OK button and returns once it is dismissed; any icon other
 * than Information becomes a warning.
 */
#include "kelvorn/ui/MessageBox.h"

#include <QMessageBox>

#include "ToolkitText.h"

namespace kelvorn::ui {

void ShowMessageBox(QWidget* parent, const MessageRequest& message) {
    QMessageBox box(message.Icon == loader::MessageIcon::Information ? QMessageBox::Information
                                                                      : QMessageBox::Warning,
                    FromUtf8(message.Title), ToToolkitLines(message.Text), QMessageBox::Ok, parent);
    // exec runs its own event loop, so timers and repaints continue meanwhile.
    box.exec();
}

}  // namespace kelvorn::ui
