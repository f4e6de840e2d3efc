/*
 * Turns numbers into text through std::to_chars, which ignores the locale.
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
std::string ShortestText(float value) { return Shortest(value); }

std::string FixedText(double value, int decimals) {
    // The largest double has 309 digits before the point, so about 200 decimals still fit; a text
    // that does not fit comes back empty.
    char text[512];
    const auto [end, status] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return status == std::errc() ? std::string(text, end) : std::string();
}

}  // namespace kelvorn::engine
