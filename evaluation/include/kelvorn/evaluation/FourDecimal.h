#pragma once
// A candidate's error: a signed fixed-point number with four decimals (a 64-bit count of
// ten-thousandths), or empty.

#include <cstdint>
#include <optional>
#include <string>

namespace kelvorn::evaluation {

// The error a search stops at: the window's TargetError and the headless tool's default target.
inline constexpr double SearchTargetError = 0.05;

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

    enum class Zeros { Keep, Drop };
    // The exact digits of the count with "." and "-", no exponent: "0.0500" (Keep) or "0.05" (Drop,
    // which drops trailing fraction zeros and a bare point: "1"); "" when empty.
    std::string Text(Zeros zeros = Zeros::Keep) const;

    friend bool operator==(const FourDecimal&, const FourDecimal&) = default;

private:
    std::optional<std::int64_t> Count_;
};

}  // namespace kelvorn::evaluation
