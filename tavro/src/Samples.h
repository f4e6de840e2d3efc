#pragma once
// Scaled training rows in the layout the kernels read.

#include <cstdint>
#include <vector>

namespace tavro::detail {

// Rows of the inputs, 1.0 and the target, and the dot product of each row with the next over the
// inputs and the 1.0.
struct Samples {
    Samples(std::int32_t rows, std::vector<float> values);
    std::int32_t Rows = 0;
    std::vector<float> Values;
    std::vector<float> NextDots;
};

}  // namespace tavro::detail
