#pragma once
// What a training tells about each epoch, and what ends it.

#include <atomic>

#include "tavro/tavro.h"

namespace tavro::detail {

// What is told about each epoch, and the request that ends a training after the current epoch.
struct EpochHooks {
    tavro_epoch_fn OnEpoch = nullptr;
    tavro_rms_fn OnRms = nullptr;
    void* User = nullptr;
    const std::atomic<bool>* Stop = nullptr;  // checked after each epoch's callbacks
};

}  // namespace tavro::detail
