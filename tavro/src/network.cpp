#include "network.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace tavro::detail {
namespace {

constexpr std::int32_t Lanes = 4;  // hidden units are padded to a multiple of this

std::int32_t PaddedHidden(std::int32_t hidden) {
    return hidden == 0 ? 0 : (hidden + Lanes - 1) / Lanes * Lanes;
}

std::size_t WeightCount(const Shape& s) {
    const auto n = static_cast<std::size_t>(s.inputs);
    const auto hp = static_cast<std::size_t>(s.paddedHidden);
    return s.hidden == 0 ? n + 1 : (n + 1) * hp + hp + 1;
}

// SplitMix64: a small generator whose sequence depends only on the seed.
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : State_(seed) {}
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

// Zeroed doubles on a cache-line boundary, so that the kernels' four-double blocks never straddle
// two lines.
struct AlignedDelete {
    void operator()(double* p) const { ::operator delete[](p, std::align_val_t{64}); }
};
using AlignedDoubles = std::unique_ptr<double[], AlignedDelete>;

AlignedDoubles AlignedZeros(std::size_t count) {
    auto* p = static_cast<double*>(::operator new[](count * sizeof(double), std::align_val_t{64}));
    std::fill_n(p, count, 0.0);
    return AlignedDoubles(p);
}

constexpr std::uint64_t InitialWeightSeed = 0x7461767230303031ULL;

// Marks the library busy for the length of a call, so that a callback calling TRAIN is refused.
class BusyScope {
public:
    explicit BusyScope(bool& busy) : Busy_(busy) { Busy_ = true; }
    ~BusyScope() { Busy_ = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& Busy_;
};

}  // namespace

Network::Network(std::int32_t inputs, std::int32_t hidden)
    : Shape_{inputs, hidden, PaddedHidden(hidden)}, Weights_(WeightCount(Shape_), 0.0) {}

Network Network::Initial(std::int32_t inputs, std::int32_t hidden) {
    Network network(inputs, hidden);
    SplitMix64 random(InitialWeightSeed);
    const auto draw = [&random] { return random.Unit() - 0.5; };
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

double& Network::HiddenWeight(std::int32_t i, std::int32_t j) {
    return Weights_[static_cast<std::size_t>(i) * static_cast<std::size_t>(Shape_.paddedHidden) +
                    static_cast<std::size_t>(j)];
}

double& Network::OutputWeight(std::int32_t j) {
    if (Shape_.hidden == 0) return Weights_[static_cast<std::size_t>(j)];
    const auto hp = static_cast<std::size_t>(Shape_.paddedHidden);
    const std::size_t first = (static_cast<std::size_t>(Shape_.inputs) + 1) * hp;
    // The output bias sits after the padding units.
    return Weights_[first + (j == Shape_.hidden ? hp : static_cast<std::size_t>(j))];
}

bool Network::AllFinite() const {
    return std::all_of(Weights_.begin(), Weights_.end(), [](double w) { return std::isfinite(w); });
}

double Network::Output(std::span<const double> inputs, const Kernel& kernel) const {
    std::vector<double> row(inputs.begin(), inputs.end());
    row.push_back(1.0);
    std::vector<double> scratch(3 * static_cast<std::size_t>(Shape_.paddedHidden) + 1);
    return kernel.output(Shape_, Weights_.data(), row.data(), scratch.data());
}

ColumnScale::ColumnScale(double minimum, double maximum)
    : Minimum_(minimum), Maximum_(maximum), HalfRange_(0.5 * maximum - 0.5 * minimum) {}

double ColumnScale::ToUnit(double value) const {
    if (HalfRange_ == 0.0) return 0.0;
    return (0.5 * value - 0.5 * Minimum_) / HalfRange_;
}

double ColumnScale::FromUnit(double unit) const {
    const double part = unit * HalfRange_;
    return std::clamp(Minimum_ + part + part, Minimum_, Maximum_);
}

TrainReport Train(Network& network, const Samples& samples, const TrainSettings& settings,
                  const Kernel& kernel) {
    const Shape shape = network.GetShape();
    const std::span<double> weights = network.Weights();
    const AlignedDoubles work = AlignedZeros(weights.size());
    const AlignedDoubles moves = AlignedZeros(weights.size());
    const AlignedDoubles scratch = AlignedZeros(2 * static_cast<std::size_t>(shape.paddedHidden) + 1);
    std::copy(weights.begin(), weights.end(), work.get());
    const EpochArgs args{shape,       samples.values.data(), samples.rows, work.get(),
                         moves.get(), scratch.get(),         settings.rate, settings.momentum};
    const auto allFinite = [&] {
        return std::all_of(work.get(), work.get() + weights.size(), [](double w) { return std::isfinite(w); });
    };
    TrainReport report;
    for (std::int32_t epoch = 1; epoch <= settings.epochs; ++epoch) {
        const double sse = kernel.trainEpoch(args);
        // A non-finite weight never becomes finite again, so checking once per epoch is enough;
        // `weights` still holds the last finite epoch then.
        if (!allFinite()) {
            report.diverged = true;
            break;
        }
        std::copy(work.get(), work.get() + weights.size(), weights.begin());
        report.epochsDone = epoch;
        const double rms = samples.rows > 0 ? std::sqrt(sse / samples.rows) : 0.0;
        if (settings.onRms != nullptr) settings.onRms(rms);
        if (settings.onEpoch != nullptr && settings.onEpoch(epoch) == 0) break;
        if (settings.stop != nullptr && settings.stop->load(std::memory_order_relaxed)) break;
    }
    return report;
}

std::int16_t Library::Call(tavro_table* table, const std::int32_t* epochs, const std::int16_t* mode,
                           const double* learningRate, const double* momentum,
                           const std::int16_t* neurons, tavro_epoch_callback onEpoch,
                           tavro_rms_callback onRms) noexcept {
    try {
        if (Busy_) return TAVRO_FAILURE;
        const BusyScope busy(Busy_);
        if (table == nullptr || epochs == nullptr || mode == nullptr || learningRate == nullptr ||
            momentum == nullptr || neurons == nullptr) {
            return TAVRO_FAILURE;
        }
        if (table->elements == nullptr || table->rows < 1 || table->columns < 2) return TAVRO_FAILURE;
        switch (*mode) {
        case 1:
            return TrainTable(*table, *epochs, *neurons, *learningRate, *momentum, onEpoch, onRms);
        case 0:
            return RunTable(*table);
        default:
            return TAVRO_FAILURE;
        }
    } catch (...) {  // out of memory, or an exception thrown by a callback
        return TAVRO_FAILURE;
    }
}

namespace {

double Element(const tavro_table& table, std::int32_t column, std::int32_t row) {
    return table.elements[static_cast<std::size_t>(row) * static_cast<std::size_t>(table.columns) +
                          static_cast<std::size_t>(column)];
}

// True when columns [0, count) of every row are finite.
bool FiniteColumns(const tavro_table& table, std::int32_t count) {
    for (std::int32_t row = 0; row < table.rows; ++row) {
        for (std::int32_t column = 0; column < count; ++column) {
            if (!std::isfinite(Element(table, column, row))) return false;
        }
    }
    return true;
}

ColumnScale ScaleOf(const tavro_table& table, std::int32_t column) {
    double minimum = Element(table, column, 0);
    double maximum = minimum;
    for (std::int32_t row = 1; row < table.rows; ++row) {
        const double value = Element(table, column, row);
        minimum = std::min(minimum, value);
        maximum = std::max(maximum, value);
    }
    return ColumnScale(minimum, maximum);
}

}  // namespace

std::int16_t Library::TrainTable(const tavro_table& table, std::int32_t epochs, std::int16_t hidden,
                                 double rate, double momentum, tavro_epoch_callback onEpoch,
                                 tavro_rms_callback onRms) {
    if (epochs < 0 || hidden < 0 || !std::isfinite(rate) || !std::isfinite(momentum)) {
        return TAVRO_FAILURE;
    }
    const std::int32_t inputs = table.columns - 2;
    const std::int32_t targetColumn = table.columns - 2;
    if (!FiniteColumns(table, targetColumn + 1)) return TAVRO_FAILURE;

    TrainedModel model{Network::Initial(inputs, hidden), {}, ScaleOf(table, targetColumn)};
    model.inputScales.reserve(static_cast<std::size_t>(inputs));
    for (std::int32_t column = 0; column < inputs; ++column) {
        model.inputScales.push_back(ScaleOf(table, column));
    }
    Samples samples{inputs, table.rows, {}};
    samples.values.reserve(static_cast<std::size_t>(table.rows) * (static_cast<std::size_t>(inputs) + 2));
    for (std::int32_t row = 0; row < table.rows; ++row) {
        for (std::int32_t column = 0; column < inputs; ++column) {
            samples.values.push_back(model.inputScales[static_cast<std::size_t>(column)].ToUnit(
                Element(table, column, row)));
        }
        samples.values.push_back(1.0);
        samples.values.push_back(model.targetScale.ToUnit(Element(table, targetColumn, row)));
    }

    Stop_.store(false, std::memory_order_relaxed);
    const TrainSettings settings{epochs, rate, momentum, onEpoch, onRms, &Stop_};
    Train(model.network, samples, settings, *Kernel_);
    Model_ = std::move(model);
    return TAVRO_OK;
}

std::int16_t Library::RunTable(tavro_table& table) const {
    if (!Model_) return TAVRO_FAILURE;
    const std::int32_t inputs = table.columns - 2;
    if (inputs != Model_->network.Inputs()) return TAVRO_FAILURE;
    if (!FiniteColumns(table, inputs)) return TAVRO_FAILURE;

    std::vector<double> outputs(static_cast<std::size_t>(table.rows));
    std::vector<double> scaled(static_cast<std::size_t>(inputs));
    for (std::int32_t row = 0; row < table.rows; ++row) {
        for (std::int32_t column = 0; column < inputs; ++column) {
            scaled[static_cast<std::size_t>(column)] =
                Model_->inputScales[static_cast<std::size_t>(column)].ToUnit(Element(table, column, row));
        }
        const double unit = Model_->network.Output(scaled, *Kernel_);
        // Only inputs far outside the training range can make this happen; nothing is written then.
        if (!std::isfinite(unit)) return TAVRO_FAILURE;
        outputs[static_cast<std::size_t>(row)] = Model_->targetScale.FromUnit(unit);
    }
    const std::int32_t outputColumn = table.columns - 1;
    for (std::int32_t row = 0; row < table.rows; ++row) {
        table.elements[static_cast<std::size_t>(row) * static_cast<std::size_t>(table.columns) +
                       static_cast<std::size_t>(outputColumn)] = outputs[static_cast<std::size_t>(row)];
    }
    return TAVRO_OK;
}

Library& TheLibrary() {
    static Library library;
    return library;
}

}  // namespace tavro::detail
