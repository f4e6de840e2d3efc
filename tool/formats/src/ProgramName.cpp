/*
 * Gives the rest of the program KELVORN_VERSION through one function.
 */
#include "kelvorn/tool/ProgramName.h"

namespace kelvorn::tool {

const char* ToolVersion() { return KELVORN_VERSION; }

}  // namespace kelvorn::tool
