/*
 * Turns eight genes into the four network settings by fixed sums and scales, and puts such
 * settings into one line of text.
 */
#include "kelvorn/evaluation/NetworkParameters.h"

#include "kelvorn/engine/NumberText.h"
#include "kelvorn/engine/Rounding.h"

namespace kelvorn::evaluation {

void DecodeParameters(const engine::GeneValues& values, NetworkParameters& parameters) {
    using engine::Gene;
    parameters.LearningRate = Gene(values, 1) / 2;
    parameters.Momentum = Gene(values, 2) / 8;
    // Genes 3 and 4 are added before the single rounding to 16 bits, so 7 and 8 give 15 neurons.
    parameters.Neurons = engine::NearestInt16(Gene(values, 3) + Gene(values, 4));
    parameters.Epochs = engine::NearestInt32(
        (((Gene(values, 5) + Gene(values, 6)) + Gene(values, 7)) + Gene(values, 8)) * 100);
}

std::string DescribeSettings(const NetworkParameters& parameters) {
    return "learning rate " + engine::ShortestText(parameters.LearningRate) + ", momentum " +
           engine::ShortestText(parameters.Momentum) + ", " + std::to_string(parameters.Neurons) + " neurons, " +
           std::to_string(parameters.Epochs) + " epochs";
}

}  // namespace kelvorn::evaluation
