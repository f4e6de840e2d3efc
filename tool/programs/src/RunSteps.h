#pragma once
// The steps the search and the merge share: messages, the summary of a map, writing its files.

#include <memory>
#include <ostream>
#include <string>

#include "kelvorn/tool/ExhaustiveSearch.h"
#include "kelvorn/tool/Messages.h"
#include "kelvorn/tool/OutputFile.h"
#include "kelvorn/tool/ProgramName.h"
#include "kelvorn/tool/ResultFiles.h"

namespace kelvorn::tool {

// "1 setting", "2 settings".
std::string Plural(long long count, const std::string& one, const std::string& many);
// Seconds with two decimals.
std::string SecondsText(double seconds);
// "map complete: 484096 settings of 484096 scored (7936 of 7936 trainings) in 8.01 s; best error ...".
std::string ExhaustiveSummary(const ExhaustiveResult& result, double target);

// What the summary and the report add to an error measured on the rows the networks trained on.
std::string TrainedRowsNote();

// Puts `text` into `file` when there is one; false when it cannot be written, said under `option`.
bool CompleteNamedOutput(std::unique_ptr<OutputFile>& file, const char* option, const std::string& text, Messages& say);

}  // namespace kelvorn::tool
