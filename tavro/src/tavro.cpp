// The exported C functions: thin calls into the C++ core, which never lets an exception out.
#include "tavro/tavro.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "Library.h"
#include "RunOnTable.h"
#include "Trainer.h"

// The handle is the core's trainer itself.
struct tavro_trainer {
    std::unique_ptr<tavro::detail::Trainer> Impl;
};

namespace {

using tavro::detail::Trainer;

// The weights of a network without padding, in the order tavro_trainer_weights documents.
std::vector<double> UnpaddedWeights(const tavro::detail::Network& network) {
    const tavro::detail::Shape& shape = network.GetShape();
    std::vector<double> out;
    if (shape.Hidden == 0) {
        for (std::int32_t i = 0; i <= shape.Inputs; ++i) out.push_back(network.OutputWeight(i));
        return out;
    }
    for (std::int32_t j = 0; j < shape.Hidden; ++j) {
        for (std::int32_t i = 0; i <= shape.Inputs; ++i) out.push_back(network.HiddenWeight(i, j));
    }
    for (std::int32_t j = 0; j <= shape.Hidden; ++j) out.push_back(network.OutputWeight(j));
    return out;
}

// The weights' count without padding: the layout of a network stored as wide as its hidden units.
std::int32_t UnpaddedWeightCount(const tavro::detail::Shape& shape) {
    return static_cast<std::int32_t>(tavro::detail::WeightLayout::Of(shape.Inputs, shape.Hidden, shape.Hidden).Total);
}

}  // namespace

extern "C" {

TAVRO_API int16_t TRAIN(tavro_table* table, int32_t* epochs, int16_t* mode, double* learningRate,
                        double* momentum, int16_t* neurons, tavro_epoch_callback epochCallback,
                        tavro_rms_callback rmsCallback) {
    return tavro::detail::TheLibrary().Call(table, epochs, mode, learningRate, momentum, neurons,
                                            epochCallback, rmsCallback);
}

TAVRO_API int16_t STOPPROCESSING(void) {
    tavro::detail::TheLibrary().RequestStop();
    return TAVRO_OK;
}

TAVRO_API int16_t tavro_trainer_create(const tavro_table* table, int16_t neurons, double learningRate,
                                       double momentum, tavro_trainer** out) {
    if (table == nullptr || out == nullptr) return TAVRO_FAILURE;
    try {
        std::unique_ptr<Trainer> trainer = Trainer::Create(*table, neurons, learningRate, momentum);
        if (!trainer) return TAVRO_FAILURE;
        *out = new tavro_trainer{std::move(trainer)};
        return TAVRO_OK;
    } catch (...) {  // out of memory
        return TAVRO_FAILURE;
    }
}

TAVRO_API void tavro_trainer_free(tavro_trainer* trainer) { delete trainer; }

TAVRO_API int16_t tavro_trainer_train(tavro_trainer* trainer, int32_t epochs, tavro_epoch_fn epochCallback,
                                      tavro_rms_fn rmsCallback, void* user, int32_t* epochsDone) {
    if (trainer == nullptr || epochs < 0) return TAVRO_FAILURE;
    Trainer& impl = *trainer->Impl;
    int16_t result = TAVRO_FAILURE;
    try {
        if (impl.Train(epochs, {epochCallback, rmsCallback, user, nullptr})) result = TAVRO_OK;
    } catch (...) {  // an exception thrown by a callback; the epochs before it are kept
    }
    if (epochsDone != nullptr) *epochsDone = impl.EpochsDone();
    return result;
}

TAVRO_API int16_t tavro_trainer_stop(tavro_trainer* trainer) {
    if (trainer == nullptr) return TAVRO_FAILURE;
    trainer->Impl->RequestStop();
    return TAVRO_OK;
}

TAVRO_API int32_t tavro_trainer_epochs(const tavro_trainer* trainer) {
    return trainer == nullptr ? 0 : trainer->Impl->EpochsDone();
}

TAVRO_API int16_t tavro_trainer_diverged(const tavro_trainer* trainer) {
    return trainer != nullptr && trainer->Impl->Diverged() ? 1 : 0;
}

TAVRO_API int16_t tavro_trainer_run(const tavro_trainer* trainer, tavro_table* table) {
    if (trainer == nullptr || table == nullptr) return TAVRO_FAILURE;
    try {
        return tavro::detail::RunOnTable(trainer->Impl->GetNetwork(), trainer->Impl->GetScaling(), *table);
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
    if (count < UnpaddedWeightCount(network.GetShape())) return TAVRO_FAILURE;
    try {
        const std::vector<double> unpadded = UnpaddedWeights(network);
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
    if (column < 1 || column > inputs + 1) return TAVRO_FAILURE;
    const tavro::detail::ColumnScale& scale =
        column == inputs + 1 ? scaling.Target : scaling.Inputs[static_cast<std::size_t>(column - 1)];
    *minimum = scale.Minimum();
    *maximum = scale.Maximum();
    return TAVRO_OK;
}

}  // extern "C"
