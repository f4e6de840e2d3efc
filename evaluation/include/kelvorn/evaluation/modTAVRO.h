#pragma once
// The two training callbacks that count epochs in the caption and draw the training error in the
// picture box. Their state lives for the whole program; they reach the window through the one
// attached IWindowServices.

#include <cstdint>

#include "kelvorn/evaluation/WindowServices.h"

namespace kelvorn::evaluation::modTAVRO {

struct ChartState {
    std::int32_t EpochCallCount = 0;  // calls since the last drawing step, 0..9 between calls
    std::int16_t PlotCount = 0;       // x position of the curve in steps of 4.5 twips, 0..1500
    double LastRMS = 0.0;             // the error last given to CallBackRMS
};

// The program-wide state of the callbacks.
ChartState& State();

// The window the callbacks draw on (nullptr detaches; the callbacks then only count).
void AttachWindow(IWindowServices* window);

// Truth values as the library expects them.
inline constexpr std::int16_t True = -1;
inline constexpr std::int16_t False = 0;

// Epoch callback: true to go on; every tenth call sets "Epoch: <n>" and extends the curve. Each step
// is attempted on its own and no exception leaves it.
std::int16_t CallBackEpoch(std::int32_t epoch) noexcept;
// Error callback: remembers the error; always returns 0.
std::int16_t CallBackRMS(double rms) noexcept;

}  // namespace kelvorn::evaluation::modTAVRO
