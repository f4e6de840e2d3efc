#pragma once
// Scores the candidates of one evaluation pass ahead of the engine's Evaluate events: settings not
// seen before in the run are trained on several threads, every error is kept by its settings, and
// candidates that differ only in their epochs share one training (see Lineage).

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kelvorn/engine/GeneticAlgorithm.h"
#include "kelvorn/evaluation/NetworkParameters.h"
#include "kelvorn/loader/TrainingTable.h"
#include "kelvorn/tool/Trainer.h"

namespace kelvorn::tool {

// Epoch counts decode to multiples of this; shared trainings are measured after every step.
inline constexpr std::int32_t EpochStep = 100;

struct ScorerOptions {
    int Jobs = 1;               // training threads
    bool Cache = true;          // keep every error by its settings and train each settings once
    bool SharedEpochs = true;   // continue a kept training instead of starting again
    // Trainers kept for continuing, at most this many and at most what fits the memory budget (each
    // holds a scaled copy of the table); the least recently used ones are freed beyond that, their
    // measured errors stay.
    std::size_t MaxKeptTrainers = 4096;
    std::size_t KeptTrainerBytes = std::size_t{1} << 30;
    std::chrono::milliseconds WaitTick{50};  // how often the waiting thread's callback runs
};

// The outcome for one candidate of the pass.
struct CandidateScore {
    enum class Status { Scored, Failed, Stopped };
    Status Outcome = Status::Stopped;
    evaluation::FourDecimal Error;
    double Mean = 0.0;    // the unrounded mean absolute error, when Scored
    bool Cached = false;  // the same settings were scored earlier in the run (or earlier in the pass)
    std::string Failure;  // what the library refused, when Failed
};

struct ScorerTotals {
    std::int64_t EpochsRequested = 0;  // epochs of every training asked for, each counted in full
    std::int64_t EpochsTrained = 0;    // epochs the library actually trained
    std::int64_t SettingsTrained = 0;  // settings new to the run that were trained and measured
};

class CandidateScorer {
public:
    using Pass = std::array<evaluation::NetworkParameters, engine::PopulationSize>;

    // `table` is the loaded training table (its spare last column 0); it is copied. `stop` ends the
    // trainings under way at their next epoch; candidates not finished are then Stopped.
    CandidateScorer(const loader::TrainingTable& table, ITrainerFactory& trainers, ScorerOptions options,
                    std::atomic<bool>& stop);
    ~CandidateScorer();
    CandidateScorer(const CandidateScorer&) = delete;
    CandidateScorer& operator=(const CandidateScorer&) = delete;

    // Scores the 16 candidates of a pass, training on up to Jobs threads. The calling thread only
    // waits, calling `whileWaiting` about every WaitTick (it may raise the stop flag).
    void ScorePass(const Pass& pass, const std::function<void()>& whileWaiting = {});

    // Candidate i (1..16) of the latest pass.
    const CandidateScore& Result(int i) const;

    const ScorerTotals& Totals() const { return Totals_; }

private:
    struct Lineage;
    struct Job;
    struct Task;
    struct Plan;
    class TaskPool;
    // What one step of a task gave: the answer of its next job, or one more step of its lineage
    // trained (after which another task may go first).
    struct StepResult {
        bool Answered = false;
        CandidateScore Score;
    };

    // The jobs of the pass (with the cache: each settings not known yet, once) grouped into tasks.
    Plan PlanPass(const Pass& pass);
    // Works every task to its end on up to Jobs threads.
    void RunTasks(std::vector<Task>& tasks, const std::function<void()>& whileWaiting);
    // The answers of the pass's candidates, the cache and the totals.
    void Gather(const Plan& plan);

    // Works on the task until one training step is done or all its jobs are answered (true).
    bool Advance(Task& task, std::vector<double>& scratch);
    // Brings the lineage one step nearer to `epochs`.
    StepResult StepTowards(Lineage& lineage, const LineageKey& key, std::int32_t epochs,
                           std::vector<double>& scratch, ScorerTotals& totals);
    CandidateScore ScoreAlone(const SettingsKey& key, std::vector<double>& scratch, ScorerTotals& totals);
    // The work left in a task, in epochs times units, to hand out the longest first.
    static double Remaining(const Task& task);
    void FreeOldTrainers();

    std::vector<double> Elements_;
    std::int32_t Columns_;
    std::int32_t Rows_;
    ITrainerFactory& Trainers_;
    ScorerOptions Options_;
    std::atomic<bool>& Stop_;

    std::map<SettingsKey, double> Cache_;  // the unrounded mean absolute error by settings
    std::map<LineageKey, std::unique_ptr<Lineage>> Lineages_;
    std::array<CandidateScore, engine::PopulationSize> Results_{};
    std::vector<std::vector<double>> Scratch_;  // one copy of the table per thread, for running networks
    std::size_t KeepLimit_;
    std::uint64_t PassNumber_ = 0;
    ScorerTotals Totals_;
};

}  // namespace kelvorn::tool
