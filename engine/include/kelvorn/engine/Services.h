#pragma once
// The services the engine draws on: a random source, the time of day and the owner's event pump.
// Each is a small interface so that tests can script every draw and every clock reading.

#include <cstdint>

namespace kelvorn::engine {

// Uniform single-precision draws 0 <= r < 1 (never 1.0), reseedable from a number.
class IRandomSource {
public:
    virtual ~IRandomSource() = default;
    // The next draw of the stream.
    virtual float Next() = 0;
    // Mixes n into the current state; two reseeds with the same n do not replay the same stream.
    virtual void Reseed(std::int32_t n) = 0;
};

// The local time of day, of which only the seconds are read.
class IClock {
public:
    virtual ~IClock() = default;
    // The seconds field of the current local time, 0 to 59.
    virtual int Seconds() = 0;
};

// "Process the pending window events and return": the owner's window answers its input here.
class IEventPump {
public:
    virtual ~IEventPump() = default;
    virtual void ProcessPendingEvents() = 0;
};

// xoshiro256** seeded through splitmix64. Next() takes the top 24 bits of a 64-bit output times 2^-24,
// so every draw is an exact float in [0, 1). Reseed(n) folds n into a fresh output of the current
// state and re-expands that through splitmix64, so equal seeds given at different moments lead to
// different streams.
class XoshiroRandomSource final : public IRandomSource {
public:
    static constexpr std::uint64_t DefaultSeed = 0x2545F4914F6CDD1DULL;
    explicit XoshiroRandomSource(std::uint64_t seed = DefaultSeed);
    float Next() override;
    void Reseed(std::int32_t n) override;

private:
    std::uint64_t NextBits();
    void Expand(std::uint64_t seed);
    std::uint64_t State_[4] = {};
};

// Process-wide defaults: one XoshiroRandomSource with DefaultSeed, the system clock (local time), and a
// pump that does nothing.
IRandomSource& DefaultRandomSource();
IClock& SystemClock();
IEventPump& NoEventPump();

}  // namespace kelvorn::engine
