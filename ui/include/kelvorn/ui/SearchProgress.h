#pragma once
// The window's answers to the engine's BestSolution and Solved events: the chromosome box's texts and
// the progress chart's step, without a toolkit.

#include <cstdint>
#include <string>

#include "kelvorn/engine/GeneticAlgorithm.h"
#include "kelvorn/ui/NumberFormat.h"
#include "kelvorn/ui/ProgressChart.h"
#include "kelvorn/ui/ProgressWindow.h"

namespace kelvorn::ui {

// The window's members that the display reads and writes. TargetError and the chart are set by
// every Run; DisplayCount lives as long as the window.
struct ProgressState {
    double TargetError = 0.0;
    ProgressChartState Chart;
    std::int16_t DisplayCount = 0;
};

class SearchProgress {
public:
    // All three must outlive this object.
    SearchProgress(ProgressState& state, IProgressWindow& window, const INumberFormat& format);

    // Empties the box on every second call, turns Fitness into TargetError - Fitness (written back to
    // the engine), shows the candidate with an error measured afresh and advances the chart.
    void GA_BestSolution(std::string& Chromosome, double& Fitness, engine::GeneValues& Values);
    // Shows the summary with Fitness as given and announces it in an information box.
    void GA_Solved(std::string& Chromosome, double& Fitness, engine::GeneValues& Values);

private:
    ProgressState& State_;
    IProgressWindow& Window_;
    const INumberFormat& Format_;
};

}  // namespace kelvorn::ui
