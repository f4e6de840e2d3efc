#include "kelvorn/tool/Predict.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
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

// Where the network's inputs and its target lie in the data as read: the table's columns (from 1),
// the inputs in the order the network takes them.
struct DataColumns {
    std::vector<std::int32_t> Inputs;
    std::optional<std::int32_t> Target;  // none: the data has no target column
};

// The rows of the data as the library reads them: the inputs, a target column (the file's, or 0
// where the file has none) and the spare output column.
tavro_table RowsFor(const DataSet& data, const DataColumns& columns, std::vector<double>& elements) {
    const auto inputs = static_cast<std::int32_t>(columns.Inputs.size());
    const std::int32_t width = inputs + 2;
    elements.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(data.Rows), 0.0);
    for (std::int32_t row = 1; row <= data.Rows; ++row) {
        double* out = elements.data() + static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(width);
        for (std::int32_t input = 0; input < inputs; ++input) out[input] = data.Table.At(columns.Inputs[input], row);
        if (columns.Target) out[inputs] = data.Table.At(*columns.Target, row);
    }
    return {elements.data(), width, data.Rows};
}

std::string Quoted(const std::string& name) { return nlohmann::json(name).dump(); }

std::string QuotedList(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + Quoted(name);
    return text;
}

// How the data is read to find the network's columns by name, from the names of its header line:
// the header forced (it was found with nothing ignored), every column the network does not take left
// out (it may hold any text), and the target, where the data has it, as the value to learn. False,
// with `why` naming them, when some of the network's inputs are no column of the data.
bool ReadingByName(const std::vector<std::string>& header, const std::vector<std::string>& wanted,
                   const std::string& path, tables::ReadOptions& reading, std::string& why) {
    const std::vector<std::string> inputs(wanted.begin(), wanted.end() - 1);
    std::vector<std::string> missing;
    for (const std::string& name : inputs)
        if (std::find(header.begin(), header.end(), name) == header.end()) missing.push_back(name);
    if (!missing.empty()) {
        why = path + " has no column" + (missing.size() == 1 ? " named " : "s named ") + QuotedList(missing) +
              (missing.size() == 1 ? ", an input" : ", inputs") + " of the network (it takes " + QuotedList(inputs) +
              " by name)";
        return false;
    }
    reading.Header = tables::HeaderLine::Yes;
    reading.Ignore.clear();
    // A column is named by its name, or by its number where the header leaves it unnamed.
    const auto reference = [&](std::size_t column) {
        return header[column].empty() ? std::to_string(column + 1) : header[column];
    };
    for (std::size_t column = 0; column < header.size(); ++column)
        if (std::find(wanted.begin(), wanted.end(), header[column]) == wanted.end())
            reading.Ignore.push_back(reference(column));
    const auto target = std::find(header.begin(), header.end(), wanted.back());
    // Without the target, the last input read stands where the value to learn would.
    reading.Label = target == header.end() ? std::string() : reference(static_cast<std::size_t>(target - header.begin()));
    return true;
}

// The table columns of the names `wanted` (the inputs, then the target) in the data read by name;
// nothing when an input is not there (the file changed after its header was read).
std::optional<DataColumns> ColumnsByName(const DataSet& data, const std::vector<std::string>& wanted) {
    const auto column = [&](const std::string& name) -> std::optional<std::int32_t> {
        const auto at = std::find(data.ColumnNames.begin(), data.ColumnNames.end(), name);
        if (at == data.ColumnNames.end()) return std::nullopt;
        return static_cast<std::int32_t>(at - data.ColumnNames.begin()) + 1;
    };
    DataColumns columns;
    for (std::size_t input = 0; input + 1 < wanted.size(); ++input) {
        const std::optional<std::int32_t> found = column(wanted[input]);
        if (!found) return std::nullopt;
        columns.Inputs.push_back(*found);
    }
    columns.Target = column(wanted.back());
    return columns;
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
    const std::int32_t inputs = saved->Members.front().Inputs;

    // A network that knows its inputs' names finds them by name in data with a header, in any order
    // and among other columns; otherwise the inputs are the data's first columns, in order.
    tables::ReadOptions reading = options.Reading;
    bool byName = false;
    if (!saved->ColumnNames.empty()) {
        tables::TableError error;
        const std::optional<std::vector<std::string>> header = tables::ReadHeader(options.Data, reading, error);
        // A file that cannot be read, or whose header names a column twice, fails below as any data
        // file does, with the same message.
        byName = header && !header->empty();
        if (byName && !ReadingByName(*header, saved->ColumnNames, options.Data, reading, why)) return say(why);
    }
    const std::optional<DataSet> data = LoadDataSet(options.Data, reading, why);
    if (!data) return say(why);
    DataColumns columns;
    if (byName) {
        const std::optional<DataColumns> named = ColumnsByName(*data, saved->ColumnNames);
        if (!named) return say(options.Data + ": the file changed while it was read (its header lost an input's name)");
        columns = *named;
    } else {
        if (data->Columns != inputs && data->Columns != inputs + 1)
            return say(options.Data + ": the data has " + std::to_string(data->Columns) + " columns; the network takes " +
                       std::to_string(inputs) + " inputs, so the data needs " + std::to_string(inputs) +
                       " columns, or " + std::to_string(inputs + 1) + " with the target last");
        for (std::int32_t column = 1; column <= inputs; ++column) columns.Inputs.push_back(column);
        if (data->Columns == inputs + 1) columns.Target = inputs + 1;
    }
    const bool hasTarget = columns.Target.has_value();

    OutputOptions where;
    where.StandardOutput = context.StandardOutput;
    const std::unique_ptr<OutputFile> output = OpenOutput("--output", options.Output, *data, where, why);
    if (!output) return say(why);

    std::vector<double> elements;
    const tavro_table rows = RowsFor(*data, columns, elements);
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
