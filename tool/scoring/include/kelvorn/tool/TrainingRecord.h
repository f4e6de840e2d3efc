#pragma once
// What one training measured, as a search hands it to a journal once the training has ended, and
// takes it back from the journal of an earlier, unfinished run of the same search, so that the
// training need not be done again.

#include <cstdint>
#include <string>
#include <vector>

#include "kelvorn/tool/ScoringRows.h"
#include "kelvorn/tool/Trainer.h"

namespace kelvorn::tool {

inline bool operator==(const FoldMeasure& a, const FoldMeasure& b) {
    return a.HeldOutSum == b.HeldOutSum && a.TrainingMean == b.TrainingMean;
}

// One measure of a training: after FirstEpochs + k x EpochStep epochs for the k-th.
struct MeasuredStep {
    enum class State : std::uint8_t { Unmeasured, Measured, Failed };
    State Of = State::Unmeasured;
    FoldMeasure Measure;
    float Seconds = 0.0f;  // since the start of the run that measured it
    friend bool operator==(const MeasuredStep&, const MeasuredStep&) = default;
};

// One fold's network of one (learning rate, momentum, neurons), trained to its end (or until the
// library refused), with every measure the search took on the way.
struct TrainingRecord {
    std::int32_t Fold = 0;
    LineageKey Lineage;
    std::int32_t FirstEpochs = 0;     // the epochs of Steps[0]
    std::vector<MeasuredStep> Steps;
    std::string Failure;              // the first thing the library refused, empty when nothing
    std::int64_t EpochsTrained = 0;   // the epochs the library trained for it
    friend bool operator==(const TrainingRecord&, const TrainingRecord&) = default;
};

// Where a search hands its finished trainings; called on the training threads, several at once.
class ITrainingJournal {
public:
    virtual ~ITrainingJournal() = default;
    virtual void Finished(const TrainingRecord& record) = 0;
};

}  // namespace kelvorn::tool
