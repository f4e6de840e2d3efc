#pragma once
// A candidate's error: a signed fixed-point number with four decimals (a 64-bit count of
// ten-thousandths), or empty.

#include <cstdint>
#include <optional>

namespace kelvorn::evaluation {

class FourDecimal {
public:
    FourDecimal() = default;  // empty
    static FourDecimal FromTenThousandths(std::int64_t count);
    // The mean rounded to 15 significant digits through its decimal text, then to four decimals with
    // ties to even; empty for NaN or a value beyond the type's range.
    static FourDecimal FromMean(double mean);

    bool IsEmpty() const { return !Count_.has_value(); }
    // Precondition: not empty.
    std::int64_t TenThousandths() const { return *Count_; }
    // The nearest double (0.0500 gives exactly 0.05); empty gives 0.
    double ToDouble() const;

    friend bool operator==(const FourDecimal&, const FourDecimal&) = default;

private:
    std::optional<std::int64_t> Count_;
};

}  // namespace kelvorn::evaluation
