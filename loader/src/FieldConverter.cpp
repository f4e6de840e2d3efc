#include "kelvorn/loader/FieldConverter.h"

#include <locale.h>  // newlocale
#include <stdlib.h>  // strtod_l

#include <charconv>
#include <clocale>
#include <cmath>
#include <system_error>

namespace kelvorn::loader {
namespace {

// The locale-independent "C" locale, for the rare values from_chars reports as out of range.
locale_t ClassicLocale() {
    static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return classic;
}

}  // namespace

FieldConverter::FieldConverter(std::string_view decimalPoint)
    : DecimalPoint_(decimalPoint.empty() ? std::string_view(".") : decimalPoint),
      PointIsDot_(DecimalPoint_ == ".") {
    Buffer_.reserve(64);
}

FieldConverter FieldConverter::ForCurrentLocale() {
    const std::lconv* conventions = std::localeconv();
    return FieldConverter(conventions && conventions->decimal_point ? conventions->decimal_point : ".");
}

std::optional<double> FieldConverter::Convert(std::string_view field) {
    std::string_view number = field;
    if (!PointIsDot_) {
        // Where "." is not the decimal point, the platform's conversion stops at it, so the field
        // is not a number as a whole.
        if (field.find('.') != std::string_view::npos) return std::nullopt;
        std::size_t at = field.find(DecimalPoint_);
        if (at != std::string_view::npos) {
            Buffer_.clear();
            std::size_t from = 0;
            while (at != std::string_view::npos) {
                Buffer_.append(field, from, at - from);
                Buffer_ += '.';
                from = at + DecimalPoint_.size();
                at = field.find(DecimalPoint_, from);
            }
            Buffer_.append(field, from);
            number = Buffer_;
        }
    }
    if (!number.empty() && number.front() == '+') {
        number.remove_prefix(1);
        if (!number.empty() && (number.front() == '+' || number.front() == '-')) return std::nullopt;
    }
    if (number.empty()) return std::nullopt;

    double value = 0.0;
    const char* const end = number.data() + number.size();
    const auto [stop, status] = std::from_chars(number.data(), end, value);
    if (stop != end) return std::nullopt;
    if (status == std::errc::result_out_of_range) {
        // Either too large (a failure) or too small, which the platform's conversion rounds to 0
        // or a subnormal; strtod_l tells the two apart.
        const locale_t classic = ClassicLocale();
        if (classic == static_cast<locale_t>(nullptr)) return std::nullopt;
        std::string copy(number);
        value = strtod_l(copy.c_str(), nullptr, classic);
    } else if (status != std::errc()) {
        return std::nullopt;
    }
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace kelvorn::loader
