/*
 * Takes over the row values and precomputes the dot products of neighbouring rows, one fewer than
 * the rows.
 */
#include "Samples.h"

#include <cstddef>
#include <utility>

namespace tavro::detail {

Samples::Samples(std::int32_t rows, std::vector<float> values) : Rows(rows), Values(std::move(values)) {
    const std::size_t stride = Rows > 0 ? Values.size() / static_cast<std::size_t>(Rows) : 0;
    // With 2 inputs the stride is 4 and the width 3, leaving out the target. With no rows this
    // wraps around, but the loop then never runs.
    const std::size_t width = stride - 1;  // the inputs and the 1.0
    for (std::int32_t row = 0; row + 1 < Rows; ++row) {
        const float* x = Values.data() + static_cast<std::size_t>(row) * stride;
        double dot = 0.0;
        for (std::size_t i = 0; i < width; ++i) dot += static_cast<double>(x[i]) * x[i + stride];
        NextDots.push_back(static_cast<float>(dot));
    }
}

}  // namespace tavro::detail
