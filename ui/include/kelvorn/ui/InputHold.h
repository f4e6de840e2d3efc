#pragma once
// Mouse and key input held back while the toolkit processes events inside a library call.

#include <QEvent>
#include <QObject>
#include <QPointer>

#include <memory>
#include <vector>

namespace kelvorn::ui {

// While engaged, holds back the application's mouse and key input (and drops timer ticks, which
// come again): each held event is kept as a copy and posted again, in its order, by Release, so the
// input reaches the window at its next event-processing point as if it had waited in the queue.
// Repaints, window-system notifications and close requests pass.
class InputHold final : public QObject {
public:
    InputHold();
    ~InputHold() override;

    // Filters the application's events until Disengage.
    void Engage();
    void Disengage();
    bool Engaged() const { return Engaged_; }
    // Posts the held events again to their receivers that still exist.
    void Release();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Held {
        QPointer<QObject> Receiver;
        std::unique_ptr<QEvent> Event;
    };
    std::vector<Held> Held_;
    bool Engaged_ = false;
};

}  // namespace kelvorn::ui
