#pragma once
// A monotonic clock that a test moves by hand, for a search's time limit and the window's throttles.

#include <chrono>

#include "kelvorn/engine/MonotonicClock.h"

namespace kelvorn::testsupport {

class ManualMonotonicClock final : public engine::IMonotonicClock {
public:
    time_point Now() override { return Now_; }
    void Advance(std::chrono::nanoseconds by) { Now_ += by; }

private:
    time_point Now_{std::chrono::hours(1)};
};

}  // namespace kelvorn::testsupport
