#pragma once
// The four network settings a candidate's gene values decode to.

#include <cstdint>
#include <string>

#include "kelvorn/engine/GeneticAlgorithm.h"

namespace kelvorn::evaluation {

struct NetworkParameters {
    double LearningRate = 0.0;
    double Momentum = 0.0;
    std::int16_t Neurons = 0;
    std::int32_t Epochs = 0;
};

// LearningRate = V1 / 2, Momentum = V2 / 8, Neurons = N(V3 + V4), Epochs = N(((V5+V6)+V7)+V8) x 100.
void DecodeParameters(const engine::GeneValues& values, NetworkParameters& parameters);

// The settings in words, for messages: "learning rate 0.5, momentum 0.25, 7 neurons, 2600 epochs".
std::string DescribeSettings(const NetworkParameters& parameters);

}  // namespace kelvorn::evaluation
