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

// The CSV of the predictions.
std::string PredictionsCsv(const std::vector<double>& predictions) {
    std::string text = "prediction\n";
    for (const double prediction : predictions) text += engine::ShortestText(prediction) + "\n";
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
    const std::optional<DataSet> data = LoadDataSet(options.Data, options.Reading, why);
    if (!data) return say(why);
    const std::int32_t inputs = saved->Network.Inputs;
    if (data->Columns != inputs && data->Columns != inputs + 1)
        return say(options.Data + ": the data has " + std::to_string(data->Columns) + " columns; the network takes " +
                   std::to_string(inputs) + " inputs, so the data needs " + std::to_string(inputs) +
                   " columns, or " + std::to_string(inputs + 1) + " with the target last");
    const bool hasTarget = data->Columns == inputs + 1;

    OutputOptions where;
    where.StandardOutput = context.StandardOutput;
    const std::unique_ptr<OutputFile> output = OpenOutput("--output", options.Output, *data, where, why);
    if (!output) return say(why);

    const std::unique_ptr<ITrainer> network = context.Trainers->Rebuild(saved->Network);
    if (!network) return say(options.Network + ": the library refused the network's weights or scaling");
    std::vector<double> elements;
    const tavro_table rows = RowsFor(*data, inputs, hasTarget, elements);
    std::vector<double> predictions(static_cast<std::size_t>(data->Rows));
    if (!network->Outputs(rows, predictions))
        return say(options.Data + ": the network's output is not a number for some row (an input far out of the "
                                  "range it was trained on)");
    if (!CompleteOutput(*output, PredictionsCsv(predictions), why)) return say("--output: " + why);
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
