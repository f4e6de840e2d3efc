#pragma once
// The space every chromosome decodes into: 16 learning rates (gene / 2) x 16 momenta (gene / 8) x 31
// neuron counts (0..30) x 61 epoch counts (0, 100, ..., 6000), 484,096 settings in all. A training is
// one (learning rate, momentum, neurons) trained from 0 to 6,000 epochs: 7,936 of them.

#include <cstddef>
#include <cstdint>

#include "kelvorn/engine/GeneticAlgorithm.h"
#include "kelvorn/evaluation/NetworkParameters.h"

namespace kelvorn::evaluation::space {

// Epoch counts decode to multiples of this.
inline constexpr std::int32_t EpochStep = 100;

inline constexpr int Rates = 16;
inline constexpr int Momenta = 16;
inline constexpr int NeuronCounts = 31;
inline constexpr int EpochCounts = 61;
inline constexpr std::int32_t MaxEpochs = (EpochCounts - 1) * EpochStep;
inline constexpr int Trainings = Rates * Momenta * NeuronCounts;
inline constexpr int Settings = Trainings * EpochCounts;

// One training: the rate's and the momentum's genes and the neuron count.
struct Training {
    int Rate = 0;      // 0..15, learning rate Rate / 2
    int Momentum = 0;  // 0..15, momentum Momentum / 8
    int Neurons = 0;   // 0..30
    friend bool operator==(const Training&, const Training&) = default;
};

// One setting: a training and its epochs in steps of 100.
struct Setting {
    Training Of;
    int Steps = 0;  // 0..60, epochs Steps x 100
    friend bool operator==(const Setting&, const Setting&) = default;
};

// Trainings numbered 0..7935: the rate varying slowest, then the momentum, then the neurons.
constexpr int IndexOf(const Training& t) { return (t.Rate * Momenta + t.Momentum) * NeuronCounts + t.Neurons; }
constexpr Training TrainingAt(int index) {
    return {index / (Momenta * NeuronCounts), index / NeuronCounts % Momenta, index % NeuronCounts};
}
// Settings numbered 0..484095 in the same order, the epochs varying fastest: the order of the log.
constexpr std::size_t IndexOf(const Setting& s) {
    return static_cast<std::size_t>(IndexOf(s.Of)) * EpochCounts + static_cast<std::size_t>(s.Steps);
}
constexpr Setting SettingAt(std::size_t index) {
    return {TrainingAt(static_cast<int>(index / EpochCounts)), static_cast<int>(index % EpochCounts)};
}

// The training's learning rate and momentum as the decoding gives them.
constexpr double LearningRateOf(const Training& t) { return t.Rate / 2.0; }
constexpr double MomentumOf(const Training& t) { return t.Momentum / 8.0; }
evaluation::NetworkParameters ParametersOf(const Setting& s);
// The first chromosome in gene order (genes 1 to 8 compared in turn) that decodes to the setting.
engine::GeneValues FirstGenesOf(const Setting& s);

// Whether a is preferred to b among settings of equal error: fewer epochs, then fewer neurons, then
// the lower learning rate, then the lower momentum.
bool PreferredOnTies(const Setting& a, const Setting& b);

}  // namespace kelvorn::evaluation::space
