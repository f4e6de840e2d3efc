#pragma once
// Several trainers trained at once, side by side where their networks allow it.

#include <cstdint>
#include <span>

#include "SideBySideLayout.h"
#include "Trainer.h"
#include "kernels/Kernel.h"
#include "tavro/tavro.h"

namespace tavro::detail {

class SideBySide {
public:
    // Trains each trainer up to `epochs` more epochs, each ending with the bits Trainer::Train would
    // give it for the same epochs (weights, moves, epoch count, divergence). Trainers on one scaled
    // table with one shape of at most SideBySideHidden hidden units train SideBySideLanes at a time
    // in the kernel's side-by-side form, the others alone; all go epoch by epoch. Each trainer's stop
    // request, cleared first, ends its own training after its current epoch. After each epoch in
    // which any trainer trained, `onEpoch` (if not null) gets `user` and the epochs this call has
    // trained; a 0 ends the training of all of them. False, training nothing, for negative epochs or a
    // trainer that is null, given twice, without rows or in a call of its own. An
    // exception from `onEpoch` is passed on with every trainer at the epochs completed before it;
    // std::bad_alloc is passed on with the trainers as they were.
    // `kernel` trains both the networks alone and, in its side-by-side form, those side by side.
    static bool Train(std::span<Trainer* const> trainers, std::int32_t epochs, tavro_epoch_fn onEpoch, void* user,
                      const Kernel& kernel);
};

}  // namespace tavro::detail
