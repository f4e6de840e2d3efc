#pragma once
// One headless search: the engine with its random source seeded from a number, a clock whose seconds
// follow from the same number, and a listener that answers every Evaluate from a CandidateScorer.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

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
    std::optional<int> Generations;                       // stop after this many generations
    std::optional<std::chrono::duration<double>> TimeLimit;  // stop once this much time has passed
    ScorerOptions Scoring;
    const std::atomic<int>* Interrupt = nullptr;  // non-zero from a signal handler: stop, keep results
};

// One evaluated candidate.
struct EvaluationRecord {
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
    int Generations = 0;   // evaluation passes completed
    int Evaluations = 0;   // candidates answered
    // Settings trained and measured. In complete passes these are the evaluations that were not cache
    // hits; a pass cut short may have trained settings whose candidates were never answered.
    int Trainings = 0;
    int CacheHits = 0;     // evaluations answered from the cache
    ScorerTotals Epochs;
    std::chrono::duration<double> Elapsed{};
    std::optional<EvaluationRecord> Best;     // smallest distance to the target, earliest first
    std::optional<EvaluationRecord> Solving;  // the candidate reported solved
    FailureKind Failed = FailureKind::None;
    std::string Failure;  // what failed, with the candidate's settings
    std::vector<PartScores> Scored;  // each settings once, in the order first answered; with parts only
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
    // Each evaluated candidate in order, once its pass is complete (with fitness) or cut short.
    virtual void Recorded(const EvaluationRecord& record) { (void)record; }
    // Called after every evaluation and regularly while a pass trains.
    virtual void Progress(const SearchResult& soFar, int generation) { (void)soFar; (void)generation; }
    // The candidate the search reports for a complete generation that did not hit the target (the
    // one the window shows): its gene values.
    virtual void Reported(int generation, const engine::GeneValues& values) { (void)generation; (void)values; }
};

// Runs the search on the table to its end; never throws for a library failure or a stop.
SearchResult RunSearch(const ScoringRows& rows, const SearchConfig& config, ITrainerFactory& trainers,
                       ISearchObserver& observer);

}  // namespace kelvorn::tool
