#include "kelvorn/engine/MonotonicClock.h"

namespace kelvorn::engine {
namespace {

class SteadyClock final : public IMonotonicClock {
public:
    time_point Now() override { return std::chrono::steady_clock::now(); }
};

// The kernel's coarse monotonic clock: a third of the steady clock's cost (the window reads it after
// every epoch), at a resolution of a few milliseconds, which is fine for throttling to frames.
class CoarseClock final : public IMonotonicClock {
public:
    time_point Now() override {
        return time_point(std::chrono::duration_cast<time_point::duration>(
            CoarseSteadyClock::now().time_since_epoch()));
    }
};

}  // namespace

IMonotonicClock& SteadyMonotonicClock() {
    static SteadyClock clock;
    return clock;
}

IMonotonicClock& CoarseMonotonicClock() {
    static CoarseClock clock;
    return clock;
}

}  // namespace kelvorn::engine
