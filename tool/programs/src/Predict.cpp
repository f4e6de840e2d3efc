#include "kelvorn/tool/Predict.h"

#include <CLI/CLI.hpp>

#include <vector>

#include "kelvorn/engine/NumberText.h"
#include "kelvorn/evaluation/CandidateError.h"
#include "kelvorn/tool/DataSet.h"
#include "kelvorn/tool/NetworkFile.h"
#include "kelvorn/tool/OutputFile.h"
#include "kelvorn/tool/Outputs.h"
#include "kelvorn/tool/ToolOptions.h"
#include "RunSteps.h"
#include "kelvorn/tool/ProgramName.h"

#ifndef KELVORN_VERSION
#define KELVORN_VERSION "unknown"
#endif

namespace kelvorn::tool {
namespace {

constexpr const char* Description =
    "Applies a network saved by kelvorn-search --save-network to a data file: one prediction per row,\n"
    "in the units of the target column, as CSV (a header line \"prediction\", then one number a line;\n"
    "the inputs are not repeated). DATA is read as kelvorn-search reads it (\".\" as the decimal\n"
    "point), with or without the target column; with it, the mean absolute error of the predictions\n"
    "is printed at four decimals on standard error.\n"
    "\n"
    "Example:\n"
    "  kelvorn-predict network.json TRAIN.TXT --output predictions.csv\n"
    "\n"
    "Exit status: 0 the predictions written; 2 bad usage, a bad network file, bad data or an output\n"
    "that cannot be written.\n";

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

struct PredictOptions {
    std::string Network;
    std::string Data;
    std::string Output = "-";
};

// Nothing when the program goes on; else its exit status (after --help, --version or a usage error).
std::optional<int> ParsePredictOptions(int argc, const char* const* argv, const ToolContext& context,
                                       PredictOptions& options) {
    const std::string program = PredictProgramName;
    CLI::App app{Description, program};
    app.set_version_flag("--version", program + " " + KELVORN_VERSION);
    app.get_formatter()->column_width(26);
    app.add_option("NETWORK", options.Network, "the saved network (JSON)")->type_name("FILE")->required();
    app.add_option("DATA", options.Data, "the data file")->type_name("FILE")->required();
    app.add_option("-o,--output", options.Output, "the predictions (default: - for standard output)")
        ->type_name("FILE")
        ->check(CLI::Validator(
            [](std::string& text) {
                std::string why;
                return OutputPath(text, why) ? std::string() : why;
            },
            ""));
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e, *context.Out, *context.Err);
        *context.Err << program << ": " << e.what() << "\nRun '" << program << " --help' for the options.\n";
        return 2;
    }
    return std::nullopt;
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
        return 2;
    };
    PredictOptions options;
    if (const std::optional<int> status = ParsePredictOptions(argc, argv, context, options)) return *status;

    std::string why;
    const std::optional<SavedNetwork> saved = ReadNetworkFile(options.Network, why);
    if (!saved) return say(why);
    const std::optional<DataSet> data = LoadDataSet(options.Data, why);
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
