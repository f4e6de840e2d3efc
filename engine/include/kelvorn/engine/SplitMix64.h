#pragma once
// splitmix64: a 64-bit state stepped by a constant and mixed, for seeding generators and for streams
// that must repeat from a seed.

#include <cstdint>

namespace kelvorn::engine {

// Advances `state` and returns the next output of its stream.
inline std::uint64_t SplitMix64(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

}  // namespace kelvorn::engine
