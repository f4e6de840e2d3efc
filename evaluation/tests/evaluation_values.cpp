// Decoding gene values into network settings, and the four-decimal error type.

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "kelvorn/evaluation/CandidateEvaluation.h"
#include "DecodingCases.h"

namespace {

using kelvorn::engine::GeneValues;
using kelvorn::evaluation::DecodeParameters;
using kelvorn::evaluation::FourDecimal;
using kelvorn::evaluation::NetworkParameters;

TEST(DecodeParameters, MapsGenesToSettings) {
    for (const kelvorn::testing::DecodingCase& c : kelvorn::testing::DecodingCases) {
        SCOPED_TRACE(c.name);
        NetworkParameters p{9, 9, 9, 9};  // every member is overwritten
        DecodeParameters(c.genes, p);
        EXPECT_EQ(p.LearningRate, c.learningRate);
        EXPECT_EQ(p.Momentum, c.momentum);
        EXPECT_EQ(p.Neurons, c.neurons);
        EXPECT_EQ(p.Epochs, c.epochs);
    }
}

// 40000 is above the 16-bit maximum of 32,767 and would wrap to -25,536. NaN compares false with
// every number, so a plain "too small or too large" check would let it through; it must throw too.
TEST(DecodeParameters, OutOfRangeSumThrowsInsteadOfWrapping) {
    NetworkParameters p;
    EXPECT_THROW(DecodeParameters({0, 0, 40000, 0, 0, 0, 0, 0}, p), std::range_error);
    EXPECT_THROW(DecodeParameters({0, 0, 0, 0, std::nan(""), 0, 0, 0}, p), std::range_error);
}

struct RoundingCase {
    const char* name;
    double mean;
    std::optional<std::int64_t> tenThousandths;  // nullopt: empty
};

// With 15 significant digits this prints as 0.09375, so 937.5 steps go to the even 938; rounding
// the double itself would give 937. Keep it above RoundingCases, since variables at this level are
// initialised in order of definition.
const double BelowTie = std::nextafter(0.09375, 0.0);  // 0.093749999999999986...

// The count must fit a signed 64-bit integer: 922,337,203,685,477 times 10,000 is still below
// 9,223,372,036,854,775,807, and one unit more is above it and must give an empty value.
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
        SCOPED_TRACE(c.name);
        const FourDecimal value = FourDecimal::FromMean(c.mean);
        // A mismatch leaves this function, so a count is compared only once both sides agree that
        // there is one.
        ASSERT_EQ(value.IsEmpty(), !c.tenThousandths.has_value());
        if (c.tenThousandths) {
            EXPECT_EQ(value.TenThousandths(), *c.tenThousandths);
        }
    }
}

TEST(FourDecimal, FromMeanRoundsThroughFifteenDigitsTiesToEven) { CheckRoundingTable(); }

TEST(FourDecimal, MeanOfThreeRowsGivesExactlyTheTarget) {
    // Rows whose file value and output differ by 0.1, 0.05 and 0.
    const double mean = (std::fabs(0.5 - 0.4) + std::fabs(0.3 - 0.25) + std::fabs(0.7 - 0.7)) / 3;
    // In binary 0.5 - 0.4 and 0.3 - 0.25 fall slightly short, so the mean is a little below the
    // double 0.05. Rounding to 500 steps and converting back must give that double exactly.
    const FourDecimal error = FourDecimal::FromMean(mean);
    ASSERT_FALSE(error.IsEmpty());
    EXPECT_EQ(error.TenThousandths(), 500);
    EXPECT_EQ(error.ToDouble(), 0.05);
}

// The comparison is exact. The last count is above 2^53 and has no exact double, so converting it
// before the division could already lose digits.
TEST(FourDecimal, ToDoubleGivesTheNearestDouble) {
    struct Case {
        std::int64_t count;
        double expected;
    } cases[] = {
        {500, 0.05}, {312, 0.0312}, {938, 0.0938}, {1, 0.0001}, {-312, -0.0312}, {0, 0.0},
        {10000, 1.0}, {9223372036854770000, 922337203685477.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(FourDecimal::FromTenThousandths(c.count).ToDouble(), c.expected);
    }
    // An empty value converts to 0.0 just like a count of 0; only IsEmpty tells them apart.
    EXPECT_EQ(FourDecimal().ToDouble(), 0.0);
    EXPECT_TRUE(FourDecimal().IsEmpty());
}

// A locale whose decimal separator is ",", built for the tests into KELVORN_TEST_LOCPATH.
class CommaLocale : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef KELVORN_TEST_LOCPATH
        // This must come before setlocale, which looks for locale files under LOCPATH; the 1
        // replaces a value already set.
        setenv("LOCPATH", KELVORN_TEST_LOCPATH, 1);
#endif
        if (!std::setlocale(LC_ALL, "de_DE.UTF-8") || std::string(std::localeconv()->decimal_point) != ",")
            GTEST_SKIP() << "no locale with a decimal comma could be loaded (localedef missing?)";
    }
    // The locale belongs to the whole process, so later tests would otherwise run with the decimal
    // comma.
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(CommaLocale, RoundingDoesNotDependOnTheLocale) {
    CheckRoundingTable();
    EXPECT_EQ(FourDecimal::FromTenThousandths(500).ToDouble(), 0.05);
    EXPECT_EQ(FourDecimal::FromTenThousandths(-312).ToDouble(), -0.0312);
}

}  // namespace
