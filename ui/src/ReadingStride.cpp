/*
 * Doubles a stride, up to MaxStride, after gaps under 1 ms and halves it, down to 1, after gaps
 * over 4 ms.
 */
#include "kelvorn/ui/ReadingStride.h"

#include <algorithm>

namespace kelvorn::ui {

void ReadingStride::Read(std::chrono::nanoseconds sincePrevious) {
    if (sincePrevious < std::chrono::milliseconds(1))
        Stride_ = std::min(2 * Stride_, MaxStride);
    else if (sincePrevious > std::chrono::milliseconds(4))
        Stride_ = std::max(Stride_ / 2, 1);
    // Restarts even when the stride is unchanged.
    Countdown_ = Stride_;
}

}  // namespace kelvorn::ui
