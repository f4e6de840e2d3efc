#pragma once
// Clocks whose seconds a test chooses: readings replayed in turn, or seconds counting up.

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "kelvorn/engine/Services.h"

namespace kelvorn::testsupport {

// Returns the readings in turn, repeating the last one.
class ScriptedClock final : public engine::IClock {
public:
    explicit ScriptedClock(std::vector<int> readings) : Readings_(std::move(readings)) {}
    int Seconds() override {
        const int value = Readings_.at(std::min(Reads, Readings_.size() - 1));
        ++Reads;
        return value;
    }
    std::size_t Reads = 0;

private:
    std::vector<int> Readings_;
};

// Reads `first`, then one second more at every reading, wrapping after 59.
class CountingClock final : public engine::IClock {
public:
    explicit CountingClock(int first = 0) : Next_(first) {}
    int Seconds() override {
        ++Reads;
        return Next_++ % 60;
    }
    std::size_t Reads = 0;

private:
    int Next_;
};

}  // namespace kelvorn::testsupport
