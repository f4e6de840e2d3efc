// Every kernel against the algorithm: the sigmoid, gradients, momentum, padding, divergence and a
// double-precision reference, for the vector and the scalar kernel of every variant this machine
// can execute.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

std::vector<const Kernel*> Kernels() {
    std::vector<const Kernel*> kernels;
    for (const KernelVariant* variant : VariantsCompiling(&Kernel::TrainEpoch)) {
        kernels.push_back(&variant->Vector);
        kernels.push_back(&variant->Scalar);
    }
    return kernels;
}

class KernelTest : public ::testing::TestWithParam<const Kernel*> {
protected:
    const Kernel& K() const { return *GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Variants, KernelTest, ::testing::ValuesIn(Kernels()),
                         [](const auto& info) { return TestName(info.param->Name); });

// One-row sample set for the given scaled inputs and target.
Samples OneRow(std::vector<float> inputs, float target) {
    inputs.push_back(1.0f);
    inputs.push_back(target);
    return Samples(1, std::move(inputs));
}

// The network after `epochs` epochs of training from `network`.
Training Trained(const Network& network, const Samples& samples, std::int32_t epochs, double rate,
                 double momentum, const Kernel& kernel) {
    Training training(network);
    training.Run(samples, epochs, rate, momentum, {}, kernel);
    return training;
}

// The network's output in double precision with the exact logistic function, from weights in the
// network's layout, for a sample row (inputs followed by 1.0).
double ReferenceOutput(const Shape& s, const std::vector<double>& w, const float* x) {
    const auto sigmoid = [](double a) { return 1.0 / (1.0 + std::exp(-a)); };
    const auto n = static_cast<std::size_t>(s.Inputs);
    const auto hp = static_cast<std::size_t>(s.PaddedHidden);
    if (s.Hidden == 0) {
        double sum = 0.0;
        for (std::size_t i = 0; i <= n; ++i) sum += w[i] * x[i];
        return sigmoid(sum);
    }
    double sum = w[(n + 1) * hp + hp];
    for (std::size_t j = 0; j < static_cast<std::size_t>(s.Hidden); ++j) {
        double a = 0.0;
        for (std::size_t i = 0; i <= n; ++i) a += w[i * hp + j] * x[i];
        sum += w[(n + 1) * hp + j] * sigmoid(a);
    }
    return sigmoid(sum);
}

double HalfSquaredError(const Shape& s, const std::vector<double>& w, const Samples& row) {
    const double error = ReferenceOutput(s, w, row.Values.data()) - row.Values[static_cast<std::size_t>(s.Inputs) + 1];
    return 0.5 * error * error;
}

// Single precision: a relative error of a few float roundings, growing with |x| from the rounding of
// x / ln 2 (about 4e-6 at -50, where the value is 2e-22).
TEST_P(KernelTest, SigmoidIsAccurateAndAlwaysFinite) {
    for (double x = -60.0; x <= 60.0; x += 0.0173) {
        const float xf = static_cast<float>(x);
        const double exact = 1.0 / (1.0 + std::exp(-static_cast<double>(xf)));
        ASSERT_NEAR(K().Sigmoid(xf), exact, (3e-7 + 8e-8 * std::abs(x)) * exact + 1e-21) << "x = " << x;
    }
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double X;
        double Expected;
    } limits[] = {{inf, 1.0}, {-inf, 0.0}, {1e308, 1.0}, {-1e308, 0.0}, {0.0, 0.5}};
    for (const auto& c : limits) {
        SCOPED_TRACE(c.X);
        const double y = K().Sigmoid(static_cast<float>(c.X));
        EXPECT_TRUE(std::isfinite(y));
        EXPECT_NEAR(y, c.Expected, 1e-18);
    }
}

// With rate 1 and no momentum one online step moves every weight by minus its gradient, which must
// match central differences of the squared error, for networks with padding units and without a
// hidden layer too.
TEST_P(KernelTest, StepFollowsTheGradient) {
    const struct {
        const char* Name;
        std::int32_t Inputs;
        std::int32_t Hidden;
    } shapes[] = {{"2-3-1", 2, 3}, {"3-4-1", 3, 4}, {"4-6-1", 4, 6}, {"2-0-1", 2, 0}, {"0-2-1", 0, 2},
                  {"3-30-1", 3, 30}, {"2-37-1", 2, 37}};
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.Name);
        Network network = Network::Initial(shape.Inputs, shape.Hidden);
        for (float& w : network.Weights()) w *= 4.0f;  // larger weights: less symmetric gradients
        std::vector<float> inputs;
        for (std::int32_t i = 0; i < shape.Inputs; ++i) inputs.push_back(0.2f + 0.15f * static_cast<float>(i));
        const Samples row = OneRow(inputs, 0.9f);

        std::vector<double> numeric;
        std::vector<double> w(network.Weights().begin(), network.Weights().end());
        const double h = 1e-6;
        for (double& wk : w) {
            const double kept = wk;
            wk = kept + h;
            const double up = HalfSquaredError(network.GetShape(), w, row);
            wk = kept - h;
            const double down = HalfSquaredError(network.GetShape(), w, row);
            wk = kept;
            numeric.push_back((up - down) / (2 * h));
        }
        const std::vector<double> before(network.Weights().begin(), network.Weights().end());
        network = Trained(network, row, 1, 1.0, 0.0, K()).GetNetwork();
        // Single precision: each moved weight (up to 2 in size) is rounded to a float.
        for (std::size_t k = 0; k < before.size(); ++k) {
            const double analytic = before[k] - network.Weights()[k];
            EXPECT_NEAR(analytic, numeric[k], 5e-7 + 2e-5 * std::abs(numeric[k])) << "weight " << k;
        }
    }
}

// Two successive updates of a 1-1-1 network, worked out by hand (x 0.8, target 0.3, rate 0.5,
// momentum 0.9): the second move adds 0.9 times the first.
TEST_P(KernelTest, MomentumCarriesThePreviousMove) {
    Network network(1, 1);
    network.HiddenWeight(0, 0) = 0.5;
    network.HiddenWeight(1, 0) = -0.25;
    network.OutputWeight(0) = 0.75;
    network.OutputWeight(1) = 0.1;
    const Samples row = OneRow({0.8}, 0.3);
    const struct {
        double Input, HiddenBias, Output, OutputBias;
    } expected[] = {
        {0.49434003777951515, -0.25707495277560606, 0.72960683309867908, 0.062054271682144675},
        {0.48387711235695697, -0.27015360955380379, 0.69149089854149071, -0.0090668597474458372}};
    for (std::int32_t epochs = 1; epochs <= 2; ++epochs) {
        SCOPED_TRACE(epochs);
        const Network trained = Trained(network, row, epochs, 0.5, 0.9, K()).GetNetwork();
        const auto& e = expected[epochs - 1];
        // Single precision: a few float roundings of weights below 1.
        EXPECT_NEAR(trained.HiddenWeight(0, 0), e.Input, 3e-7);
        EXPECT_NEAR(trained.HiddenWeight(1, 0), e.HiddenBias, 3e-7);
        EXPECT_NEAR(trained.OutputWeight(0), e.Output, 3e-7);
        EXPECT_NEAR(trained.OutputWeight(1), e.OutputBias, 3e-7);
    }
}

TEST_P(KernelTest, PaddingUnitsStayZeroAndChangeNothing) {
    Samples samples{3, {0.1, 0.9, 1.0, 0.3, 0.5, 0.5, 1.0, 0.8, 0.9, 0.2, 1.0, 0.4}};
    // padded to 8 units
    const Network network = Trained(Network::Initial(2, 5), samples, 50, 0.7, 0.5, K()).GetNetwork();
    for (std::int32_t j = 5; j < 8; ++j) {
        for (std::int32_t i = 0; i <= 2; ++i) EXPECT_EQ(network.HiddenWeight(i, j), 0.0) << i << "," << j;
    }
    // Weights of the real units are laid out apart from the padding: unit 4 has moved.
    EXPECT_NE(network.HiddenWeight(0, 4), Network::Initial(2, 5).HiddenWeight(0, 4));
}

TEST_P(KernelTest, DivergenceKeepsTheLastFiniteEpoch) {
    Samples samples{4, {0.0, 1.0, 0.0, 0.3, 1.0, 1.0, 0.7, 1.0, 0.0, 1.0, 1.0, 1.0}};
    Training training(Network::Initial(1, 3));
    training.Run(samples, 5000, 7.5, 1.875, {}, K());
    EXPECT_TRUE(training.Diverged());
    EXPECT_LT(training.EpochsDone(), 5000);
    const Network& network = training.GetNetwork();
    EXPECT_TRUE(network.AllFinite());
    // The kept network is the one after epoch EpochsDone(), and a diverged training trains no further.
    const Network replay = Trained(Network::Initial(1, 3), samples, training.EpochsDone(), 7.5, 1.875, K()).GetNetwork();
    EXPECT_EQ(std::vector<double>(replay.Weights().begin(), replay.Weights().end()),
              std::vector<double>(network.Weights().begin(), network.Weights().end()));
    const std::int32_t stoppedAt = training.EpochsDone();
    training.Run(samples, 10, 7.5, 1.875, {}, K());
    EXPECT_EQ(training.EpochsDone(), stoppedAt);
}

std::int16_t KeepRms(void* user, double rms) {
    static_cast<std::vector<double>*>(user)->push_back(rms);
    return 0;
}

// A training in phases of its own rate and momentum, one Run a phase, against the same epochs each
// computed by the kernel: a learning rate of 0 leaves the weights as they are, and the moves, which
// momentum shrinks every epoch, reach +0 after about 150 epochs at 0.5; from there on each epoch
// repeats the last one, and Run stops computing them. The weights, the moves and every epoch's RMS
// error come out the same bits, and the phase after the still one trains again.
TEST_P(KernelTest, EpochsThatChangeNothingAreCountedWithTheBitsOfComputedOnes) {
    const Samples samples{5, {0.1f, 0.9f, 1, 0.2f, 0.7f, 0.3f, 1, 0.9f, 0.4f, 0.8f, 1, 0.4f,
                              1.0f, 0.0f, 1, 0.6f, 0.5f, 0.5f, 1, 0.1f}};
    const struct {
        std::int32_t Epochs;
        double Rate;
        double Momentum;
    } phases[] = {{40, 1.5, 0.5}, {400, 0.0, 0.5}, {30, 1.5, 0.5}};
    for (const std::int32_t hidden : {0, 5, 20}) {
        SCOPED_TRACE(testing::Message() << hidden << " hidden");
        const Network initial = Network::Initial(2, hidden);
        const Shape shape = initial.GetShape();
        std::vector<float> weights(initial.Weights().begin(), initial.Weights().end());
        std::vector<float> moves(weights.size(), 0.0f);
        std::vector<float> scratch(static_cast<std::size_t>(ScratchSize(shape)));
        std::vector<double> computedRms, rms;
        Training training(initial);
        for (const auto& phase : phases) {
            const EpochArgs args{shape,          samples.Values.data(), samples.NextDots.data(),
                                 samples.Rows,   weights.data(),        moves.data(),
                                 scratch.data(), static_cast<float>(phase.Rate), static_cast<float>(phase.Momentum)};
            for (std::int32_t e = 0; e < phase.Epochs; ++e) computedRms.push_back(std::sqrt(K().TrainEpoch(args) / samples.Rows));
            training.Run(samples, phase.Epochs, phase.Rate, phase.Momentum, {nullptr, &KeepRms, &rms, nullptr}, K());
            EXPECT_EQ(training.Still(), phase.Rate == 0.0);
        }
        EXPECT_EQ(training.EpochsDone(), 470);
        EXPECT_FALSE(training.Diverged());
        EXPECT_EQ(std::memcmp(training.GetNetwork().Weights().data(), weights.data(), weights.size() * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(training.NextMoves(), moves.data(), moves.size() * sizeof(float)), 0);
        ASSERT_EQ(rms.size(), computedRms.size());
        EXPECT_EQ(std::memcmp(rms.data(), computedRms.data(), rms.size() * sizeof(double)), 0);
    }
}

// Online backpropagation with momentum as the kernels do it, but in double precision with the exact
// logistic function: the RMS error of each epoch, from the same initial weights and row order.
std::vector<double> ReferenceRms(const Network& initial, const Samples& samples, std::int32_t epochs, double rate,
                                 double momentum) {
    const Shape s = initial.GetShape();
    const auto n = static_cast<std::size_t>(s.Inputs);
    const auto hidden = static_cast<std::size_t>(s.Hidden);
    const auto hp = static_cast<std::size_t>(s.PaddedHidden);
    const auto sigmoid = [](double a) { return 1.0 / (1.0 + std::exp(-a)); };
    std::vector<double> w(initial.Weights().begin(), initial.Weights().end());
    std::vector<double> m(w.size(), 0.0);
    const std::size_t first = hidden == 0 ? 0 : (n + 1) * hp;  // the output unit's weights
    const std::size_t outputs = hidden == 0 ? n : hidden;
    std::vector<double> h(outputs);
    std::vector<double> rms;
    for (std::int32_t epoch = 0; epoch < epochs; ++epoch) {
        double sse = 0.0;
        for (std::int32_t row = 0; row < samples.Rows; ++row) {
            const float* x = samples.Values.data() + static_cast<std::size_t>(row) * (n + 2);
            for (std::size_t j = 0; j < outputs; ++j) {
                if (hidden == 0) {
                    h[j] = x[j];
                    continue;
                }
                double a = 0.0;
                for (std::size_t i = 0; i <= n; ++i) a += w[i * hp + j] * x[i];
                h[j] = sigmoid(a);
            }
            const std::size_t bias = hidden == 0 ? n : first + hp;
            double sum = w[bias];
            for (std::size_t j = 0; j < outputs; ++j) sum += w[first + j] * h[j];
            const double out = sigmoid(sum);
            const double error = out - x[n + 1];
            sse += error * error;
            const double step = -rate * error * out * (1.0 - out);
            for (std::size_t j = 0; j < outputs; ++j) {
                if (hidden > 0) {
                    const double g = step * w[first + j] * h[j] * (1.0 - h[j]);
                    for (std::size_t i = 0; i <= n; ++i) {
                        m[i * hp + j] = g * x[i] + momentum * m[i * hp + j];
                        w[i * hp + j] += m[i * hp + j];
                    }
                }
                m[first + j] = step * h[j] + momentum * m[first + j];
                w[first + j] += m[first + j];
            }
            m[bias] = step + momentum * m[bias];
            w[bias] += m[bias];
        }
        rms.push_back(std::sqrt(sse / samples.Rows));
    }
    return rms;
}


// Single precision and the polynomial sigmoid against double precision and the exact one: the
// training error of every epoch stays within 1e-6 (in scaled units, where the errors are near 0.1;
// measured 1e-8 to 4e-8 over 300 epochs).
TEST_P(KernelTest, TrainingErrorFollowsTheExactSigmoidInDoublePrecision) {
    std::vector<float> values;
    for (int k = 0; k < 40; ++k) {
        const float a = static_cast<float>(k) / 39.0f;
        const float b = static_cast<float>((k * 7) % 40) / 39.0f;
        const float c = static_cast<float>(k % 3) / 2.0f;
        const float target = 0.5f + 0.35f * std::sin(4.0f * a) * (b - 0.5f) + 0.1f * c;
        values.insert(values.end(), {a, b, c, 1.0f, target});
    }
    const Samples samples(40, values);
    const struct {
        std::int32_t Hidden;
        double Rate;
        double Momentum;
    } settings[] = {{0, 0.5, 0.25}, {3, 0.5, 0.25}, {8, 2.5, 0.5}, {15, 1.0, 0.75}, {30, 0.5, 0.0}, {40, 1.5, 0.5}};
    for (const auto& c : settings) {
        SCOPED_TRACE(testing::Message() << c.Hidden << " hidden, rate " << c.Rate << ", momentum " << c.Momentum);
        const Network initial = Network::Initial(3, c.Hidden);
        std::vector<double> rms;
        Training training(initial);
        training.Run(samples, 300, c.Rate, c.Momentum, {nullptr, &KeepRms, &rms, nullptr}, K());
        const std::vector<double> reference = ReferenceRms(initial, samples, 300, c.Rate, c.Momentum);
        ASSERT_EQ(rms.size(), reference.size());
        double worst = 0.0;
        for (std::size_t e = 0; e < rms.size(); ++e) worst = std::max(worst, std::abs(rms[e] - reference[e]));
        EXPECT_LT(worst, 1e-6);
        EXPECT_LT(reference.back(), 0.8 * reference.front());  // the settings do learn
    }
}

TEST(Kernels, VariantsAgreeClosely) {
    const std::vector<const KernelVariant*> variants = VariantsCompiling(&Kernel::TrainEpoch);
    if (variants.size() < 2) GTEST_SKIP() << "no AVX2/FMA on this processor";
    Samples samples{4, {0, 0, 1, 0, 0, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 0}};
    const Network a = Trained(Network::Initial(2, 7), samples, 200, 0.5, 0.25, variants[0]->Vector).GetNetwork();
    const Network b = Trained(Network::Initial(2, 7), samples, 200, 0.5, 0.25, variants[1]->Vector).GetNetwork();
    // Single precision, with and without fused multiply-adds.
    for (std::size_t k = 0; k < a.Weights().size(); ++k) EXPECT_NEAR(a.Weights()[k], b.Weights()[k], 2e-6);
}

}  // namespace
}  // namespace tavro::detail
