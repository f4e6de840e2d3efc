#pragma once
// The trainer's C++ core: a one-hidden-layer network, the scaling of a column to [0, 1], and online
// backpropagation with momentum that can stop after any epoch and go on later as if it never stopped.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "kernel.h"
#include "tavro/tavro.h"

namespace tavro::detail {

// A network of `inputs` inputs, `hidden` sigmoid units (0: the inputs feed the output directly) and
// one sigmoid output, all with biases; single-precision weights laid out as Shape describes.
class Network {
public:
    Network(std::int32_t inputs, std::int32_t hidden);

    // The initial network of every training: weights drawn uniformly from [-0.5, 0.5] by a fixed
    // seed, so that equal shapes always start from equal weights.
    static Network Initial(std::int32_t inputs, std::int32_t hidden);

    const Shape& GetShape() const { return Shape_; }
    std::int32_t Inputs() const { return Shape_.inputs; }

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

    // The output for scaled inputs (one per input).
    float Output(std::span<const float> inputs, const Kernel& kernel) const;

private:
    std::size_t OutputIndex(std::int32_t j) const;

    Shape Shape_;
    std::vector<float> Weights_;
};

// Maps one column linearly onto [0, 1] by its minimum and maximum; a constant column maps to 0.
// Works with half values so that no range of finite numbers overflows.
class ColumnScale {
public:
    ColumnScale() = default;
    ColumnScale(double minimum, double maximum);
    double ToUnit(double value) const;
    // Back to the column's units, within [minimum, maximum].
    double FromUnit(double unit) const;
    double Minimum() const { return Minimum_; }
    double Maximum() const { return Maximum_; }

private:
    double Minimum_ = 0.0;
    double Maximum_ = 0.0;
    double HalfRange_ = 0.0;
};

// Scaled training rows in the layout the kernels read: the inputs, 1.0, the target; and the dot
// product of each row with the next over the inputs and the 1.0.
struct Samples {
    Samples(std::int32_t rowCount, std::vector<float> rowValues);
    std::int32_t rows = 0;
    std::vector<float> values;
    std::vector<float> nextDots;
};

// What is told about each epoch, and the request that ends a training after the current epoch.
struct EpochHooks {
    tavro_epoch_fn onEpoch = nullptr;
    tavro_rms_fn onRms = nullptr;
    void* user = nullptr;
    const std::atomic<bool>* stop = nullptr;  // checked after each epoch's callbacks
};

// Zeroed floats on a cache-line boundary, so that the kernels' vectors never straddle two lines.
class AlignedBuffer {
public:
    explicit AlignedBuffer(std::size_t count);
    AlignedBuffer(const AlignedBuffer& other);
    AlignedBuffer& operator=(const AlignedBuffer& other);
    AlignedBuffer(AlignedBuffer&&) noexcept = default;
    AlignedBuffer& operator=(AlignedBuffer&&) noexcept = default;
    ~AlignedBuffer() = default;
    float* data() const { return Data_.get(); }
    std::size_t size() const { return Size_; }

private:
    struct Delete {
        void operator()(float* p) const;
    };
    std::unique_ptr<float[], Delete> Data_;
    std::size_t Size_ = 0;
};

// A network under training with everything the next epoch depends on: the weights, each weight's
// previous move and the number of epochs trained. Each epoch is a function of that state and the
// samples alone, so training N epochs in steps gives the same bits as training them at once.
class Training {
public:
    // `epochsDone` is where the epoch count starts (0 for a new training).
    explicit Training(Network initial, std::int32_t epochsDone = 0);

    // Trains up to `epochs` more epochs, never past epoch number INT32_MAX. After each epoch the RMS
    // hook gets the epoch's RMS error, then the epoch hook its number; stops early when the epoch
    // hook returns 0 or the stop flag is set. When a weight stops being finite the network stays at
    // the last finite epoch, Diverged() becomes true and no further epoch is trained.
    void Run(const Samples& samples, std::int32_t epochs, double rate, double momentum,
             const EpochHooks& hooks, const Kernel& kernel);

    const Network& GetNetwork() const { return Network_; }
    Network TakeNetwork() && { return std::move(Network_); }
    std::int32_t EpochsDone() const { return EpochsDone_; }
    bool Diverged() const { return Diverged_; }

private:
    Network Network_;
    AlignedBuffer Work_;  // the weights the kernel moves; copied to Network_ after each finite epoch
    AlignedBuffer Moves_;
    AlignedBuffer Scratch_;
    std::int32_t EpochsDone_;
    bool Diverged_ = false;
};

}  // namespace tavro::detail
