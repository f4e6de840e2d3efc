#include "kelvorn/tool/CandidateScorer.h"

#include <algorithm>
#include <array>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "kelvorn/evaluation/CandidateError.h"

namespace kelvorn::tool {

using Status = CandidateScore::Status;

namespace {

// The sum over the rows, in order, of |target - output|, from the outputs of as many consecutive rows
// at a time as the scratch holds; none when the library refused.
// With `halfOf` (one per row), the sum over each half of the rows into `halves`.
std::optional<double> ErrorSum(const ITrainer& trainer, const tavro_table& rows, std::vector<double>& scratch,
                               std::span<const std::uint8_t> halfOf = {}, std::array<double, 2>* halves = nullptr) {
    if (scratch.empty()) throw std::invalid_argument("MeasureFold: the scratch holds no row");
    const auto chunk = static_cast<std::int64_t>(scratch.size());
    double sum = 0.0;
    for (std::int64_t first = 0; first < rows.rows; first += chunk) {
        const tavro_table part{rows.elements + first * rows.columns, rows.columns,
                               static_cast<std::int32_t>(std::min(chunk, rows.rows - first))};
        const std::span<double> outputs(scratch.data(), static_cast<std::size_t>(part.rows));
        if (!trainer.Outputs(part, outputs)) return std::nullopt;
        sum = evaluation::AbsoluteErrorSum(part, outputs, sum);
        if (halves) {
            for (std::int32_t r = 0; r < part.rows; ++r) {
                const tavro_table row{part.elements + std::int64_t{r} * part.columns, part.columns, 1};
                const double error = evaluation::AbsoluteErrorSum(row, outputs.subspan(static_cast<std::size_t>(r), 1));
                (*halves)[halfOf[static_cast<std::size_t>(first + r)]] += error;
            }
        }
    }
    return sum;
}

}  // namespace

bool MeasureFold(const ITrainer& trainer, const Fold& fold, bool heldOut, std::vector<double>& scratch,
                 FoldMeasure& measure) {
    std::array<double, 2> halves{};
    const std::optional<double> heldOutSum =
        ErrorSum(trainer, fold.HeldOut, scratch, fold.HalfOf, fold.HalfOf.empty() ? nullptr : &halves);
    if (!heldOutSum) return false;
    measure.HalfSums = {static_cast<float>(halves[0]), static_cast<float>(halves[1])};
    measure.HeldOutSum = *heldOutSum;
    if (!heldOut) return true;
    const std::optional<double> trainingSum = ErrorSum(trainer, fold.Training, scratch);
    if (!trainingSum) return false;
    measure.TrainingMean = *trainingSum / fold.Training.rows;
    return true;
}

// One (fold, learning rate, momentum, neurons): a trainer kept at the furthest step reached and the
// measure taken after every step on the way, so that any epoch count up to there is known and a
// longer one trains on from the kept state. Same initial weights, row order and momentum state make
// each step's network the one a training of exactly that many epochs would give.
struct CandidateScorer::Lineage {
    struct Step {
        bool RunFailed = false;
        FoldMeasure Measure;
    };
    std::unique_ptr<ITrainer> Trainer;  // after Steps.size() - 1 steps; null when freed or broken
    std::vector<Step> Steps;            // Steps[k]: after k x EpochStep epochs
    std::string Failure;                // set when the library refused; nothing past Steps is known
    std::uint64_t LastUsed = 0;         // the pass that last asked
};

struct CandidateScorer::Job {
    SettingsKey Key;
    std::vector<std::size_t> Candidates;  // 0-based places in the pass
    std::vector<FoldOutcome> Folds;       // one per fold
};

struct CandidateScorer::Task {
    int Fold = 0;
    Lineage* Shared = nullptr;  // null: every job trains on its own
    std::vector<Job*> Jobs;     // shortest first
    std::size_t Next = 0;       // the first job not answered yet
    bool Held = false;          // a thread is working on it
    ScorerTotals Totals;
};

struct CandidateScorer::Plan {
    std::vector<Job> Jobs;
    std::vector<Task> Tasks;  // pointing into Jobs
};

// The tasks of a pass shared by the threads. Invariant: a held task is touched only by its holder;
// everything else about the tasks (which are held, which are done) only under the pool's lock.
class CandidateScorer::TaskPool {
public:
    explicit TaskPool(std::vector<Task>& tasks) : Tasks_(tasks) {}

    // The unheld, unfinished task with the most work left, now held by the caller; null when every
    // task left is in other threads' hands.
    Task* Take() {
        std::lock_guard lock(Mutex_);
        Task* next = nullptr;
        double most = -1.0;
        for (Task& task : Tasks_) {
            if (task.Held || task.Next == task.Jobs.size()) continue;
            if (const double left = Remaining(task); left > most) {
                most = left;
                next = &task;
            }
        }
        if (next) next->Held = true;
        return next;
    }

    // Hands a taken task back, finished when `done`.
    void Give(Task& task, bool done) {
        std::lock_guard lock(Mutex_);
        task.Held = false;
        if (done) task.Next = task.Jobs.size();
    }

private:
    std::vector<Task>& Tasks_;
    std::mutex Mutex_;
};

CandidateScorer::CandidateScorer(const ScoringRows& rows, ITrainerFactory& trainers, ScorerOptions options,
                                 std::atomic<bool>& stop)
    : Rows_(rows), Trainers_(trainers), Options_(options), Stop_(stop), Workers_(ScratchRows(rows)) {
    if (Options_.Jobs < 1) throw std::invalid_argument("CandidateScorer: at least one job is needed");
    for (const Fold& fold : Rows_.Folds()) Prepared_.push_back(Trainers_.Prepare(fold.Training));
    const std::size_t perTrainer = KeptTrainerBytes(Rows_.Folds().front().Training.columns);
    KeepLimit_ = std::min(Options_.MaxKeptTrainers, std::max<std::size_t>(1, Options_.KeptTrainerBytes / perTrainer));
}

CandidateScorer::~CandidateScorer() = default;

const CandidateScore& CandidateScorer::Result(int i) const {
    return Results_.at(static_cast<std::size_t>(i - 1));
}

CandidateScorer::FoldOutcome CandidateScorer::ScoreAlone(int fold, const SettingsKey& key,
                                                         std::vector<double>& scratch, ScorerTotals& totals) {
    const auto failed = [](const char* why) { return FoldOutcome{Status::Failed, {}, why}; };
    const ITrainingRows* rows = Prepared_[static_cast<std::size_t>(fold)].get();
    const std::unique_ptr<ITrainer> trainer = rows ? Trainers_.Create(*rows, key.Lineage) : nullptr;
    if (!trainer) return failed(CreateFailedText);
    totals.EpochsTrained += key.Epochs;
    switch (trainer->Train(key.Epochs, Stop_)) {
        case ITrainer::Status::Stopped: return {};
        case ITrainer::Status::Failed: return failed(TrainFailedText);
        case ITrainer::Status::Done: break;
    }
    FoldOutcome outcome{Status::Scored, {}, {}};
    if (!MeasureFold(*trainer, Rows_.Folds()[static_cast<std::size_t>(fold)], Rows_.HeldOut(), scratch, outcome.Measure))
        return failed(RunFailedText);
    return outcome;
}

CandidateScorer::StepResult CandidateScorer::StepTowards(Lineage& lineage, int fold, const LineageKey& key,
                                                         std::int32_t epochs, std::vector<double>& scratch,
                                                         ScorerTotals& totals) {
    const auto answer = [](FoldOutcome outcome) { return StepResult{true, std::move(outcome)}; };
    const auto failed = [&](const std::string& why) { return answer({Status::Failed, {}, why}); };
    const StepResult oneStepTrained{false, {}};
    if (epochs % EpochStep != 0 || epochs < 0) return answer(ScoreAlone(fold, {key, epochs}, scratch, totals));
    const auto wanted = static_cast<std::size_t>(epochs / EpochStep);
    if (wanted < lineage.Steps.size()) {
        const Lineage::Step& step = lineage.Steps[wanted];
        return step.RunFailed ? failed(RunFailedText) : answer({Status::Scored, step.Measure, {}});
    }
    if (!lineage.Failure.empty()) return failed(lineage.Failure);

    const auto fail = [&](const char* why) {
        lineage.Failure = why;
        lineage.Trainer.reset();
        return failed(why);
    };
    // Trains `count` epochs on the kept trainer; an answer when that ends the candidate.
    const auto train = [&](std::int32_t count) -> std::optional<StepResult> {
        totals.EpochsTrained += count;
        switch (lineage.Trainer->Train(count, Stop_)) {
            case ITrainer::Status::Failed: return fail(TrainFailedText);
            case ITrainer::Status::Stopped:
                lineage.Trainer.reset();  // somewhere between two steps: no step's network any more
                return answer({});
            case ITrainer::Status::Done: break;
        }
        return std::nullopt;
    };
    const auto measure = [&] {
        Lineage::Step step;
        step.RunFailed = !MeasureFold(*lineage.Trainer, Rows_.Folds()[static_cast<std::size_t>(fold)],
                                      Rows_.HeldOut(), scratch, step.Measure);
        lineage.Steps.push_back(step);
    };

    if (!lineage.Trainer) {
        const ITrainingRows* rows = Prepared_[static_cast<std::size_t>(fold)].get();
        lineage.Trainer = rows ? Trainers_.Create(*rows, key) : nullptr;
        if (!lineage.Trainer) return fail(CreateFailedText);
        if (lineage.Steps.empty()) {
            measure();
        } else if (auto ended = train(static_cast<std::int32_t>((lineage.Steps.size() - 1) * EpochStep))) {
            // A freed trainer whose steps are known trains straight back to the last one.
            return *ended;
        }
        return oneStepTrained;
    }
    if (auto ended = train(EpochStep)) return *ended;
    measure();
    return oneStepTrained;
}

bool CandidateScorer::Advance(Task& task, std::vector<double>& scratch) {
    try {
        while (task.Next < task.Jobs.size()) {
            if (Stop_.load(std::memory_order_relaxed)) return true;  // the rest stay Stopped
            Job& job = *task.Jobs[task.Next];
            FoldOutcome& outcome = job.Folds[static_cast<std::size_t>(task.Fold)];
            if (!task.Shared) {
                outcome = ScoreAlone(task.Fold, job.Key, scratch, task.Totals);
                Journal(task.Fold, job.Key, outcome);
                ++task.Next;
                return task.Next == task.Jobs.size();
            }
            StepResult step = StepTowards(*task.Shared, task.Fold, job.Key.Lineage, job.Key.Epochs, scratch, task.Totals);
            if (!step.Answered) return false;  // another task may go first
            outcome = std::move(step.Outcome);
            Journal(task.Fold, job.Key, outcome);
            ++task.Next;
        }
    } catch (const std::exception& e) {
        if (task.Shared) task.Shared->Trainer.reset();
        for (; task.Next < task.Jobs.size(); ++task.Next)
            task.Jobs[task.Next]->Folds[static_cast<std::size_t>(task.Fold)] = {
                Status::Failed, {}, std::string("the training failed: ") + e.what()};
    }
    return true;
}

void CandidateScorer::Journal(int fold, const SettingsKey& key, const FoldOutcome& outcome) {
    if (!Options_.Journal || outcome.Outcome != Status::Scored) return;
    TrainingRecord record;
    record.Fold = fold;
    record.Lineage = key.Lineage;
    record.FirstEpochs = key.Epochs;
    record.Steps.push_back({MeasuredStep::State::Measured, outcome.Measure, 0.0f});
    Options_.Journal->Finished(record);
}

void CandidateScorer::Resume(const std::vector<TrainingRecord>& records) {
    const std::size_t folds = Rows_.Folds().size();
    std::map<SettingsKey, std::vector<FoldOutcome>> measured;
    std::map<SettingsKey, std::size_t> found;
    for (const TrainingRecord& record : records) {
        if (record.Fold < 0 || static_cast<std::size_t>(record.Fold) >= folds || record.Steps.size() != 1 ||
            record.Steps.front().Of != MeasuredStep::State::Measured)
            continue;
        const SettingsKey key{record.Lineage, record.FirstEpochs};
        std::vector<FoldOutcome>& outcomes = measured[key];
        outcomes.resize(folds);
        FoldOutcome& outcome = outcomes[static_cast<std::size_t>(record.Fold)];
        if (outcome.Outcome != Status::Scored) ++found[key];
        outcome = {Status::Scored, record.Steps.front().Measure, {}};
    }
    for (const auto& [key, outcomes] : measured)
        if (found[key] == folds && !Cache_.contains(key)) Journaled_[key] = ScoreOf(outcomes);
}

double CandidateScorer::Remaining(const Task& task) {
    double epochs = 0.0;
    if (task.Shared) {
        const std::vector<Lineage::Step>& steps = task.Shared->Steps;
        const double done = steps.empty() ? 0.0 : static_cast<double>((steps.size() - 1) * EpochStep);
        epochs = std::max(0.0, task.Jobs.back()->Key.Epochs - done);
    } else {
        for (std::size_t i = task.Next; i < task.Jobs.size(); ++i) epochs += task.Jobs[i]->Key.Epochs;
    }
    return epochs * (task.Jobs.back()->Key.Lineage.Neurons + 1.0);
}

void CandidateScorer::FreeOldTrainers() {
    std::vector<std::pair<std::uint64_t, Lineage*>> kept;
    for (auto& [key, lineage] : Lineages_)
        if (lineage->Trainer) kept.emplace_back(lineage->LastUsed, lineage.get());
    if (kept.size() <= KeepLimit_) return;
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::size_t excess = kept.size() - KeepLimit_;
    for (auto& [lastUsed, lineage] : kept) {
        if (excess == 0 || lastUsed == PassNumber_) break;
        lineage->Trainer.reset();
        --excess;
    }
}

void CandidateScorer::ScorePass(const Pass& pass, const std::function<void()>& whileWaiting) {
    ScoreBatch(pass, whileWaiting);
}

void CandidateScorer::ScoreBatch(std::span<const evaluation::NetworkParameters> pass,
                                 const std::function<void()>& whileWaiting) {
    ++PassNumber_;
    Plan plan = PlanPass(pass);
    FreeOldTrainers();
    RunTasks(plan.Tasks, whileWaiting);
    Gather(plan);
}

CandidateScorer::Plan CandidateScorer::PlanPass(std::span<const evaluation::NetworkParameters> pass) {
    Results_.assign(pass.size(), {});
    Plan plan;
    std::vector<Job>& jobs = plan.Jobs;
    jobs.reserve(pass.size());  // the tasks point into it
    const std::size_t folds = Rows_.Folds().size();
    std::map<SettingsKey, std::size_t> jobOf;
    for (std::size_t i = 0; i < pass.size(); ++i) {
        const SettingsKey key = KeyOf(pass[i]);
        if (Options_.Cache) {
            if (const auto known = Cache_.find(key); known != Cache_.end()) {
                Results_[i] = known->second;
                Results_[i].Cached = true;
                continue;
            }
        }
        if (const auto journaled = Journaled_.find(key); journaled != Journaled_.end()) {
            // Answered as the training that gave it answered the earlier run.
            Results_[i] = journaled->second;
            if (Options_.Cache) Cache_.emplace(key, journaled->second);
            Journaled_.erase(journaled);
            ++Totals_.SettingsTrained;
            ++Totals_.SettingsResumed;
            Totals_.EpochsRequested += static_cast<std::int64_t>(key.Epochs) * static_cast<std::int64_t>(folds);
            continue;
        }
        if (Options_.Cache) {
            if (const auto queued = jobOf.find(key); queued != jobOf.end()) {
                jobs[queued->second].Candidates.push_back(i);
                continue;
            }
            jobOf.emplace(key, jobs.size());
        }
        jobs.push_back({key, {i}, std::vector<FoldOutcome>(folds)});
    }

    // Jobs of one fold and lineage go to one task, shortest first, so its epochs are trained once.
    std::vector<Task>& tasks = plan.Tasks;
    for (std::size_t fold = 0; fold < folds; ++fold) {
        const int f = static_cast<int>(fold);
        if (Options_.SharedEpochs) {
            std::map<LineageKey, std::size_t> taskOf;
            for (Job& job : jobs) {
                auto [place, added] = taskOf.emplace(job.Key.Lineage, tasks.size());
                if (added) {
                    std::unique_ptr<Lineage>& lineage = Lineages_[{f, job.Key.Lineage}];
                    if (!lineage) lineage = std::make_unique<Lineage>();
                    lineage->LastUsed = PassNumber_;
                    tasks.push_back({f, lineage.get(), {}, 0, false, {}});
                }
                tasks[place->second].Jobs.push_back(&job);
            }
        } else {
            for (Job& job : jobs) tasks.push_back({f, nullptr, {&job}, 0, false, {}});
        }
    }
    for (Task& task : tasks) {
        std::stable_sort(task.Jobs.begin(), task.Jobs.end(),
                         [](const Job* a, const Job* b) { return a->Key.Epochs < b->Key.Epochs; });
        for (const Job* job : task.Jobs) task.Totals.EpochsRequested += job->Key.Epochs;
    }
    return plan;
}

void CandidateScorer::RunTasks(std::vector<Task>& tasks, const std::function<void()>& whileWaiting) {
    if (tasks.empty()) return;
    // Each thread takes the task with the most work left and trains it one step at a time, so that
    // more tasks than threads share the threads evenly. The order changes the timing, never a result.
    // More threads than cores would only take turns on them, and a thread waiting for its turn would
    // hold its task back, so the threads are also at most the cores.
    const int threads = std::min({Options_.Jobs, static_cast<int>(tasks.size()), Cores()});
    TaskPool pool(tasks);
    Workers_.Run(
        threads,
        [&](std::vector<double>& scratch) {
            while (Task* task = pool.Take()) pool.Give(*task, Advance(*task, scratch));
        },
        Options_.WaitTick, whileWaiting);
}

CandidateScore CandidateScorer::ScoreOf(const std::vector<FoldOutcome>& folds) const {
    // A failed fold fails the candidate, a stopped one leaves it unscored; all scored, the folds'
    // measures make its score.
    CandidateScore result;
    result.Outcome = Status::Scored;
    std::vector<FoldMeasure> measures;
    for (const FoldOutcome& fold : folds) {
        if (fold.Outcome == Status::Failed && result.Outcome != Status::Failed) {
            result.Outcome = Status::Failed;
            result.Failure = fold.Failure;
        } else if (fold.Outcome == Status::Stopped && result.Outcome == Status::Scored) {
            result.Outcome = Status::Stopped;
        }
        measures.push_back(fold.Measure);
    }
    if (result.Outcome == Status::Scored) {
        const CombinedScore combined = Rows_.Combine(measures);
        result.Error = combined.Error;
        result.Mean = combined.Mean;
        if (combined.TrainingMean) result.TrainingError = combined.TrainingError;
        result.PartSums.assign(static_cast<std::size_t>(Rows_.Parts()), 0.0f);
        Rows_.PartSums(measures, result.PartSums);
    }
    return result;
}

void CandidateScorer::Gather(const Plan& plan) {
    for (const Task& task : plan.Tasks) {
        Totals_.EpochsRequested += task.Totals.EpochsRequested;
        Totals_.EpochsTrained += task.Totals.EpochsTrained;
    }
    for (const Job& job : plan.Jobs) {
        const CandidateScore result = ScoreOf(job.Folds);
        if (result.Outcome == Status::Scored) {
            ++Totals_.SettingsTrained;
            if (Options_.Cache) Cache_.emplace(job.Key, result);
        }
        bool first = true;
        for (const std::size_t i : job.Candidates) {
            Results_[i] = result;
            Results_[i].Cached = !first;
            first = false;
        }
    }
}

}  // namespace kelvorn::tool
