#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "kelvorn/ui/ReadingStride.h"

namespace kelvorn::ui {
namespace {

using namespace std::chrono_literals;

// Calls of a fixed length for 200 ms: the clock is read on few of the fast calls and on every slow
// one, and never more than about 5 ms apart, so a 33 ms throttle behind it stays on time.
TEST(ReadingStride, ThinsOutTheReadingsOnlyWhenCallsAreFast) {
    struct Case {
        std::chrono::nanoseconds Call;
        long MaxReadings;
    };
    const Case cases[] = {{1us, 1000}, {10us, 1000}, {100us, 1000}, {2ms, 100}, {10ms, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Call.count()) + " ns per call");
        ReadingStride stride;
        std::chrono::nanoseconds now{}, widestGap{};
        std::chrono::nanoseconds lastReading = -1h;  // no reading before the first
        long calls = 0, readings = 0;
        for (; now < 200ms; now += c.Call, ++calls) {
            if (!stride.Tick()) continue;
            ++readings;
            if (readings > 1) widestGap = std::max(widestGap, now - lastReading);
            stride.Read(now - lastReading);
            lastReading = now;
        }
        EXPECT_LE(readings, c.MaxReadings);
        if (c.Call >= 2ms) {
            EXPECT_EQ(readings, calls);
        }
        EXPECT_LE(widestGap, std::max<std::chrono::nanoseconds>(5ms, c.Call));
    }
}

}  // namespace
}  // namespace kelvorn::ui
