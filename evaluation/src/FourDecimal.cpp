#include "kelvorn/evaluation/FourDecimal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <system_error>

namespace kelvorn::evaluation {
namespace {

// The largest magnitude a count of that sign can have: 2^63 for a negative one.
std::uint64_t MagnitudeLimit(bool negative) {
    return static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
}

// The count of a sign and a magnitude within MagnitudeLimit, negated in unsigned arithmetic as the
// magnitude may be 2^63.
std::int64_t SignedCount(bool negative, std::uint64_t magnitude) {
    return negative ? static_cast<std::int64_t>(~magnitude + 1) : static_cast<std::int64_t>(magnitude);
}

// Rounds the non-negative decimal `digits` x 10^exponent to a whole number, ties to even. Returns
// false when the result does not fit below `limit`.
bool RoundDecimal(std::uint64_t digits, int exponent, std::uint64_t limit, std::uint64_t& result) {
    if (exponent >= 0) {
        std::uint64_t value = digits;
        for (int i = 0; i < exponent; ++i) {
            if (value > limit / 10) return false;
            value *= 10;
        }
        if (value > limit) return false;
        result = value;
        return true;
    }
    // 15 significant digits are below 10^15; dropping 17 or more digits leaves less than half.
    if (exponent < -16) {
        result = 0;
        return true;
    }
    std::uint64_t divisor = 1;
    for (int i = 0; i < -exponent; ++i) divisor *= 10;
    std::uint64_t quotient = digits / divisor;
    const std::uint64_t remainder = digits % divisor;
    const std::uint64_t half = divisor / 2;
    if (remainder > half || (remainder == half && (quotient % 2) == 1)) ++quotient;
    if (quotient > limit) return false;
    result = quotient;
    return true;
}

}  // namespace

FourDecimal FourDecimal::FromTenThousandths(std::int64_t count) {
    FourDecimal value;
    value.Count_ = count;
    return value;
}

FourDecimal FourDecimal::FromMean(double mean) {
    if (!std::isfinite(mean)) return {};

    // The mean's text with 15 significant digits, "d.dddddddddddddde[+-]xx", written the same way in
    // every locale.
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, mean, std::chars_format::scientific, 14);
    if (written.ec != std::errc()) return {};
    const std::string_view decimal(text, static_cast<std::size_t>(written.ptr - text));

    std::size_t pos = 0;
    const bool negative = decimal[pos] == '-';
    if (negative) ++pos;
    std::uint64_t digits = 0;
    for (; pos < decimal.size() && decimal[pos] != 'e'; ++pos) {
        if (decimal[pos] == '.') continue;
        digits = digits * 10 + static_cast<std::uint64_t>(decimal[pos] - '0');
    }
    int exponent = 0;
    const char* exponentBegin = decimal.data() + pos + 1;
    if (*exponentBegin == '+') ++exponentBegin;
    const auto parsed = std::from_chars(exponentBegin, decimal.data() + decimal.size(), exponent);
    if (parsed.ec != std::errc()) return {};

    // digits x 10^(exponent - 14) in units of 10^-4.
    std::uint64_t magnitude = 0;
    if (!RoundDecimal(digits, exponent - 10, MagnitudeLimit(negative), magnitude)) return {};
    return FromTenThousandths(SignedCount(negative, magnitude));
}

double FourDecimal::ToDouble() const {
    if (!Count_) return 0.0;
    // The decimal "<count>e-4" read back gives the double nearest to the four-decimal value; a
    // division would round twice for counts beyond 2^53.
    char text[32];
    auto [end, ec] = std::to_chars(text, text + sizeof text - 4, *Count_);
    (void)ec;  // an int64 always fits
    const std::string_view suffix = "e-4";
    end = std::copy(suffix.begin(), suffix.end(), end);
    double value = 0.0;
    std::from_chars(text, end, value);
    return value;
}

std::string FourDecimal::Text(Zeros zeros) const {
    if (!Count_) return {};
    const std::int64_t count = *Count_;
    // Unsigned magnitude: the count may be the most negative int64.
    const std::uint64_t magnitude =
        count < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
    std::string text = count < 0 ? "-" : "";
    text += std::to_string(magnitude / 10000);
    std::string fraction = std::to_string(magnitude % 10000);
    fraction.insert(0, 4 - fraction.size(), '0');
    if (zeros == Zeros::Drop) {
        while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
        if (fraction.empty()) return text;
    }
    return text + "." + fraction;
}

std::optional<FourDecimal> FourDecimal::FromText(std::string_view text) {
    if (text.empty()) return FourDecimal();
    const bool negative = text.front() == '-';
    if (negative) text.remove_prefix(1);
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    if (whole.empty() || fraction.size() > 4 || (point != std::string_view::npos && fraction.empty())) return std::nullopt;
    std::string digits(whole);
    digits += fraction;
    digits.append(4 - fraction.size(), '0');
    std::uint64_t magnitude = 0;
    const auto [end, status] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (status != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (magnitude > MagnitudeLimit(negative)) return std::nullopt;
    return FromTenThousandths(SignedCount(negative, magnitude));
}

}  // namespace kelvorn::evaluation
