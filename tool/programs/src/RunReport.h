#pragma once
// The report page's data from a search's results.

#include <optional>
#include <vector>

#include "kelvorn/tool/ExhaustiveSearch.h"
#include "kelvorn/tool/ReportData.h"
#include "kelvorn/tool/ResultFiles.h"
#include "kelvorn/tool/Search.h"
#include "kelvorn/tool/ToolOptions.h"

namespace kelvorn::tool {

// What the saved network predicts: for each row of the file, in its order, the all-rows network's
// output and, with held-out rows, the output of the fold network that did not train on the row.
struct Predictions {
    evaluation::NetworkParameters Settings;
    evaluation::FourDecimal Error;  // the saved network's error on all rows
    std::string TrainedOn = "on all rows";
    std::optional<evaluation::FourDecimal> Estimate;  // the held-out error searched, with held-out rows
    std::vector<double> AllRows;
    std::vector<std::optional<double>> HeldOut;
};

ReportRun ReportRunOf(const RunDescription& run, const ToolOptions& options, const char* search,
                      const std::vector<ReportField>& outcome, double elapsedSeconds);
ReportGenetic ReportGeneticOf(const std::vector<EvaluationRecord>& records,
                              const std::vector<std::pair<int, engine::GeneValues>>& reported);
ReportExhaustive ReportExhaustiveOf(const SettingsMap& map);
ReportNetwork ReportNetworkOf(const Predictions& predictions, const loader::TrainingTable& table);
// The network's error on the test rows, when it could be measured.
void AddTestToReport(const TestDescription& test, ReportNetwork& network);

}  // namespace kelvorn::tool
