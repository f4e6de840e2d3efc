#pragma once
// An event pump that hands the call on to another pump only when at least `interval` has passed since
// events were last processed, so that a loop pumping after every small step is not dominated by event
// processing while the window still answers within about one interval.

#include <chrono>

#include "kelvorn/engine/IntervalGate.h"
#include "kelvorn/engine/MonotonicClock.h"
#include "kelvorn/engine/Services.h"

namespace kelvorn::engine {

template <class Clock = std::chrono::steady_clock>
class ThrottledEventPump final : public IEventPump {
public:
    // `events` does the processing and must outlive this pump.
    explicit ThrottledEventPump(IEventPump& events,
                                typename Clock::duration interval = std::chrono::milliseconds(5))
        : Events_(events), Gate_(interval) {}

    // The first call always processes events; later ones only once the interval has run out.
    void ProcessPendingEvents() override {
        if (Gate_.Due(Clock::now())) ProcessNow();
    }

    // Processes events whenever they were last processed; the interval starts again from here.
    void ProcessNow() {
        Events_.ProcessPendingEvents();
        ++Processed_;
        // Measured after the events are handled, so a slow handler does not make the next call pump again.
        Gate_.Mark(Clock::now());
    }

    // How many calls reached the other pump.
    long long Processed() const { return Processed_; }

private:
    IEventPump& Events_;
    IntervalGate<Clock> Gate_;
    long long Processed_ = 0;
};

}  // namespace kelvorn::engine
