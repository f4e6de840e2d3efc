#include "Trainer.h"

#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "BusyScope.h"
#include "Kernel.h"
#include "TableView.h"

namespace tavro::detail {

std::unique_ptr<Trainer> Trainer::Create(const tavro_table& table, std::int32_t hidden, double rate,
                                         double momentum, std::int32_t epochsDone) {
    const TableView view(table);
    if (hidden < 0 || !std::isfinite(rate) || !std::isfinite(momentum) || !view.HasShape() ||
        !view.FiniteColumns(table.columns - 1)) {
        return nullptr;
    }
    const std::int32_t inputs = table.columns - 2;
    const std::int32_t targetColumn = table.columns - 2;
    Scaling scaling{{}, view.ScaleOf(targetColumn)};
    scaling.Inputs.reserve(static_cast<std::size_t>(inputs));
    for (std::int32_t column = 0; column < inputs; ++column) scaling.Inputs.push_back(view.ScaleOf(column));

    std::vector<float> values;
    values.reserve(static_cast<std::size_t>(table.rows) * (static_cast<std::size_t>(inputs) + 2));
    for (std::int32_t row = 0; row < table.rows; ++row) {
        for (std::int32_t column = 0; column < inputs; ++column) {
            values.push_back(static_cast<float>(
                scaling.Inputs[static_cast<std::size_t>(column)].ToUnit(view.At(column, row))));
        }
        values.push_back(1.0f);
        values.push_back(static_cast<float>(scaling.Target.ToUnit(view.At(targetColumn, row))));
    }
    Samples samples(table.rows, std::move(values));
    Training training(Network::Initial(inputs, hidden), epochsDone);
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
    if (Busy_) return false;
    const BusyScope busy(Busy_);
    if (hooks.Stop == nullptr) {
        Stop_.store(false, std::memory_order_relaxed);
        hooks.Stop = &Stop_;
    }
    Training_.Run(Samples_, epochs, Rate_, Momentum_, hooks, ActiveKernel());
    return true;
}

TrainedModel Trainer::TakeModel() && {
    return TrainedModel{std::move(Training_).TakeNetwork(), std::move(Scaling_)};
}

}  // namespace tavro::detail
