#include "kelvorn/engine/SeededClock.h"

#include "kelvorn/engine/SplitMix64.h"

namespace kelvorn::engine {

int SeededClock::Seconds() {
    const std::uint64_t z = SplitMix64(State_);
    // The top 32 bits scaled onto 0..59, so every second is equally likely.
    return static_cast<int>(((z >> 32) * 60) >> 32);
}

}  // namespace kelvorn::engine
