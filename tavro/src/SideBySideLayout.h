#pragma once
// Where each weight and move of networks trained side by side lies in their one block of floats.

#include <cstddef>
#include <cstdint>

#include "Shape.h"
#include "WeightLayout.h"

namespace tavro::detail {

// Networks trained side by side, one in each lane of a vector: at most this many at once.
inline constexpr std::int32_t SideBySideLanes = KernelLanes;
// The most hidden units a network trained side by side may have.
inline constexpr std::int32_t SideBySideHidden = 4 * KernelLanes;

// The state of SideBySideLanes networks of one shape. Its entries are those of WeightLayout at the
// hidden count rounded up to an even one (0 without hidden units), lane k of each entry for network
// k. They lie in blocks of two, each block the two entries' weights, SideBySideLanes floats each,
// then their moves likewise (an odd count ends with an unused entry), so that two consecutive units'
// weights are one register of sixteen floats.
struct SideBySideLayout {
    static constexpr std::ptrdiff_t BlockFloats = 4 * SideBySideLanes;
    static constexpr std::ptrdiff_t MoveOffset = 2 * SideBySideLanes;  // from a weight to its move

    WeightLayout Entries;
    std::size_t StateFloats = 0;    // the length of the state
    std::size_t ScratchFloats = 0;  // the kernel's scratch: six vectors of lanes for each padded unit

    // The layout for a shape; throws std::length_error for more than SideBySideHidden hidden units.
    static SideBySideLayout Of(const Shape& shape);
    // Of(shape).Entries, for the kernel, which needs nothing else of it.
    static WeightLayout EntriesOf(const Shape& shape);

    // Entry `entry`'s weight for network 0 from `base`, the state's first float or its index 0
    // (network k's at + k, its move MoveOffset further). From an even entry, the entries after it
    // lie as from entry 0.
    template <typename At>
    static constexpr At WeightOf(At base, std::ptrdiff_t entry) {
        return base + entry / 2 * BlockFloats + entry % 2 * SideBySideLanes;
    }
    // From the weight of (input i, unit j) to that of (input i + 1, unit j).
    static constexpr std::ptrdiff_t RowFloats(const WeightLayout& entries) {
        return static_cast<std::ptrdiff_t>(entries.RowWidth) / 2 * BlockFloats;
    }
};

}  // namespace tavro::detail
