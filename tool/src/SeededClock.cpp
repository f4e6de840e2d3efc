#include "kelvorn/tool/SeededClock.h"

namespace kelvorn::tool {

int SeededClock::Seconds() {
    // splitmix64
    std::uint64_t z = (State_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    // The top 32 bits scaled onto 0..59, so every second is equally likely.
    return static_cast<int>(((z >> 32) * 60) >> 32);
}

}  // namespace kelvorn::tool
