#pragma once
// Scores the candidates of one evaluation pass ahead of the engine's Evaluate events: settings not
// seen before in the run are trained on several threads, every error is kept by its settings, and
// candidates that differ only in their epochs share one training (see Lineage). With held-out rows
// each candidate trains one network per fold.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kelvorn/engine/GeneticAlgorithm.h"
#include "kelvorn/evaluation/NetworkParameters.h"
#include "kelvorn/tool/ScoringRows.h"
#include "kelvorn/tool/Trainer.h"
#include "kelvorn/tool/TrainingRecord.h"
#include "kelvorn/tool/WorkerPool.h"

namespace kelvorn::tool {

struct ScorerOptions {
    int Jobs = 1;               // training threads
    bool Cache = true;          // keep every error by its settings and train each settings once
    bool SharedEpochs = true;   // continue a kept training instead of starting again
    // Trainers kept for continuing, at most this many and at most what fits the memory budget; the
    // least recently used ones are freed beyond that, their measured errors stay.
    std::size_t MaxKeptTrainers = 4096;
    std::size_t KeptTrainerBytes = std::size_t{1} << 30;
    std::chrono::milliseconds WaitTick{50};  // how often the waiting thread's callback runs
    // Told of each fold of a candidate's settings trained and measured, on the training threads.
    ITrainingJournal* Journal = nullptr;
};

// The outcome for one candidate of the pass.
struct CandidateScore {
    enum class Status { Scored, Failed, Stopped };
    Status Outcome = Status::Stopped;
    evaluation::FourDecimal Error;  // the error the search ranks by: on held-out rows where rows are held out
    double Mean = 0.0;              // the same unrounded, when Scored
    std::optional<evaluation::FourDecimal> TrainingError;  // on the training rows, where rows are held out
    std::vector<float> PartSums;  // when Scored, the held-out sum over each part of ScoringRows::Parts
    bool Cached = false;  // the same settings were scored earlier in the run (or earlier in the pass)
    std::string Failure;  // what the library refused, when Failed
};

struct ScorerTotals {
    std::int64_t EpochsRequested = 0;  // epochs of every training asked for, each counted in full
    std::int64_t EpochsTrained = 0;    // epochs the library actually trained
    std::int64_t SettingsTrained = 0;  // settings new to the run that were trained and measured
    std::int64_t SettingsResumed = 0;  // of those, the ones an earlier run measured (see Resume)
};

// What the library refused, in words.
inline constexpr const char* CreateFailedText = "the library refused to create a network with these settings";
inline constexpr const char* TrainFailedText = "the library failed while training the network";
inline constexpr const char* RunFailedText = "the library could not run the trained network";

// Measures a fold's network: its outputs on the held-out rows and, where rows are held out, on its
// training rows, as many rows at a time as `scratch` holds (at least one). False when the library
// refused.
bool MeasureFold(const ITrainer& trainer, const Fold& fold, bool heldOut, std::vector<double>& scratch,
                 FoldMeasure& measure);

class CandidateScorer {
public:
    using Pass = std::array<evaluation::NetworkParameters, engine::PopulationSize>;

    // The rows must outlive the scorer. `stop` ends the trainings under way at their next epoch;
    // candidates not finished are then Stopped.
    CandidateScorer(const ScoringRows& rows, ITrainerFactory& trainers, ScorerOptions options,
                    std::atomic<bool>& stop);
    ~CandidateScorer();
    CandidateScorer(const CandidateScorer&) = delete;
    CandidateScorer& operator=(const CandidateScorer&) = delete;

    // Scores the 16 candidates of a pass, training on up to Jobs threads. The calling thread only
    // waits, calling `whileWaiting` about every WaitTick (it may raise the stop flag).
    void ScorePass(const Pass& pass, const std::function<void()>& whileWaiting = {});
    // The same for any number of candidates at once (the passes of several populations), so that
    // their trainings share the threads; a settings met twice in the batch is trained once.
    void ScoreBatch(std::span<const evaluation::NetworkParameters> batch,
                    const std::function<void()>& whileWaiting = {});

    // Candidate i (from 1) of the latest pass or batch.
    const CandidateScore& Result(int i) const;

    const ScorerTotals& Totals() const { return Totals_; }

    // The settings an earlier run of the same search trained and measured, from its journal: the
    // first candidate of these settings is answered with their score as if trained now (not as a
    // cache hit), without training. Only settings with a record of every fold count.
    void Resume(const std::vector<TrainingRecord>& records);

private:
    struct Lineage;
    struct Job;
    struct Task;
    struct Plan;
    class TaskPool;
    // What one fold of a job gave.
    struct FoldOutcome {
        CandidateScore::Status Outcome = CandidateScore::Status::Stopped;
        FoldMeasure Measure;
        std::string Failure;
    };
    // What one step of a task gave: the answer of its next job's fold, or one more step of its
    // lineage trained (after which another task may go first).
    struct StepResult {
        bool Answered = false;
        FoldOutcome Outcome;
    };

    // The jobs of the pass (with the cache: each settings not known yet, once) and their tasks, one
    // per fold and lineage.
    Plan PlanPass(std::span<const evaluation::NetworkParameters> pass);
    // Works every task to its end on up to Jobs threads.
    void RunTasks(std::vector<Task>& tasks, const std::function<void()>& whileWaiting);
    // The answers of the pass's candidates, the cache and the totals.
    void Gather(const Plan& plan);

    // Works on the task until one training step is done or all its jobs are answered (true).
    bool Advance(Task& task, std::vector<double>& scratch);
    // Brings the lineage one step nearer to `epochs`.
    StepResult StepTowards(Lineage& lineage, int fold, const LineageKey& key, std::int32_t epochs,
                           std::vector<double>& scratch, ScorerTotals& totals);
    FoldOutcome ScoreAlone(int fold, const SettingsKey& key, std::vector<double>& scratch, ScorerTotals& totals);
    // The work left in a task, in epochs times units, to hand out the longest first.
    static double Remaining(const Task& task);
    void FreeOldTrainers();
    // A candidate's score from its folds' outcomes.
    CandidateScore ScoreOf(const std::vector<FoldOutcome>& folds) const;
    // Hands a fold's measure to the journal.
    void Journal(int fold, const SettingsKey& key, const FoldOutcome& outcome);

    const ScoringRows& Rows_;
    ITrainerFactory& Trainers_;
    ScorerOptions Options_;
    std::atomic<bool>& Stop_;
    std::vector<std::shared_ptr<const ITrainingRows>> Prepared_;  // by fold; null where refused

    std::map<SettingsKey, CandidateScore> Cache_;
    std::map<SettingsKey, CandidateScore> Journaled_;  // from Resume, until asked for
    std::map<std::pair<int, LineageKey>, std::unique_ptr<Lineage>> Lineages_;  // by fold and lineage
    std::vector<CandidateScore> Results_;
    WorkerPool Workers_;
    std::size_t KeepLimit_;
    std::uint64_t PassNumber_ = 0;
    ScorerTotals Totals_;
};

}  // namespace kelvorn::tool
