#pragma once
// Gene values, the network settings they decode to and the settings' text in the C locale, shared by
// the decoding test, the test of what the training call receives and the test of the window's texts.

#include <cstdint>
#include <ostream>

#include "kelvorn/engine/GeneticAlgorithm.h"

namespace kelvorn::testsupport {

struct DecodingCase {
    const char* Name;
    engine::GeneValues Genes;
    double LearningRate, Momentum;
    std::int16_t Neurons;
    std::int32_t Epochs;
    const char* ParametersText;
};
inline void PrintTo(const DecodingCase& c, std::ostream* out) { *out << c.Name; }

inline constexpr DecodingCase DecodingCases[] = {
    {"one to eight", {1, 2, 3, 4, 5, 6, 7, 8}, 0.5, 0.25, 7, 2600,
     "Learning Rate: 0.5\r\nMomentum: 0.25\r\nNeurons: 7\r\nEpochs: 2600"},
    {"all fifteen", {15, 15, 15, 15, 15, 15, 15, 15}, 7.5, 1.875, 30, 6000,
     "Learning Rate: 7.5\r\nMomentum: 1.875\r\nNeurons: 30\r\nEpochs: 6000"},
    {"all zero", {0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 0, 0,
     "Learning Rate: 0\r\nMomentum: 0\r\nNeurons: 0\r\nEpochs: 0"},
    {"odd genes", {3, 5, 0, 1, 1, 0, 0, 0}, 1.5, 0.625, 1, 100,
     "Learning Rate: 1.5\r\nMomentum: 0.625\r\nNeurons: 1\r\nEpochs: 100"},
};

}  // namespace kelvorn::testsupport
