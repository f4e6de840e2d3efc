/*
 * Holds a network's weights in the block the kernels read, draws its starting weights, scales
 * columns and trains. Samples prepares the rows together with the dot products of neighbours.
 * Training gives both to the kernel, which moves an aligned copy of the weights, and copies that
 * back after each epoch that left it finite. Hooks and the stop flag are consulted between epochs,
 * when network and epoch count agree.
 */
#include "network.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <utility>

namespace tavro::detail {
namespace {

// Rounds up to whole vectors: 3 gives 10 / 8 * 8 = 8, 8 stays 8 and 9 gives 16.
std::int32_t PaddedHidden(std::int32_t hidden) {
    return hidden == 0 ? 0 : (hidden + KernelLanes - 1) / KernelLanes * KernelLanes;
}

// Two inputs and 3 hidden units, padded to 8, need 3 * 8 + 8 + 1 = 33 weights; without hidden
// units, 3.
std::size_t WeightCount(const Shape& s) {
    const auto n = static_cast<std::size_t>(s.inputs);
    const auto hp = static_cast<std::size_t>(s.paddedHidden);
    return s.hidden == 0 ? n + 1 : (n + 1) * hp + hp + 1;
}

// SplitMix64: a small generator whose sequence depends only on the seed.
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : State_(seed) {}
    // Unsigned arithmetic wraps, so the sequence is the same on every platform. Unit keeps the top
    // 53 bits, as many as a double holds exactly, and so stays below 1.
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

// Changing this changes the weights Initial returns, and with them the outcome of trainings
// started from them.
constexpr std::uint64_t InitialWeightSeed = 0x7461767230303031ULL;

}  // namespace

// WeightCount needs Shape_ initialised first, which its place before Weights_ in the class
// ensures. The zero fill gives padding units the zero weights the kernels expect.
Network::Network(std::int32_t inputs, std::int32_t hidden)
    : Shape_{inputs, hidden, PaddedHidden(hidden)}, Weights_(WeightCount(Shape_), 0.0f) {}

Network Network::Initial(std::int32_t inputs, std::int32_t hidden) {
    Network network(inputs, hidden);
    SplitMix64 random(InitialWeightSeed);
    const auto draw = [&random] { return static_cast<float>(random.Unit() - 0.5); };
    if (hidden == 0) {
        for (std::int32_t i = 0; i <= inputs; ++i) network.OutputWeight(i) = draw();
        return network;
    }
    // The order of the draws is part of the result: swapping the loops would give another network
    // from the same seed. Padding takes no draws, so the weights do not depend on its width.
    for (std::int32_t i = 0; i <= inputs; ++i) {
        for (std::int32_t j = 0; j < hidden; ++j) network.HiddenWeight(i, j) = draw();
    }
    for (std::int32_t j = 0; j <= hidden; ++j) network.OutputWeight(j) = draw();
    return network;
}

// Rows are paddedHidden apart: with 3 hidden units, weight (1, 2) is at 1 * 8 + 2 = 10.
float& Network::HiddenWeight(std::int32_t i, std::int32_t j) {
    return Weights_[static_cast<std::size_t>(i) * static_cast<std::size_t>(Shape_.paddedHidden) +
                    static_cast<std::size_t>(j)];
}

float Network::HiddenWeight(std::int32_t i, std::int32_t j) const {
    // The cast only shares the index arithmetic; nothing is written through it.
    return const_cast<Network&>(*this).HiddenWeight(i, j);
}

// With 2 inputs and 3 hidden units the output weights start at 3 * 8 = 24. Units 0 to 2 are at 24
// to 26, padding fills 27 to 31 and the bias, j = 3, is at 32.
std::size_t Network::OutputIndex(std::int32_t j) const {
    if (Shape_.hidden == 0) return static_cast<std::size_t>(j);
    const auto hp = static_cast<std::size_t>(Shape_.paddedHidden);
    const std::size_t first = (static_cast<std::size_t>(Shape_.inputs) + 1) * hp;
    // The output bias sits after the padding units.
    return first + (j == Shape_.hidden ? hp : static_cast<std::size_t>(j));
}

float& Network::OutputWeight(std::int32_t j) { return Weights_[OutputIndex(j)]; }

float Network::OutputWeight(std::int32_t j) const { return Weights_[OutputIndex(j)]; }

bool Network::AllFinite() const {
    return std::all_of(Weights_.begin(), Weights_.end(), [](float w) { return std::isfinite(w); });
}

// Row and scratch belong to the call, so calls on one network share no buffers.
float Network::Output(std::span<const float> inputs, const Kernel& kernel) const {
    std::vector<float> row(inputs.begin(), inputs.end());
    row.push_back(1.0f);
    std::vector<float> scratch(static_cast<std::size_t>(ScratchSize(Shape_)));
    return kernel.output(Shape_, Weights_.data(), row.data(), scratch.data());
}

Samples::Samples(std::int32_t rowCount, std::vector<float> rowValues) : rows(rowCount), values(std::move(rowValues)) {
    // Twelve values in 3 rows give a stride of 4: two inputs, the 1.0 and the target. The width of
    // 3 then leaves the target out of the dot products.
    const std::size_t stride = rows > 0 ? values.size() / static_cast<std::size_t>(rows) : 0;
    const std::size_t width = stride - 1;  // the inputs and the 1.0
    for (std::int32_t row = 0; row + 1 < rows; ++row) {
        const float* x = values.data() + static_cast<std::size_t>(row) * stride;
        // Summed in double and rounded to float once, at the end.
        double dot = 0.0;
        for (std::size_t i = 0; i < width; ++i) dot += static_cast<double>(x[i]) * x[i + stride];
        nextDots.push_back(static_cast<float>(dot));
    }
}

// For a column from -1.7e308 to 1.7e308 the half range is 1.7e308, while the full range would
// overflow.
ColumnScale::ColumnScale(double minimum, double maximum)
    : Minimum_(minimum), Maximum_(maximum), HalfRange_(0.5 * maximum - 0.5 * minimum) {}

// With a range of 2 to 10, the value 4 gives (2 - 1) / 4 = 0.25. Values outside the range are not
// clamped: 12 gives 1.25.
double ColumnScale::ToUnit(double value) const {
    if (HalfRange_ == 0.0) return 0.0;
    return (0.5 * value - 0.5 * Minimum_) / HalfRange_;
}

double ColumnScale::FromUnit(double unit) const {
    const double part = unit * HalfRange_;
    return std::clamp(Minimum_ + part + part, Minimum_, Maximum_);
}

// Memory from the aligned new has to be freed with the same alignment, which the default deleter
// would not pass.
void AlignedBuffer::Delete::operator()(float* p) const { ::operator delete[](p, std::align_val_t{64}); }

AlignedBuffer::AlignedBuffer(std::size_t count)
    : Data_(static_cast<float*>(::operator new[](count * sizeof(float), std::align_val_t{64}))),
      Size_(count) {
    // Training relies on the zeros in Moves_: a new training has no previous moves.
    std::fill_n(Data_.get(), count, 0.0f);
}

AlignedBuffer::AlignedBuffer(const AlignedBuffer& other) : AlignedBuffer(other.Size_) {
    std::copy_n(other.Data_.get(), Size_, Data_.get());
}

AlignedBuffer& AlignedBuffer::operator=(const AlignedBuffer& other) {
    // The copy is made before anything is replaced, so a failed allocation leaves this buffer
    // intact. Being a temporary, it then selects the move assignment, not this operator again.
    if (this != &other) *this = AlignedBuffer(other);
    return *this;
}

// The buffers are sized from Network_, which is initialised first; `initial` has been moved from
// by then.
Training::Training(Network initial, std::int32_t epochsDone)
    : Network_(std::move(initial)),
      Work_(Network_.Weights().size()),
      Moves_(Network_.Weights().size()),
      Scratch_(static_cast<std::size_t>(ScratchSize(Network_.GetShape()))),
      EpochsDone_(epochsDone) {
    std::copy(Network_.Weights().begin(), Network_.Weights().end(), Work_.data());
}

void Training::Run(const Samples& samples, std::int32_t epochs, double rate, double momentum,
                   const EpochHooks& hooks, const Kernel& kernel) {
    if (Diverged_ || epochs <= 0) return;
    const std::span<float> weights = Network_.Weights();
    const EpochArgs args{Network_.GetShape(),  samples.values.data(), samples.nextDots.data(),
                         samples.rows,         Work_.data(),          Moves_.data(),
                         Scratch_.data(),      static_cast<float>(rate), static_cast<float>(momentum)};
    // The last epoch number is computed so that no count ever passes INT32_MAX.
    const std::int32_t last = EpochsDone_ + std::min(epochs, std::numeric_limits<std::int32_t>::max() - EpochsDone_);
    // With 2147483640 epochs done and 100 asked for, `last` is 2147483647 and seven are trained.
    while (EpochsDone_ < last) {
        const double sse = kernel.trainEpoch(args);
        // A non-finite weight never becomes finite again, so checking once per epoch is enough;
        // `weights` still holds the last finite epoch then.
        if (!std::all_of(Work_.data(), Work_.data() + Work_.size(), [](float w) { return std::isfinite(w); })) {
            Diverged_ = true;
            return;
        }
        // Copied and counted before the hooks run, so a hook that reads the network finds the
        // weights of the epoch it is told about.
        std::copy_n(Work_.data(), Work_.size(), weights.begin());
        ++EpochsDone_;
        const double rms = samples.rows > 0 ? std::sqrt(sse / samples.rows) : 0.0;
        if (hooks.onRms != nullptr) hooks.onRms(hooks.user, rms);
        if (hooks.onEpoch != nullptr && hooks.onEpoch(hooks.user, EpochsDone_) == 0) return;
        // Relaxed order is enough because the flag carries no other data.
        if (hooks.stop != nullptr && hooks.stop->load(std::memory_order_relaxed)) return;
    }
}

}  // namespace tavro::detail
