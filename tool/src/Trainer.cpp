/*
 * Puts the C training library behind the tool's trainer interfaces. Prepare copies a table into a
 * LibraryRows, Create makes a library trainer on those rows, and the LibraryTrainer that owns the
 * handle then trains, computes outputs and describes its network. The library's status codes are
 * turned into Failed, false or a null pointer, so a failed library call does not surface as an
 * exception. One factory serves the whole program.
 */
#include "kelvorn/tool/Trainer.h"

#include "kelvorn/evaluation/NetworkLibrary.h"

#include <cstddef>
#include <vector>

namespace kelvorn::tool {
namespace {

// Ends the library's training call at the next epoch once the stop flag is up.
std::int16_t GoOnUnlessStopped(void* user, std::int32_t) {
    // Zero lets the training go on, one ends it. Relaxed order is enough because only the flag's
    // own value matters here.
    return static_cast<const std::atomic<bool>*>(user)->load(std::memory_order_relaxed) ? 0 : 1;
}

// The rows as the library's trainers are created on: a copy of the table's elements.
class LibraryRows final : public ITrainingRows {
public:
    // The element count is multiplied as size_t, so a large table does not overflow 32 bits. The
    // caller's table may go away afterwards.
    explicit LibraryRows(const tavro_table& table)
        : Elements_(table.elements, table.elements + static_cast<std::size_t>(table.columns) * table.rows),
          View_{Elements_.data(), table.columns, table.rows} {}
    std::int32_t Rows() const override { return View_.rows; }
    const tavro_table& View() const { return View_; }

private:
    // Must stay declared before View_, which is initialised from its data pointer, and must not be
    // resized later, or the view would dangle.
    std::vector<double> Elements_;
    tavro_table View_;
};

class LibraryTrainer final : public ITrainer {
public:
    explicit LibraryTrainer(tavro_trainer* handle) : Handle_(handle) {}
    ~LibraryTrainer() override { tavro_trainer_free(Handle_); }
    // The destructor frees the handle, so a copy would free it a second time.
    LibraryTrainer(const LibraryTrainer&) = delete;
    LibraryTrainer& operator=(const LibraryTrainer&) = delete;

    // Trains for further epochs on top of those already done. With 100 done and 50 asked for, a
    // total of 150 is Done; a total of 130 is Stopped, unless the network diverged, which also
    // counts as Done.
    Status Train(std::int32_t epochs, const std::atomic<bool>& stop) override {
        const std::int32_t before = tavro_trainer_epochs(Handle_);
        std::int32_t after = before;
        // The callback only reads the flag; the library passes the pointer back unchanged.
        void* user = const_cast<std::atomic<bool>*>(&stop);
        if (tavro_trainer_train(Handle_, epochs, &GoOnUnlessStopped, nullptr, user, &after) != TAVRO_OK)
            return Status::Failed;
        // A diverged network trains no further and ends the call early too; only a stop counts.
        if (after - before < epochs && tavro_trainer_diverged(Handle_) == 0) return Status::Stopped;
        return Status::Done;
    }

    // Needs exactly one output slot per row. The caller's table is left untouched, and on failure
    // so are the outputs, which are written only after the run succeeds.
    bool Outputs(const tavro_table& rows, std::span<double> outputs) const override {
        if (outputs.size() != static_cast<std::size_t>(rows.rows)) return false;
        // The library writes the outputs into a table's last column: a copy of this thread's.
        thread_local std::vector<double> scratch;
        scratch.assign(rows.elements, rows.elements + static_cast<std::size_t>(rows.columns) * rows.rows);
        tavro_table view{scratch.data(), rows.columns, rows.rows};
        if (tavro_trainer_run(Handle_, &view) != TAVRO_OK) return false;
        // Table rows count from 1 and the span from 0, hence the shift.
        for (std::int32_t row = 1; row <= rows.rows; ++row)
            outputs[static_cast<std::size_t>(row - 1)] = evaluation::Element(view, rows.columns, row);
        return true;
    }

    bool Describe(NetworkDescription& description) const override {
        std::int32_t inputs = 0, hidden = 0, count = 0;
        // A negative count would become a huge size in the cast below, so it is refused first.
        if (tavro_trainer_shape(Handle_, &inputs, &hidden, &count) != TAVRO_OK || count < 0) return false;
        description.Inputs = inputs;
        description.Hidden = hidden;
        description.Weights.assign(static_cast<std::size_t>(count), 0.0);
        if (tavro_trainer_weights(Handle_, description.Weights.data(), count) != TAVRO_OK) return false;
        description.Scaling.clear();
        // One range per input and one for the last column: 3 inputs give 4 pairs. A failure midway
        // returns false with the description partly filled.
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
        // A single column would leave no input beside the one that takes the outputs.
        if (table.elements == nullptr || table.columns < 2 || table.rows < 1) return nullptr;
        return std::make_shared<LibraryRows>(table);
    }
    std::unique_ptr<ITrainer> Create(const ITrainingRows& rows, const LineageKey& key) override {
        // Only rows made by this factory's Prepare carry a library table; rows of another
        // implementation give a null pointer instead of a trainer.
        const auto* library = dynamic_cast<const LibraryRows*>(&rows);
        tavro_trainer* handle = nullptr;
        if (library == nullptr ||
            tavro_trainer_create(&library->View(), key.Neurons, key.LearningRate, key.Momentum, &handle) != TAVRO_OK ||
            handle == nullptr)
            return nullptr;
        return std::make_unique<LibraryTrainer>(handle);
    }
};

}  // namespace

SettingsKey KeyOf(const evaluation::NetworkParameters& parameters) {
    // The epochs stay outside the inner key, so settings that differ only in epochs share one
    // lineage. The inner values are positional and must follow the field order of LineageKey.
    return {{parameters.LearningRate, parameters.Momentum, parameters.Neurons}, parameters.Epochs};
}

void ITrainerFactory::TrainTogether(std::span<ITrainer* const> trainers, std::int32_t epochs,
                                    const std::atomic<bool>& stop, std::span<ITrainer::Status> statuses) {
    // Trains one after another on the calling thread. There must be at least as many statuses as
    // trainers. Once stop is set the remaining trainers are still called, so that each gets a
    // status.
    for (std::size_t i = 0; i < trainers.size(); ++i) statuses[i] = trainers[i]->Train(epochs, stop);
}

ITrainerFactory& LibraryTrainers() {
    // Built on the first call, which the language makes safe across threads; it has no fields of
    // its own to guard.
    static LibraryTrainerFactory factory;
    return factory;
}

}  // namespace kelvorn::tool
