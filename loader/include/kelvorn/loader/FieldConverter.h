#pragma once
// The conversion of one field of TRAIN.TXT to a number, the way the user's locale writes numbers.

#include <optional>
#include <string>
#include <string_view>

namespace kelvorn::loader {

// Converts one trimmed field: the decimal point of the C locale's LC_NUMERIC at construction, an
// optional sign, digits, an optional exponent. The whole field must be the number and the value must
// be finite; a value too small for a double gives 0 or a subnormal, as the platform's conversion
// does. No allocation per field.
class FieldConverter {
public:
    explicit FieldConverter(std::string_view decimalPoint);
    // Takes the decimal point of the current C locale.
    static FieldConverter ForCurrentLocale();

    std::optional<double> Convert(std::string_view field);

private:
    std::string DecimalPoint_;
    bool PointIsDot_;
    std::string Buffer_;  // a field rewritten with '.' as decimal point; reused between fields
};

}  // namespace kelvorn::loader
