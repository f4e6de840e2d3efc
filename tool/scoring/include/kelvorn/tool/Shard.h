#pragma once
// A part of an exhaustive map, as --shard I/N names it: the parts together are the whole map, and the
// merge makes them one.

namespace kelvorn::tool {

// The I-th of N parts of an exhaustive map (1 <= I <= N).
struct Shard {
    int Index = 1;
    int Count = 1;
    friend bool operator==(const Shard&, const Shard&) = default;
};

}  // namespace kelvorn::tool
