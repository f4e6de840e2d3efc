#pragma once
// The names the tool's programs go by in their messages and files.

namespace kelvorn::tool {

inline constexpr const char* SearchProgramName = "kelvorn-search";
inline constexpr const char* PredictProgramName = "kelvorn-predict";

// The programs' version, as --version and the result files give it.
const char* ToolVersion();

}  // namespace kelvorn::tool
