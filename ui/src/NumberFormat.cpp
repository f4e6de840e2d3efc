/*
 * Writes a count of ten-thousandths as decimal text in integer arithmetic, with the caller's
 * decimal point and minus sign; an empty value gives an empty string.
 */
#include "kelvorn/ui/NumberFormat.h"

#include <cstdio>

namespace kelvorn::ui {

std::string FourDecimalText(const evaluation::FourDecimal& error, std::string_view decimalPoint,
                            std::string_view minusSign) {
    if (error.IsEmpty()) return {};
    const std::int64_t count = error.TenThousandths();
    // Unsigned magnitude so that the most negative count does not overflow.
    const std::uint64_t magnitude =
        count < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
    std::string text;
    if (count < 0) text += minusSign;
    text += std::to_string(magnitude / 10000);
    std::uint64_t fraction = magnitude % 10000;
    if (fraction != 0) {
        char digits[5];
        // Padding keeps the fraction's leading zeros: -20500 splits into 2 and "0500", which ends
        // as -2.05.
        std::snprintf(digits, sizeof digits, "%04u", static_cast<unsigned>(fraction));
        // A nonzero fraction has a nonzero digit, so the trimming loop stops before the view is
        // empty.
        std::string_view kept(digits, 4);
        while (kept.back() == '0') kept.remove_suffix(1);
        text += decimalPoint;
        text += kept;
    }
    return text;
}

}  // namespace kelvorn::ui
