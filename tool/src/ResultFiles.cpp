/*
 * Turns search records and a trained network into the text of the output files: CSV for the log,
 * JSON for the result and the network. The functions only build strings, and writing them is left
 * to the caller. The JSON documents are ordered, so keys come out in the order in which they are
 * added here, and both go through Dump for their final layout.
 */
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
    // The indented dump puts array elements on lines of their own. The loop below copies that text
    // and folds only the arrays that hold neither strings, objects nor other arrays.
    const std::string indented = document.dump(2);
    std::string text;
    text.reserve(indented.size());
    bool inString = false;
    for (std::size_t i = 0; i < indented.size(); ++i) {
        const char c = indented[i];
        if (inString) {
            text += c;
            // Taking both characters at once keeps an escaped quote from ending the string early.
            // Brackets inside a string are copied as they are.
            if (c == '\\') text += indented[++i];  // an escaped character, possibly a quote
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        // The first bracket, brace or quote after "[" decides, and only "]" means a flat array.
        // For an array of objects the search stops at "{", so just the "[" is copied and arrays
        // further inside are judged on their own.
        const std::size_t close = c == '[' ? indented.find_first_of("[]{\"", i + 1) : std::string::npos;
        if (close == std::string::npos || indented[close] != ']') {
            text += c;
            continue;
        }
        // Only numbers up to the closing bracket: join them with ", ".
        std::string items;
        // Each turn takes one number, so 1 and 2 on separate lines become "[1, 2]". For an empty
        // array the first search lands on the closing bracket at once and the result is "[]".
        for (std::size_t at = i + 1;;) {
            const std::size_t begin = indented.find_first_not_of(" \n,", at);
            if (begin >= close) break;
            const std::size_t end = std::min(indented.find_first_of(" \n,", begin), close);
            if (!items.empty()) items += ", ";
            items.append(indented, begin, end - begin);
            at = end;
        }
        text += "[" + items + "]";
        // The loop's own ++i then steps past the closing bracket.
        i = close;
    }
    return text + "\n";
}

ordered_json ErrorJson(const evaluation::FourDecimal& error) {
    // Null keeps an error without a value apart from a real error of 0.
    if (error.IsEmpty()) return nullptr;
    return error.ToDouble();
}

ordered_json CandidateJson(const EvaluationRecord& record) {
    ordered_json genes = ordered_json::array();
    // Gene values are held as doubles; the cast writes them as whole numbers.
    for (const double value : record.Values) genes.push_back(static_cast<int>(value));
    return ordered_json{
        {"generation", record.Generation},
        {"individual", record.Individual},
        {"chromosome", ChromosomeOf(record.Values)},
        {"genes", genes},
        {"learning_rate", record.Parameters.LearningRate},
        {"momentum", record.Parameters.Momentum},
        {"neurons", record.Parameters.Neurons},
        {"epochs", record.Parameters.Epochs},
        {"error", ErrorJson(record.Error)},
    };
}

const char* ReasonName(const SearchResult& result) {
    switch (result.Reason) {
        case StopReason::Solved: return "target";
        case StopReason::GenerationLimit: return "generations";
        case StopReason::TimeLimit: return "time-limit";
        case StopReason::Interrupted: return "signal";
        case StopReason::Quit:
        case StopReason::Abandoned:
        // The three reasons share this line, and result.Failed picks the name: an error that
        // cannot be measured is told apart, and the rest count as library failures.
        case StopReason::Failed: return result.Failed == FailureKind::Unmeasurable ? "unmeasurable-error" : "library-failure";
    }
    return "unknown";
}

}  // namespace

std::string CsvHeader() {
    return "generation,individual,chromosome,learning_rate,momentum,neurons,epochs,error,fitness,source\n";
}

// The fields must stay in the order of CsvHeader. A record without fitness, such as one from a
// pass cut short, leaves that field empty, so its row ends in ",,trained" or ",,cached".
std::string CsvRow(const EvaluationRecord& record) {
    return std::to_string(record.Generation) + "," + std::to_string(record.Individual) + "," +
           ChromosomeOf(record.Values) + "," + engine::ShortestText(record.Parameters.LearningRate) + "," +
           engine::ShortestText(record.Parameters.Momentum) + "," + std::to_string(record.Parameters.Neurons) + "," +
           std::to_string(record.Parameters.Epochs) + "," + record.Error.Text() + "," +
           (record.Fitness ? engine::ShortestText(*record.Fitness) : std::string()) + "," +
           (record.Cached ? "cached" : "trained") + "\n";
}

std::string ResultJson(const RunDescription& run, const SearchResult& result) {
    ordered_json document{
        {"program", SearchProgramName},
        {"version", run.Version},
        {"data",
         {{"path", run.Data->Path},
          {"rows", run.Data->Rows},
          {"columns", run.Data->Columns},
          {"sha256", run.Data->Sha256}}},
        {"target", run.Target},
        {"seed", run.Seed},
        {"jobs", run.Jobs},
        {"jobs_requested", run.JobsRequested},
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
    };
    // This key and "failure" are added only when there is something to tell, and so stand last.
    // "best" is written in either case, as null when no candidate was scored.
    if (result.Solving) document["solving"] = CandidateJson(*result.Solving);
    if (!result.Failure.empty()) document["failure"] = result.Failure;
    return Dump(document);
}

std::string NetworkJson(const NetworkDescription& network, const EvaluationRecord& record, const DataSet& data) {
    // Scaling holds a minimum and maximum for each input and then one pair for the target, so
    // Inputs + 1 entries are needed; at() throws when there are fewer.
    const auto scale = [&](std::size_t i) {
        return ordered_json{{"minimum", network.Scaling.at(i).first}, {"maximum", network.Scaling.at(i).second}};
    };
    ordered_json inputScaling = ordered_json::array();
    for (std::int32_t i = 0; i < network.Inputs; ++i) inputScaling.push_back(scale(static_cast<std::size_t>(i)));

    // Reads the next weight and moves on, so the calls below must keep the layout of Weights: for
    // each hidden unit its input weights and then its bias, after them the output unit's weights
    // and its bias. With 2 inputs and 3 hidden units that is 3 * (2 + 1) + 3 + 1 = 13 values.
    const auto weight = [&](std::size_t& at) { return network.Weights.at(at++); };
    std::size_t at = 0;
    ordered_json hidden = ordered_json::array();
    for (std::int32_t j = 0; j < network.Hidden; ++j) {
        ordered_json weights = ordered_json::array();
        for (std::int32_t i = 0; i < network.Inputs; ++i) weights.push_back(weight(at));
        hidden.push_back({{"weights", weights}, {"bias", weight(at)}});
    }
    ordered_json outputWeights = ordered_json::array();
    // Without hidden units the inputs feed the output unit directly: 2 inputs then take 2 + 1 = 3
    // values, and "hidden_layer" is an empty array.
    const std::int32_t feeding = network.Hidden > 0 ? network.Hidden : network.Inputs;
    for (std::int32_t j = 0; j < feeding; ++j) outputWeights.push_back(weight(at));
    const double outputBias = weight(at);

    const ordered_json document{
        {"format", "kelvorn-network"},
        {"format_version", 1},
        {"data", {{"path", data.Path}, {"sha256", data.Sha256}}},
        {"settings",
         {{"learning_rate", record.Parameters.LearningRate},
          {"momentum", record.Parameters.Momentum},
          {"neurons", record.Parameters.Neurons},
          {"epochs", record.Parameters.Epochs}}},
        {"error", ErrorJson(record.Error)},
        {"inputs", network.Inputs},
        {"hidden", network.Hidden},
        {"activation", "logistic"},
        {"input_scaling", inputScaling},
        {"target_scaling", scale(static_cast<std::size_t>(network.Inputs))},
        {"hidden_layer", hidden},
        {"output_unit", {{"weights", outputWeights}, {"bias", outputBias}}},
    };
    return Dump(document);
}

}  // namespace kelvorn::tool
