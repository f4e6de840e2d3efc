#pragma once
// The monotonic clock the window's throttles read; tests put in a clock they move by hand.

#include <chrono>

namespace kelvorn::ui {

class IMonotonicClock {
public:
    using duration = std::chrono::steady_clock::duration;
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~IMonotonicClock() = default;
    virtual time_point Now() = 0;
};

// The system's monotonic clock at the kernel tick's resolution (a few milliseconds), cheap to read.
IMonotonicClock& CoarseMonotonicClock();

}  // namespace kelvorn::ui
