// The window's number texts in the user's locale.

#include <gtest/gtest.h>

#include <QLocale>

#include "kelvorn/ui/LocaleNumberFormat.h"

namespace kelvorn::ui {
namespace {

using evaluation::FourDecimal;

// Integral doubles must print without a decimal part or a group separator, so 2600 stays "2600" in
// German too, where a grouped text would read "2.600".
TEST(NumberFormat, ShortestFifteenDigitsInTheLocaleWithoutGroups) {
    struct Case {
        QLocale Locale;
        double Value;
        const char* Expected;
    };
    const QLocale c = QLocale::c();
    const QLocale german(QLocale::German, QLocale::Germany);
    // Fifteen significant digits hide binary rounding: 0.1 + 0.2 is stored as 0.30000000000000004
    // and must still read "0.3", while 1.0 / 3 fills all fifteen places.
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
    // Errors count ten-thousandths, so 500 is 0.05 and trailing zeros are dropped. A default
    // FourDecimal holds no value and gives an empty text, not "0".
    EXPECT_EQ(germanFormat.Error(FourDecimal::FromTenThousandths(500)), "0,05");
    EXPECT_EQ(germanFormat.Error(FourDecimal::FromTenThousandths(-12345)), "-1,2345");
    EXPECT_EQ(germanFormat.Error(FourDecimal()), "");
}

}  // namespace
}  // namespace kelvorn::ui
