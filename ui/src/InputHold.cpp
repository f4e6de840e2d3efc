#include "kelvorn/ui/InputHold.h"

#include <QCoreApplication>

namespace kelvorn::ui {
namespace {

enum class Verdict { Pass, Hold, Drop };

Verdict Judge(const QObject* receiver, QEvent* event) {
    switch (event->type()) {
        case QEvent::ShortcutOverride:
            // Accepted, the key goes to the window as a plain key press, which is held; its shortcut
            // is looked up again when the copy is delivered.
            event->accept();
            return Verdict::Drop;
        case QEvent::Timer:
            // A timer ticks again, so a dropped tick is only late. The windows' own timers drive
            // repaints.
            return receiver->isWindowType() ? Verdict::Pass : Verdict::Drop;
        case QEvent::Leave:
        case QEvent::Shortcut:
        case QEvent::InputMethod:
            return Verdict::Hold;
        default:
            return event->isInputEvent() ? Verdict::Hold : Verdict::Pass;
    }
}

}  // namespace

InputHold::InputHold() = default;

InputHold::~InputHold() { Disengage(); }

void InputHold::Engage() {
    if (Engaged_) return;
    QCoreApplication::instance()->installEventFilter(this);
    Engaged_ = true;
}

void InputHold::Disengage() {
    if (!Engaged_) return;
    if (QCoreApplication* application = QCoreApplication::instance()) application->removeEventFilter(this);
    Engaged_ = false;
}

void InputHold::Release() {
    std::vector<Held> held;
    held.swap(Held_);
    for (Held& h : held) {
        if (h.Receiver) QCoreApplication::postEvent(h.Receiver.data(), h.Event.release());
    }
}

bool InputHold::eventFilter(QObject* watched, QEvent* event) {
    if (!Engaged_) return false;
    switch (Judge(watched, event)) {
        case Verdict::Pass: return false;
        case Verdict::Drop: return true;
        case Verdict::Hold:
            Held_.push_back({QPointer<QObject>(watched), std::unique_ptr<QEvent>(event->clone())});
            return true;
    }
    return false;
}

}  // namespace kelvorn::ui
