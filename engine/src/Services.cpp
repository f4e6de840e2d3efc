/*
 * Supplies the engine's stock services: a xoshiro256** generator whose state is filled by
 * SplitMix64, a clock giving the local second, and a pump that does nothing. The accessors at the
 * end each hand out one shared instance, made on first use.
 */
#include "kelvorn/engine/Services.h"

#include <algorithm>
#include <ctime>

#include "kelvorn/engine/SplitMix64.h"

namespace kelvorn::engine {
namespace {

// Needs k from 1 to 63, as a shift by 64 is undefined.
std::uint64_t RotateLeft(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

class LocalClock final : public IClock {
public:
    int Seconds() override {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        // Without a local time, the second is taken from the epoch count, still within 0 to 59.
        if (localtime_r(&now, &local) == nullptr) return static_cast<int>(now % 60);
        return std::min(local.tm_sec, 59);  // a leap second reads as 59
    }
};

class IdlePump final : public IEventPump {
public:
    void ProcessPendingEvents() override {}
};

}  // namespace

XoshiroRandomSource::XoshiroRandomSource(std::uint64_t seed) { Expand(seed); }

void XoshiroRandomSource::Expand(std::uint64_t seed) {
    // Each call advances the local seed, so the four words differ and cannot all be zero, a state
    // the generator would never leave.
    for (auto& word : State_) word = SplitMix64(seed);
}

std::uint64_t XoshiroRandomSource::NextBits() {
    const std::uint64_t result = RotateLeft(State_[1] * 5, 7) * 9;
    const std::uint64_t t = State_[1] << 17;
    State_[2] ^= State_[0];
    State_[3] ^= State_[1];
    State_[1] ^= State_[2];
    State_[0] ^= State_[3];
    State_[2] ^= t;
    State_[3] = RotateLeft(State_[3], 45);
    return result;
}

float XoshiroRandomSource::Next() {
    // 24 bits fill a float's significand, so the product is exact and at most 1 - 2^-24.
    return static_cast<float>(NextBits() >> 40) * 0x1p-24f;
}

void XoshiroRandomSource::Reseed(std::int32_t n) {
    const auto folded = static_cast<std::uint64_t>(static_cast<std::uint32_t>(n)) * 0x9E3779B97F4A7C15ULL;
    // Mixing in the running stream keeps a repeated n, such as the same clock second, from
    // restarting the same sequence.
    Expand(NextBits() ^ folded);
}

IRandomSource& DefaultRandomSource() {
    static XoshiroRandomSource source;
    return source;
}

IClock& SystemClock() {
    static LocalClock clock;
    return clock;
}

IEventPump& NoEventPump() {
    static IdlePump pump;
    return pump;
}

}  // namespace kelvorn::engine
