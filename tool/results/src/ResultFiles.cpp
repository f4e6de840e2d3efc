#include "kelvorn/tool/ResultFiles.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "kelvorn/engine/NumberText.h"
#include "kelvorn/tool/ProgramName.h"

namespace kelvorn::tool {
namespace {

using nlohmann::ordered_json;

// The indented text with every array of numbers on one line, so that genes and weights stay readable.
std::string Dump(const ordered_json& document) {
    const std::string indented = document.dump(2);
    std::string text;
    text.reserve(indented.size());
    bool inString = false;
    for (std::size_t i = 0; i < indented.size(); ++i) {
        const char c = indented[i];
        if (inString) {
            text += c;
            if (c == '\\') text += indented[++i];  // an escaped character, possibly a quote
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        const std::size_t close = c == '[' ? indented.find_first_of("[]{\"", i + 1) : std::string::npos;
        if (close == std::string::npos || indented[close] != ']') {
            text += c;
            continue;
        }
        // Only numbers up to the closing bracket: join them with ", ".
        std::string items;
        for (std::size_t at = i + 1;;) {
            const std::size_t begin = indented.find_first_not_of(" \n,", at);
            if (begin >= close) break;
            const std::size_t end = std::min(indented.find_first_of(" \n,", begin), close);
            if (!items.empty()) items += ", ";
            items.append(indented, begin, end - begin);
            at = end;
        }
        text += "[" + items + "]";
        i = close;
    }
    return text + "\n";
}

ordered_json ErrorJson(const evaluation::FourDecimal& error) {
    if (error.IsEmpty()) return nullptr;
    return error.ToDouble();
}

ordered_json SettingsJson(const evaluation::NetworkParameters& parameters) {
    return ordered_json{
        {"learning_rate", parameters.LearningRate},
        {"momentum", parameters.Momentum},
        {"neurons", parameters.Neurons},
        {"epochs", parameters.Epochs},
    };
}

ordered_json GenesJson(const engine::GeneValues& values) {
    ordered_json genes = ordered_json::array();
    for (const double value : values) genes.push_back(static_cast<int>(value));
    return genes;
}

ordered_json CandidateJson(const EvaluationRecord& record) {
    ordered_json candidate{
        {"generation", record.Generation},
        {"individual", record.Individual},
        {"chromosome", ChromosomeOf(record.Values)},
        {"genes", GenesJson(record.Values)},
    };
    candidate.update(SettingsJson(record.Parameters));
    candidate["error"] = ErrorJson(record.Error);
    if (record.TrainingError) candidate["training_error"] = ErrorJson(*record.TrainingError);
    return candidate;
}

const char* FailureName(FailureKind kind) { return kind == FailureKind::Unmeasurable ? "unmeasurable-error" : "library-failure"; }

const char* ReasonName(const SearchResult& result) {
    switch (result.Reason) {
        case StopReason::Solved: return "target";
        case StopReason::GenerationLimit: return "generations";
        case StopReason::TimeLimit: return "time-limit";
        case StopReason::Interrupted: return "signal";
        case StopReason::Quit:
        case StopReason::Abandoned:
        case StopReason::Failed: return FailureName(result.Failed);
    }
    return "unknown";
}

// The fields every result starts with: the program, the data, the options that decide the errors.
ordered_json RunJson(const RunDescription& run, const char* search) {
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
    if (!run.HeldOutRows.empty()) {
        ordered_json scoring = ordered_json::object();
        if (run.Validation) scoring["validation"] = *run.Validation;
        if (run.Folds) scoring["folds"] = *run.Folds;
        scoring["held_out_rows"] = run.HeldOutRows;
        document["scoring"] = scoring;
    }
    return document;
}

std::string Seconds(float seconds) { return engine::FixedText(static_cast<double>(seconds), 3); }

}  // namespace

std::string CsvHeader(bool heldOut) {
    return std::string("generation,individual,chromosome,learning_rate,momentum,neurons,epochs,error,") +
           (heldOut ? "training_error," : "") + "fitness,source,seconds\n";
}

std::string CsvRow(const EvaluationRecord& record, bool heldOut) {
    std::string row = std::to_string(record.Generation) + "," + std::to_string(record.Individual) + "," +
                      ChromosomeOf(record.Values) + "," + engine::ShortestText(record.Parameters.LearningRate) + "," +
                      engine::ShortestText(record.Parameters.Momentum) + "," +
                      std::to_string(record.Parameters.Neurons) + "," + std::to_string(record.Parameters.Epochs) + "," +
                      record.Error.Text() + ",";
    if (heldOut) row += (record.TrainingError ? record.TrainingError->Text() : std::string()) + ",";
    // Every fitness is a whole number of ten-thousandths: the sum of 1 and two differences of errors
    // with four decimals.
    row += record.Fitness ? evaluation::FourDecimal::FromMean(*record.Fitness).Text() : std::string();
    return row + "," + (record.Cached ? "cached" : "trained") + "," + Seconds(record.Seconds) + "\n";
}

std::string MapCsvHeader(bool heldOut) {
    return std::string("learning_rate,momentum,neurons,epochs,error,") + (heldOut ? "training_error," : "") +
           "seconds\n";
}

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

std::string ResultJson(const RunDescription& run, const SearchResult& result) {
    ordered_json document = RunJson(run, "genetic");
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
        {"best", result.Best ? CandidateJson(*result.Best) : ordered_json(nullptr)},
    });
    if (result.Solving) document["solving"] = CandidateJson(*result.Solving);
    if (!result.Failure.empty()) document["failure"] = result.Failure;
    if (run.NetworkError) document["saved_network_error"] = ErrorJson(*run.NetworkError);
    return Dump(document);
}

std::string ExhaustiveJson(const RunDescription& run, const ExhaustiveResult& result) {
    ordered_json document = RunJson(run, "exhaustive");
    if (run.Part) document["shard"] = {{"index", run.Part->Index}, {"count", run.Part->Count}};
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
    ordered_json best = nullptr;
    if (result.Best) {
        best = settingJson(*result.Best);
        const engine::GeneValues genes = space::FirstGenesOf(*result.Best);
        best["chromosome"] = ChromosomeOf(genes);
        best["genes"] = GenesJson(genes);
    }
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
    if (!result.Failure.empty()) document["failure"] = result.Failure;
    if (run.NetworkError) document["saved_network_error"] = ErrorJson(*run.NetworkError);
    if (run.LogSha256) document["log"] = {{"rows", run.LogRows}, {"sha256", *run.LogSha256}};
    return Dump(document);
}

std::string NetworkJson(const NetworkDescription& network, const evaluation::NetworkParameters& settings,
                        const evaluation::FourDecimal& error, const std::optional<evaluation::FourDecimal>& allRows,
                        const DataSet& data) {
    const auto scale = [&](std::size_t i) {
        return ordered_json{{"minimum", network.Scaling.at(i).first}, {"maximum", network.Scaling.at(i).second}};
    };
    ordered_json inputScaling = ordered_json::array();
    for (std::int32_t i = 0; i < network.Inputs; ++i) inputScaling.push_back(scale(static_cast<std::size_t>(i)));

    const auto weight = [&](std::size_t& at) { return network.Weights.at(at++); };
    std::size_t at = 0;
    ordered_json hidden = ordered_json::array();
    for (std::int32_t j = 0; j < network.Hidden; ++j) {
        ordered_json weights = ordered_json::array();
        for (std::int32_t i = 0; i < network.Inputs; ++i) weights.push_back(weight(at));
        hidden.push_back({{"weights", weights}, {"bias", weight(at)}});
    }
    ordered_json outputWeights = ordered_json::array();
    const std::int32_t feeding = network.Hidden > 0 ? network.Hidden : network.Inputs;
    for (std::int32_t j = 0; j < feeding; ++j) outputWeights.push_back(weight(at));
    const double outputBias = weight(at);

    ordered_json document{
        {"format", "kelvorn-network"},
        {"format_version", 1},
        {"data", {{"path", data.Path}, {"sha256", data.Sha256}}},
        {"settings", SettingsJson(settings)},
        {"error", ErrorJson(error)},
        {"inputs", network.Inputs},
        {"hidden", network.Hidden},
        {"activation", "logistic"},
        {"input_scaling", inputScaling},
        {"target_scaling", scale(static_cast<std::size_t>(network.Inputs))},
        {"hidden_layer", hidden},
        {"output_unit", {{"weights", outputWeights}, {"bias", outputBias}}},
    };
    if (allRows) document["all_rows_error"] = ErrorJson(*allRows);
    return Dump(document);
}

}  // namespace kelvorn::tool
