#pragma once
// The error to expect on rows the search never saw: a setting chosen without each part of the
// held-out rows is measured on that part, so that the estimate allows for the choice among every
// setting scored, which the best setting's own held-out error does not.

#include <optional>
#include <string>
#include <vector>

#include "kelvorn/loader/TrainingTable.h"
#include "kelvorn/tool/ExhaustiveSearch.h"
#include "kelvorn/tool/ReportData.h"
#include "kelvorn/tool/ResultFiles.h"
#include "kelvorn/tool/ScoringRows.h"
#include "kelvorn/tool/Search.h"
#include "kelvorn/tool/Trainer.h"

namespace kelvorn::tool {

// From the map's per-part sums. With folds: for each fold k, the setting chosen without k is trained
// as a committee of K-1 inner networks, on the rows in neither k nor each other fold j, and their mean
// output is measured on fold k's rows; the sum over all rows divided by the rows. With a validation
// split: the setting best on either half of the held-out rows measured on the other half, both ways,
// with no training. `jobs` threads train the inner networks.
ExpectedError ExpectedFromMap(const SettingsMap& map, const ScoringRows& rows, const loader::TrainingTable& table,
                              double target, ITrainerFactory& trainers, int jobs);

// The same among the settings a genetic search scored, the earliest first among equals. The search's
// path followed every part's errors; only its last choice, among what it scored, is made again
// without each part.
ExpectedError ExpectedFromSearch(const std::vector<PartScores>& scored, const ScoringRows& rows,
                                 const loader::TrainingTable& table, double target, ITrainerFactory& trainers, int jobs);

// Why a search gives no estimate.
ExpectedError NoExpectedError(const std::string& why);
// A merged map's: its parts' logs keep no per-part errors.
ExpectedError MergedExpectedError(bool heldOut);

// The summary line's words for the estimate, starting with "; ".
std::string ExpectedSummary(const ExpectedError& expected, bool refit);

// The report's line for the estimate: the error and how it was measured, or why there is none.
ReportField ExpectedField(const ExpectedError& expected);
// The estimate beside the saved network (and its test error) on the report.
void AddExpectedToReport(const ExpectedError& expected, ReportNetwork& network);

}  // namespace kelvorn::tool
