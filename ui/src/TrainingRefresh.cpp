#include "kelvorn/ui/TrainingRefresh.h"

#include <algorithm>

#include <QCoreApplication>
#include <QWindow>

#include "kelvorn/engine/ThrottledEventPump.h"

namespace kelvorn::ui {
namespace {

// The kernel's coarse monotonic clock: a third of the steady clock's cost (it is read after every
// epoch), at a resolution of a few milliseconds, which is fine for throttling to frames.
class CoarseClock final : public IMonotonicClock {
public:
    time_point Now() override {
        return time_point(std::chrono::duration_cast<time_point::duration>(
            engine::CoarseSteadyClock::now().time_since_epoch()));
    }
};

enum class Verdict { Pass, Hold, Drop };

Verdict Judge(const QObject* receiver, QEvent* event) {
    switch (event->type()) {
        case QEvent::ShortcutOverride:
            // Accepted, the key goes to the window as a plain key press, which is held; its shortcut
            // is looked up again when the copy is delivered.
            event->accept();
            return Verdict::Drop;
        case QEvent::Timer:
            // A timer ticks again, so a dropped tick is only late; a button's delayed click, for
            // one, must not fire inside the training. The windows' own timers drive repaints.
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

IMonotonicClock& CoarseMonotonicClock() {
    static CoarseClock clock;
    return clock;
}

bool FrameThrottle::Due(IMonotonicClock::time_point& now) const {
    now = Clock_.Now();
    return !Started_ || now - Last_ >= Interval_;
}

void ReadingStride::Read(std::chrono::nanoseconds sincePrevious) {
    if (sincePrevious < std::chrono::milliseconds(1))
        Stride_ = std::min(2 * Stride_, MaxStride);
    else if (sincePrevious > std::chrono::milliseconds(4))
        Stride_ = std::max(Stride_ / 2, 1);
    Countdown_ = Stride_;
}

void DeferredCaption::Set(std::string_view text) {
    Text_.assign(text);
    Waiting_ = true;
    IMonotonicClock::time_point now;
    if (Throttle_.Due(now)) HandOff(now);
}

void DeferredCaption::Flush() {
    if (!Waiting_) return;
    IMonotonicClock::time_point now;
    Throttle_.Due(now);
    HandOff(now);
}

void DeferredCaption::FlushIfDue() {
    if (!Waiting_) return;
    IMonotonicClock::time_point now;
    if (Throttle_.Due(now)) HandOff(now);
}

void DeferredCaption::HandOff(IMonotonicClock::time_point now) {
    Waiting_ = false;
    Throttle_.Mark(now);
    HandOff_(Text_);
}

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
