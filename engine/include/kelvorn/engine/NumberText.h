#pragma once
// The shortest text that reads back as the same number, with "." as the decimal point in every
// locale: 0.5, 1.875, 12, 1e+300.

#include <string>

namespace kelvorn::engine {

std::string ShortestText(double value);
std::string ShortestText(float value);

// The number with exactly `decimals` decimals, rounded as printf's "%.*f" rounds: 2.50, 13.
std::string FixedText(double value, int decimals);

}  // namespace kelvorn::engine
