#pragma once
// The library's trainer handles for C++ callers: owners that free their handle, the calls made on
// them with a stop flag in place of a callback, and the library's widths that a caller plans with.
// Header-only over tavro.h; every call is the C function's, so the bits are the same.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tavro/tavro.h"

namespace tavro {

// The hidden units a network is padded to in the library's memory: its weights take (inputs + 1)
// times this many doubles at most, and hidden counts up to it train side by side.
inline constexpr std::size_t PaddedHidden = 32;
// The most trainers the library trains side by side in one pass (tavro_trainers_train).
inline constexpr int SideBySideLanes = 8;

namespace callbacks {

// Ends the library's training call at the next epoch once the stop flag is up.
inline std::int16_t GoOnUnlessStopped(void* user, std::int32_t) {
    return static_cast<const std::atomic<bool>*>(user)->load(std::memory_order_relaxed) ? 0 : 1;
}

// The callbacks only read the flag; the library passes the pointer back unchanged.
inline void* StopUser(const std::atomic<bool>& stop) { return const_cast<std::atomic<bool>*>(&stop); }

}  // namespace callbacks

// A table scaled once for training, only read from then on: trainers on any threads are created on it.
class ScaledTable {
public:
    // Null when the library refuses the table, which is read only here.
    static std::unique_ptr<ScaledTable> Scale(const tavro_table& table) {
        tavro_scaled_table* scaled = nullptr;
        if (tavro_table_scale(&table, &scaled) != TAVRO_OK || scaled == nullptr) return nullptr;
        return std::unique_ptr<ScaledTable>(new ScaledTable(scaled));
    }
    ~ScaledTable() { tavro_scaled_table_free(Handle_); }
    ScaledTable(const ScaledTable&) = delete;
    ScaledTable& operator=(const ScaledTable&) = delete;
    const tavro_scaled_table* Handle() const { return Handle_; }

private:
    explicit ScaledTable(tavro_scaled_table* handle) : Handle_(handle) {}
    tavro_scaled_table* Handle_;
};

// One network under training, or rebuilt from saved weights. Used by one thread at a time.
class Trainer {
public:
    // The initial network for the table and settings; null when the library refuses them. The table
    // must outlive the trainer.
    static std::unique_ptr<Trainer> Create(const ScaledTable& table, std::int16_t neurons, double learningRate,
                                           double momentum) {
        tavro_trainer* handle = nullptr;
        if (tavro_trainer_create_on(table.Handle(), neurons, learningRate, momentum, &handle) != TAVRO_OK ||
            handle == nullptr)
            return nullptr;
        return std::unique_ptr<Trainer>(new Trainer(handle));
    }
    // A network from its weights (tavro_trainer_weights' order) and the (minimum, maximum) of inputs
    // 1.. then the target; null when the library refuses them.
    static std::unique_ptr<Trainer> FromWeights(std::int32_t inputs, std::int32_t hidden,
                                                std::span<const double> weights,
                                                std::span<const std::pair<double, double>> scaling) {
        std::vector<double> minimums, maximums;
        for (const auto& [minimum, maximum] : scaling) {
            minimums.push_back(minimum);
            maximums.push_back(maximum);
        }
        if (minimums.size() != static_cast<std::size_t>(inputs) + 1) return nullptr;
        tavro_trainer* handle = nullptr;
        if (tavro_network_create(inputs, hidden, weights.data(), static_cast<std::int32_t>(weights.size()),
                                 minimums.data(), maximums.data(), &handle) != TAVRO_OK ||
            handle == nullptr)
            return nullptr;
        return std::unique_ptr<Trainer>(new Trainer(handle));
    }
    ~Trainer() { tavro_trainer_free(Handle_); }
    Trainer(const Trainer&) = delete;
    Trainer& operator=(const Trainer&) = delete;

    // Trains `epochs` more epochs, ending at the next epoch once `stop` is up; false when refused.
    bool Train(std::int32_t epochs, const std::atomic<bool>& stop) {
        return tavro_trainer_train(Handle_, epochs, &callbacks::GoOnUnlessStopped, nullptr, callbacks::StopUser(stop),
                                   nullptr) == TAVRO_OK;
    }
    std::int32_t Epochs() const { return tavro_trainer_epochs(Handle_); }
    bool Diverged() const { return tavro_trainer_diverged(Handle_) != 0; }

    // The output for every row of `rows` into `outputs`, one per row; false when refused.
    bool Outputs(const tavro_table& rows, std::span<double> outputs) const {
        if (outputs.size() != static_cast<std::size_t>(rows.rows)) return false;
        return tavro_trainer_outputs(Handle_, &rows, outputs.data()) == TAVRO_OK;
    }
    // The inputs, hidden units and weights; false when refused.
    bool Shape(std::int32_t& inputs, std::int32_t& hidden, std::vector<double>& weights) const {
        std::int32_t count = 0;
        if (tavro_trainer_shape(Handle_, &inputs, &hidden, &count) != TAVRO_OK || count < 0) return false;
        weights.assign(static_cast<std::size_t>(count), 0.0);
        return tavro_trainer_weights(Handle_, weights.data(), count) == TAVRO_OK;
    }
    // The (minimum, maximum) the library scales column `column` (1..) by; false when refused.
    bool Scaling(std::int32_t column, std::pair<double, double>& range) const {
        return tavro_trainer_scaling(Handle_, column, &range.first, &range.second) == TAVRO_OK;
    }

    tavro_trainer* Handle() const { return Handle_; }

private:
    explicit Trainer(tavro_trainer* handle) : Handle_(handle) {}
    tavro_trainer* Handle_;
};

// Trains each trainer `epochs` more epochs side by side where the library can, each to the bits it
// reaches alone (tavro_trainers_train); false when refused.
inline bool TrainTogether(std::span<Trainer* const> trainers, std::int32_t epochs, const std::atomic<bool>& stop) {
    std::vector<tavro_trainer*> handles;
    handles.reserve(trainers.size());
    for (const Trainer* trainer : trainers) handles.push_back(trainer->Handle());
    return tavro_trainers_train(handles.data(), static_cast<std::int32_t>(handles.size()), epochs,
                                &callbacks::GoOnUnlessStopped, callbacks::StopUser(stop)) == TAVRO_OK;
}

// What decides the last bits of the errors: the kernel the library chose for this processor.
inline std::string KernelName() { return tavro_kernel_name(); }

}  // namespace tavro
