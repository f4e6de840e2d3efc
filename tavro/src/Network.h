#pragma once
// A one-hidden-layer network and the initial weights of every training.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Shape.h"
#include "kernels/Kernel.h"

namespace tavro::detail {

// A network of `inputs` inputs, `hidden` sigmoid units (0: the inputs feed the output directly) and
// one sigmoid output, all with biases; single-precision weights laid out as its shape's layout says.
class Network {
public:
    Network(std::int32_t inputs, std::int32_t hidden);

    // The initial network of every training: weights drawn uniformly from [-0.5, 0.5] by a fixed
    // seed, so that equal shapes always start from equal weights.
    static Network Initial(std::int32_t inputs, std::int32_t hidden);
    // The network of the weights that Unpadded() gave, each rounded to the nearest float; none for
    // negative sizes, another count than UnpaddedCount, or a weight whose float is not finite.
    static std::optional<Network> FromUnpadded(std::int32_t inputs, std::int32_t hidden,
                                               std::span<const double> weights);
    // The number of weights without padding: for each hidden unit its weights from the inputs and
    // its bias, then the output unit's weights and bias (the inputs' and the bias without hidden units).
    static std::int64_t UnpaddedCount(std::int32_t inputs, std::int32_t hidden);

    const Shape& GetShape() const { return Shape_; }
    std::int32_t Inputs() const { return Shape_.Inputs; }

    // Weight from input i (i == Inputs(): the bias) to hidden unit j.
    float& HiddenWeight(std::int32_t i, std::int32_t j);
    float HiddenWeight(std::int32_t i, std::int32_t j) const;
    // Weight into the output from hidden unit j, or from input j when there are no hidden units;
    // j == the hidden (or input) count is the output bias.
    float& OutputWeight(std::int32_t j);
    float OutputWeight(std::int32_t j) const;

    std::span<float> Weights() { return Weights_; }
    std::span<const float> Weights() const { return Weights_; }
    bool AllFinite() const;
    // The weights without padding, in the order UnpaddedCount describes, each unit's weights in
    // input order.
    std::vector<double> Unpadded() const;

    // The output for scaled inputs (one per input).
    float Output(std::span<const float> inputs, const Kernel& kernel) const;

private:
    std::size_t HiddenIndex(std::int32_t i, std::int32_t j) const;
    std::size_t OutputIndex(std::int32_t j) const;

    Shape Shape_;
    std::vector<float> Weights_;
};

}  // namespace tavro::detail
