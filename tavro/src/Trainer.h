#pragma once
// A training on one table: the table's scaling and scaled rows with a Training, behind both the
// handle functions and TRAIN.

#include <atomic>
#include <cstdint>
#include <memory>

#include "EpochHooks.h"
#include "Network.h"
#include "Samples.h"
#include "Scaling.h"
#include "TrainedModel.h"
#include "Training.h"
#include "tavro/tavro.h"

namespace tavro::detail {

class Trainer {
public:
    // A trainer holding the initial network for the table, its epoch count at `epochsDone`. Null
    // for a table without elements, rows or two columns, a non-finite value in any column but the
    // last, negative `hidden`, or a non-finite rate or momentum. Throws std::bad_alloc when memory
    // runs out.
    static std::unique_ptr<Trainer> Create(const tavro_table& table, std::int32_t hidden, double rate,
                                           double momentum, std::int32_t epochsDone = 0);

    // Trains up to `epochs` more epochs as Training::Run does; a null hooks.Stop stands for the
    // trainer's own stop request, which is cleared first. False, training nothing and clearing
    // nothing, when called from inside one of this trainer's own hooks.
    bool Train(std::int32_t epochs, EpochHooks hooks);

    const Network& GetNetwork() const { return Training_.GetNetwork(); }
    const Scaling& GetScaling() const { return Scaling_; }
    std::int32_t EpochsDone() const { return Training_.EpochsDone(); }
    bool Diverged() const { return Training_.Diverged(); }
    // The trained network and its scaling; the trainer is left without them.
    TrainedModel TakeModel() &&;

    // Sets the trainer's own stop request; safe from any thread.
    void RequestStop() { Stop_.store(true, std::memory_order_relaxed); }

private:
    Trainer(Scaling scaling, Samples samples, Training training, double rate, double momentum);

    Scaling Scaling_;
    Samples Samples_;
    Training Training_;
    double Rate_;
    double Momentum_;
    std::atomic<bool> Stop_{false};
    bool Busy_ = false;
};

}  // namespace tavro::detail
