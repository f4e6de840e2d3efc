// White-box tests of the network core: the kernels' sigmoid, gradients, momentum, padding and
// divergence, run for every kernel variant this machine can execute.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kernel.h"
#include "network.h"

namespace tavro::detail {
namespace {

// Trains very small networks through each kernel variant and compares the resulting weights with
// independent answers: central differences, hand-worked numbers, a replayed run or another
// variant. The parameterised tests take their kernel from the fixture, build rows laid out as
// inputs, a constant 1.0 and the target, and train a fresh Training object through one shared
// helper. Two plain tests follow, one comparing two variants with each other and one checking
// column scaling without a kernel. The AVX2 entry may be null, so it is tested before it is
// dereferenced or listed.
std::vector<const Kernel*> Kernels() {
    std::vector<const Kernel*> kernels{&GenericKernel()};
    if (Avx2Kernel() != nullptr) kernels.push_back(Avx2Kernel());
    return kernels;
}

class KernelTest : public ::testing::TestWithParam<const Kernel*> {
protected:
    const Kernel& K() const { return *GetParam(); }
};

// The variant's name becomes part of the test name, so it must be unique and hold only letters,
// digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Variants, KernelTest, ::testing::ValuesIn(Kernels()),
                         [](const auto& info) { return std::string(info.param->name); });

// One-row sample set for the given scaled inputs and target.
Samples OneRow(const std::vector<double>& inputs, double target) {
    Samples samples{1, inputs};
    // The constant 1.0 between inputs and target is the input that the bias weights multiply.
    // Inputs {0.8} with target 0.3 give the row 0.8, 1.0, 0.3.
    samples.values.push_back(1.0);
    samples.values.push_back(target);
    return samples;
}

// The network after `epochs` epochs of training from `network`.
Training Trained(const Network& network, const Samples& samples, std::int32_t epochs, double rate,
                 double momentum, const Kernel& kernel) {
    // Each call builds a new Training from the given network, so no momentum carries over from an
    // earlier call and the results of two calls can be compared.
    Training training(network);
    training.Run(samples, epochs, rate, momentum, {}, kernel);
    return training;
}

double HalfSquaredError(const Network& network, const Samples& row, const Kernel& kernel) {
    const auto n = static_cast<std::size_t>(network.Inputs());
    const std::span<const double> inputs(row.values.data(), n);
    // Index n holds the constant 1.0, so the target is at n + 1: with two inputs, at index 3. The
    // factor 0.5 below cancels the 2 from differentiating the square.
    const double error = network.Output(inputs, kernel) - row.values[n + 1];
    return 0.5 * error * error;
}

TEST_P(KernelTest, SigmoidIsAccurateAndAlwaysFinite) {
    for (double x = -60.0; x <= 60.0; x += 0.0173) {
        const double exact = 1.0 / (1.0 + std::exp(-x));
        // The relative part governs most of the range. Below about x = -43.7 the exact value is
        // under 1e-19, so there the absolute part also accepts a result of zero.
        ASSERT_NEAR(K().sigmoid(x), exact, 1e-12 * exact + 1e-19) << "x = " << x;
    }
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double x;
        double expected;
    } limits[] = {{inf, 1.0}, {-inf, 0.0}, {1e308, 1.0}, {-1e308, 0.0}, {0.0, 0.5}};
    for (const auto& c : limits) {
        SCOPED_TRACE(c.x);
        const double y = K().sigmoid(c.x);
        EXPECT_TRUE(std::isfinite(y));
        // 1e-18 is finer than the spacing of doubles near 0.5 and 1, so those results must be
        // exact, while the lower end may return a tiny non-zero value.
        EXPECT_NEAR(y, c.expected, 1e-18);
    }
}

// With rate 1 and no momentum one online step moves every weight by minus its gradient, which must
// match central differences of the squared error, for networks with padding units and without a
// hidden layer too.
TEST_P(KernelTest, StepFollowsTheGradient) {
    const struct {
        const char* name;
        std::int32_t inputs;
        std::int32_t hidden;
    } shapes[] = {{"2-3-1", 2, 3}, {"3-4-1", 3, 4}, {"4-6-1", 4, 6}, {"2-0-1", 2, 0}, {"0-2-1", 0, 2}};
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        Network network = Network::Initial(shape.inputs, shape.hidden);
        for (double& w : network.Weights()) w *= 4.0;  // larger weights: less symmetric gradients
        std::vector<double> inputs;
        for (std::int32_t i = 0; i < shape.inputs; ++i) inputs.push_back(0.2 + 0.15 * i);
        const Samples row = OneRow(inputs, 0.9);

        std::vector<double> numeric;
        const double h = 1e-6;
        // w refers into the network itself, so each shift is seen by the error computation. The
        // saved value is put back exactly, rather than by subtracting h, so that every weight is
        // probed from the same point.
        for (double& w : network.Weights()) {
            const double kept = w;
            w = kept + h;
            const double up = HalfSquaredError(network, row, K());
            w = kept - h;
            const double down = HalfSquaredError(network, row, K());
            w = kept;
            numeric.push_back((up - down) / (2 * h));
        }
        // The copy must be taken before the trained network replaces the old one. Old minus new
        // weight is then the gradient itself, as the rate is 1.
        const std::vector<double> before(network.Weights().begin(), network.Weights().end());
        network = Trained(network, row, 1, 1.0, 0.0, K()).GetNetwork();
        for (std::size_t k = 0; k < before.size(); ++k) {
            const double analytic = before[k] - network.Weights()[k];
            EXPECT_NEAR(analytic, numeric[k], 1e-7 + 1e-5 * std::abs(numeric[k])) << "weight " << k;
        }
    }
}

// Two successive updates of a 1-1-1 network, worked out by hand (x 0.8, target 0.3, rate 0.5,
// momentum 0.9): the second move adds 0.9 times the first.
TEST_P(KernelTest, MomentumCarriesThePreviousMove) {
    // The last index in each weight group is the bias. First step: the hidden sum is 0.5 * 0.8 -
    // 0.25 = 0.15, its sigmoid 0.5374, and the output 0.6232. The output delta is 0.3232 * 0.6232
    // * 0.3768 = 0.0759, so the output bias moves by -0.5 * 0.0759 to 0.0621.
    Network network(1, 1);
    network.HiddenWeight(0, 0) = 0.5;
    network.HiddenWeight(1, 0) = -0.25;
    network.OutputWeight(0) = 0.75;
    network.OutputWeight(1) = 0.1;
    const Samples row = OneRow({0.8}, 0.3);
    const struct {
        double input, hiddenBias, output, outputBias;
    } expected[] = {
        {0.49434003777951515, -0.25707495277560606, 0.72960683309867908, 0.062054271682144675},
        {0.48387711235695697, -0.27015360955380379, 0.69149089854149071, -0.0090668597474458372}};
    for (std::int32_t epochs = 1; epochs <= 2; ++epochs) {
        SCOPED_TRACE(epochs);
        // Training restarts from the initial weights for each count, so the second expected row is
        // the state after both updates.
        const Network trained = Trained(network, row, epochs, 0.5, 0.9, K()).GetNetwork();
        const auto& e = expected[epochs - 1];
        EXPECT_NEAR(trained.HiddenWeight(0, 0), e.input, 1e-12);
        EXPECT_NEAR(trained.HiddenWeight(1, 0), e.hiddenBias, 1e-12);
        EXPECT_NEAR(trained.OutputWeight(0), e.output, 1e-12);
        EXPECT_NEAR(trained.OutputWeight(1), e.outputBias, 1e-12);
    }
}

TEST_P(KernelTest, PaddingUnitsStayZeroAndChangeNothing) {
    Samples samples{3, {0.1, 0.9, 1.0, 0.3, 0.5, 0.5, 1.0, 0.8, 0.9, 0.2, 1.0, 0.4}};
    // padded to 8 units
    const Network network = Trained(Network::Initial(2, 5), samples, 50, 0.7, 0.5, K()).GetNetwork();
    for (std::int32_t j = 5; j < 8; ++j) {
        // i runs up to and including 2 to cover the bias weight as well as both inputs. The
        // comparison is exact because even a tiny move would show that training touches the
        // padding.
        for (std::int32_t i = 0; i <= 2; ++i) EXPECT_EQ(network.HiddenWeight(i, j), 0.0) << i << "," << j;
    }
    // Weights of the real units are laid out apart from the padding: unit 4 has moved.
    EXPECT_NE(network.HiddenWeight(0, 4), Network::Initial(2, 5).HiddenWeight(0, 4));
}

TEST_P(KernelTest, DivergenceKeepsTheLastFiniteEpoch) {
    Samples samples{4, {0.0, 1.0, 0.0, 0.3, 1.0, 1.0, 0.7, 1.0, 0.0, 1.0, 1.0, 1.0}};
    Training training(Network::Initial(1, 3));
    // A momentum above 1 makes moves grow even without a gradient: at 1.875 per step, a move of
    // size 1 passes the range of a double after about 1,130 steps, or some 280 epochs of four
    // rows.
    training.Run(samples, 5000, 7.5, 1.875, {}, K());
    EXPECT_TRUE(training.Diverged());
    EXPECT_LT(training.EpochsDone(), 5000);
    const Network& network = training.GetNetwork();
    EXPECT_TRUE(network.AllFinite());
    // The kept network is the one after epoch EpochsDone(), and a diverged training trains no further.
    const Network replay = Trained(Network::Initial(1, 3), samples, training.EpochsDone(), 7.5, 1.875, K()).GetNetwork();
    // Exact equality is expected because both runs take the same operations with the same kernel
    // from the same start.
    EXPECT_EQ(std::vector<double>(replay.Weights().begin(), replay.Weights().end()),
              std::vector<double>(network.Weights().begin(), network.Weights().end()));
    const std::int32_t stoppedAt = training.EpochsDone();
    training.Run(samples, 10, 7.5, 1.875, {}, K());
    EXPECT_EQ(training.EpochsDone(), stoppedAt);
}

TEST(Kernels, VariantsAgreeClosely) {
    if (Avx2Kernel() == nullptr) GTEST_SKIP() << "no AVX2/FMA on this processor";
    Samples samples{4, {0, 0, 1, 0, 0, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 0}};
    const Network a = Trained(Network::Initial(2, 7), samples, 200, 0.5, 0.25, GenericKernel()).GetNetwork();
    const Network b = Trained(Network::Initial(2, 7), samples, 200, 0.5, 0.25, *Avx2Kernel()).GetNetwork();
    // The variants may round differently, so the weights are compared within a tolerance, not bit
    // for bit.
    for (std::size_t k = 0; k < a.Weights().size(); ++k) EXPECT_NEAR(a.Weights()[k], b.Weights()[k], 1e-9);
}

// In the ordinary case, 4 in [-2, 6] maps to (4 + 2) / 8 = 0.75. For the whole double range,
// maximum minus minimum overflows to infinity, so the scale can't rely on that plain difference. A
// constant column has a width of zero and must give 0 one way and its only value the other.
TEST(ColumnScale, MapsOntoTheUnitIntervalAndBack) {
    const double big = std::numeric_limits<double>::max();
    const struct {
        const char* name;
        double minimum, maximum, value, unit;
    } cases[] = {
        {"ordinary", -2.0, 6.0, 4.0, 0.75},
        {"minimum", -2.0, 6.0, -2.0, 0.0},
        {"maximum", -2.0, 6.0, 6.0, 1.0},
        {"whole double range", -big, big, big, 1.0},
        {"whole double range, middle", -big, big, 0.0, 0.5},
        {"constant column", 3.0, 3.0, 3.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ColumnScale scale(c.minimum, c.maximum);
        EXPECT_DOUBLE_EQ(scale.ToUnit(c.value), c.unit);
        const double back = scale.FromUnit(c.unit);
        EXPECT_TRUE(std::isfinite(back));
        EXPECT_DOUBLE_EQ(back, c.minimum == c.maximum ? c.minimum : c.value);
    }
}

}  // namespace
}  // namespace tavro::detail
