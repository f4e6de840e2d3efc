#include "kelvorn/ui/CommandButton.h"

#include <QShortcutEvent>

namespace kelvorn::ui {

CommandButton::CommandButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

bool CommandButton::event(QEvent* event) {
    if (event->type() == QEvent::Shortcut) {
        const auto& shortcut = static_cast<const QShortcutEvent&>(*event);
        // An ambiguous key (two controls share the letter) only moves the focus, as the toolkit does.
        if (!shortcut.isAmbiguous() && shortcut.key() == this->shortcut()) {
            click();
            return true;
        }
    }
    return QPushButton::event(event);
}

}  // namespace kelvorn::ui
