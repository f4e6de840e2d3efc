/*
 * Copies a search's results into the plain structures the report page is drawn from. Each function
 * fills one part of the page, and they share no state. Only AddTestToReport changes an argument:
 * it completes a network that ReportNetworkOf has built before. Errors and the target are passed
 * on as whole counts of ten-thousandths, while optional values stay unset when there is nothing to
 * show.
 */
#include "RunReport.h"

#include <algorithm>

#include "kelvorn/engine/NumberText.h"
#include "RunSteps.h"

namespace kelvorn::tool {
namespace {

ReportSetting SettingOf(const evaluation::NetworkParameters& p) {
    return {p.LearningRate, p.Momentum, p.Neurons, p.Epochs};
}

// An error of 0.0495 becomes 495. An empty error becomes 0, the same as a true zero, so callers
// that must tell the two apart check IsEmpty first.
std::int64_t CountOf(const evaluation::FourDecimal& error) { return error.IsEmpty() ? 0 : error.TenThousandths(); }

}  // namespace

ReportRun ReportRunOf(const RunDescription& run, const ToolOptions& options, const char* search,
                      const std::vector<ReportField>& outcome, double elapsedSeconds) {
    ReportRun report;
    report.Version = run.Version;
    report.Search = search;
    report.Data = {run.Data->Path, run.Data->Rows, run.Data->Columns, run.Data->Sha256, run.Data->ColumnNames, {}};
    // Set even when no row was dropped, so that a file read with DropMissing differs from one read
    // without it.
    if (run.Data->DropMissing) report.Data.DroppedRows = run.Data->DroppedRows;
    report.Target = CountOf(evaluation::FourDecimal::FromMean(run.Target));
    if (run.Seed) report.Options.push_back({"Seed", std::to_string(*run.Seed)});
    report.Options.push_back({"Jobs", std::to_string(run.Jobs)});
    // HeldOutRows must have an entry here, as front() of an empty vector is undefined; DescribeRun
    // adds one per fold when rows are held out.
    if (run.Validation)
        report.Options.push_back({"Held out", engine::ShortestText(*run.Validation) + " of the rows (" +
                                                  std::to_string(run.HeldOutRows.front()) + ")"});
    if (run.Folds) report.Options.push_back({"Folds", std::to_string(*run.Folds)});
    if (run.Test)
        report.Options.push_back({"Test rows", engine::ShortestText(run.Test->Share) + " of the rows (" +
                                                   std::to_string(run.Test->Rows) + "), kept out of the search"});
    if (run.Part) report.Options.push_back({"Part", std::to_string(run.Part->Index) + " of " + std::to_string(run.Part->Count)});
    // The two limits come from the options, unlike the entries above, which describe the run as it
    // was planned.
    if (options.Generations) report.Options.push_back({"Generations", std::to_string(*options.Generations)});
    if (options.TimeLimit) report.Options.push_back({"Time limit", engine::ShortestText(options.TimeLimit->count()) + " s"});
    report.Outcome = outcome;
    report.ElapsedSeconds = elapsedSeconds;
    return report;
}

ReportGenetic ReportGeneticOf(const std::vector<EvaluationRecord>& records,
                              const std::vector<std::pair<int, engine::GeneValues>>& reported) {
    ReportGenetic genetic;
    for (const EvaluationRecord& record : records) {
        ReportCandidate candidate;
        candidate.Generation = record.Generation;
        candidate.Individual = record.Individual;
        candidate.Setting = SettingOf(record.Parameters);
        candidate.Error = CountOf(record.Error);
        if (record.TrainingError) candidate.TrainingError = CountOf(*record.TrainingError);
        candidate.Seconds = record.Seconds;
        candidate.Cached = record.Cached;
        // One candidate per record, in the same order: the marking below uses a record's index for
        // its candidate.
        genetic.Candidates.push_back(candidate);
    }
    // The first candidate of the generation with the reported gene values. Records and reports both
    // come in generation order, so one pass over the records finds them all.
    std::size_t first = 0;
    for (const auto& [generation, values] : reported) {
        while (first < records.size() && records[first].Generation < generation) ++first;
        // Scans with its own index and leaves `first` at the start of the generation, so that a
        // second report of the same generation, as with several populations, searches all its
        // records again. Only the first match is marked; a report without a match marks nothing.
        for (std::size_t i = first; i < records.size() && records[i].Generation == generation; ++i) {
            if (records[i].Values == values) {
                genetic.Candidates[i].Reported = true;
                break;
            }
        }
    }
    return genetic;
}

// The report's map is copied index for index from the search's: both number the space as evaluation's
// settings space does.
ReportExhaustive ReportExhaustiveOf(const SettingsMap& map) {
    ReportExhaustive exhaustive;
    exhaustive.Errors.resize(space::Settings);
    exhaustive.TrainingSeconds.resize(space::Trainings);
    for (std::size_t index = 0; index < space::Settings; ++index) {
        if (map.States[index] == SettingsMap::State::Scored) exhaustive.Errors[index] = CountOf(map.Errors[index]);
    }
    // One training serves all epoch counts of its settings, so its time is read from the last of
    // them. Any state but Unscored will do here, whereas an error above needs Scored; a training
    // that never reached its last count keeps no time.
    for (int training = 0; training < space::Trainings; ++training) {
        // The seconds at which its last epoch count was measured.
        const std::size_t last = space::IndexOf(space::Setting{space::TrainingAt(training), space::EpochCounts - 1});
        if (map.States[last] != SettingsMap::State::Unscored)
            exhaustive.TrainingSeconds[static_cast<std::size_t>(training)] = map.Seconds[last];
    }
    return exhaustive;
}

ReportNetwork ReportNetworkOf(const Predictions& predictions, const loader::TrainingTable& table) {
    ReportNetwork network;
    network.Setting = SettingOf(predictions.Settings);
    // Left unset when empty, as CountOf would show a perfect 0.
    if (!predictions.Error.IsEmpty()) network.Error = CountOf(predictions.Error);
    network.TrainedOn = predictions.TrainedOn;
    if (predictions.Estimate && !predictions.Estimate->IsEmpty()) network.Estimate = CountOf(*predictions.Estimate);
    const std::int32_t target = table.Columns() - 1;
    for (std::int32_t row = 1; row <= table.Rows(); ++row) {
        // Table rows count from 1, the prediction vectors from 0: row 1 is place 0. Both vectors
        // must follow the table's row order; at() throws if one is too short, except that an empty
        // HeldOut means there are no held-out outputs.
        const auto place = static_cast<std::size_t>(row - 1);
        ReportPrediction prediction;
        prediction.Actual = table.At(target, row);
        prediction.Predicted = predictions.AllRows.at(place);
        if (!predictions.HeldOut.empty()) prediction.HeldOut = predictions.HeldOut.at(place);
        network.Rows.push_back(prediction);
    }
    return network;
}

// Without a measured error neither field is set, so the row count never appears without its error.
void AddTestToReport(const TestDescription& test, ReportNetwork& network) {
    if (!test.Error || test.Error->IsEmpty()) return;
    network.TestError = CountOf(*test.Error);
    network.TestRows = test.Rows;
}

}  // namespace kelvorn::tool
