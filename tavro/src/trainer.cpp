/*
 * Turns a caller's table into scaled training rows, trains a network on them, and runs a trained
 * network over a table to fill its last column. Create checks the table, derives each column's
 * scaling, builds the rows with it and pairs them with an initial network. Train then passes those
 * rows to Training, using one flag to refuse nested calls and another to carry stop requests.
 * RunOnTable scales new inputs with the stored scaling and converts each output back to the
 * target's units. TakeModel moves the network and scaling out, so it has to be the last use of a
 * trainer.
 */
#include "trainer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace tavro::detail {
namespace {

// Rows are stored one after another: in a table of 4 columns, row 2, column 1 is element 9. The
// factors are widened first so that a large table does not overflow int32_t.
double Element(const tavro_table& table, std::int32_t column, std::int32_t row) {
    return table.elements[static_cast<std::size_t>(row) * static_cast<std::size_t>(table.columns) +
                          static_cast<std::size_t>(column)];
}

// Two columns are the least because the last two are the target and the output; this keeps columns
// - 2 from going negative.
bool HasShape(const tavro_table& table) {
    return table.elements != nullptr && table.rows >= 1 && table.columns >= 2;
}

// True when columns [0, count) of every row are finite.
bool FiniteColumns(const tavro_table& table, std::int32_t count) {
    for (std::int32_t row = 0; row < table.rows; ++row) {
        for (std::int32_t column = 0; column < count; ++column) {
            if (!std::isfinite(Element(table, column, row))) return false;
        }
    }
    return true;
}

// Starts from row 0, so it needs at least one row, which IsTrainable ensures before Create calls
// it.
ColumnScale ScaleOf(const tavro_table& table, std::int32_t column) {
    double minimum = Element(table, column, 0);
    double maximum = minimum;
    for (std::int32_t row = 1; row < table.rows; ++row) {
        const double value = Element(table, column, row);
        minimum = std::min(minimum, value);
        maximum = std::max(maximum, value);
    }
    return ColumnScale(minimum, maximum);
}

// HasShape comes first because FiniteColumns reads the elements. The last column is left out: it
// only receives outputs, so its old content does not matter.
bool IsTrainable(const tavro_table& table) {
    return HasShape(table) && FiniteColumns(table, table.columns - 1);
}

}  // namespace

std::int16_t RunOnTable(const Network& network, const Scaling& scaling, tavro_table& table) {
    if (!HasShape(table)) return TAVRO_FAILURE;
    const std::int32_t inputs = table.columns - 2;
    if (inputs != network.Inputs()) return TAVRO_FAILURE;
    // Only the inputs are checked; a run does not read the target column, which may hold anything.
    if (!FiniteColumns(table, inputs)) return TAVRO_FAILURE;

    const Kernel& kernel = ActiveKernel();
    // Outputs are collected here and copied to the table after the last row, so a failure halfway
    // leaves the table unchanged.
    std::vector<double> outputs(static_cast<std::size_t>(table.rows));
    // The extra last element is the constant bias input. The loop below overwrites only the inputs
    // before it, so it stays 1.0 for every row.
    std::vector<float> scaled(static_cast<std::size_t>(inputs) + 1, 1.0f);  // the inputs, then 1.0
    std::vector<float> scratch(static_cast<std::size_t>(ScratchSize(network.GetShape())));
    for (std::int32_t row = 0; row < table.rows; ++row) {
        for (std::int32_t column = 0; column < inputs; ++column) {
            scaled[static_cast<std::size_t>(column)] = static_cast<float>(
                scaling.inputs[static_cast<std::size_t>(column)].ToUnit(Element(table, column, row)));
        }
        const double unit = kernel.output(network.GetShape(), network.Weights().data(), scaled.data(), scratch.data());
        // Only inputs far outside the training range can make this happen; nothing is written then.
        if (!std::isfinite(unit)) return TAVRO_FAILURE;
        outputs[static_cast<std::size_t>(row)] = scaling.target.FromUnit(unit);
    }
    const std::int32_t outputColumn = table.columns - 1;
    for (std::int32_t row = 0; row < table.rows; ++row) {
        table.elements[static_cast<std::size_t>(row) * static_cast<std::size_t>(table.columns) +
                       static_cast<std::size_t>(outputColumn)] = outputs[static_cast<std::size_t>(row)];
    }
    return TAVRO_OK;
}

std::unique_ptr<Trainer> Trainer::Create(const tavro_table& table, std::int32_t hidden, double rate,
                                         double momentum, std::int32_t epochsDone) {
    if (hidden < 0 || !std::isfinite(rate) || !std::isfinite(momentum) || !IsTrainable(table)) {
        return nullptr;
    }
    const std::int32_t inputs = table.columns - 2;
    // Equal to the input count because columns count from 0: with 4 columns, 0 and 1 are inputs, 2
    // is the target and 3 takes the output.
    const std::int32_t targetColumn = table.columns - 2;
    Scaling scaling{{}, ScaleOf(table, targetColumn)};
    scaling.inputs.reserve(static_cast<std::size_t>(inputs));
    for (std::int32_t column = 0; column < inputs; ++column) scaling.inputs.push_back(ScaleOf(table, column));

    std::vector<float> values;
    // Each row takes inputs + 2 values: the inputs, the constant 1.0 and the target. The pushes
    // below must keep that order, as the kernels read it.
    values.reserve(static_cast<std::size_t>(table.rows) * (static_cast<std::size_t>(inputs) + 2));
    for (std::int32_t row = 0; row < table.rows; ++row) {
        for (std::int32_t column = 0; column < inputs; ++column) {
            values.push_back(static_cast<float>(
                scaling.inputs[static_cast<std::size_t>(column)].ToUnit(Element(table, column, row))));
        }
        values.push_back(1.0f);
        values.push_back(static_cast<float>(scaling.target.ToUnit(Element(table, targetColumn, row))));
    }
    Samples samples(table.rows, std::move(values));
    Training training(Network::Initial(inputs, hidden), epochsDone);
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<Trainer>(
        new Trainer(std::move(scaling), std::move(samples), std::move(training), rate, momentum));
}

Trainer::Trainer(Scaling scaling, Samples samples, Training training, double rate, double momentum)
    : Scaling_(std::move(scaling)),
      Samples_(std::move(samples)),
      Training_(std::move(training)),
      Rate_(rate),
      Momentum_(momentum) {}

bool Trainer::Train(std::int32_t epochs, EpochHooks hooks) {
    // Tested before the stop flag is touched, so a nested call from a hook cannot wipe out a stop
    // request already made.
    if (Busy_) return false;
    // Cleared by the destructor, so the trainer can be used again even after a hook throws.
    const BusyScope busy(Busy_);
    if (hooks.stop == nullptr) {
        // A stop requested before this point is dropped. When the caller supplies its own flag,
        // the trainer's is neither cleared nor handed on.
        Stop_.store(false, std::memory_order_relaxed);
        hooks.stop = &Stop_;
    }
    Training_.Run(Samples_, epochs, Rate_, Momentum_, hooks, ActiveKernel());
    return true;
}

TrainedModel Trainer::TakeModel() && { return TrainedModel{std::move(Training_).TakeNetwork(), std::move(Scaling_)}; }

}  // namespace tavro::detail
