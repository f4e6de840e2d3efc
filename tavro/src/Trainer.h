#pragma once
// A training on a scaled table: the table shared with other trainers and a Training of its own,
// behind both the handle functions and TRAIN.

#include <atomic>
#include <cstdint>
#include <memory>

#include "EpochHooks.h"
#include "Network.h"
#include "ScaledTable.h"
#include "Scaling.h"
#include "TrainedModel.h"
#include "Training.h"
#include "tavro/tavro.h"

namespace tavro::detail {

class Trainer {
public:
    // A trainer holding the initial network for the table, its epoch count at `epochsDone`. Null
    // for a table ScaledTable::Of refuses, negative `hidden`, or a non-finite rate or momentum.
    // Throws std::bad_alloc when memory runs out.
    static std::unique_ptr<Trainer> Create(const tavro_table& table, std::int32_t hidden, double rate,
                                           double momentum, std::int32_t epochsDone = 0);
    // The same on a table scaled before; null for a null table and the settings refused above.
    static std::unique_ptr<Trainer> Create(std::shared_ptr<const ScaledTable> table, std::int32_t hidden,
                                           double rate, double momentum, std::int32_t epochsDone = 0);
    // A trainer that only runs `network` with `scaling` (one input column per network input): it
    // has no rows, so Train refuses it.
    static std::unique_ptr<Trainer> FromNetwork(Network network, Scaling scaling);

    // Trains up to `epochs` more epochs as Training::Run does; a null hooks.Stop stands for the
    // trainer's own stop request, which is cleared first. False, training nothing and clearing
    // nothing, when called from inside one of this trainer's own hooks or when it has no rows.
    bool Train(std::int32_t epochs, EpochHooks hooks);

    const Network& GetNetwork() const { return Training_.GetNetwork(); }
    const Scaling& GetScaling() const { return Table_->TableScaling; }
    std::int32_t EpochsDone() const { return Training_.EpochsDone(); }
    bool Diverged() const { return Training_.Diverged(); }
    // The trained network and its scaling; the trainer is left without its network.
    TrainedModel TakeModel() &&;

    // Sets the trainer's own stop request; safe from any thread.
    void RequestStop() { Stop_.store(true, std::memory_order_relaxed); }

private:
    friend class SideBySide;  // trains the trainers' Trainings together, under their own flags

    Trainer(std::shared_ptr<const ScaledTable> table, Training training, double rate, double momentum);

    std::shared_ptr<const ScaledTable> Table_;
    Training Training_;
    double Rate_;
    double Momentum_;
    std::atomic<bool> Stop_{false};
    bool Busy_ = false;
};

}  // namespace tavro::detail
