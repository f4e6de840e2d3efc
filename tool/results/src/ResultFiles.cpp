/*
 * Turns what a search found into the texts it leaves behind: a JSON result and a CSV log. RunJson
 * writes the fields shared by every result; ResultJson adds those of a genetic search, while
 * ExhaustiveJson and HalvingJson both go through MapDocument. MapLog has to run before either of
 * these two on the same RunDescription, because it stores there the digest and row count that
 * become the result's "log" field. MapParts.cpp reads results and map logs back by field name and
 * column position, so the two sides have to change together.
 */
#include "kelvorn/tool/ResultFiles.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "kelvorn/engine/NumberText.h"
#include "kelvorn/tool/JsonText.h"
#include "kelvorn/tool/ProgramName.h"
#include "kelvorn/tool/Sha256.h"

namespace kelvorn::tool {
namespace {

using nlohmann::ordered_json;

// The cast drops any fraction, so the genes appear as JSON integers, in the order of `values`.
ordered_json GenesJson(const engine::GeneValues& values) {
    ordered_json genes = ordered_json::array();
    for (const double value : values) genes.push_back(static_cast<int>(value));
    return genes;
}

// `population`: the search had several, so the candidate says which one it is of.
ordered_json CandidateJson(const EvaluationRecord& record, bool population) {
    // Fields keep the order they are added in, so the population has to go in before the rest to
    // come first.
    ordered_json candidate = ordered_json::object();
    if (population) candidate["population"] = record.Population;
    candidate.update(ordered_json{
        {"generation", record.Generation},
        {"individual", record.Individual},
        {"chromosome", ChromosomeOf(record.Values)},
        {"genes", GenesJson(record.Values)},
    });
    candidate.update(SettingsJson(record.Parameters));
    candidate["error"] = ErrorJson(record.Error);
    // Left out, not null, when the record has no training error.
    if (record.TrainingError) candidate["training_error"] = ErrorJson(*record.TrainingError);
    return candidate;
}

// `expected_error`, a number or null, and how it was found or why it is null.
void AddExpected(ordered_json& document, const std::optional<ExpectedError>& expected) {
    // Without an estimate neither field is written; a null "expected_error" means there is an
    // estimate record but no error in it, and its "method" still goes into the detail.
    if (!expected) return;
    document["expected_error"] = expected->Error ? ErrorJson(*expected->Error) : ordered_json(nullptr);
    ordered_json detail{{"method", expected->Method}};
    if (expected->FoldNetworks) detail["fold_networks_error"] = ErrorJson(*expected->FoldNetworks);
    if (expected->FoldNetworksAveraged) detail["fold_networks_averaged_error"] = ErrorJson(*expected->FoldNetworksAveraged);
    detail["trainings"] = expected->Trainings;
    if (expected->Error) detail["seconds"] = expected->Seconds;
    document["expected_error_detail"] = detail;
}

// Every kind but Unmeasurable gives "library-failure", None included, so MapDocument tests for
// None before it asks. Merged compares a part's "stopped_by" with "unmeasurable-error" to get the
// kind back, so the spelling has to match there.
const char* FailureName(FailureKind kind) { return kind == FailureKind::Unmeasurable ? "unmeasurable-error" : "library-failure"; }

// The switch has no default, so a compiler that checks enum switches can point out a StopReason
// added later. The last four reasons share one return: their text comes from the failure's kind,
// not from the reason.
const char* ReasonName(const SearchResult& result) {
    switch (result.Reason) {
        case StopReason::Solved: return "target";
        case StopReason::GenerationLimit: return "generations";
        case StopReason::TimeLimit: return "time-limit";
        case StopReason::Interrupted: return "signal";
        case StopReason::Quit:
        case StopReason::Abandoned:
        case StopReason::Restarted:
        case StopReason::Failed: return FailureName(result.Failed);
    }
    return "unknown";
}

// The fields every result starts with: the program, the data, the options that decide the errors.
ordered_json RunJson(const RunDescription& run, const char* search) {
    // CheckParts and ReadComparedMap look several of these fields up by JSON pointer and take a
    // field absent on both sides as equal. Renaming one here alone would therefore not fail: its
    // comparison would just stop telling runs apart.
    ordered_json document{
        {"program", SearchProgramName},
        {"version", run.Version},
        {"search", search},
        {"data",
         {{"path", run.Data->Path},
          {"rows", run.Data->Rows},
          {"columns", run.Data->Columns},
          {"sha256", run.Data->Sha256}}},
        {"target", run.Target},
        {"seed", run.Seed ? ordered_json(*run.Seed) : ordered_json(nullptr)},
        {"jobs", run.Jobs},
        {"jobs_requested", run.JobsRequested},
        {"kernel", run.Kernel},
    };
    // Only a file with a header has names, and only --drop-missing leaves rows out: a training file's
    // result is as it always was.
    if (!run.Data->ColumnNames.empty()) document["data"]["column_names"] = run.Data->ColumnNames;
    // Written even when the count is 0, since the field's presence is what tells DescriptionOf
    // that the option was on.
    if (run.Data->DropMissing) document["data"]["dropped_rows"] = run.Data->DroppedRows;
    // The presence of "scoring" is what a merge takes as the sign of held-out rows, and so of a
    // log with a training_error column.
    if (!run.HeldOutRows.empty()) {
        ordered_json scoring = ordered_json::object();
        if (run.Validation) scoring["validation"] = *run.Validation;
        if (run.Folds) scoring["folds"] = *run.Folds;
        scoring["held_out_rows"] = run.HeldOutRows;
        document["scoring"] = scoring;
    }
    // Describes the test rows only; their error is added later by AddTestError, if the network was
    // measured on them.
    if (run.Test) {
        document["test"] = {{"share", run.Test->Share},
                            {"rows", run.Test->Rows},
                            {"row_numbers_sha256", run.Test->RowNumbersSha256}};
    }
    return document;
}

// The network handed over measured on the test rows, beside the saved network's fields.
void AddTestError(const RunDescription& run, ordered_json& document) {
    if (!run.Test || !run.Test->Error) return;
    document["test_error"] = ErrorJson(*run.Test->Error);
    document["test_rows"] = run.Test->Rows;
}

// ReadRows parses this text with NumberOf, which takes nothing but a plain number, so a unit or a
// space here would make the row unreadable.
std::string Seconds(float seconds) { return engine::FixedText(static_cast<double>(seconds), 3); }

}  // namespace

// The line break after each number keeps different lists apart: 1, 23 and 12, 3 would both be
// "123" without it. The order of the rows counts too. An empty text is returned when no digest
// could be made.
std::string RowNumbersSha256(const std::vector<std::int32_t>& rows) {
    Sha256 digest;
    for (const std::int32_t row : rows) digest.Add(std::to_string(row) + "\n");
    return digest.Hex().value_or("");
}

// Has to name the same columns, in the same order, as CsvRow writes for the same two flags.
std::string CsvHeader(bool heldOut, bool population) {
    return std::string(population ? "population," : "") +
           "generation,individual,chromosome,learning_rate,momentum,neurons,epochs,error," +
           (heldOut ? "training_error," : "") + "fitness,source,seconds\n";
}

std::string CsvRow(const EvaluationRecord& record, bool heldOut, bool population) {
    std::string row = (population ? std::to_string(record.Population) + "," : std::string()) +
                      std::to_string(record.Generation) + "," + std::to_string(record.Individual) + "," +
                      ChromosomeOf(record.Values) + "," + engine::ShortestText(record.Parameters.LearningRate) + "," +
                      engine::ShortestText(record.Parameters.Momentum) + "," +
                      std::to_string(record.Parameters.Neurons) + "," + std::to_string(record.Parameters.Epochs) + "," +
                      record.Error.Text() + ",";
    // The column stays, empty, for a record without a training error, so that the later fields do
    // not shift.
    if (heldOut) row += (record.TrainingError ? record.TrainingError->Text() : std::string()) + ",";
    // Every fitness is a whole number of ten-thousandths: the sum of 1 and two differences of errors
    // with four decimals.
    row += record.Fitness ? evaluation::FourDecimal::FromMean(*record.Fitness).Text() : std::string();
    return row + "," + (record.Cached ? "cached" : "trained") + "," + Seconds(record.Seconds) + "\n";
}

// ReadGiven knows a map's log by this text up to "error,", and ReadRows then compares the whole
// line, without its line break, to check that the log fits its result's scoring.
std::string MapCsvHeader(bool heldOut) {
    return std::string("learning_rate,momentum,neurons,epochs,error,") + (heldOut ? "training_error," : "") +
           "seconds\n";
}

// Rows follow the index order of the settings, whatever order they were measured in. A failed
// setting gets a row as well; on reading, an empty error is what marks it as failed. With
// `heldOut`, the map's TrainingErrors must already have space::Settings elements, as they are
// indexed without a check.
std::string MapCsvRows(const SettingsMap& map, bool heldOut) {
    std::string rows;
    for (std::size_t index = 0; index < space::Settings; ++index) {
        if (map.States[index] == SettingsMap::State::Unscored) continue;
        const evaluation::NetworkParameters settings = space::ParametersOf(space::SettingAt(index));
        rows += engine::ShortestText(settings.LearningRate) + "," + engine::ShortestText(settings.Momentum) + "," +
                std::to_string(settings.Neurons) + "," + std::to_string(settings.Epochs) + "," +
                map.Errors[index].Text() + ",";
        if (heldOut) rows += map.TrainingErrors[index].Text() + ",";
        rows += Seconds(map.Seconds[index]) + "\n";
    }
    return rows;
}

// The digest covers the exact bytes returned, so the text must reach the disk unchanged: a
// converted line break would be enough for a merge to refuse the log.
std::string MapLog(const SettingsMap& map, bool heldOut, RunDescription& run) {
    std::string log = MapCsvHeader(heldOut) + MapCsvRows(map, heldOut);
    Sha256 digest;
    digest.Add(log);
    run.LogSha256 = digest.Hex();
    // The header's line break is not a row: a log of three settings has 4 breaks and counts 3, and
    // a map with nothing measured counts 0.
    run.LogRows = std::count(log.begin(), log.end(), '\n') - 1;
    return log;
}

std::string ResultJson(const RunDescription& run, const SearchResult& result) {
    ordered_json document = RunJson(run, "genetic");
    // One population is the search as it always was, and its result says nothing of populations.
    const bool populations = result.Populations > 1;
    // CandidateJson gets the same flag, so a candidate names its population exactly when the
    // result gives their number.
    if (populations) {
        document["populations"] = result.Populations;
        document["hit_population"] = result.Solving ? ordered_json(result.Solving->Population) : ordered_json(nullptr);
    }
    document.update(ordered_json{
        {"generations", result.Generations},
        {"evaluations", result.Evaluations},
        {"trainings", result.Trainings},
        {"cache_hits", result.CacheHits},
        {"epochs_requested", result.Epochs.EpochsRequested},
        {"epochs_trained", result.Epochs.EpochsTrained},
        {"elapsed_seconds", result.Elapsed.count()},
        {"stopped_by", ReasonName(result)},
        {"solved", result.Reason == StopReason::Solved},
        {"best", result.Best ? CandidateJson(*result.Best, populations) : ordered_json(nullptr)},
    });
    if (run.ResumedTrainings) document["resumed_trainings"] = *run.ResumedTrainings;
    if (result.Solving) document["solving"] = CandidateJson(*result.Solving, populations);
    if (!result.Failure.empty()) document["failure"] = result.Failure;
    if (run.NetworkError) document["saved_network_error"] = ErrorJson(*run.NetworkError);
    if (run.NetworkKind) document["saved_network"] = *run.NetworkKind;
    AddExpected(document, run.Expected);
    AddTestError(run, document);
    return Dump(document);
}

namespace {

// Builds the document that an exhaustive map and a halving have in common. It has to cope with an
// empty ExhaustiveResult, since ReadComparedMap makes one only to see which fields a map of its
// own run would have.
ordered_json MapDocument(const RunDescription& run, const ExhaustiveResult& result, const char* search) {
    ordered_json document = RunJson(run, search);
    // This field separates a part from a whole map: ReadGiven demands it, ReadComparedMap refuses
    // it.
    if (run.Part) document["shard"] = {{"index", run.Part->Index}, {"count", run.Part->Count}};
    // A failure hides a stop that came with it. "complete" here means neither happened; whether
    // the whole map was covered is said by the separate "complete" field.
    const char* stoppedBy = result.Failed != FailureKind::None ? FailureName(result.Failed)
                            : result.Stop == StopReason::TimeLimit ? "time-limit"
                            : result.Stop == StopReason::Interrupted ? "signal"
                                                                     : "complete";
    const auto settingJson = [&](const space::Setting& setting) {
        const std::size_t index = space::IndexOf(setting);
        ordered_json json = SettingsJson(space::ParametersOf(setting));
        json["error"] = ErrorJson(result.Map.Errors[index]);
        if (!result.Map.TrainingErrors.empty()) json["training_error"] = ErrorJson(result.Map.TrainingErrors[index]);
        return json;
    };
    // Stays null when no setting was ranked best.
    ordered_json best = nullptr;
    if (result.Best) {
        best = settingJson(*result.Best);
        const engine::GeneValues genes = space::FirstGenesOf(*result.Best);
        best["chromosome"] = ChromosomeOf(genes);
        best["genes"] = GenesJson(genes);
    }
    // Made an array at once, so that no hits gives [] and not null.
    ordered_json hits = ordered_json::array();
    for (const space::Setting& hit : result.Hits) hits.push_back(settingJson(hit));
    document.update(ordered_json{
        {"settings", result.Settings},
        {"settings_total", result.SettingsTotal},
        {"failed_settings", result.FailedSettings},
        {"trainings", result.Trainings},
        {"trainings_total", result.TrainingsTotal},
        {"epochs_trained", result.EpochsTrained},
        {"elapsed_seconds", result.Elapsed.count()},
        {"stopped_by", stoppedBy},
        {"complete", result.Complete},
        {"solved", !result.Hits.empty()},
        {"best", best},
        {"hit_count", result.Hits.size()},
        {"hits", hits},
    });
    if (run.ResumedTrainings) document["resumed_trainings"] = *run.ResumedTrainings;
    if (!result.Failure.empty()) document["failure"] = result.Failure;
    if (run.NetworkError) document["saved_network_error"] = ErrorJson(*run.NetworkError);
    if (run.NetworkKind) document["saved_network"] = *run.NetworkKind;
    AddExpected(document, run.Expected);
    AddTestError(run, document);
    // Present only if MapLog filled in the digest; a part without it cannot be merged.
    if (run.LogSha256) document["log"] = {{"rows", run.LogRows}, {"sha256", *run.LogSha256}};
    return document;
}

}  // namespace

// For a run with `Part` set this is one part's result, which MergeParts can take.
std::string ExhaustiveJson(const RunDescription& run, const ExhaustiveResult& result) {
    return Dump(MapDocument(run, result, "exhaustive"));
}

// Keeps only the number of trainings on each rung, not which they were. MapRank is not set here,
// so HalvingJson ranks the best among the measured settings unless the caller fills it in.
HalvingSummary SummaryOf(const HalvingResult& result, const HalvingRungs& rungs, bool perPart) {
    HalvingSummary summary;
    summary.Rungs = rungs;
    for (const HalvingRung& rung : result.Rungs)
        summary.Counts.push_back({rung.Epochs, static_cast<int>(rung.Trainings.size()), rung.Complete});
    summary.MapEpochs = result.MapEpochs;
    summary.PerPart = perPart;
    return summary;
}

std::string HalvingJson(const RunDescription& run, const ExhaustiveResult& result, const HalvingSummary& halving) {
    ordered_json document = MapDocument(run, result, "halving");
    ordered_json rungs = ordered_json::array();
    for (const HalvingSummary::RungCount& rung : halving.Counts)
        rungs.push_back({{"epochs", rung.Epochs}, {"trainings", rung.Trainings}, {"complete", rung.Complete}});
    ordered_json rank = nullptr;
    // With a compared map the rank is the best's place in it: if two scored settings there are
    // better, RankInMap gives 3. Otherwise the best is first among the settings measured, by
    // definition.
    if (result.Best && halving.MapRank) {
        rank = {{"rank", *halving.MapRank}, {"among", "map"}, {"of", halving.MapSettings}};
    } else if (result.Best) {
        rank = {{"rank", 1}, {"among", "measured"}, {"of", result.Settings}};
    }
    // The cast keeps the share from being an integer division: 250 epochs trained of a map's 1000
    // give 0.25, not 0. A map of no epochs gives 0.0 instead of dividing by zero.
    document.update(ordered_json{
        {"eta", halving.Rungs.Eta},
        {"min_epochs", halving.Rungs.MinEpochs},
        {"rungs", rungs},
        {"map_epochs", halving.MapEpochs},
        {"map_share", halving.MapEpochs > 0 ? static_cast<double>(result.EpochsTrained) / halving.MapEpochs : 0.0},
        {"best_rank", rank},
    });
    // Says that each part halved its own share, so the rung counts of a merged result are sums
    // over separate halvings.
    if (halving.PerPart) document["halving_per_part"] = true;
    return Dump(document);
}

}  // namespace kelvorn::tool
