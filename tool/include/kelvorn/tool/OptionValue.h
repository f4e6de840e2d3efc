#pragma once
// The check that a value given to an option is not another option taken by mistake
// (`--json --quiet` would otherwise write a file named "--quiet").

#include <string>

namespace kelvorn::tool {

// Why `value` is refused as an option's value: it starts with "-" and is neither "-" alone (standard
// output) nor a negative number, which the option's own check judges. "" when it is not refused.
std::string OptionLikeValue(const std::string& value);

}  // namespace kelvorn::tool
