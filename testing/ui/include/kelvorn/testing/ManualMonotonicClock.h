#pragma once
// A monotonic clock for the window's throttles that a test moves by hand.

#include <chrono>

#include "kelvorn/ui/MonotonicClock.h"

namespace kelvorn::testsupport {

class ManualMonotonicClock final : public ui::IMonotonicClock {
public:
    time_point Now() override { return Now_; }
    void Advance(std::chrono::nanoseconds by) { Now_ += by; }

private:
    time_point Now_{std::chrono::hours(1)};
};

}  // namespace kelvorn::testsupport
