#pragma once
// The library's re-entrant trainers as the search tool uses them: a network that trains on from the
// state it reached, behind a small interface so that tests can make the library fail on purpose.

#include <atomic>
#include <compare>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "kelvorn/evaluation/NetworkParameters.h"
#include "kelvorn/evaluation/FourDecimal.h"
#include "tavro/tavro.h"

namespace kelvorn::tool {

// The settings that fix a training's path. Candidates that share them pass through the same
// networks and differ only in how many epochs they train.
struct LineageKey {
    double LearningRate = 0.0;
    double Momentum = 0.0;
    std::int16_t Neurons = 0;
    friend auto operator<=>(const LineageKey&, const LineageKey&) = default;
};

// All four settings of a candidate, ordered for use as a map key.
struct SettingsKey {
    LineageKey Lineage;
    std::int32_t Epochs = 0;
    friend auto operator<=>(const SettingsKey&, const SettingsKey&) = default;
};

SettingsKey KeyOf(const evaluation::NetworkParameters& parameters);

// A trained network as the library describes it; see tavro_trainer_weights for the weight order.
struct NetworkDescription {
    std::int32_t Inputs = 0;
    std::int32_t Hidden = 0;
    std::vector<double> Weights;
    std::vector<std::pair<double, double>> Scaling;  // (minimum, maximum) of inputs 1.., then the target
};

// One network under training. Used by one thread at a time.
class ITrainer {
public:
    enum class Status { Done, Stopped, Failed };
    virtual ~ITrainer() = default;
    // Trains `epochs` more epochs. Stopped when `stop` became true before they were all trained (the
    // trainer is then somewhere in between); Failed when the library refused.
    virtual Status Train(std::int32_t epochs, const std::atomic<bool>& stop) = 0;
    // Runs the network over every row of `table`, writing its outputs into the last column.
    virtual bool Run(tavro_table& table) const = 0;
    // The weights and scaling; false when the library refused.
    virtual bool Describe(NetworkDescription& description) const = 0;
};

class ITrainerFactory {
public:
    virtual ~ITrainerFactory() = default;
    // A trainer holding the initial network for the table and settings, or null when the library
    // refuses them. The table is only read. Called on the scorer's worker threads, several at once.
    virtual std::unique_ptr<ITrainer> Create(const tavro_table& table, const LineageKey& key) = 0;
};

// The trainers of libtavro.so.
ITrainerFactory& LibraryTrainers();

}  // namespace kelvorn::tool
