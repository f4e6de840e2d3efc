#pragma once
// A training on one table: the table's scaling and scaled rows with a Training, behind both the
// handle functions and TRAIN; and the run of a trained network over a table.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "network.h"
#include "tavro/tavro.h"

namespace tavro::detail {

// Sets a flag for the length of a scope, so that a call made from inside a callback can be refused.
class BusyScope {
public:
    explicit BusyScope(bool& busy) : Busy_(busy) { Busy_ = true; }
    ~BusyScope() { Busy_ = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& Busy_;
};

// The min-max scaling of a table's input columns and of its target.
struct Scaling {
    std::vector<ColumnScale> inputs;
    ColumnScale target;
};

// A trained network with the scaling of the table it learnt, all a run needs.
struct TrainedModel {
    Network network;
    Scaling scaling;
};

// Writes the network's output for every row, in the target's units, into the table's last column.
// TAVRO_FAILURE, writing nothing, when the input count differs, an input is not finite or an output
// is not a number.
std::int16_t RunOnTable(const Network& network, const Scaling& scaling, tavro_table& table);

class Trainer {
public:
    // A trainer holding the initial network for the table, its epoch count at `epochsDone`. Null
    // for a table without elements, rows or two columns, a non-finite value in any column but the
    // last, negative `hidden`, or a non-finite rate or momentum. Throws std::bad_alloc when memory
    // runs out.
    static std::unique_ptr<Trainer> Create(const tavro_table& table, std::int32_t hidden, double rate,
                                           double momentum, std::int32_t epochsDone = 0);

    // Trains up to `epochs` more epochs as Training::Run does; a null hooks.stop stands for the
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
