// The progress chart's steps, checked through recorded drawing operations.

#include <gtest/gtest.h>

#include <vector>

#include "kelvorn/testing/RecordingWindow.h"
#include "kelvorn/ui/ProgressChart.h"

namespace kelvorn::ui {
namespace {

using evaluation::PureBlue;
using evaluation::PureRed;
using testsupport::SurfaceOp;

// Narrows to float as the recorded operations do, so expected and recorded coordinates can be
// compared exactly.
SurfaceOp Line(double x1, double y1, double x2, double y2, evaluation::Colour colour) {
    return {SurfaceOp::Line, static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2),
            static_cast<float>(y2), colour};
}

// Each step records a blue line, then a red one, so the red lines have odd indexes. The red height
// is (150 - MaxDelta * 10) + 1500: the change of 0.5 keeps it at 1640, and the change of 2 moves
// it to 1630.
TEST(Chart, MaxDeltaGrowsOnlyOnAStrictlyLargerChange) {
    ProgressChartState state;
    testsupport::RecordingSurface surface;
    ChartStep(state, -1.0, surface);  // delta 1
    ChartStep(state, -1.5, surface);  // delta 0.5
    ChartStep(state, -3.5, surface);  // delta 2
    EXPECT_EQ(surface.Ops[3], Line(50, 1640, 100, 1640, PureRed));
    EXPECT_EQ(surface.Ops[5], Line(100, 1640, 150, 1630, PureRed));
    EXPECT_EQ(state.MaxDelta, 2.0);
}

TEST(Chart, ClearsOnlyWhenChartXPasses7000) {
    ProgressChartState state;
    state.ChartX = 6950;
    state.LastFitness = -1.0;
    testsupport::RecordingSurface surface;

    // Ending exactly on 7000 does not clear yet, so this step records just its two lines.
    ChartStep(state, -1.0, surface);
    EXPECT_EQ(state.ChartX, 7000);
    ASSERT_EQ(surface.Ops.size(), 2u);
    EXPECT_EQ(surface.Ops[0], Line(6950, 990, 7000, 990, PureBlue));

    // This step ends at 7050. Its lines are drawn first, then the surface is cleared and ChartX
    // returns to 0. LastFitness survives, so the next blue line starts at the left edge at height
    // 990.
    ChartStep(state, -1.0, surface);
    ASSERT_EQ(surface.Ops.size(), 5u);
    EXPECT_EQ(surface.Ops[2], Line(7000, 990, 7050, 990, PureBlue));
    EXPECT_EQ(surface.Ops[3].X2, 7050.0f);
    EXPECT_EQ(surface.Ops[4].Kind, SurfaceOp::Clear);
    EXPECT_EQ(state.ChartX, 0);
    EXPECT_EQ(state.LastFitness, -1.0);

    ChartStep(state, -1.0, surface);
    EXPECT_EQ(surface.Ops[5], Line(0, 990, 50, 990, PureBlue));
}

}  // namespace
}  // namespace kelvorn::ui
