/*
 * Gives a message for a value such as "-x", and an empty string for "-", "-5" or "-.5".
 */
#include "kelvorn/tool/OptionValue.h"

namespace kelvorn::tool {

std::string OptionLikeValue(const std::string& value) {
    if (value.size() < 2 || value[0] != '-') return {};
    const char next = value[1];
    if ((next >= '0' && next <= '9') || next == '.') return {};
    return "'" + value + "' looks like an option, not a value (a file of that name is written ./" + value + ")";
}

}  // namespace kelvorn::tool
