#pragma once
// The kelvorn-predict program behind its main(): a saved network applied to a data file.

#include "kelvorn/tool/ToolContext.h"

namespace kelvorn::tool {

// "kelvorn-predict NETWORK.json DATA [--output FILE]": one prediction per row of DATA, in the
// target's units, as CSV into FILE or standard output; with the target column in DATA, the mean
// absolute error at four decimals on standard error. argv[0] is the program name. Returns 0, or 2
// after one message for bad usage, a bad network file, bad data or an output that cannot be written.
int RunPredict(int argc, const char* const* argv, const ToolContext& context);

}  // namespace kelvorn::tool
