/*
 * Drives the throttled pump with a hand-moved clock, so elapsed times are exact and nothing
 * sleeps. Each test sets the clock, wraps a counting pump and reads its count to tell calls passed
 * on from calls held back.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "kelvorn/engine/ThrottledEventPump.h"
#include "kelvorn/testing/CountingPump.h"

namespace kelvorn::engine {
namespace {

// A clock the test moves by hand.
struct ManualClock {
    using duration = std::chrono::milliseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ManualClock>;
    static constexpr bool is_steady = true;
    // Static and so shared by the tests, which is why each sets it before building its pump.
    static inline time_point Now{};
    static time_point now() noexcept { return Now; }
};

TEST(ThrottledEventPump, PassesOnOnlyOnceTheIntervalHasRunOut) {
    ManualClock::Now = ManualClock::time_point(std::chrono::milliseconds(1000));
    testsupport::CountingPump events;
    ThrottledEventPump<ManualClock> pump(events, std::chrono::milliseconds(5));

    pump.ProcessPendingEvents();  // the first call always passes on
    EXPECT_EQ(events.Calls, 1);
    ManualClock::Now += std::chrono::milliseconds(4);
    pump.ProcessPendingEvents();
    EXPECT_EQ(events.Calls, 1);
    // 4 + 1 = 5 ms: reaching the interval exactly is enough.
    ManualClock::Now += std::chrono::milliseconds(1);
    pump.ProcessPendingEvents();
    EXPECT_EQ(events.Calls, 2);

    // Processing now always passes on and starts the interval again.
    ManualClock::Now += std::chrono::milliseconds(3);
    pump.ProcessNow();
    EXPECT_EQ(events.Calls, 3);
    // Now 1012: 7 ms after the pass at 1005 but only 4 after the one at 1008, so the call is held
    // back.
    ManualClock::Now += std::chrono::milliseconds(4);
    pump.ProcessPendingEvents();
    EXPECT_EQ(events.Calls, 3);
    EXPECT_EQ(pump.Processed(), 3);
}

TEST(ThrottledEventPump, TheIntervalCountsFromTheEndOfTheProcessing) {
    ManualClock::Now = ManualClock::time_point(std::chrono::milliseconds(0));
    testsupport::CountingPump events;
    events.OnPump = [] { ManualClock::Now += std::chrono::milliseconds(20); };  // a slow handler
    ThrottledEventPump<ManualClock> pump(events, std::chrono::milliseconds(5));
    pump.ProcessPendingEvents();
    // The first call ran from 0 to 20. Counted from its start, 20 ms would let this one through;
    // counted from its end, 0 ms have passed.
    pump.ProcessPendingEvents();
    EXPECT_EQ(events.Calls, 1);
}

}  // namespace
}  // namespace kelvorn::engine
