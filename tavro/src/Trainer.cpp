/*
 * Ties a shared, read-only scaled table to a training state of its own and passes both to the
 * epoch loop. Creation from a raw table scales it and goes on through the overload for scaled
 * tables. Taking the model moves the network out, so it comes last.
 */
#include "Trainer.h"

#include <cmath>
#include <utility>

#include "BusyScope.h"
#include "kernels/Kernel.h"

namespace tavro::detail {

std::unique_ptr<Trainer> Trainer::Create(const tavro_table& table, std::int32_t hidden, double rate,
                                         double momentum, std::int32_t epochsDone) {
    // The table is scaled only for settings that will be accepted.
    if (hidden < 0 || !std::isfinite(rate) || !std::isfinite(momentum)) return nullptr;
    // A table that scaling refuses arrives as null in the overload below, which returns null for
    // it.
    return Create(ScaledTable::Of(table), hidden, rate, momentum, epochsDone);
}

std::unique_ptr<Trainer> Trainer::Create(std::shared_ptr<const ScaledTable> table, std::int32_t hidden,
                                         double rate, double momentum, std::int32_t epochsDone) {
    if (!table || hidden < 0 || !std::isfinite(rate) || !std::isfinite(momentum)) return nullptr;
    const auto inputs = static_cast<std::int32_t>(table->TableScaling.Inputs.size());
    Training training(Network::Initial(inputs, hidden), epochsDone);
    return std::unique_ptr<Trainer>(new Trainer(std::move(table), std::move(training), rate, momentum));
}

std::unique_ptr<Trainer> Trainer::FromNetwork(Network network, Scaling scaling) {
    // The zero rate and momentum are never used, since Train returns before reading them when
    // there are no rows.
    return std::unique_ptr<Trainer>(
        new Trainer(ScaledTable::WithoutRows(std::move(scaling)), Training(std::move(network)), 0.0, 0.0));
}

Trainer::Trainer(std::shared_ptr<const ScaledTable> table, Training training, double rate, double momentum)
    : Table_(std::move(table)), Training_(std::move(training)), Rate_(rate), Momentum_(momentum) {}

bool Trainer::Train(std::int32_t epochs, EpochHooks hooks) {
    if (Busy_ || Table_->Rows.Rows == 0) return false;
    const BusyScope busy(Busy_);
    // Clearing comes after the busy check, so a refused call from a hook cannot erase a stop
    // request meant for the run under way. With a caller's flag, RequestStop does not end the run.
    if (hooks.Stop == nullptr) {
        Stop_.store(false, std::memory_order_relaxed);
        hooks.Stop = &Stop_;
    }
    Training_.Run(Table_->Rows, epochs, Rate_, Momentum_, hooks, ActiveKernel());
    return true;
}

TrainedModel Trainer::TakeModel() && {
    // The scaling is copied, as other trainers may share the table.
    return TrainedModel{std::move(Training_).TakeNetwork(), Table_->TableScaling};
}

}  // namespace tavro::detail
