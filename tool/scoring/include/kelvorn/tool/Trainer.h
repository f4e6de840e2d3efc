#pragma once
// The library's re-entrant trainers as the search tool uses them: a network that trains on from the
// state it reached, behind a small interface so that tests can make the library fail on purpose.

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kelvorn/evaluation/NetworkParameters.h"
#include "kelvorn/evaluation/FourDecimal.h"
#include "kelvorn/evaluation/SettingsSpace.h"
#include "tavro/tavro.h"

namespace kelvorn::tool {

// Epoch counts decode to multiples of this; shared trainings are measured after every step.
using evaluation::space::EpochStep;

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

// A table's rows prepared once for training (scaled, in the library's layout), only read from then
// on: any number of trainers on any threads train on one such set at once.
class ITrainingRows {
public:
    virtual ~ITrainingRows() = default;
};

// One network under training. Used by one thread at a time.
class ITrainer {
public:
    enum class Status { Done, Stopped, Failed };
    virtual ~ITrainer() = default;
    // Trains `epochs` more epochs. Stopped when `stop` became true before they were all trained (the
    // trainer is then somewhere in between); Failed when the library refused.
    virtual Status Train(std::int32_t epochs, const std::atomic<bool>& stop) = 0;
    // The network's output for every row of `rows` (its inputs in the first columns; the last two
    // columns are not read), in the target's units, into `outputs` (one per row). False when the
    // library refused.
    virtual bool Outputs(const tavro_table& rows, std::span<double> outputs) const = 0;
    // The weights and scaling; false when the library refused.
    virtual bool Describe(NetworkDescription& description) const = 0;
};

class ITrainerFactory {
public:
    virtual ~ITrainerFactory() = default;
    // The rows of `table` prepared for training, or null when the library refuses the table. The
    // table is read only here.
    virtual std::shared_ptr<const ITrainingRows> Prepare(const tavro_table& table) = 0;
    // A trainer holding the initial network for the rows and settings, or null when the library
    // refuses them. The rows must outlive the trainer. Called on worker threads, several at once.
    virtual std::unique_ptr<ITrainer> Create(const ITrainingRows& rows, const LineageKey& key) = 0;
    // Trains each trainer `epochs` more epochs, giving the bits each would reach trained alone, and
    // its status in `statuses` (one per trainer). The trainers come from one set of rows and have one
    // hidden count, so that the library may train them side by side; by default one after another.
    virtual void TrainTogether(std::span<ITrainer* const> trainers, std::int32_t epochs,
                               const std::atomic<bool>& stop, std::span<ITrainer::Status> statuses);
    // What decides the last bits of the errors besides the program's version: the library's kernel.
    virtual std::string Kernel() const { return "unknown"; }
    // A network made from its saved weights and scaling, for its outputs: exactly the outputs of the
    // trained network that was saved. Null when the library refuses the description.
    virtual std::unique_ptr<ITrainer> Rebuild(const NetworkDescription& network) {
        (void)network;
        return nullptr;
    }
};

// The trainers of libtavro.so.
ITrainerFactory& LibraryTrainers();

// The memory a kept trainer of the library takes at most, for rows of `columns` columns.
std::size_t KeptTrainerBytes(std::int32_t columns);
// How many trainings of one neuron count the library trains side by side at once.
int SideBySideTrainings();

}  // namespace kelvorn::tool
