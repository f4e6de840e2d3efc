#pragma once
// Online backpropagation with momentum that can stop after any epoch and go on later as if it never
// stopped.

#include <cstdint>
#include <span>
#include <utility>

#include "AlignedBuffer.h"
#include "EpochHooks.h"
#include "Network.h"
#include "Samples.h"
#include "kernels/Kernel.h"

namespace tavro::detail {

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
    // An epoch that leaves every weight and move as it was, bit for bit (a learning rate of 0 once
    // the moves are +0, or gradients that all round to zero), would do so again, with the same
    // error, since it depends on nothing else: the epochs after it in the call are counted, with
    // the same hook calls, but not computed.
    void Run(const Samples& samples, std::int32_t epochs, double rate, double momentum,
             const EpochHooks& hooks, const Kernel& kernel);
    // Whether the last epoch Run computed left the weights and moves as they were: every further
    // epoch on the same samples, settings and kernel would too, and may be recorded untrained
    // (RecordEpochs) until NextWeights() or NextMoves() is asked for.
    bool Still() const { return Still_; }

    // For epochs trained beside other networks (SideBySide): the weights and moves the next epoch
    // starts from, in the shape's padded layout.
    float* NextWeights() {
        Still_ = false;
        return Work_.Data();
    }
    float* NextMoves() {
        Still_ = false;
        return Moves_.Data();
    }
    // Records `epochs` epochs trained on NextWeights() and NextMoves(), which now hold where they
    // ended; the network takes those weights.
    void RecordEpochs(std::int32_t epochs);
    // Records `epochs` epochs trained elsewhere that ended at the weights `lastFinite` (padded
    // layout), after which the next epoch made a weight non-finite: the network takes them, and
    // Diverged() becomes true.
    void RecordDivergence(std::int32_t epochs, std::span<const float> lastFinite);

    const Network& GetNetwork() const { return Network_; }
    Network TakeNetwork() && { return std::move(Network_); }
    std::int32_t EpochsDone() const { return EpochsDone_; }
    bool Diverged() const { return Diverged_; }

private:
    Network Network_;
    AlignedBuffer Work_;  // the weights the kernel moves; copied to Network_ after each finite epoch
    AlignedBuffer Moves_;
    AlignedBuffer MovesBefore_;  // the moves before the epoch under way, to tell a still one
    AlignedBuffer Scratch_;
    std::int32_t EpochsDone_;
    bool Diverged_ = false;
    bool Still_ = false;
};

}  // namespace tavro::detail
