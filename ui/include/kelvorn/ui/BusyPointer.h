#pragma once
// The busy pointer of a load.

#include <optional>

#include "kelvorn/ui/MonotonicClock.h"

class QWidget;

namespace kelvorn::ui {

// Shows the wait pointer over a widget once a load has lasted `delay`, and takes it away when the
// load ends: a generation's loads take a fraction of a millisecond each, and turning the pointer on
// and off for each cost a round of X requests without anything to see.
class BusyPointer {
public:
    BusyPointer(QWidget& widget, IMonotonicClock& clock, IMonotonicClock::duration delay)
        : Widget_(widget), Clock_(clock), Delay_(delay) {}

    // A load begins (true) or ends (false).
    void Set(bool busy);
    // At an event-processing point: shows the pointer when a load has lasted the delay.
    void ShowIfDue();

private:
    QWidget& Widget_;
    IMonotonicClock& Clock_;
    IMonotonicClock::duration Delay_;
    std::optional<IMonotonicClock::time_point> Since_;  // while a load runs: when it began
    bool Shown_ = false;
};

}  // namespace kelvorn::ui
