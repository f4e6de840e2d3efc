#include "SideBySideLayout.h"

#include <cassert>
#include <stdexcept>
#include <string>

namespace tavro::detail {

WeightLayout SideBySideLayout::EntriesOf(const Shape& shape) {
    if (shape.Hidden > SideBySideHidden) {
        throw std::length_error("side by side: " + std::to_string(shape.Hidden) + " hidden units, at most " +
                                std::to_string(SideBySideHidden));
    }
    const WeightLayout entries = WeightLayout::Of(shape.Inputs, shape.Hidden, (shape.Hidden + 1) / 2 * 2);
    // The kernel finds a unit's weights from the first of a part (inputs, output weights, bias),
    // which must begin a block for that.
    assert(entries.HiddenWeights % 2 == 0 && entries.OutputWeights % 2 == 0 &&
           (shape.Hidden == 0 || entries.OutputBias % 2 == 0));
    return entries;
}

SideBySideLayout SideBySideLayout::Of(const Shape& shape) {
    SideBySideLayout layout;
    layout.Entries = EntriesOf(shape);
    layout.StateFloats = (layout.Entries.Total + 1) / 2 * static_cast<std::size_t>(BlockFloats);
    layout.ScratchFloats = 6 * static_cast<std::size_t>(shape.PaddedHidden) * SideBySideLanes;
    return layout;
}

}  // namespace tavro::detail
