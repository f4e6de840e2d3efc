#pragma once
// The sizes of a network as the kernels see them, with the layout of its weights.

#include <cstdint>

#include "WeightLayout.h"

namespace tavro::detail {

// Hidden units are padded to a multiple of this: one vector of single-precision values.
inline constexpr std::int32_t KernelLanes = 8;

// A network of Inputs inputs, Hidden sigmoid units (0: the inputs feed the output directly) and one
// sigmoid output, its hidden units stored PaddedHidden wide. Padding units (Hidden .. PaddedHidden - 1)
// have zero weights and stay zero under training.
struct Shape {
    std::int32_t Inputs = 0;
    std::int32_t Hidden = 0;
    std::int32_t PaddedHidden = 0;
    WeightLayout Layout;

    // The shape of a network with these sizes, its hidden units padded to a multiple of KernelLanes.
    static Shape Of(std::int32_t inputs, std::int32_t hidden);
};

}  // namespace tavro::detail
