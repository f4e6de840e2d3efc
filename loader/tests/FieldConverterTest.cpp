// Converting one field of TRAIN.TXT: whole finite numbers only, with the decimal point given or that
// of the user's locale.

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "kelvorn/loader/FieldConverter.h"
#include "kelvorn/testing/CommaLocale.h"

namespace kelvorn::loader {
namespace {

TEST(FieldConverter, ConvertsWholeFiniteNumbersOnly) {
    struct Case {
        const char* Field;
        std::optional<double> Expected;
    };
    const Case cases[] = {
        {"1.5", 1.5},
        {"-2", -2.0},
        {"+3", 3.0},
        {"1e3", 1000.0},
        {"2.5E-2", 0.025},
        {".5", 0.5},
        {"5.", 5.0},
        {"0.222222", 0.222222},
        {"1e-400", 0.0},  // too small: rounds to zero like the platform's conversion
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"1.5x", std::nullopt},
        {"1 2", std::nullopt},
        {"\t1", std::nullopt},  // only spaces are trimmed, and that before conversion
        {"1\t", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"-inf", std::nullopt},
        {"infinity", std::nullopt},
        {"1e999", std::nullopt},
        {"-1e999", std::nullopt},
        {"0x10", std::nullopt},
        {"+-1", std::nullopt},
        {"++1", std::nullopt},
        {"+", std::nullopt},
        {".", std::nullopt},
        {"1e", std::nullopt},
        {"1,5", std::nullopt},
    };
    FieldConverter converter(".");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("field \"") + c.Field + "\"");
        const std::optional<double> value = converter.Convert(c.Field);
        ASSERT_EQ(value.has_value(), c.Expected.has_value());
        if (value) {
            EXPECT_EQ(*value, *c.Expected);
        }
    }
    const std::optional<double> subnormal = converter.Convert("4.9e-324");
    ASSERT_TRUE(subnormal);
    EXPECT_GT(*subnormal, 0.0);
    const std::optional<double> negativeZero = converter.Convert("-1e-400");
    ASSERT_TRUE(negativeZero);
    EXPECT_TRUE(*negativeZero == 0.0 && std::signbit(*negativeZero));
}

TEST(FieldConverter, UsesTheGivenDecimalPoint) {
    struct Case {
        const char* DecimalPoint;
        const char* Field;
        std::optional<double> Expected;
    };
    const Case cases[] = {
        {",", "1,5", 1.5},
        {",", "-0,25e1", -2.5},
        {",", "7", 7.0},
        {",", "1.5", std::nullopt},  // "." is not a decimal point there
        {",", "1,5,5", std::nullopt},
        {"\xD9\xAB", "1\xD9\xAB" "5", 1.5},  // a decimal point of two bytes
        {"\xD9\xAB", "1.5", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("field \"") + c.Field + "\" with decimal point \"" + c.DecimalPoint +
                     "\"");
        FieldConverter converter(c.DecimalPoint);
        const std::optional<double> value = converter.Convert(c.Field);
        ASSERT_EQ(value.has_value(), c.Expected.has_value());
        if (value) {
            EXPECT_EQ(*value, *c.Expected);
        }
    }
}

// Under a locale whose decimal separator is a comma, a "." makes a field fail, as the platform's own
// conversion would stop there, and "1,5" converts.
using CommaLocale = testsupport::CommaLocaleTest;

TEST_F(CommaLocale, TheLocalesDecimalSeparatorApplies) {
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    FieldConverter converter = FieldConverter::ForCurrentLocale();
    EXPECT_EQ(converter.Convert("1,5"), 1.5);
    EXPECT_EQ(converter.Convert("-2,25e1"), -22.5);
    EXPECT_EQ(converter.Convert("1.5"), std::nullopt);
    EXPECT_EQ(converter.Convert("3"), 3.0);
    // The platform's own conversion agrees.
    char* end = nullptr;
    const char* comma = "1,5";
    EXPECT_EQ(std::strtod(comma, &end), 1.5);
    EXPECT_EQ(*end, '\0');
}

}  // namespace
}  // namespace kelvorn::loader
