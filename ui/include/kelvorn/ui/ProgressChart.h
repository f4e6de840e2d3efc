#pragma once
// The two-line progress chart on the window's own surface: one step per generation, a blue line for
// the plotted fitness and a red one for the largest change between two steps so far.

#include <cstdint>

#include "kelvorn/evaluation/WindowServices.h"

namespace kelvorn::ui {

// The chart's members of the window, set back to zero by every Run.
struct ProgressChartState {
    std::int32_t ChartX = 0;      // x of the chart's latest point, in twips
    double LastFitness = 0.0;     // the value plotted by the previous step
    double MaxDelta = 0.0;        // largest change between two consecutive plotted values this run
    double LastMaxDelta = 0.0;    // MaxDelta as it stood after the previous step
};

// Chart geometry in twips.
inline constexpr std::int32_t ChartStepWidth = 50;
inline constexpr std::int32_t ChartClearBeyond = 7000;  // a step ending past this x clears the chart
// The blue line lies at 1000 + 10 x the plotted value, the red one at 1500 + 150 - 10 x the change.
inline constexpr double FitnessBaseline = 1000;
inline constexpr double DeltaBaseline = 1500;
inline constexpr double DeltaTop = 150;
inline constexpr double TwipsPerUnit = 10;

// One chart step for the plotted value f: a blue segment for f, a red one for the largest change so
// far, and the clear once ChartX passes ChartClearBeyond.
void ChartStep(ProgressChartState& state, double f, evaluation::IDrawingSurface& surface);

}  // namespace kelvorn::ui
