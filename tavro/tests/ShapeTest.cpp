// Where a network's weights lie: the padding of the hidden units and the blocks of the layout, as
// the kernels, the network's accessors and the weights handed out all read them.
#include <gtest/gtest.h>

#include <cstddef>

#include "Network.h"
#include "Shape.h"
#include "WeightLayout.h"

namespace tavro::detail {
namespace {

TEST(Shape, PadsTheHiddenUnitsAndPlacesEachBlock) {
    const struct {
        const char* Name;
        std::int32_t Inputs;
        std::int32_t Hidden;
        std::int32_t PaddedHidden;
        std::size_t OutputWeights;
        std::size_t OutputBias;
        std::size_t Total;
    } cases[] = {
        {"no hidden units: the inputs feed the output", 4, 0, 0, 0, 4, 5},
        {"padded to one vector", 3, 5, 8, 32, 40, 41},
        {"exactly two vectors", 2, 16, 16, 48, 64, 65},
        {"no inputs: only the biases", 0, 3, 8, 8, 16, 17},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const Shape shape = Shape::Of(c.Inputs, c.Hidden);
        EXPECT_EQ(shape.PaddedHidden, c.PaddedHidden);
        EXPECT_EQ(shape.Layout.HiddenWeights, 0u);
        EXPECT_EQ(shape.Layout.RowWidth, static_cast<std::size_t>(c.PaddedHidden));
        EXPECT_EQ(shape.Layout.OutputWeights, c.OutputWeights);
        EXPECT_EQ(shape.Layout.OutputBias, c.OutputBias);
        EXPECT_EQ(shape.Layout.Total, c.Total);
    }
}

TEST(Shape, NetworkAccessorsReadTheLayout) {
    Network network(3, 5);
    network.HiddenWeight(2, 4) = 1.0f;
    network.HiddenWeight(3, 0) = 2.0f;  // the bias of unit 0
    network.OutputWeight(4) = 3.0f;
    network.OutputWeight(5) = 4.0f;  // the output bias, after the padding units
    const auto w = network.Weights();
    EXPECT_EQ(w[2 * 8 + 4], 1.0f);
    EXPECT_EQ(w[3 * 8], 2.0f);
    EXPECT_EQ(w[network.GetShape().Layout.OutputWeights + 4], 3.0f);
    EXPECT_EQ(w[network.GetShape().Layout.OutputBias], 4.0f);
}

// The weights handed out without padding: one unit's weights after another, as wide as the units.
TEST(Shape, UnpaddedLayoutCountsOnlyTheRealUnits) {
    EXPECT_EQ(WeightLayout::Of(3, 5, 5).Total, 5u * 4u + 5u + 1u);
    EXPECT_EQ(WeightLayout::Of(4, 0, 0).Total, 5u);
}

}  // namespace
}  // namespace tavro::detail
