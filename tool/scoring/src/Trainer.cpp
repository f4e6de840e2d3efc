#include "kelvorn/tool/Trainer.h"

#include <cstddef>
#include <vector>

namespace kelvorn::tool {
namespace {

// Ends the library's training call at the next epoch once the stop flag is up.
std::int16_t GoOnUnlessStopped(void* user, std::int32_t) {
    return static_cast<const std::atomic<bool>*>(user)->load(std::memory_order_relaxed) ? 0 : 1;
}

// The rows as the library's trainers are created on: the table scaled once, shared by every trainer.
class LibraryRows final : public ITrainingRows {
public:
    explicit LibraryRows(tavro_scaled_table* scaled) : Scaled_(scaled) {}
    ~LibraryRows() override { tavro_scaled_table_free(Scaled_); }
    LibraryRows(const LibraryRows&) = delete;
    LibraryRows& operator=(const LibraryRows&) = delete;
    const tavro_scaled_table* Scaled() const { return Scaled_; }

private:
    tavro_scaled_table* Scaled_;
};

class LibraryTrainer final : public ITrainer {
public:
    explicit LibraryTrainer(tavro_trainer* handle) : Handle_(handle) {}
    ~LibraryTrainer() override { tavro_trainer_free(Handle_); }
    LibraryTrainer(const LibraryTrainer&) = delete;
    LibraryTrainer& operator=(const LibraryTrainer&) = delete;

    Status Train(std::int32_t epochs, const std::atomic<bool>& stop) override {
        const std::int32_t before = tavro_trainer_epochs(Handle_);
        if (tavro_trainer_train(Handle_, epochs, &GoOnUnlessStopped, nullptr, StopUser(stop), nullptr) != TAVRO_OK)
            return Status::Failed;
        return StatusAfter(before, epochs);
    }

    // How a training of `epochs` from `before` epochs ended: a diverged network trains no further and
    // ends early too; only a stop counts.
    Status StatusAfter(std::int32_t before, std::int32_t epochs) const {
        if (tavro_trainer_epochs(Handle_) - before < epochs && tavro_trainer_diverged(Handle_) == 0) return Status::Stopped;
        return Status::Done;
    }

    tavro_trainer* Handle() const { return Handle_; }

    // The callbacks only read the flag; the library passes the pointer back unchanged.
    static void* StopUser(const std::atomic<bool>& stop) { return const_cast<std::atomic<bool>*>(&stop); }

    bool Outputs(const tavro_table& rows, std::span<double> outputs) const override {
        if (outputs.size() != static_cast<std::size_t>(rows.rows)) return false;
        return tavro_trainer_outputs(Handle_, &rows, outputs.data()) == TAVRO_OK;
    }

    bool Describe(NetworkDescription& description) const override {
        std::int32_t inputs = 0, hidden = 0, count = 0;
        if (tavro_trainer_shape(Handle_, &inputs, &hidden, &count) != TAVRO_OK || count < 0) return false;
        description.Inputs = inputs;
        description.Hidden = hidden;
        description.Weights.assign(static_cast<std::size_t>(count), 0.0);
        if (tavro_trainer_weights(Handle_, description.Weights.data(), count) != TAVRO_OK) return false;
        description.Scaling.clear();
        for (std::int32_t column = 1; column <= inputs + 1; ++column) {
            double minimum = 0.0, maximum = 0.0;
            if (tavro_trainer_scaling(Handle_, column, &minimum, &maximum) != TAVRO_OK) return false;
            description.Scaling.emplace_back(minimum, maximum);
        }
        return true;
    }

private:
    tavro_trainer* Handle_;
};

class LibraryTrainerFactory final : public ITrainerFactory {
public:
    std::shared_ptr<const ITrainingRows> Prepare(const tavro_table& table) override {
        tavro_scaled_table* scaled = nullptr;
        if (tavro_table_scale(&table, &scaled) != TAVRO_OK || scaled == nullptr) return nullptr;
        return std::make_shared<LibraryRows>(scaled);
    }
    std::unique_ptr<ITrainer> Create(const ITrainingRows& rows, const LineageKey& key) override {
        const auto* library = dynamic_cast<const LibraryRows*>(&rows);
        tavro_trainer* handle = nullptr;
        if (library == nullptr ||
            tavro_trainer_create_on(library->Scaled(), key.Neurons, key.LearningRate, key.Momentum, &handle) != TAVRO_OK ||
            handle == nullptr)
            return nullptr;
        return std::make_unique<LibraryTrainer>(handle);
    }
    // The library trains them side by side where it can, each to the bits it reaches alone.
    void TrainTogether(std::span<ITrainer* const> trainers, std::int32_t epochs, const std::atomic<bool>& stop,
                       std::span<ITrainer::Status> statuses) override {
        std::vector<tavro_trainer*> handles;
        std::vector<std::int32_t> before;
        for (ITrainer* trainer : trainers) {
            const auto* library = dynamic_cast<const LibraryTrainer*>(trainer);
            if (library == nullptr) return ITrainerFactory::TrainTogether(trainers, epochs, stop, statuses);
            handles.push_back(library->Handle());
            before.push_back(tavro_trainer_epochs(library->Handle()));
        }
        const bool trained = tavro_trainers_train(handles.data(), static_cast<std::int32_t>(handles.size()), epochs,
                                                  &GoOnUnlessStopped, LibraryTrainer::StopUser(stop)) == TAVRO_OK;
        for (std::size_t k = 0; k < trainers.size(); ++k) {
            statuses[k] = trained ? static_cast<const LibraryTrainer*>(trainers[k])->StatusAfter(before[k], epochs)
                                  : ITrainer::Status::Failed;
        }
    }
    std::string Kernel() const override { return tavro_kernel_name(); }
    std::unique_ptr<ITrainer> Rebuild(const NetworkDescription& network) override {
        std::vector<double> minimums, maximums;
        for (const auto& [minimum, maximum] : network.Scaling) {
            minimums.push_back(minimum);
            maximums.push_back(maximum);
        }
        if (minimums.size() != static_cast<std::size_t>(network.Inputs) + 1) return nullptr;
        tavro_trainer* handle = nullptr;
        if (tavro_network_create(network.Inputs, network.Hidden, network.Weights.data(),
                                 static_cast<std::int32_t>(network.Weights.size()), minimums.data(), maximums.data(),
                                 &handle) != TAVRO_OK ||
            handle == nullptr)
            return nullptr;
        return std::make_unique<LibraryTrainer>(handle);
    }
};

}  // namespace

SettingsKey KeyOf(const evaluation::NetworkParameters& parameters) {
    return {{parameters.LearningRate, parameters.Momentum, parameters.Neurons}, parameters.Epochs};
}

void ITrainerFactory::TrainTogether(std::span<ITrainer* const> trainers, std::int32_t epochs,
                                    const std::atomic<bool>& stop, std::span<ITrainer::Status> statuses) {
    for (std::size_t i = 0; i < trainers.size(); ++i) statuses[i] = trainers[i]->Train(epochs, stop);
}

ITrainerFactory& LibraryTrainers() {
    static LibraryTrainerFactory factory;
    return factory;
}

}  // namespace kelvorn::tool
