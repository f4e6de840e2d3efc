/*
 * Builds networks and maps their weights between two orders: the padded layout the kernels read
 * and the compact list that Unpadded writes and FromUnpadded reads. Access to single weights goes
 * through HiddenIndex and OutputIndex, so the loops here need not know about padding. The
 * constructor zeroes every weight and the fill loops touch real units only, which keeps padding at
 * zero. Without hidden units, the output weights come straight from the inputs.
 */
#include "Network.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tavro::detail {
namespace {

// SplitMix64: a small generator whose sequence depends only on the seed. The library keeps its own
// copy rather than share the program's, as it stands alone.
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : State_(seed) {}
    // Advances the state by a fixed odd step, then mixes a copy of it; the unsigned arithmetic
    // wraps by design.
    std::uint64_t Next() {
        std::uint64_t z = (State_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

private:
    std::uint64_t State_;
};

// Changing this value changes the starting weights, and so the result, of every training.
constexpr std::uint64_t InitialWeightSeed = 0x7461767230303031ULL;

}  // namespace

// Shape_ must be declared before Weights_ in the class, since the weight count is read from it
// here.
Network::Network(std::int32_t inputs, std::int32_t hidden)
    : Shape_(Shape::Of(inputs, hidden)), Weights_(Shape_.Layout.Total, 0.0f) {}

// The order of the draws is part of the result: input by input across the hidden units, then the
// output weights with the bias last. With 2 inputs and 3 hidden units that is 9 draws, then 4.
// Swapping the loops would give other networks for the same seed.
Network Network::Initial(std::int32_t inputs, std::int32_t hidden) {
    Network network(inputs, hidden);
    SplitMix64 random(InitialWeightSeed);
    // Unit() stays below 1, but rounding to float can still give exactly 0.5.
    const auto draw = [&random] { return static_cast<float>(random.Unit() - 0.5); };
    if (hidden == 0) {
        for (std::int32_t i = 0; i <= inputs; ++i) network.OutputWeight(i) = draw();
        return network;
    }
    for (std::int32_t i = 0; i <= inputs; ++i) {
        for (std::int32_t j = 0; j < hidden; ++j) network.HiddenWeight(i, j) = draw();
    }
    for (std::int32_t j = 0; j <= hidden; ++j) network.OutputWeight(j) = draw();
    return network;
}

// For 2 inputs and 3 hidden units: 3 * (3 + 1) + 1 = 13; without hidden units, 3. The 64-bit
// arithmetic holds the result for the largest 32-bit sizes.
std::int64_t Network::UnpaddedCount(std::int32_t inputs, std::int32_t hidden) {
    const std::int64_t fromInputs = static_cast<std::int64_t>(inputs) + 1;
    return hidden == 0 ? fromInputs : static_cast<std::int64_t>(hidden) * (fromInputs + 1) + 1;
}

std::optional<Network> Network::FromUnpadded(std::int32_t inputs, std::int32_t hidden,
                                             std::span<const double> weights) {
    // The count is compared before anything is allocated, so large sizes with a short list fail
    // cheaply.
    if (inputs < 0 || hidden < 0 || static_cast<std::int64_t>(weights.size()) != UnpaddedCount(inputs, hidden)) {
        return std::nullopt;
    }
    std::vector<float> floats(weights.size());
    for (std::size_t k = 0; k < weights.size(); ++k) {
        floats[k] = static_cast<float>(weights[k]);
        // Tested after narrowing, because a finite double such as 1e300 has no finite float.
        if (!std::isfinite(floats[k])) return std::nullopt;
    }
    Network network(inputs, hidden);
    std::size_t k = 0;
    // Unit by unit, each unit's bias last, unlike the input-by-input order in Initial. Unpadded
    // must walk the weights in the same order or a round trip would scramble them.
    for (std::int32_t j = 0; j < hidden; ++j) {
        for (std::int32_t i = 0; i <= inputs; ++i) network.HiddenWeight(i, j) = floats[k++];
    }
    const std::int32_t feeding = hidden == 0 ? inputs : hidden;
    for (std::int32_t j = 0; j <= feeding; ++j) network.OutputWeight(j) = floats[k++];
    return network;
}

std::vector<double> Network::Unpadded() const {
    std::vector<double> out;
    out.reserve(static_cast<std::size_t>(UnpaddedCount(Shape_.Inputs, Shape_.Hidden)));
    for (std::int32_t j = 0; j < Shape_.Hidden; ++j) {
        for (std::int32_t i = 0; i <= Shape_.Inputs; ++i) out.push_back(HiddenWeight(i, j));
    }
    const std::int32_t feeding = Shape_.Hidden == 0 ? Shape_.Inputs : Shape_.Hidden;
    for (std::int32_t j = 0; j <= feeding; ++j) out.push_back(OutputWeight(j));
    return out;
}

// Each input has a row of RowWidth entries, one per hidden unit, and the bias is the row after the
// last input. With rows 8 wide, i = 2 and j = 1 lie 17 entries past HiddenWeights.
std::size_t Network::HiddenIndex(std::int32_t i, std::int32_t j) const {
    const WeightLayout& layout = Shape_.Layout;
    return layout.HiddenWeights + static_cast<std::size_t>(i) * layout.RowWidth + static_cast<std::size_t>(j);
}

std::size_t Network::OutputIndex(std::int32_t j) const {
    const std::int32_t feeding = Shape_.Hidden == 0 ? Shape_.Inputs : Shape_.Hidden;
    // The output bias sits after the padding units.
    return j == feeding ? Shape_.Layout.OutputBias : Shape_.Layout.OutputWeights + static_cast<std::size_t>(j);
}

float& Network::HiddenWeight(std::int32_t i, std::int32_t j) { return Weights_[HiddenIndex(i, j)]; }

float Network::HiddenWeight(std::int32_t i, std::int32_t j) const { return Weights_[HiddenIndex(i, j)]; }

float& Network::OutputWeight(std::int32_t j) { return Weights_[OutputIndex(j)]; }

float Network::OutputWeight(std::int32_t j) const { return Weights_[OutputIndex(j)]; }

bool Network::AllFinite() const {
    return std::all_of(Weights_.begin(), Weights_.end(), [](float w) { return std::isfinite(w); });
}

// Appends the constant 1.0 that the bias weights multiply. Both buffers are allocated on each
// call; NetworkOutputs reuses its own across rows instead.
float Network::Output(std::span<const float> inputs, const Kernel& kernel) const {
    std::vector<float> row(inputs.begin(), inputs.end());
    row.push_back(1.0f);
    std::vector<float> scratch(static_cast<std::size_t>(ScratchSize(Shape_)));
    return kernel.Output(Shape_, Weights_.data(), row.data(), scratch.data());
}

}  // namespace tavro::detail
