#include "Training.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <span>

namespace tavro::detail {

Training::Training(Network initial, std::int32_t epochsDone)
    : Network_(std::move(initial)),
      Work_(Network_.Weights().size()),
      Moves_(Network_.Weights().size()),
      MovesBefore_(Network_.Weights().size()),
      Scratch_(static_cast<std::size_t>(ScratchSize(Network_.GetShape()))),
      EpochsDone_(epochsDone) {
    std::copy(Network_.Weights().begin(), Network_.Weights().end(), Work_.Data());
}

// Nothing is checked here: the caller has to know that the weights are finite.
void Training::RecordEpochs(std::int32_t epochs) {
    std::copy_n(Work_.Data(), Work_.Size(), Network_.Weights().begin());
    EpochsDone_ += epochs;
}

void Training::RecordDivergence(std::int32_t epochs, std::span<const float> lastFinite) {
    std::copy(lastFinite.begin(), lastFinite.end(), Network_.Weights().begin());
    EpochsDone_ += epochs;
    Diverged_ = true;
    Still_ = false;
}

void Training::Run(const Samples& samples, std::int32_t epochs, double rate, double momentum,
                   const EpochHooks& hooks, const Kernel& kernel) {
    if (Diverged_ || epochs <= 0) return;
    const EpochArgs args{Network_.GetShape(),  samples.Values.data(), samples.NextDots.data(),
                         samples.Rows,         Work_.Data(),          Moves_.Data(),
                         Scratch_.Data(),      static_cast<float>(rate), static_cast<float>(momentum)};
    // The last epoch number is computed so that no count ever passes INT32_MAX.
    const std::int32_t last = EpochsDone_ + std::min(epochs, std::numeric_limits<std::int32_t>::max() - EpochsDone_);
    const std::size_t bytes = Work_.Size() * sizeof(float);
    // Still_ holds for this call's samples and settings only once one of its epochs has shown it.
    Still_ = false;
    double sse = 0.0;
    while (EpochsDone_ < last) {
        if (!Still_) {
            std::memcpy(MovesBefore_.Data(), Moves_.Data(), bytes);
            sse = kernel.TrainEpoch(args);
            // A non-finite weight never becomes finite again, so checking once per epoch is enough;
            // the network's weights still hold the last finite epoch then.
            if (!std::all_of(Work_.Data(), Work_.Data() + Work_.Size(), [](float w) { return std::isfinite(w); })) {
                Diverged_ = true;
                return;
            }
            // Network_ still holds the weights the epoch started from.
            Still_ = std::memcmp(Work_.Data(), Network_.Weights().data(), bytes) == 0 &&
                     std::memcmp(Moves_.Data(), MovesBefore_.Data(), bytes) == 0;
        }
        RecordEpochs(1);
        const double rms = samples.Rows > 0 ? std::sqrt(sse / samples.Rows) : 0.0;
        if (hooks.OnRms != nullptr) hooks.OnRms(hooks.User, rms);
        if (hooks.OnEpoch != nullptr && hooks.OnEpoch(hooks.User, EpochsDone_) == 0) return;
        if (hooks.Stop != nullptr && hooks.Stop->load(std::memory_order_relaxed)) return;
    }
}

}  // namespace tavro::detail
