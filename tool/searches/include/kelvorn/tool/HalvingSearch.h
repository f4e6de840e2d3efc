#pragma once
// Successive halving over the space: every training of the part trained to the first rung's epochs,
// ranked by the best distance to the target among the settings measured so far, and the best share
// 1/eta of them trained on to the next rung, and so on up to 6,000 epochs. A training that goes on
// continues from where it stopped, so that each setting measured has the bits the exhaustive map
// gives it. The trainings promoted from a rung are decided on that rung alone, so the result does not
// depend on the threads; those already certain to be promoted train on while the rung's last
// trainings finish (see RunHalvingSearch).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelvorn/tool/ExhaustiveSearch.h"

namespace kelvorn::tool {

// What decides the rungs: the first one's epochs and the factor between rungs.
struct HalvingRungs {
    int MinEpochs = 100;  // a multiple of 100, from 100 to 6,000
    int Eta = 3;          // at least 2
};

// The epochs of every rung: MinEpochs x Eta^i below 6,000, then 6,000.
std::vector<std::int32_t> RungEpochs(const HalvingRungs& rungs);

struct HalvingConfig {
    double Target = evaluation::SearchTargetError;  // 0: the smallest error is the best
    HalvingRungs Rungs;
    int Jobs = 1;
    std::optional<std::chrono::duration<double>> TimeLimit;
    const std::atomic<int>* Interrupt = nullptr;  // non-zero from a signal handler: stop, keep results
    std::optional<Shard> Part;
    std::vector<space::Training> Only;  // when not empty, these trainings alone (for tests and benchmarks)
    // The trainings an earlier, unfinished run of the same halving ended, taken as they were measured
    // instead of trained: a training is taken when every fold of it was journaled.
    const std::vector<TrainingRecord>* Resumed = nullptr;
    // Gets one record per fold of every training once the halving has done with it (dropped at a
    // rung, trained to the last one, or failed), with every step it measured.
    ITrainingJournal* Journal = nullptr;
    int SideBySide = SideBySideTrainings();
    std::chrono::milliseconds WaitTick{50};
};

// One rung as it was run.
struct HalvingRung {
    std::int32_t Epochs = 0;
    std::vector<space::Training> Trainings;  // trained to this rung, in the space's order
    bool Complete = false;                   // every one of them measured at these epochs
};

struct HalvingResult {
    // Every setting measured, the best and the hits, and the counts as the exhaustive search keeps
    // them: SettingsTotal and TrainingsTotal are the part's in the map, Trainings those that reached
    // the end of their last rung, Complete that the last rung was.
    ExhaustiveResult Search;
    std::vector<HalvingRung> Rungs;
    std::int64_t MapEpochs = 0;  // the epochs the exhaustive map of the same part and rows trains
};

// Runs the halving. Threads take units of side-by-side trainings of one fold and neuron count, those
// of later rungs first. A rung's trainings are ranked once each is measured on every fold; a
// training is promoted early once the trainings ranked above it and those still unmeasured cannot
// fill the rung's quota, so its next rung starts while the rung finishes, and the set promoted is
// the quota's best once the rung is complete, whatever the order the threads measured them in.
HalvingResult RunHalvingSearch(const ScoringRows& rows, const HalvingConfig& config, ITrainerFactory& trainers,
                               IExhaustiveObserver& observer);

// How many of a rung's `trainings` go on to the next: the share 1/eta, at least one.
int PromotedCount(int trainings, int eta);

}  // namespace kelvorn::tool
