/*
 * Writes a number as the shortest decimal text that reads back as the same value.
 */
#include "kelvorn/engine/NumberText.h"

#include <charconv>

namespace kelvorn::engine {
namespace {

template <typename Number>
std::string Shortest(Number value) {
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, value);
    return std::string(text, written.ptr);
}

}  // namespace

std::string ShortestText(double value) { return Shortest(value); }
// Not widened to double, which would turn 0.1f into 0.10000000149011612.
std::string ShortestText(float value) { return Shortest(value); }

}  // namespace kelvorn::engine
