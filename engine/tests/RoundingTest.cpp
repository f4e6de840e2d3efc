/*
 * Pins down the rounding helpers as nearest with ties to even, at 16 and 32 bits, over ordinary
 * values, the type limits, the error text and foreign floating-point modes. The limit applies to
 * the rounded result and not to the raw input, so a value slightly outside the range is accepted
 * when it rounds back onto the limit.
 */
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "kelvorn/engine/Rounding.h"

namespace kelvorn::engine {
namespace {

// One input with the result expected from both widths, so Expected has to fit 16 bits.
struct RoundCase {
    const char* Name;
    double Input;
    std::int32_t Expected;
};

TEST(NearestInt, TiesGoToTheEvenNeighbour) {
    const RoundCase cases[] = {
        {"0.5", 0.5, 0},
        {"1.5", 1.5, 2},
        {"2.5", 2.5, 2},
        {"7.5 (gene draw r = 0.5)", 7.5, 8},
        {"-0.5", -0.5, 0},
        {"-1.5", -1.5, -2},
        {"-2.5", -2.5, -2},
        {"just below a half", 0.49999999999999994, 0},
        {"just above a half", 0.5000000000000001, 1},
        {"2.7", 2.7, 3},
        {"-2.7", -2.7, -3},
        {"whole", 15.0, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(NearestInt16(c.Input), c.Expected);
        EXPECT_EQ(NearestInt32(c.Input), c.Expected);
    }
}

TEST(NearestInt, LimitsAreFailuresNotWraps) {
    EXPECT_EQ(NearestInt16(32767.4), 32767);
    EXPECT_EQ(NearestInt16(-32768.5), -32768);  // the tie goes to the even limit itself
    // The tie lies between 32767 and 32768; the even neighbour is 32768, one past the limit.
    EXPECT_THROW(NearestInt16(32767.5), std::range_error);
    EXPECT_THROW(NearestInt16(-32768.6), std::range_error);
    EXPECT_EQ(NearestInt32(2147483647.4), 2147483647);
    EXPECT_EQ(NearestInt32(-2147483648.5), std::numeric_limits<std::int32_t>::min());
    EXPECT_THROW(NearestInt32(2147483647.5), std::range_error);
    EXPECT_THROW(NearestInt32(1e10), std::range_error);
    // NaN compares false with any bound, so a check that merely asks "too small or too large"
    // would miss it.
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(NearestInt16(bad), std::range_error);
        EXPECT_THROW(NearestInt32(bad), std::range_error);
    }
}

TEST(NearestInt, MessageNamesTheValue) {
    try {
        NearestInt16(40000.25);
        FAIL() << "no exception";
    } catch (const std::range_error& e) {
        EXPECT_NE(std::string(e.what()).find("40000.25"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("16-bit"), std::string::npos) << e.what();
    }
}

TEST(NearestInt, IgnoresTheFloatingPointRoundingMode) {
    const int saved = std::fegetround();
    volatile double half = 2.5;  // kept out of constant folding
    volatile double above = 2.7;
    for (const int mode : {FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO}) {
        // A helper that followed the mode would give 3 for 2.5 under FE_UPWARD and 2 for 2.7 under
        // the other two, so each mode spoils one result.
        std::fesetround(mode);
        const std::int16_t tie = NearestInt16(half);
        const std::int16_t up = NearestInt16(above);
        // Restored before the expectations, so that neither they nor later tests run under the
        // changed mode.
        std::fesetround(saved);
        EXPECT_EQ(tie, 2) << "mode " << mode;
        EXPECT_EQ(up, 3) << "mode " << mode;
    }
}

}  // namespace
}  // namespace kelvorn::engine
