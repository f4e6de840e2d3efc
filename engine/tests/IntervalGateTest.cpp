#include <gtest/gtest.h>

#include <chrono>

#include "kelvorn/engine/IntervalGate.h"

namespace kelvorn::engine {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Steps of one gate with a 16 ms interval: at a time (ms), ask whether it is due, or mark.
TEST(IntervalGate, IsDueFirstAndThenOnlyOnceTheIntervalHasRunOutSinceTheLastMark) {
    struct Step {
        int AtMs;
        enum { Ask, Mark } Action;
        bool Due;  // the answer expected for Ask
    };
    const Step steps[] = {
        {1000, Step::Ask, true},    // nothing marked yet
        {1000, Step::Ask, true},    // asking does not start an interval
        {1000, Step::Mark, false},
        {1015, Step::Ask, false},   // 15 ms after the mark
        {1016, Step::Ask, true},    // exactly the interval
        {1030, Step::Mark, false},  // a later mark restarts the interval
        {1040, Step::Ask, false},
        {1046, Step::Ask, true},
        {2000, Step::Ask, true},    // long after
    };
    IntervalGate<Clock> gate(16ms);
    for (const Step& step : steps) {
        const Clock::time_point now{std::chrono::milliseconds(step.AtMs)};
        SCOPED_TRACE(step.AtMs);
        if (step.Action == Step::Mark)
            gate.Mark(now);
        else
            EXPECT_EQ(gate.Due(now), step.Due);
    }
}

}  // namespace
}  // namespace kelvorn::engine
