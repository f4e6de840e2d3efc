#include "kelvorn/ui/TrainingRefresh.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPushButton>
#include <QWidget>

#include "ToolkitText.h"

namespace kelvorn::ui {

TrainingRefresh::TrainingRefresh(QWidget& window, IMonotonicClock& clock, std::function<void()> flushDrawing)
    : Clock_(clock),
      FlushDrawing_(std::move(flushDrawing)),
      Caption_(clock, [&window](std::string_view text) { window.setWindowTitle(FromUtf8(text)); }, FrameInterval),
      Busy_(window, clock, FrameInterval) {}

void TrainingRefresh::SetBusyPointer(bool busy) { Busy_.Set(busy); }

void TrainingRefresh::ProcessPendingEvents() { Pump_.ProcessPendingEvents(); }

void TrainingRefresh::FlushDrawing() {
    FlushDrawing_();
    DrawingGate_.Mark(Clock_.Now());
}

void TrainingRefresh::FlushDrawingIfDue() {
    if (DrawingGate_.Due(Clock_.Now())) FlushDrawing();
}

bool TrainingRefresh::DeferredInsideRefresh(QPushButton& button) {
    // The input is held exactly while RefreshDuringTraining processes events.
    if (!InputHold_.Engaged()) return false;
    for (const QPointer<QPushButton>& deferred : DeferredClicks_)
        if (deferred == &button) return true;
    DeferredClicks_.emplace_back(&button);
    return true;
}

void TrainingRefresh::ReleaseHeldInput() {
    InputHold_.Release();
    std::vector<QPointer<QPushButton>> clicks;
    clicks.swap(DeferredClicks_);
    for (const QPointer<QPushButton>& button : clicks)
        if (button) QMetaObject::invokeMethod(button.data(), &QPushButton::click, Qt::QueuedConnection);
}

void TrainingRefresh::ProcessToolkitEvents() {
    Caption_.Flush();
    FlushDrawingIfDue();
    Busy_.ShowIfDue();
    ReleaseHeldInput();
    QCoreApplication::processEvents();
    RefreshGate_.Mark(Clock_.Now());
}

void TrainingRefresh::RefreshIfDue() {
    // Reading the clock after every epoch would cost more than the refreshes: the stride chose this one.
    const IMonotonicClock::time_point now = Clock_.Now();
    RefreshReadings_.Read(now - LastRefreshReading_);
    LastRefreshReading_ = now;
    if (!RefreshGate_.Due(now)) return;
    Caption_.FlushIfDue();
    FlushDrawing();
    // Cleared on every way out, so that a failing handler cannot leave the input held for good.
    struct Scope {
        TrainingRefresh& Owner;
        explicit Scope(TrainingRefresh& owner) : Owner(owner) { Owner.InputHold_.Engage(); }
        ~Scope() { Owner.InputHold_.Disengage(); }
    } scope(*this);
    const auto start = std::chrono::steady_clock::now();
    QCoreApplication::processEvents();
    const auto end = std::chrono::steady_clock::now();
    ++Refreshes_.Count;
    Refreshes_.Time += end - start;
    // Measured after the toolkit returns, so that a slow repaint does not make the next one due.
    RefreshGate_.Mark(Clock_.Now());
}

void TrainingRefresh::LibraryCallEnded() {
    Caption_.Flush();
    FlushDrawingIfDue();
    ReleaseHeldInput();
}

}  // namespace kelvorn::ui
