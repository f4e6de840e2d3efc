#pragma once
// Where each weight of a network lies in its one block of floats.

#include <cstddef>
#include <cstdint>

namespace tavro::detail {

// The block of a network with `inputs` inputs and `hidden` hidden units stored `width` units wide
// (width >= hidden; the units past `hidden` are padding):
//   hidden > 0: (inputs + 1) rows of `width` input-to-hidden weights, row i holding the weights from
//               input i and the last row the hidden biases; then `width` hidden-to-output weights;
//               then the output bias;
//   hidden = 0: `inputs` input-to-output weights, then the output bias.
struct WeightLayout {
    std::size_t HiddenWeights = 0;  // the first input-to-hidden weight (none when hidden = 0)
    std::size_t RowWidth = 0;       // from the weight of (input i, unit j) to that of (input i + 1, unit j)
    std::size_t OutputWeights = 0;  // the first weight into the output unit
    std::size_t OutputBias = 0;
    std::size_t Total = 0;          // the length of the block

    // The layout for the given sizes; asserts that the parts fill the block exactly.
    static WeightLayout Of(std::int32_t inputs, std::int32_t hidden, std::int32_t width);
};

}  // namespace tavro::detail
