#pragma once
// One headless search: the engine with its random source seeded from a number, a clock whose seconds
// follow from the same number, and a listener that answers every Evaluate from a CandidateScorer.
// Several independent populations may search at once, each an engine of its own with its own seed,
// in lock-step generations whose candidates are scored together on the shared scorer.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelvorn/engine/GeneticAlgorithm.h"
#include "kelvorn/engine/SeededClock.h"
#include "kelvorn/engine/StopRules.h"
#include "kelvorn/engine/Services.h"
#include "kelvorn/evaluation/NetworkParameters.h"
#include "kelvorn/loader/TrainingTable.h"
#include "kelvorn/tool/CandidateScorer.h"
#include "kelvorn/tool/ScoringRows.h"
#include "kelvorn/tool/Trainer.h"

namespace kelvorn::tool {

struct SearchConfig {
    double Target = evaluation::SearchTargetError;
    std::uint64_t Seed = 0;
    int Populations = 1;  // independent populations of 16, at least 1
    std::optional<int> Generations;                       // stop after this many generations
    std::optional<std::chrono::duration<double>> TimeLimit;  // stop once this much time has passed
    ScorerOptions Scoring;
    const std::atomic<int>* Interrupt = nullptr;  // non-zero from a signal handler: stop, keep results
    // What an earlier, unfinished run of the same search trained (from its journal): its settings are
    // answered from it, not trained again, so that the run passes through the same generations. Must
    // outlive the search. The journal of this run is Scoring.Journal.
    const std::vector<TrainingRecord>* Resumed = nullptr;
};

// One evaluated candidate.
struct EvaluationRecord {
    int Population = 1;  // from 1
    int Generation = 0;  // from 1
    int Individual = 0;  // 1..16
    engine::GeneValues Values{};
    evaluation::NetworkParameters Parameters;
    evaluation::FourDecimal Error;        // on the held-out rows where rows are held out
    std::optional<evaluation::FourDecimal> TrainingError;  // on the training rows, where rows are held out
    double Distance = 0.0;                // |target - error|, the engine's measure
    std::optional<double> Fitness;        // the engine's scaled fitness; none for a pass cut short
    bool Cached = false;
    float Seconds = 0.0f;                 // since the search started, when the candidate was answered
};

// The 32-character chromosome of the gene values.
std::string ChromosomeOf(const engine::GeneValues& values);

// The seed of population `population` (from 1) of a search seeded with `seed`: the seed itself for
// the first, so that one population is the search of that seed; for population p >= 2 the (p - 1)th
// output of the splitmix64 stream started at `seed`.
std::uint64_t PopulationSeed(std::uint64_t seed, int population);

// How a search ended: solved, by a rule (generations, time limit, a signal), or Failed.
using engine::StopReason;

// What stopped a Failed search.
enum class FailureKind {
    None,
    Library,       // the library refused to create, train or run a network
    Unmeasurable,  // a network's error is not finite or too large for four decimals
};

// A settings the search scored, with its held-out sum over each part of the held-out rows
// (ScoringRows::Parts), to choose among the scored settings without one part.
struct PartScores {
    evaluation::NetworkParameters Parameters;
    std::vector<float> PartSums;
};

struct SearchResult {
    StopReason Reason = StopReason::GenerationLimit;
    int Populations = 1;
    int Generations = 0;   // evaluation passes completed (by every population, in lock-step)
    int Evaluations = 0;   // candidates answered
    // Settings trained and measured. In complete passes these are the evaluations that were not cache
    // hits; a pass cut short may have trained settings whose candidates were never answered.
    int Trainings = 0;
    int CacheHits = 0;     // evaluations answered from the cache
    int ResumedTrainings = 0;  // of Trainings, those an earlier run trained (SearchConfig::Resumed)
    ScorerTotals Epochs;
    std::chrono::duration<double> Elapsed{};
    std::optional<EvaluationRecord> Best;     // smallest distance to the target, earliest first
    // The candidate reported solved; with several populations, that of the lowest-numbered population
    // to hit in the first generation where any hit.
    std::optional<EvaluationRecord> Solving;
    FailureKind Failed = FailureKind::None;
    std::string Failure;  // what failed, with the candidate's settings
    std::vector<PartScores> Scored;  // each settings once, in the order first answered; with parts only
};

// The candidate a population reports for a complete generation that did not hit the target (the one
// the window shows).
struct ReportedCandidate {
    int Population = 1;
    int Generation = 0;
    engine::GeneValues Values{};
};

// The index in `scored` of the settings the search would have taken as its best had part `left` not
// been there: the nearest to the target by the other parts' sums over their rows, to four decimals,
// the earliest among equals (as the search's best). None when nothing was scored or no such part.
std::optional<std::size_t> BestWithout(const std::vector<PartScores>& scored, const std::vector<std::int32_t>& partRows,
                                       int left, double target);

// What a search reports while it runs, on the thread that runs it.
class ISearchObserver {
public:
    virtual ~ISearchObserver() = default;
    // Each evaluated candidate in order, once its pass is complete (with fitness) or cut short; with
    // several populations, a generation's candidates population by population.
    virtual void Recorded(const EvaluationRecord& record) { (void)record; }
    // Called after every evaluation and regularly while a pass trains.
    virtual void Progress(const SearchResult& soFar, int generation) { (void)soFar; (void)generation; }
    // The candidate the search reports for each complete generation that did not hit the target;
    // with several populations, one per population in turn.
    virtual void Reported(const ReportedCandidate& reported) { (void)reported; }
};

// Runs the search on the table to its end; never throws for a library failure or a stop. The result
// depends on the seed, the rows and the options, never on the jobs or the timing (but for where a
// time limit or a signal stops it).
SearchResult RunSearch(const ScoringRows& rows, const SearchConfig& config, ITrainerFactory& trainers,
                       ISearchObserver& observer);

}  // namespace kelvorn::tool
