/*
 * Adapts the tavro library's trainers to the tool's own interfaces. Prepare scales a table once,
 * and the rows object it returns is what Create builds trainers on; Rebuild makes a trainer from a
 * network description instead and needs no rows. A refusal by the library reaches the caller as a
 * null pointer, false or Failed. When training succeeds, alone or as a group, StatusAfter compares
 * the epochs reached with those asked for.
 */
#include "kelvorn/tool/Trainer.h"

#include <cstddef>
#include <vector>

#include "tavro/Trainer.h"

namespace kelvorn::tool {
namespace {

// The rows as the library's trainers are created on: the table scaled once, shared by every trainer.
class LibraryRows final : public ITrainingRows {
public:
    explicit LibraryRows(std::unique_ptr<tavro::ScaledTable> scaled) : Scaled_(std::move(scaled)) {}
    const tavro::ScaledTable& Scaled() const { return *Scaled_; }

private:
    std::unique_ptr<tavro::ScaledTable> Scaled_;
};

class LibraryTrainer final : public ITrainer {
public:
    explicit LibraryTrainer(std::unique_ptr<tavro::Trainer> trainer) : Trainer_(std::move(trainer)) {}

    Status Train(std::int32_t epochs, const std::atomic<bool>& stop) override {
        // Read before training, because Epochs() counts over the trainer's whole life and a
        // trainer may be trained on in several calls.
        const std::int32_t before = Trainer_->Epochs();
        if (!Trainer_->Train(epochs, stop)) return Status::Failed;
        return StatusAfter(before, epochs);
    }

    // How a training of `epochs` from `before` epochs ended: a diverged network trains no further and
    // ends early too; only a stop counts.
    Status StatusAfter(std::int32_t before, std::int32_t epochs) const {
        // From 200 epochs with 100 more asked for, a trainer now at 250 was stopped, since 50 <
        // 100; had it diverged at 250, it would count as Done.
        if (Trainer_->Epochs() - before < epochs && !Trainer_->Diverged()) return Status::Stopped;
        return Status::Done;
    }

    tavro::Trainer& Library() const { return *Trainer_; }

    bool Outputs(const tavro_table& rows, std::span<double> outputs) const override {
        return Trainer_->Outputs(rows, outputs);
    }

    // Reads one scaling range per column, counted from 1, and one column more than the inputs: 3
    // inputs give 4 ranges. On false the description may be partly filled, so its contents must
    // not be used.
    bool Describe(NetworkDescription& description) const override {
        if (!Trainer_->Shape(description.Inputs, description.Hidden, description.Weights)) return false;
        description.Scaling.clear();
        for (std::int32_t column = 1; column <= description.Inputs + 1; ++column) {
            std::pair<double, double> range;
            if (!Trainer_->Scaling(column, range)) return false;
            description.Scaling.push_back(range);
        }
        return true;
    }

private:
    std::unique_ptr<tavro::Trainer> Trainer_;
};

// Passes null through, so that Create and Rebuild never return a wrapper around nothing;
// LibraryTrainer's methods use their pointer unchecked.
std::unique_ptr<ITrainer> Wrapped(std::unique_ptr<tavro::Trainer> trainer) {
    if (!trainer) return nullptr;
    return std::make_unique<LibraryTrainer>(std::move(trainer));
}

class LibraryTrainerFactory final : public ITrainerFactory {
public:
    std::shared_ptr<const ITrainingRows> Prepare(const tavro_table& table) override {
        std::unique_ptr<tavro::ScaledTable> scaled = tavro::ScaledTable::Scale(table);
        if (!scaled) return nullptr;
        return std::make_shared<LibraryRows>(std::move(scaled));
    }
    std::unique_ptr<ITrainer> Create(const ITrainingRows& rows, const LineageKey& key) override {
        // Rows prepared by some other factory hold no scaled table of the library, so they yield
        // no trainer.
        const auto* library = dynamic_cast<const LibraryRows*>(&rows);
        if (library == nullptr) return nullptr;
        return Wrapped(tavro::Trainer::Create(library->Scaled(), key.Neurons, key.LearningRate, key.Momentum));
    }
    // The library trains them side by side where it can, each to the bits it reaches alone.
    void TrainTogether(std::span<ITrainer* const> trainers, std::int32_t epochs, const std::atomic<bool>& stop,
                       std::span<ITrainer::Status> statuses) override {
        std::vector<tavro::Trainer*> library;
        std::vector<std::int32_t> before;
        for (ITrainer* trainer : trainers) {
            const auto* ours = dynamic_cast<const LibraryTrainer*>(trainer);
            // A single foreign trainer sends the whole group to the one-by-one version. Nothing
            // has been trained yet at this point, so no epochs are run twice.
            if (ours == nullptr) return ITrainerFactory::TrainTogether(trainers, epochs, stop, statuses);
            library.push_back(&ours->Library());
            before.push_back(ours->Library().Epochs());
        }
        const bool trained = tavro::TrainTogether(library, epochs, stop);
        for (std::size_t k = 0; k < trainers.size(); ++k) {
            // The loop above has checked every trainer's type, so a static_cast is enough. One
            // failed call marks the whole group Failed.
            statuses[k] = trained ? static_cast<const LibraryTrainer*>(trainers[k])->StatusAfter(before[k], epochs)
                                  : ITrainer::Status::Failed;
        }
    }
    std::string Kernel() const override { return tavro::KernelName(); }
    std::unique_ptr<ITrainer> Rebuild(const NetworkDescription& network) override {
        return Wrapped(tavro::Trainer::FromWeights(network.Inputs, network.Hidden, network.Weights, network.Scaling));
    }
};

}  // namespace

// Epochs stand apart from the other three values, so settings that differ in epochs alone share a
// lineage, and one training can serve them all.
SettingsKey KeyOf(const evaluation::NetworkParameters& parameters) {
    return {{parameters.LearningRate, parameters.Momentum, parameters.Neurons}, parameters.Epochs};
}

std::size_t KeptTrainerBytes(std::int32_t columns) {
    // A trainer on shared rows keeps its weights, their moves and its scratch: for the largest network
    // the library pads to, a few floats a weight, and room for its handle.
    const std::size_t weights = (static_cast<std::size_t>(columns) + 1) * tavro::PaddedHidden;
    // With 5 columns this is 6 x PaddedHidden weights at four floats each, plus 4096 bytes.
    return 4 * weights * sizeof(float) + 4096;
}

int SideBySideTrainings() { return tavro::SideBySideLanes; }

// The fallback trains in turn on the calling thread; statuses needs a place for each trainer.
void ITrainerFactory::TrainTogether(std::span<ITrainer* const> trainers, std::int32_t epochs,
                                    const std::atomic<bool>& stop, std::span<ITrainer::Status> statuses) {
    for (std::size_t i = 0; i < trainers.size(); ++i) statuses[i] = trainers[i]->Train(epochs, stop);
}

ITrainerFactory& LibraryTrainers() {
    // Built on the first call and shared by all callers; it has no data members.
    static LibraryTrainerFactory factory;
    return factory;
}

}  // namespace kelvorn::tool
