#pragma once
// The window's throttles read the engine's monotonic clock; tests put in a clock they move by hand.

#include "kelvorn/engine/MonotonicClock.h"

namespace kelvorn::ui {

using engine::CoarseMonotonicClock;
using engine::IMonotonicClock;

}  // namespace kelvorn::ui
