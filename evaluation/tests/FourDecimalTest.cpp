// The four-decimal error type: rounding a mean, and the nearest double, in any locale.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "kelvorn/evaluation/FourDecimal.h"
#include "kelvorn/testing/CommaLocale.h"

namespace {

using kelvorn::evaluation::FourDecimal;

// Checks a number kept as a count of ten-thousandths, or empty when the value does not fit. One
// table of means and expected counts is walked by a shared helper, once in the ordinary locale and
// once under a comma locale, so both runs must agree to the last digit. The other tests cover the
// way back, from a count to a double and to text.
struct RoundingCase {
    const char* Name;
    double Mean;
    std::optional<std::int64_t> TenThousandths;  // nullopt: empty
};

// Defined ahead of the table because the table reads it during initialisation, which follows the
// order of definition. At fifteen significant digits it becomes 0.09375 again, and that tie goes
// to the even 938.
const double BelowTie = std::nextafter(0.09375, 0.0);  // 0.093749999999999986...

// 0.03125 is 312.5 ten-thousandths and goes down to the even 312, while 0.09375 is 937.5 and goes
// up to 938. The range ends where the count leaves 64 bits: 922337203685477 still fits, one more
// does not.
const RoundingCase RoundingCases[] = {
    {"zero", 0.0, 0},
    {"negative zero", -0.0, 0},
    {"exact", 0.05, 500},
    {"tie down to even", 0.03125, 312},
    {"tie up to even", 0.09375, 938},
    {"just above a multiple", 0.05004, 500},
    {"ordinary", 0.123456789, 1235},
    // The double of 0.00025 lies just above the tie and that of 0.00015 just below it; the
    // 15-digit text is the tie itself, which goes to the even neighbour.
    {"double above tie", 0.00025, 2},
    {"double below tie", 0.00015, 2},
    {"tie to zero", 0.00005, 0},
    {"15 digits make the tie", BelowTie, 938},
    {"negative tie", -0.03125, -312},
    {"tiny", 1e-300, 0},
    {"largest 15 digits", 922337203685477.0, 9223372036854770000},
    {"negative large", -922337203685477.0, -9223372036854770000},
    {"beyond range", 922337203685478.0, std::nullopt},
    {"huge", 1e300, std::nullopt},
    {"largest double", std::numeric_limits<double>::max(), std::nullopt},
    {"NaN", std::numeric_limits<double>::quiet_NaN(), std::nullopt},
    {"infinity", std::numeric_limits<double>::infinity(), std::nullopt},
    {"negative infinity", -std::numeric_limits<double>::infinity(), std::nullopt},
};

void CheckRoundingTable() {
    for (const RoundingCase& c : RoundingCases) {
        SCOPED_TRACE(c.Name);
        const FourDecimal value = FourDecimal::FromMean(c.Mean);
        // A mismatch here leaves the helper at once, so the count of an empty value is not asked
        // for; the remaining rows are then skipped too.
        ASSERT_EQ(value.IsEmpty(), !c.TenThousandths.has_value());
        if (c.TenThousandths) {
            EXPECT_EQ(value.TenThousandths(), *c.TenThousandths);
        }
    }
}

TEST(FourDecimal, FromMeanRoundsThroughFifteenDigitsTiesToEven) { CheckRoundingTable(); }

TEST(FourDecimal, MeanOfThreeRowsGivesExactlyTheTarget) {
    // Rows whose file value and output differ by 0.1, 0.05 and 0.
    const double mean = (std::fabs(0.5 - 0.4) + std::fabs(0.3 - 0.25) + std::fabs(0.7 - 0.7)) / 3;
    // The differences are not exact in binary, so the mean may miss 0.05 in its last bits;
    // rounding to 500 removes that, and the exact comparisons below can hold.
    const FourDecimal error = FourDecimal::FromMean(mean);
    ASSERT_FALSE(error.IsEmpty());
    EXPECT_EQ(error.TenThousandths(), 500);
    EXPECT_EQ(error.ToDouble(), 0.05);
}

TEST(FourDecimal, ToDoubleGivesTheNearestDouble) {
    struct Case {
        std::int64_t Count;
        double Expected;
    } cases[] = {
        {500, 0.05}, {312, 0.0312}, {938, 0.0938}, {1, 0.0001}, {-312, -0.0312}, {0, 0.0},
        {10000, 1.0}, {9223372036854770000, 922337203685477.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Count);
        // The comparison is exact: 500 must give the very double that the literal 0.05 denotes,
        // not a neighbour.
        EXPECT_EQ(FourDecimal::FromTenThousandths(c.Count).ToDouble(), c.Expected);
    }
    // Empty converts to 0.0 just as a true zero does, so only IsEmpty tells them apart.
    EXPECT_EQ(FourDecimal().ToDouble(), 0.0);
    EXPECT_TRUE(FourDecimal().IsEmpty());
}

using CommaLocale = kelvorn::testsupport::CommaLocaleTest;

TEST_F(CommaLocale, RoundingDoesNotDependOnTheLocale) {
    CheckRoundingTable();
    EXPECT_EQ(FourDecimal::FromTenThousandths(500).ToDouble(), 0.05);
    EXPECT_EQ(FourDecimal::FromTenThousandths(-312).ToDouble(), -0.0312);
}

// The digits come from the count alone, with "." and "-" in every locale.
TEST_F(CommaLocale, TextHasTheExactDigitsWithOrWithoutTrailingZeros) {
    using Zeros = FourDecimal::Zeros;
    struct Case {
        FourDecimal Error;
        const char* Kept;
        const char* Dropped;
    };
    // Dropping zeros also drops a bare point, so 10000 gives "1". The smallest 64-bit count has no
    // positive counterpart, so its digits cannot come from simply negating it.
    const Case cases[] = {
        {FourDecimal::FromTenThousandths(500), "0.0500", "0.05"},
        {FourDecimal::FromTenThousandths(0), "0.0000", "0"},
        {FourDecimal::FromTenThousandths(12345), "1.2345", "1.2345"},
        {FourDecimal::FromTenThousandths(10000), "1.0000", "1"},
        {FourDecimal::FromTenThousandths(1), "0.0001", "0.0001"},
        {FourDecimal::FromTenThousandths(-9500), "-0.9500", "-0.95"},
        {FourDecimal::FromTenThousandths(std::numeric_limits<std::int64_t>::max()), "922337203685477.5807",
         "922337203685477.5807"},
        {FourDecimal::FromTenThousandths(std::numeric_limits<std::int64_t>::min()), "-922337203685477.5808",
         "-922337203685477.5808"},
        {FourDecimal(), "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Kept);
        EXPECT_EQ(c.Error.Text(), c.Kept);
        EXPECT_EQ(c.Error.Text(Zeros::Drop), c.Dropped);
    }
}


}  // namespace
