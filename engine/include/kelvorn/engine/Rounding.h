#pragma once
// Conversion of a real number to a 16-bit or 32-bit integer: the nearest integer, ties to the even one
// (0.5 -> 0, 1.5 -> 2, 2.5 -> 2). A result outside the integer's range, or a NaN, throws
// std::range_error instead of wrapping.

#include <cstdint>

namespace kelvorn::engine {

std::int16_t NearestInt16(double x);
std::int32_t NearestInt32(double x);

}  // namespace kelvorn::engine
