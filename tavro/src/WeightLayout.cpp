#include "WeightLayout.h"

#include <cassert>

namespace tavro::detail {

WeightLayout WeightLayout::Of(std::int32_t inputs, std::int32_t hidden, std::int32_t width) {
    assert(inputs >= 0 && hidden >= 0 && width >= hidden && (hidden > 0 || width == 0));
    const auto n = static_cast<std::size_t>(inputs);
    const auto units = static_cast<std::size_t>(width);
    // Without hidden units the output unit is fed by the inputs themselves.
    const std::size_t feeding = hidden == 0 ? n : units;
    WeightLayout layout;
    std::size_t offset = 0;
    layout.HiddenWeights = offset;
    layout.RowWidth = units;
    offset += (n + 1) * units;  // the weights from each input and from the bias input
    layout.OutputWeights = offset;
    offset += feeding;
    layout.OutputBias = offset;
    offset += 1;
    layout.Total = hidden == 0 ? n + 1 : (n + 2) * units + 1;
    assert(offset == layout.Total);
    return layout;
}

}  // namespace tavro::detail
