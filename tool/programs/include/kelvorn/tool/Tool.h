#pragma once
// The kelvorn-search program behind its main(): options, data, outputs, the search and the exit
// status.

#include <optional>
#include <string>

#include "kelvorn/evaluation/FourDecimal.h"
#include "kelvorn/tool/CandidateScorer.h"
#include "kelvorn/tool/ExhaustiveSearch.h"
#include "kelvorn/tool/ToolContext.h"
#include "kelvorn/tool/ToolOptions.h"
#include "kelvorn/tool/Trainer.h"

namespace kelvorn::tool {

// Runs the program with its arguments (argv[0] is the program name) and returns its exit status;
// "kelvorn-search merge ..." runs the merge.
int RunTool(int argc, const char* const* argv, const ToolContext& context);

// "merge FILE... [--json FILE] [--log FILE]": the results and logs of the parts of an exhaustive map
// made one, as one run without parts would have written them (but for its timing fields).
int RunMerge(const ToolOptions& options, const ToolContext& context);

// The exit status of an exhaustive map: 0 complete and, with a target, hit; 1 stopped before it was
// complete, or complete without a hit; 2 when settings failed; `signalStatus` when a signal stopped it.
int ExhaustiveExitStatus(const ExhaustiveResult& result, double target, int signalStatus);

// What the summary line adds for a --refit network whose error on the rows it trained on (all rows)
// is above its fold networks' training error by more than half of that error and by more than
// 0.001, the sign of a training that went another way; empty otherwise, or when either is unknown.
std::string RefitWarning(const evaluation::FourDecimal& refit, const std::optional<evaluation::FourDecimal>& folds);

}  // namespace kelvorn::tool
