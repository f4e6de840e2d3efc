#pragma once
// The monotonic clock that everything timed by elapsed time reads: a search's time limit, the window's
// throttles. An interface, so that tests put in a clock they move by hand.

#include <time.h>

#include <chrono>

namespace kelvorn::engine {

class IMonotonicClock {
public:
    using duration = std::chrono::steady_clock::duration;
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~IMonotonicClock() = default;
    virtual time_point Now() = 0;
};

// The system's steady clock.
IMonotonicClock& SteadyMonotonicClock();
// The system's monotonic clock at the kernel tick's resolution (a few milliseconds), cheap to read.
IMonotonicClock& CoarseMonotonicClock();

// A monotonic clock that is cheaper to read than steady_clock (about 5 ns against 30 ns on a
// virtual machine) at the price of the kernel tick as resolution (1 to 4 ms): good enough to throttle
// to 5 ms when the pump is called a million times per load. A static clock, for templates.
struct CoarseSteadyClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<CoarseSteadyClock>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept {
#ifdef CLOCK_MONOTONIC_COARSE
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
        return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
#else
        return time_point(std::chrono::duration_cast<duration>(
            std::chrono::steady_clock::now().time_since_epoch()));
#endif
    }
};

}  // namespace kelvorn::engine
