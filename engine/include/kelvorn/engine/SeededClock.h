#pragma once
// A clock for repeatable searches: the engine reseeds its random source from the time of day's
// seconds, so a search repeats only if those seconds repeat too.

#include <cstdint>

#include "kelvorn/engine/Services.h"

namespace kelvorn::engine {

// Time-of-day seconds that repeat with the seed: each reading is the next value of a splitmix64
// stream started from the seed, mapped onto 0..59.
class SeededClock final : public IClock {
public:
    explicit SeededClock(std::uint64_t seed) : State_(seed) {}
    int Seconds() override;

private:
    std::uint64_t State_;
};

}  // namespace kelvorn::engine
