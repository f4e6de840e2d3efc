#pragma once
// The window's push buttons.

#include <QPushButton>

namespace kelvorn::ui {

// A push button whose access key (Alt and the underlined letter) clicks it at once, at the same
// event-processing point as a mouse click, Enter or the space bar would. The toolkit's own answer to
// the key animates the press and clicks a tenth of a second later through a timer, and a training
// drops timer ticks while it holds input back, so such a click came one or more trainings late.
class CommandButton final : public QPushButton {
public:
    CommandButton(const QString& text, QWidget* parent);

protected:
    bool event(QEvent* event) override;
};

}  // namespace kelvorn::ui
