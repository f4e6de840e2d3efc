#pragma once
// The exhaustive search: every training of the space trained once from 0 to 6,000 epochs and measured
// at 0 epochs and after every 100, so that every setting is scored, on several threads; the best
// setting and every setting that hits the target.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelvorn/engine/StopRules.h"
#include "kelvorn/evaluation/FourDecimal.h"
#include "kelvorn/tool/ScoringRows.h"
#include "kelvorn/tool/Search.h"
#include "kelvorn/tool/SettingsSpace.h"
#include "kelvorn/tool/Shard.h"
#include "kelvorn/tool/Trainer.h"
#include "kelvorn/tool/TrainingRecord.h"

namespace kelvorn::tool {

struct ExhaustiveConfig {
    double Target = evaluation::SearchTargetError;  // 0: the smallest error is the best
    int Jobs = 1;
    std::optional<std::chrono::duration<double>> TimeLimit;
    const std::atomic<int>* Interrupt = nullptr;  // non-zero from a signal handler: stop, keep results
    std::optional<Shard> Part;
    std::vector<space::Training> Only;  // when not empty, these trainings alone (for tests and benchmarks)
    int SideBySide = SideBySideTrainings();  // trainings of one neuron count handed to the library together
    std::chrono::milliseconds WaitTick{50};  // how often progress is reported
    // The trainings an earlier, unfinished run of the same map finished: taken as they were measured,
    // not trained again. Must outlive the search.
    const std::vector<TrainingRecord>* Resumed = nullptr;
    // Told of every training of the part once it has ended (not of those a stop cut short).
    ITrainingJournal* Journal = nullptr;
};

// The score of every setting, by its index in the space.
struct SettingsMap {
    enum class State : std::uint8_t { Unscored, Scored, Failed };
    std::vector<State> States = std::vector<State>(space::Settings, State::Unscored);
    std::vector<evaluation::FourDecimal> Errors = std::vector<evaluation::FourDecimal>(space::Settings);
    std::vector<evaluation::FourDecimal> TrainingErrors;  // with held-out rows only
    std::vector<float> Seconds = std::vector<float>(space::Settings, 0.0f);  // when its last fold was measured
    // Each scored setting's held-out sum over each part of the held-out rows (ScoringRows::Parts: the
    // folds, or a validation split's halves), Parts to a setting; empty without parts.
    int Parts = 0;
    std::vector<std::int32_t> PartRows;  // the rows of each part
    std::vector<float> PartSums;
    float PartSum(std::size_t setting, int part) const {
        return PartSums[setting * static_cast<std::size_t>(Parts) + static_cast<std::size_t>(part)];
    }
};

struct ExhaustiveResult {
    bool Complete = false;                  // every setting of the part was measured
    std::optional<engine::StopReason> Stop;  // TimeLimit or Interrupted when a rule ended it first
    int Trainings = 0;        // trainings of the part, one per fold, done to their end
    int TrainingsTotal = 0;
    int ResumedTrainings = 0;  // of Trainings, those taken from an earlier run
    std::int64_t EpochsTrained = 0;  // by this run and, for the trainings taken, the earlier one
    int Settings = 0;         // settings of the part scored
    int SettingsTotal = 0;
    int FailedSettings = 0;   // settings the library could not score or whose error cannot be measured
    std::chrono::duration<double> Elapsed{};
    std::optional<space::Setting> Best;  // the smallest distance to the target, ties as PreferredOnTies
    std::vector<space::Setting> Hits;    // every setting whose error equals the target (target > 0), in log order
    FailureKind Failed = FailureKind::None;  // of the first failed setting in log order
    std::string Failure;
    SettingsMap Map;
};

// What the search reports while it runs, on the thread that called it.
struct ExhaustiveProgress {
    int Trainings = 0;
    int TrainingsTotal = 0;
    double WorkDone = 0.0;  // the share of the part's work done, 0..1
    // Of those, what was taken from an earlier run rather than done in this one.
    int ResumedTrainings = 0;
    double ResumedWork = 0.0;
    std::chrono::duration<double> Elapsed{};
};

class IExhaustiveObserver {
public:
    virtual ~IExhaustiveObserver() = default;
    virtual void Progress(const ExhaustiveProgress& progress) { (void)progress; }
};

// A training's work relative to the others, for one row and epoch: one step of the row through each
// hidden unit and the output, with a share that does not grow with the units.
inline double TrainingCost(const space::Training& training) { return training.Neurons + 4.0; }

// The trainings of part `part` of the map (all of them without a part), dealt so that the parts take
// about equal time: in blocks of one neuron count that the library trains side by side, each block,
// the costliest first, to the part with the least work so far.
std::vector<space::Training> TrainingsOfPart(const std::optional<Shard>& part);

ExhaustiveResult RunExhaustiveSearch(const ScoringRows& rows, const ExhaustiveConfig& config,
                                     ITrainerFactory& trainers, IExhaustiveObserver& observer);

// The training of the space whose learning rate, momentum and neurons these are, if it has one: how
// a journaled record names its training.
std::optional<space::Training> TrainingOfLineage(const LineageKey& key);

// Finds the best setting and the hits of a map's scored settings.
void RankSettings(const SettingsMap& map, double target, std::optional<space::Setting>& best,
                  std::vector<space::Setting>& hits);

// The setting the map would have chosen had part `left` of the held-out rows not been there: the
// nearest to the target by the other parts' sums over their rows (to four decimals, as the map's
// errors), ties as RankSettings. None when the map keeps no parts or scored nothing.
std::optional<space::Setting> BestWithout(const SettingsMap& map, int left, double target);

}  // namespace kelvorn::tool
