/*
 * Carries a training or running request from raw pointers to a status code. Call checks the
 * arguments, then either trains through TrainTable or runs the kept model over the caller's table.
 * A finished training replaces Model_, which later runs read, so running fails until one training
 * has succeeded. State lives in the single instance that TheLibrary returns.
 */
#include "Library.h"

#include <memory>
#include <utility>

#include "BusyScope.h"
#include "EpochHooks.h"
#include "RunOnTable.h"
#include "TableView.h"
#include "Trainer.h"

namespace tavro::detail {
namespace {

// TRAIN's callbacks take no user pointer; the hooks carry them in one.
struct PlainCallbacks {
    tavro_epoch_callback OnEpoch;
    tavro_rms_callback OnRms;
};

std::int16_t ForwardEpoch(void* user, std::int32_t epoch) {
    return static_cast<const PlainCallbacks*>(user)->OnEpoch(epoch);
}

std::int16_t ForwardRms(void* user, double rms) { return static_cast<const PlainCallbacks*>(user)->OnRms(rms); }

}  // namespace

std::int16_t Library::Call(tavro_table* table, const std::int32_t* epochs, const std::int16_t* mode,
                           const double* learningRate, const double* momentum,
                           const std::int16_t* neurons, tavro_epoch_callback onEpoch,
                           tavro_rms_callback onRms) noexcept {
    try {
        // Tested before the scope takes the flag, so a callback that calls back in during training
        // gets a failure and cannot replace the model under the outer call.
        if (Busy_) return TAVRO_FAILURE;
        const BusyScope busy(Busy_);
        if (table == nullptr || epochs == nullptr || mode == nullptr || learningRate == nullptr ||
            momentum == nullptr || neurons == nullptr) {
            return TAVRO_FAILURE;
        }
        if (!TableView(*table).HasShape()) return TAVRO_FAILURE;
        switch (*mode) {
        case 1:
            return TrainTable(*table, *epochs, *neurons, *learningRate, *momentum, onEpoch, onRms);
        case 0:
            if (!Model_) return TAVRO_FAILURE;
            return RunOnTable(Model_->TrainedNetwork, Model_->TableScaling, *table);
        default:
            return TAVRO_FAILURE;
        }
    } catch (...) {  // out of memory, or an exception thrown by a callback
        return TAVRO_FAILURE;
    }
}

// Model_ is assigned only after Train returns, so bad arguments or an exception from a callback
// leave the previous model in place for later runs.
std::int16_t Library::TrainTable(const tavro_table& table, std::int32_t epochs, std::int16_t hidden,
                                 double rate, double momentum, tavro_epoch_callback onEpoch,
                                 tavro_rms_callback onRms) {
    if (epochs < 0) return TAVRO_FAILURE;
    std::unique_ptr<Trainer> trainer = Trainer::Create(table, hidden, rate, momentum);
    if (!trainer) return TAVRO_FAILURE;
    // Clears a stop left from an earlier call, which would otherwise carry over into this
    // training.
    Stop_.store(false, std::memory_order_relaxed);
    PlainCallbacks plain{onEpoch, onRms};
    // A null callback gives a null hook, so the forwarders never call through a null pointer. The
    // hooks point at the local `plain`, which must outlive Train.
    const EpochHooks hooks{onEpoch != nullptr ? &ForwardEpoch : nullptr, onRms != nullptr ? &ForwardRms : nullptr,
                           &plain, &Stop_};
    trainer->Train(epochs, hooks);
    Model_ = std::move(*trainer).TakeModel();
    return TAVRO_OK;
}

// The instance is built on the first call, and the language makes that initialization happen once
// even with several threads.
Library& TheLibrary() {
    static Library library;
    return library;
}

}  // namespace tavro::detail
