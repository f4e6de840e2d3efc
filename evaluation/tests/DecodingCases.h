#pragma once
// Gene values and the network settings they decode to, shared by the decoding test and the test of
// what the training call receives.

#include <cstdint>

#include "kelvorn/engine/GeneticAlgorithm.h"

namespace kelvorn::testing {

struct DecodingCase {
    const char* name;
    engine::GeneValues genes;
    double learningRate, momentum;
    std::int16_t neurons;
    std::int32_t epochs;
};

inline constexpr DecodingCase DecodingCases[] = {
    {"one to eight", {1, 2, 3, 4, 5, 6, 7, 8}, 0.5, 0.25, 7, 2600},
    {"all fifteen", {15, 15, 15, 15, 15, 15, 15, 15}, 7.5, 1.875, 30, 6000},
    {"all zero", {0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 0, 0},
    {"odd genes", {3, 5, 0, 1, 1, 0, 0, 0}, 1.5, 0.625, 1, 100},
};

}  // namespace kelvorn::testing
