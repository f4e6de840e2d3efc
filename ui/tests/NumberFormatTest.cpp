// The window's number texts: an error's exact digits, and numbers in the user's locale.

#include <gtest/gtest.h>

#include <QLocale>

#include <cstdint>
#include <limits>

#include "kelvorn/ui/LocaleNumberFormat.h"
#include "kelvorn/ui/NumberFormat.h"

namespace kelvorn::ui {
namespace {

using evaluation::FourDecimal;

TEST(ErrorText, DigitsComeFromTheCountWithTrailingZerosDropped) {
    struct Case {
        FourDecimal Error;
        const char* Point;
        const char* Expected;
    };
    const Case cases[] = {
        {FourDecimal::FromTenThousandths(500), ".", "0.05"},
        {FourDecimal::FromTenThousandths(0), ".", "0"},
        {FourDecimal::FromTenThousandths(12345), ".", "1.2345"},
        {FourDecimal::FromTenThousandths(10000), ".", "1"},
        {FourDecimal::FromTenThousandths(1), ".", "0.0001"},
        {FourDecimal::FromTenThousandths(-9500), ".", "-0.95"},
        {FourDecimal::FromTenThousandths(std::numeric_limits<std::int64_t>::max()), ".",
         "922337203685477.5807"},
        {FourDecimal::FromTenThousandths(std::numeric_limits<std::int64_t>::min()), ".",
         "-922337203685477.5808"},
        {FourDecimal::FromTenThousandths(500), ",", "0,05"},
        {FourDecimal(), ".", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Expected);
        EXPECT_EQ(FourDecimalText(c.Error, c.Point), c.Expected);
    }
}

TEST(NumberFormat, ShortestFifteenDigitsInTheLocaleWithoutGroups) {
    struct Case {
        QLocale Locale;
        double Value;
        const char* Expected;
    };
    const QLocale c = QLocale::c();
    const QLocale german(QLocale::German, QLocale::Germany);
    const Case cases[] = {
        {c, 0.5, "0.5"},          {c, 1.875, "1.875"},        {c, -0.95, "-0.95"},
        {c, 2600, "2600"},        {c, 6000, "6000"},          {c, 0.1 + 0.2, "0.3"},
        {c, 1.0 / 3, "0.333333333333333"},                    {c, 123456789012345.0, "123456789012345"},
        {c, 0.05 - 1.3, "-1.25"}, {german, 0.5, "0,5"},       {german, -0.95, "-0,95"},
        {german, 2600, "2600"},   {german, 1234567.25, "1234567,25"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.Expected);
        EXPECT_EQ(LocaleNumberFormat(k.Locale).Number(k.Value), k.Expected);
    }
    const LocaleNumberFormat germanFormat(german);
    EXPECT_EQ(germanFormat.Integer(2600), "2600");
    EXPECT_EQ(germanFormat.Error(FourDecimal::FromTenThousandths(500)), "0,05");
    EXPECT_EQ(germanFormat.Error(FourDecimal::FromTenThousandths(-12345)), "-1,2345");
    EXPECT_EQ(germanFormat.Error(FourDecimal()), "");
}

}  // namespace
}  // namespace kelvorn::ui
