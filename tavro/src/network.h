#pragma once
// The trainer's C++ core: a one-hidden-layer network, the scaling of a table to [0, 1], online
// backpropagation with momentum, and the library state behind the C functions.

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kernel.h"
#include "tavro/tavro.h"

namespace tavro::detail {

// A network of `inputs` inputs, `hidden` sigmoid units (0: the inputs feed the output directly) and
// one sigmoid output, all with biases; weights laid out as Shape describes.
class Network {
public:
    Network(std::int32_t inputs, std::int32_t hidden);

    // The initial network of every training: weights drawn uniformly from [-0.5, 0.5] by a fixed
    // seed, so that equal shapes always start from equal weights.
    static Network Initial(std::int32_t inputs, std::int32_t hidden);

    const Shape& GetShape() const { return Shape_; }
    std::int32_t Inputs() const { return Shape_.inputs; }
    std::int32_t Hidden() const { return Shape_.hidden; }

    // Weight from input i (i == Inputs(): the bias) to hidden unit j.
    double& HiddenWeight(std::int32_t i, std::int32_t j);
    // Weight into the output from hidden unit j, or from input j when Hidden() is 0; j == Hidden()
    // (or Inputs()) is the output bias.
    double& OutputWeight(std::int32_t j);

    std::span<double> Weights() { return Weights_; }
    std::span<const double> Weights() const { return Weights_; }
    bool AllFinite() const;

    // The output for scaled inputs (one per input).
    double Output(std::span<const double> inputs, const Kernel& kernel) const;

private:
    Shape Shape_;
    std::vector<double> Weights_;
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

private:
    double Minimum_ = 0.0;
    double Maximum_ = 0.0;
    double HalfRange_ = 0.0;
};

// Scaled training rows in the layout the kernels read: the inputs, 1.0, the target.
struct Samples {
    std::int32_t inputs = 0;
    std::int32_t rows = 0;
    std::vector<double> values;
};

struct TrainSettings {
    std::int32_t epochs = 0;
    double rate = 0.0;
    double momentum = 0.0;
    tavro_epoch_callback onEpoch = nullptr;
    tavro_rms_callback onRms = nullptr;
    const std::atomic<bool>* stop = nullptr;  // checked after each epoch's callbacks
};

struct TrainReport {
    std::int32_t epochsDone = 0;  // epochs completed and kept
    bool diverged = false;        // a weight stopped being finite; the last finite epoch is kept
};

// Trains `network` in place, epoch by epoch; after each epoch the RMS callback gets the epoch's RMS
// error, then the epoch callback its number. Stops early when the epoch callback returns 0, the stop
// flag is set or the weights stop being finite.
TrainReport Train(Network& network, const Samples& samples, const TrainSettings& settings,
                  const Kernel& kernel);

// What the library keeps between calls: the last trained network and its scaling.
struct TrainedModel {
    Network network;
    std::vector<ColumnScale> inputScales;
    ColumnScale targetScale;
};

// The library's state and its two operations, checked and free of exceptions.
class Library {
public:
    // Mode 1 training, mode 0 running; TAVRO_OK or TAVRO_FAILURE.
    std::int16_t Call(tavro_table* table, const std::int32_t* epochs, const std::int16_t* mode,
                      const double* learningRate, const double* momentum, const std::int16_t* neurons,
                      tavro_epoch_callback onEpoch, tavro_rms_callback onRms) noexcept;
    void RequestStop() noexcept { Stop_.store(true, std::memory_order_relaxed); }
    bool HasModel() const { return Model_.has_value(); }
    void SetKernel(const Kernel& kernel) { Kernel_ = &kernel; }

private:
    std::int16_t TrainTable(const tavro_table& table, std::int32_t epochs, std::int16_t hidden,
                            double rate, double momentum, tavro_epoch_callback onEpoch,
                            tavro_rms_callback onRms);
    std::int16_t RunTable(tavro_table& table) const;

    std::optional<TrainedModel> Model_;
    std::atomic<bool> Stop_{false};
    bool Busy_ = false;
    const Kernel* Kernel_ = &ActiveKernel();
};

// The one instance behind the C functions.
Library& TheLibrary();

}  // namespace tavro::detail
