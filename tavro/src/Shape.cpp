/*
 * Derives a network's padded width and weight layout from its sizes.
 */
#include "Shape.h"

namespace tavro::detail {

Shape Shape::Of(std::int32_t inputs, std::int32_t hidden) {
    // Integer division rounds up to whole vectors: 5 gives 8, 8 stays 8, 0 stays 0.
    const std::int32_t padded = (hidden + KernelLanes - 1) / KernelLanes * KernelLanes;
    return Shape{inputs, hidden, padded, WeightLayout::Of(inputs, hidden, padded)};
}

}  // namespace tavro::detail
