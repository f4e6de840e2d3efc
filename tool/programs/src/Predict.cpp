#include "kelvorn/tool/Predict.h"

#include <vector>

#include "kelvorn/engine/NumberText.h"
#include "kelvorn/evaluation/CandidateError.h"
#include "kelvorn/tool/DataSet.h"
#include "kelvorn/tool/NetworkFile.h"
#include "kelvorn/tool/OutputFile.h"
#include "kelvorn/tool/Outputs.h"
#include "kelvorn/tool/ToolOptions.h"
#include "kelvorn/tool/Messages.h"
#include "kelvorn/tool/ProgramName.h"

namespace kelvorn::tool {
namespace {

// The rows of the data as the library reads them: the inputs, a target column (the file's, or 0
// where the file has none) and the spare output column.
tavro_table RowsFor(const DataSet& data, std::int32_t inputs, bool hasTarget, std::vector<double>& elements) {
    const std::int32_t columns = inputs + 2;
    elements.assign(static_cast<std::size_t>(columns) * static_cast<std::size_t>(data.Rows), 0.0);
    for (std::int32_t row = 1; row <= data.Rows; ++row) {
        double* out = elements.data() + static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(columns);
        for (std::int32_t column = 1; column <= inputs + (hasTarget ? 1 : 0); ++column)
            out[column - 1] = data.Table.At(column, row);
    }
    return {elements.data(), columns, data.Rows};
}

// The CSV of the predictions, with each member's after them when `members` is not empty.
std::string PredictionsCsv(const std::vector<double>& predictions, const std::vector<std::vector<double>>& members) {
    std::string text = "prediction";
    for (std::size_t k = 0; k < members.size(); ++k) text += ",member_" + std::to_string(k + 1);
    text += "\n";
    for (std::size_t row = 0; row < predictions.size(); ++row) {
        text += engine::ShortestText(predictions[row]);
        for (const std::vector<double>& member : members) {
            text += ',';
            text += engine::ShortestText(member[row]);
        }
        text += "\n";
    }
    return text;
}

}  // namespace

int RunPredict(int argc, const char* const* argv, const ToolContext& context) {
    std::ostream& err = *context.Err;
    Messages messages(err, PredictProgramName);
    const auto say = [&](const std::string& text) {
        messages.Say(text);
        return Failure;
    };
    PredictOptions options;
    if (const std::optional<int> status = ParsePredictOptions(argc, argv, *context.Out, *context.Err, options)) return *status;

    std::string why;
    const std::optional<SavedNetwork> saved = ReadNetworkFile(options.Network, why);
    if (!saved) return say(why);
    if (options.Members && saved->Kind != NetworkKind::Committee)
        return say("--members: " + options.Network + " holds a single network (" + NetworkKindName(saved->Kind) +
                   "), not a committee; kelvorn-search --folds K saves one of K members");
    const std::optional<DataSet> data = LoadDataSet(options.Data, options.Reading, why);
    if (!data) return say(why);
    const std::int32_t inputs = saved->Members.front().Inputs;
    if (data->Columns != inputs && data->Columns != inputs + 1)
        return say(options.Data + ": the data has " + std::to_string(data->Columns) + " columns; the network takes " +
                   std::to_string(inputs) + " inputs, so the data needs " + std::to_string(inputs) +
                   " columns, or " + std::to_string(inputs + 1) + " with the target last");
    const bool hasTarget = data->Columns == inputs + 1;

    OutputOptions where;
    where.StandardOutput = context.StandardOutput;
    const std::unique_ptr<OutputFile> output = OpenOutput("--output", options.Output, *data, where, why);
    if (!output) return say(why);

    std::vector<double> elements;
    const tavro_table rows = RowsFor(*data, inputs, hasTarget, elements);
    std::vector<std::vector<double>> outputs;
    for (std::size_t k = 0; k < saved->Members.size(); ++k) {
        const std::string which =
            saved->Members.size() > 1 ? "member " + std::to_string(k + 1) + "'s" : std::string("the network's");
        const std::unique_ptr<ITrainer> network = context.Trainers->Rebuild(saved->Members[k]);
        if (!network) return say(options.Network + ": the library refused " + which + " weights or scaling");
        outputs.emplace_back(static_cast<std::size_t>(data->Rows));
        if (!network->Outputs(rows, outputs.back()))
            return say(options.Data + ": " + which + " output is not a number for some row (an input far out of the "
                                      "range it was trained on)");
    }
    const std::vector<double> predictions = MeanOutputs(outputs);
    if (!CompleteOutput(*output, PredictionsCsv(predictions, options.Members ? outputs : std::vector<std::vector<double>>{}), why))
        return say("--output: " + why);
    if (hasTarget) {
        const evaluation::FourDecimal error =
            evaluation::FourDecimal::FromMean(evaluation::AbsoluteErrorSum(rows, predictions) / data->Rows);
        err << PredictProgramName << ": mean absolute error "
            << (error.IsEmpty() ? std::string("(cannot be measured)") : error.Text()) << " on " << data->Rows
            << (data->Rows == 1 ? " row\n" : " rows\n");
    }
    return 0;
}

}  // namespace kelvorn::tool
