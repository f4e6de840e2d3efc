#pragma once
// The one form of every number the window shows, without a toolkit.

#include <cstdint>
#include <string>
#include <string_view>

#include "kelvorn/evaluation/FourDecimal.h"

namespace kelvorn::ui {

class INumberFormat {
public:
    virtual ~INumberFormat() = default;
    // At most 15 significant digits, no trailing zeros, no group separators.
    virtual std::string Number(double value) const = 0;
    // Plain decimal digits.
    virtual std::string Integer(std::int64_t value) const = 0;
    // A candidate's error with its trailing zeros dropped (0.05 for 0.0500); empty text when empty.
    virtual std::string Error(const evaluation::FourDecimal& error) const = 0;
};

}  // namespace kelvorn::ui
