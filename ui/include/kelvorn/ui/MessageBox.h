#pragma once
// The window's message boxes: one request, and the presenter that shows it.

#include <functional>
#include <string>

#include "kelvorn/loader/LoadServices.h"

class QWidget;

namespace kelvorn::ui {

// One message box request; line breaks in `Text` are CRLF.
struct MessageRequest {
    std::string Text;
    std::string Title;
    loader::MessageIcon Icon;
};

// Shows a message and returns when it is dismissed. The program's presenter is a modal QMessageBox
// with one OK button; tests put in one that records instead of blocking.
using MessagePresenter = std::function<void(QWidget* parent, const MessageRequest& message)>;
void ShowMessageBox(QWidget* parent, const MessageRequest& message);

}  // namespace kelvorn::ui
