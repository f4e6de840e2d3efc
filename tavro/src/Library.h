#pragma once
// The program-wide state behind TRAIN and STOPPROCESSING: the network the last training kept.

#include <atomic>
#include <cstdint>
#include <optional>

#include "TrainedModel.h"
#include "tavro/tavro.h"

namespace tavro::detail {

// TRAIN's two modes over a Trainer, checked and free of exceptions. For one thread.
class Library {
public:
    // Mode 1 training, mode 0 running; TAVRO_OK or TAVRO_FAILURE.
    std::int16_t Call(tavro_table* table, const std::int32_t* epochs, const std::int16_t* mode,
                      const double* learningRate, const double* momentum, const std::int16_t* neurons,
                      tavro_epoch_callback onEpoch, tavro_rms_callback onRms) noexcept;
    void RequestStop() noexcept { Stop_.store(true, std::memory_order_relaxed); }

private:
    std::int16_t TrainTable(const tavro_table& table, std::int32_t epochs, std::int16_t hidden,
                            double rate, double momentum, tavro_epoch_callback onEpoch,
                            tavro_rms_callback onRms);

    std::optional<TrainedModel> Model_;
    std::atomic<bool> Stop_{false};
    bool Busy_ = false;
};

// The one instance behind the C functions.
Library& TheLibrary();

}  // namespace tavro::detail
