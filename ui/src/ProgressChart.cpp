/*
 * Draws one step of a two-line chart: blue follows the plotted value, red the largest change
 * between successive values so far. The state carries the end point of both lines from call to
 * call.
 */
#include "kelvorn/ui/ProgressChart.h"

#include <cmath>

namespace kelvorn::ui {

namespace {

// The heights of the two lines for a plotted value and for a change, in twips.
float FitnessY(double value) { return static_cast<float>(value * TwipsPerUnit + FitnessBaseline); }
float DeltaY(double delta) { return static_cast<float>((DeltaTop - delta * TwipsPerUnit) + DeltaBaseline); }

}  // namespace

void ChartStep(ProgressChartState& state, double f, evaluation::IDrawingSurface& surface) {
    state.ChartX += ChartStepWidth;
    const auto x2 = static_cast<float>(state.ChartX);
    const auto x1 = static_cast<float>(state.ChartX - ChartStepWidth);
    surface.DrawLine(x1, FitnessY(state.LastFitness), x2, FitnessY(f), evaluation::PureBlue);

    // From 5 to 3 the change is 2; a later change of 1 leaves MaxDelta at 2 and the red line
    // level.
    const double delta = std::fabs(f - state.LastFitness);
    if (delta > state.MaxDelta) state.MaxDelta = delta;
    state.LastFitness = f;
    surface.DrawLine(x1, DeltaY(state.LastMaxDelta), x2, DeltaY(state.MaxDelta), evaluation::PureRed);
    state.LastMaxDelta = state.MaxDelta;

    // Checked after drawing, so the step that passes the limit is cleared too. Only x restarts;
    // both lines continue from the left at their last heights.
    if (state.ChartX > ChartClearBeyond) {
        surface.Clear();
        state.ChartX = 0;
    }
}

}  // namespace kelvorn::ui
