// The exported C functions: thin calls into the C++ core, which never lets an exception out.
#include "tavro/tavro.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "Library.h"
#include "NetworkOutputs.h"
#include "RunOnTable.h"
#include "ScaledTable.h"
#include "SideBySide.h"
#include "Trainer.h"
#include "kernels/Kernel.h"

// The handles are the core's objects themselves.
struct tavro_scaled_table {
    // Shared and const, so several trainers can be created on one handle: each call passes this
    // pointer on, and the handle keeps its own reference until it is freed.
    std::shared_ptr<const tavro::detail::ScaledTable> Impl;
};

// Impl is never null in a handle made here, since Hand makes them all and turns a null trainer
// away. The functions below therefore check the handle but not Impl.
struct tavro_trainer {
    std::unique_ptr<tavro::detail::Trainer> Impl;
};

namespace {

using tavro::detail::Trainer;

// The weights' count without padding, as tavro_trainer_shape gives it.
std::int32_t UnpaddedWeightCount(const tavro::detail::Shape& shape) {
    // For 3 inputs and 5 hidden units this is 5 * 4 + 5 + 1 = 26, while the padded layout holds
    // 41.
    return static_cast<std::int32_t>(tavro::detail::Network::UnpaddedCount(shape.Inputs, shape.Hidden));
}

// The handle of a trainer, or TAVRO_FAILURE for a null one.
std::int16_t Hand(std::unique_ptr<Trainer> trainer, tavro_trainer** out) {
    // Returns before out is written, so a refused trainer leaves the caller's pointer as it was.
    // The allocation below may throw, which is why Hand is called inside the callers' try blocks.
    if (!trainer) return TAVRO_FAILURE;
    *out = new tavro_trainer{std::move(trainer)};
    return TAVRO_OK;
}

}  // namespace

extern "C" {

TAVRO_API int16_t TRAIN(tavro_table* table, int32_t* epochs, int16_t* mode, double* learningRate,
                        double* momentum, int16_t* neurons, tavro_epoch_callback epochCallback,
                        tavro_rms_callback rmsCallback) {
    // The pointers are handed on as they came; no null check is made at this level.
    return tavro::detail::TheLibrary().Call(table, epochs, mode, learningRate, momentum, neurons,
                                            epochCallback, rmsCallback);
}

TAVRO_API int16_t STOPPROCESSING(void) {
    // Only leaves a request and returns at once, with TAVRO_OK whether or not a training is under
    // way. Trainers behind handles take theirs through tavro_trainer_stop.
    tavro::detail::TheLibrary().RequestStop();
    return TAVRO_OK;
}

TAVRO_API int16_t tavro_table_scale(const tavro_table* table, tavro_scaled_table** out) {
    if (table == nullptr || out == nullptr) return TAVRO_FAILURE;
    try {
        std::shared_ptr<const tavro::detail::ScaledTable> scaled = tavro::detail::ScaledTable::Of(*table);
        // A refused table comes back as null, not as an exception, so it needs its own check
        // beside the catch.
        if (!scaled) return TAVRO_FAILURE;
        *out = new tavro_scaled_table{std::move(scaled)};
        return TAVRO_OK;
    } catch (...) {  // out of memory
        return TAVRO_FAILURE;
    }
}

// Deleting null does nothing, so a null handle is accepted. Only the handle's reference goes; the
// scaled data live on while another shared pointer holds them.
TAVRO_API void tavro_scaled_table_free(tavro_scaled_table* table) { delete table; }

TAVRO_API const char* tavro_kernel_name(void) { return tavro::detail::ActiveKernel().Name; }

TAVRO_API int16_t tavro_trainer_create(const tavro_table* table, int16_t neurons, double learningRate,
                                       double momentum, tavro_trainer** out) {
    if (table == nullptr || out == nullptr) return TAVRO_FAILURE;
    try {
        // Create answers an unusable table, a negative neuron count or a non-finite rate or
        // momentum with null, which Hand turns into TAVRO_FAILURE.
        return Hand(Trainer::Create(*table, neurons, learningRate, momentum), out);
    } catch (...) {  // out of memory
        return TAVRO_FAILURE;
    }
}

TAVRO_API int16_t tavro_trainer_create_on(const tavro_scaled_table* table, int16_t neurons, double learningRate,
                                          double momentum, tavro_trainer** out) {
    if (table == nullptr || out == nullptr) return TAVRO_FAILURE;
    try {
        // Starts from data scaled earlier by tavro_table_scale, so creating many trainers on one
        // table does not scale it again each time.
        return Hand(Trainer::Create(table->Impl, neurons, learningRate, momentum), out);
    } catch (...) {  // out of memory
        return TAVRO_FAILURE;
    }
}

TAVRO_API int16_t tavro_network_create(int32_t inputs, int32_t hidden, const double* weights, int32_t count,
                                       const double* minimums, const double* maximums, tavro_trainer** out) {
    // The signs are checked before the casts below: a count of -1 would become a huge std::size_t
    // and a span far beyond the array.
    if (weights == nullptr || minimums == nullptr || maximums == nullptr || out == nullptr || inputs < 0 ||
        hidden < 0 || count < 0) {
        return TAVRO_FAILURE;
    }
    try {
        std::optional<tavro::detail::Network> network = tavro::detail::Network::FromUnpadded(
            inputs, hidden, std::span<const double>(weights, static_cast<std::size_t>(count)));
        if (!network) return TAVRO_FAILURE;
        tavro::detail::Scaling scaling;
        // Both arrays must hold one entry per input and a last one for the target. The cast comes
        // before the addition so that the largest int32_t cannot overflow.
        const auto columns = static_cast<std::size_t>(inputs) + 1;
        for (std::size_t c = 0; c < columns; ++c) {
            // NaN needs the explicit test, because comparing it with > is false and would let it
            // through. Equal bounds are accepted.
            if (!std::isfinite(minimums[c]) || !std::isfinite(maximums[c]) || minimums[c] > maximums[c]) {
                return TAVRO_FAILURE;
            }
            const tavro::detail::ColumnScale scale(minimums[c], maximums[c]);
            // With 2 inputs, entries 0 and 1 go to Inputs and entry 2 to Target; with no inputs,
            // entry 0 is the target.
            if (c + 1 < columns) {
                scaling.Inputs.push_back(scale);
            } else {
                scaling.Target = scale;
            }
        }
        return Hand(Trainer::FromNetwork(std::move(*network), std::move(scaling)), out);
    } catch (...) {  // out of memory
        return TAVRO_FAILURE;
    }
}

TAVRO_API void tavro_trainer_free(tavro_trainer* trainer) { delete trainer; }

TAVRO_API int16_t tavro_trainer_train(tavro_trainer* trainer, int32_t epochs, tavro_epoch_fn epochCallback,
                                      tavro_rms_fn rmsCallback, void* user, int32_t* epochsDone) {
    if (trainer == nullptr || epochs < 0) return TAVRO_FAILURE;
    Trainer& impl = *trainer->Impl;
    // Starts as failure, so a refused call and a throwing callback both report it without further
    // code.
    int16_t result = TAVRO_FAILURE;
    try {
        // The null last hook selects the trainer's own stop flag, the one tavro_trainer_stop sets.
        // Train clears it first, so a request made before this call is lost. Train returns false
        // when called from one of this trainer's own callbacks.
        if (impl.Train(epochs, {epochCallback, rmsCallback, user, nullptr})) result = TAVRO_OK;
    } catch (...) {  // an exception thrown by a callback; the epochs before it are kept
    }
    // Written after a failed training too. It is the trainer's total, not this call's share: 40
    // full epochs and then 30 more give 70.
    if (epochsDone != nullptr) *epochsDone = impl.EpochsDone();
    return result;
}

TAVRO_API int16_t tavro_trainers_train(tavro_trainer* const* trainers, int32_t count, int32_t epochs,
                                       tavro_epoch_fn callback, void* user) {
    if (trainers == nullptr || count < 0 || epochs < 0) return TAVRO_FAILURE;
    try {
        std::vector<Trainer*> impls;
        for (int32_t k = 0; k < count; ++k) {
            // One null entry refuses the whole group before any trainer has trained.
            if (trainers[k] == nullptr) return TAVRO_FAILURE;
            // Borrowed pointers: the handles keep ownership and must not be freed during the call.
            impls.push_back(trainers[k]->Impl.get());
        }
        return tavro::detail::SideBySide::Train(impls, epochs, callback, user, tavro::detail::ActiveKernel())
                   ? TAVRO_OK
                   : TAVRO_FAILURE;
    } catch (...) {  // out of memory, or an exception thrown by the callback
        return TAVRO_FAILURE;
    }
}

TAVRO_API int16_t tavro_trainer_stop(tavro_trainer* trainer) {
    if (trainer == nullptr) return TAVRO_FAILURE;
    // Only stores to an atomic flag, so another thread may call this during a training, provided
    // the handle is not freed meanwhile.
    trainer->Impl->RequestStop();
    return TAVRO_OK;
}

TAVRO_API int32_t tavro_trainer_epochs(const tavro_trainer* trainer) {
    // A null handle gives 0, the same as a trainer that has not trained yet.
    return trainer == nullptr ? 0 : trainer->Impl->EpochsDone();
}

TAVRO_API int16_t tavro_trainer_diverged(const tavro_trainer* trainer) {
    return trainer != nullptr && trainer->Impl->Diverged() ? 1 : 0;
}

TAVRO_API int16_t tavro_trainer_run(const tavro_trainer* trainer, tavro_table* table) {
    if (trainer == nullptr || table == nullptr) return TAVRO_FAILURE;
    try {
        // The outputs go into the table's last column, overwriting what stood there. On failure
        // RunOnTable writes nothing.
        return tavro::detail::RunOnTable(trainer->Impl->GetNetwork(), trainer->Impl->GetScaling(), *table);
    } catch (...) {  // out of memory
        return TAVRO_FAILURE;
    }
}

TAVRO_API int16_t tavro_trainer_outputs(const tavro_trainer* trainer, const tavro_table* rows, double* outputs) {
    if (trainer == nullptr || rows == nullptr || outputs == nullptr) return TAVRO_FAILURE;
    try {
        // Unlike tavro_trainer_run, this leaves the table unchanged and fills the caller's array.
        return tavro::detail::NetworkOutputs(trainer->Impl->GetNetwork(), trainer->Impl->GetScaling(), *rows, outputs)
                   ? TAVRO_OK
                   : TAVRO_FAILURE;
    } catch (...) {  // out of memory
        return TAVRO_FAILURE;
    }
}

TAVRO_API int16_t tavro_trainer_shape(const tavro_trainer* trainer, int32_t* inputs, int32_t* hidden,
                                      int32_t* weightCount) {
    if (trainer == nullptr || inputs == nullptr || hidden == nullptr || weightCount == nullptr) {
        return TAVRO_FAILURE;
    }
    const tavro::detail::Shape& shape = trainer->Impl->GetNetwork().GetShape();
    *inputs = shape.Inputs;
    *hidden = shape.Hidden;
    *weightCount = UnpaddedWeightCount(shape);
    return TAVRO_OK;
}

TAVRO_API int16_t tavro_trainer_weights(const tavro_trainer* trainer, double* weights, int32_t count) {
    if (trainer == nullptr || weights == nullptr) return TAVRO_FAILURE;
    const tavro::detail::Network& network = trainer->Impl->GetNetwork();
    // count is the room in the array: a larger one is fine and its tail stays untouched, a smaller
    // one fails with nothing written.
    if (count < UnpaddedWeightCount(network.GetShape())) return TAVRO_FAILURE;
    try {
        // The copy is built before the caller's array is touched, so running out of memory leaves
        // that array as it was.
        const std::vector<double> unpadded = network.Unpadded();
        std::copy(unpadded.begin(), unpadded.end(), weights);
        return TAVRO_OK;
    } catch (...) {  // out of memory
        return TAVRO_FAILURE;
    }
}

TAVRO_API int16_t tavro_trainer_scaling(const tavro_trainer* trainer, int32_t column, double* minimum,
                                        double* maximum) {
    if (trainer == nullptr || minimum == nullptr || maximum == nullptr) return TAVRO_FAILURE;
    const tavro::detail::Scaling& scaling = trainer->Impl->GetScaling();
    const auto inputs = static_cast<int32_t>(scaling.Inputs.size());
    // Columns count from 1, with the target after the inputs: for 3 inputs, 1 to 3 are inputs, 4
    // is the target, and 0 or 5 fails.
    if (column < 1 || column > inputs + 1) return TAVRO_FAILURE;
    const tavro::detail::ColumnScale& scale =
        column == inputs + 1 ? scaling.Target : scaling.Inputs[static_cast<std::size_t>(column - 1)];
    *minimum = scale.Minimum();
    *maximum = scale.Maximum();
    return TAVRO_OK;
}

}  // extern "C"
