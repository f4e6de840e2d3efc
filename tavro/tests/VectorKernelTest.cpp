// The vector kernel of each variant against the scalar kernel of the same variant: the same bits
// where both compute the same operations in the same order, and a stated bound where the vector
// kernel adds its sums in another order (two running sums over the inputs, sums across lanes, the
// look-ahead sums).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "KernelTestName.h"
#include "Network.h"
#include "Samples.h"
#include "Training.h"
#include "kernels/Kernel.h"

namespace tavro::detail {
namespace {

class VectorKernelTest : public ::testing::TestWithParam<const KernelVariant*> {
protected:
    const Kernel& Vector() const { return GetParam()->Vector; }
    const Kernel& Scalar() const { return GetParam()->Scalar; }
};

INSTANTIATE_TEST_SUITE_P(Variants, VectorKernelTest, ::testing::ValuesIn(VariantsCompiling(&Kernel::TrainEpoch)),
                         [](const auto& info) { return TestName(info.param->Vector.Name); });

// `rows` rows of `inputs` inputs spread over [0, 1] and a smooth target in [0, 1].
Samples Rows(std::int32_t inputs, std::int32_t rows) {
    std::vector<float> values;
    for (std::int32_t r = 0; r < rows; ++r) {
        float target = 0.5f;
        for (std::int32_t i = 0; i < inputs; ++i) {
            const float x = static_cast<float>((r * 7 + i * 3) % 11) / 10.0f;
            values.push_back(x);
            target += 0.3f * std::sin(3.0f * x + static_cast<float>(i));
        }
        values.push_back(1.0f);
        values.push_back(std::clamp(target, 0.0f, 1.0f));
    }
    return Samples(rows, std::move(values));
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST_P(VectorKernelTest, SigmoidHasTheScalarKernelsBits) {
    std::vector<float> xs{0.0f, -0.0f, 50.0f, -50.0f, 1e-40f, std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
    for (double x = -60.0; x <= 60.0; x += 0.0137) xs.push_back(static_cast<float>(x));
    for (float x : xs) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(Vector().Sigmoid(x)), std::bit_cast<std::uint32_t>(Scalar().Sigmoid(x)))
            << "x = " << x;
    }
}

std::int16_t KeepRms(void* user, double rms) {
    static_cast<std::vector<double>*>(user)->push_back(rms);
    return 0;
}

// Without hidden units both kernels compute each row's sum, step and moves by the same operations in
// the same order, so every epoch gives the same bits: weights, errors and outputs.
TEST_P(VectorKernelTest, NetworksWithoutHiddenUnitsTrainToTheSameBits) {
    for (std::int32_t inputs : {1, 4, 13}) {  // 13: not a multiple of the vector width
        SCOPED_TRACE(testing::Message() << inputs << " inputs");
        const Samples samples = Rows(inputs, 24);
        std::vector<double> rms[2];
        Training vector(Network::Initial(inputs, 0));
        Training scalar(Network::Initial(inputs, 0));
        vector.Run(samples, 50, 2.5, 0.5, {nullptr, &KeepRms, &rms[0], nullptr}, Vector());
        scalar.Run(samples, 50, 2.5, 0.5, {nullptr, &KeepRms, &rms[1], nullptr}, Scalar());
        const auto weights = [](const Training& t) {
            return std::vector<float>(t.GetNetwork().Weights().begin(), t.GetNetwork().Weights().end());
        };
        EXPECT_TRUE(SameBits(weights(vector), weights(scalar)));
        EXPECT_EQ(rms[0], rms[1]);
        for (std::int32_t r = 0; r < samples.Rows; ++r) {
            const auto row = samples.Values.begin() + r * (inputs + 2);
            const std::vector<float> x(row, row + inputs);
            EXPECT_EQ(std::bit_cast<std::uint32_t>(vector.GetNetwork().Output(x, Vector())),
                      std::bit_cast<std::uint32_t>(scalar.GetNetwork().Output(x, Scalar())))
                << "row " << r;
        }
    }
}

// A network part way through training: weights and moves after three epochs of the scalar kernel.
struct State {
    Shape NetworkShape;
    std::vector<float> Weights;
    std::vector<float> Moves;
};

constexpr float Rate = 1.5f;
constexpr float Momentum = 0.75f;

// One epoch of `kernel` from `state`; returns the sum of squared errors and leaves the state moved.
double Epoch(const Kernel& kernel, const Samples& samples, State& state) {
    std::vector<float> scratch(static_cast<std::size_t>(ScratchSize(state.NetworkShape)));
    const EpochArgs args{state.NetworkShape, samples.Values.data(), samples.NextDots.data(), samples.Rows,
                         state.Weights.data(), state.Moves.data(),  scratch.data(),         Rate,
                         Momentum};
    return kernel.TrainEpoch(args);
}

State PartlyTrained(std::int32_t inputs, std::int32_t hidden, const Samples& samples, const Kernel& scalar) {
    Network network = Network::Initial(inputs, hidden);
    for (float& w : network.Weights()) w *= 3.0f;  // larger weights: less symmetric gradients
    State state{network.GetShape(), {network.Weights().begin(), network.Weights().end()}, {}};
    state.Moves.assign(state.Weights.size(), 0.0f);
    for (int e = 0; e < 3; ++e) Epoch(scalar, samples, state);
    return state;
}

// The kernels differ here only in the order in which they add floats; a sum of a few terms rounded
// in another order differs by a few roundings (2^-24 of its size), and one epoch from the same state
// was measured to leave weights and moves at most 3.5 roundings of the largest weight apart (errors
// likewise). The bound allows 64 roundings: far below what a wrong index, a missed momentum term or a
// look-ahead sum of the wrong row would change (1e-3 and more in one epoch).
TEST_P(VectorKernelTest, NetworksWithHiddenUnitsFollowTheScalarKernelWithinRounding) {
    const struct {
        const char* Name;
        std::int32_t Inputs;
        std::int32_t Hidden;
        std::int32_t Rows;
    } cases[] = {
        {"one row: no look-ahead", 3, 5, 1},
        {"two rows: no row after the next", 3, 5, 2},
        {"one hidden unit", 4, 1, 8},
        {"two vectors of units", 4, 15, 8},
        {"four vectors of units", 13, 30, 8},
        {"no inputs, only biases", 0, 3, 8},
        {"any number of vectors, padded", 2, 37, 8},
        {"any number of vectors, full", 4, 64, 8},
    };
    const double rounding = std::ldexp(1.0, -24);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const Samples samples = Rows(c.Inputs, c.Rows);
        const State start = PartlyTrained(c.Inputs, c.Hidden, samples, Scalar());
        State vector = start;
        State scalar = start;
        const double vectorSse = Epoch(Vector(), samples, vector);
        const double scalarSse = Epoch(Scalar(), samples, scalar);

        double largest = 1.0;
        for (float w : scalar.Weights) largest = std::max(largest, static_cast<double>(std::abs(w)));
        const double bound = 64 * rounding * largest;
        for (std::size_t k = 0; k < start.Weights.size(); ++k) {
            ASSERT_NEAR(vector.Weights[k], scalar.Weights[k], bound) << "weight " << k;
            ASSERT_NEAR(vector.Moves[k], scalar.Moves[k], bound) << "move " << k;
        }
        // Each row's error is below 1 and differs by at most the bound, its square by twice that.
        EXPECT_NEAR(vectorSse, scalarSse, 2 * c.Rows * bound);

        std::vector<float> scratch(static_cast<std::size_t>(ScratchSize(scalar.NetworkShape)));
        for (std::int32_t r = 0; r < samples.Rows; ++r) {
            const float* row = samples.Values.data() + r * (c.Inputs + 2);
            EXPECT_NEAR(Vector().Output(scalar.NetworkShape, scalar.Weights.data(), row, scratch.data()),
                        Scalar().Output(scalar.NetworkShape, scalar.Weights.data(), row, scratch.data()), bound)
                << "row " << r;
        }
    }
}

}  // namespace
}  // namespace tavro::detail
