// The scaling of a column onto [0, 1] and back, over the whole range of doubles.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ColumnScale.h"

namespace tavro::detail {
namespace {

TEST(ColumnScale, MapsOntoTheUnitIntervalAndBack) {
    // From -big to big the plain difference maximum - minimum overflows to infinity, which is what
    // these cases probe.
    const double big = std::numeric_limits<double>::max();
    const struct {
        const char* Name;
        double Minimum, Maximum, Value, Unit;
    } cases[] = {
        {"ordinary", -2.0, 6.0, 4.0, 0.75},
        {"minimum", -2.0, 6.0, -2.0, 0.0},
        {"maximum", -2.0, 6.0, 6.0, 1.0},
        {"whole double range", -big, big, big, 1.0},
        {"whole double range, middle", -big, big, 0.0, 0.5},
        {"constant column", 3.0, 3.0, 3.0, 0.0},
    };
    // In the ordinary case 4 lies 6 above the minimum in a range of 8, hence 0.75.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const ColumnScale scale(c.Minimum, c.Maximum);
        EXPECT_DOUBLE_EQ(scale.ToUnit(c.Value), c.Unit);
        const double back = scale.FromUnit(c.Unit);
        EXPECT_TRUE(std::isfinite(back));
        // A constant column has no width to divide by: its value maps to 0 and comes back as the
        // minimum.
        EXPECT_DOUBLE_EQ(back, c.Minimum == c.Maximum ? c.Minimum : c.Value);
    }
}

}  // namespace
}  // namespace tavro::detail
