#include "kelvorn/ui/MonotonicClock.h"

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

}  // namespace

IMonotonicClock& CoarseMonotonicClock() {
    static CoarseClock clock;
    return clock;
}

}  // namespace kelvorn::ui
