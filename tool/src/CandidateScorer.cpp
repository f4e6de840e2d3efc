#include "kelvorn/tool/CandidateScorer.h"

#include "kelvorn/evaluation/CandidateError.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

namespace kelvorn::tool {
namespace {

constexpr const char* CreateFailed = "the library refused to create a network with these settings";
constexpr const char* TrainFailed = "the library failed while training the network";
constexpr const char* RunFailed = "the library could not run the trained network";

CandidateScore Scored(double mean) {
    CandidateScore score;
    score.Outcome = CandidateScore::Status::Scored;
    score.Error = evaluation::FourDecimal::FromMean(mean);
    score.Mean = mean;
    return score;
}

// The error of the network's outputs in the view's last column.
CandidateScore Measured(const tavro_table& view) { return Scored(evaluation::MeanAbsoluteError(view)); }

CandidateScore Failed(std::string why) {
    CandidateScore score;
    score.Outcome = CandidateScore::Status::Failed;
    score.Failure = std::move(why);
    return score;
}

CandidateScore Stopped() { return {}; }

}  // namespace

// One (learning rate, momentum, neurons): a trainer kept at the furthest step reached and the error
// measured after every step on the way, so that any epoch count up to there is known and a longer
// one trains on from the kept state. Same initial weights, row order and momentum state make each
// step's network the one a training of exactly that many epochs would give.
struct CandidateScorer::Lineage {
    struct Step {
        bool RunFailed = false;
        double Mean = 0.0;
    };
    std::unique_ptr<ITrainer> Trainer;  // after Steps.size() - 1 steps; null when freed or broken
    std::vector<Step> Steps;            // Steps[k]: after k x EpochStep epochs
    std::string Failure;                // set when the library refused; nothing past Steps is known
    std::uint64_t LastUsed = 0;         // the pass that last asked
};

struct CandidateScorer::Job {
    SettingsKey Key;
    std::vector<std::size_t> Candidates;  // 0-based places in the pass
    CandidateScore Result;
};

struct CandidateScorer::Task {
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

    // A worker has run out of tasks.
    void Leave() {
        std::lock_guard lock(Mutex_);
        ++Left_;
        AllLeft_.notify_all();
    }

    // Waits until `workers` have left, calling `whileWaiting` about every `tick`.
    void AwaitAll(int workers, std::chrono::milliseconds tick, const std::function<void()>& whileWaiting) {
        std::unique_lock lock(Mutex_);
        while (!AllLeft_.wait_for(lock, tick, [&] { return Left_ == workers; })) {
            lock.unlock();
            if (whileWaiting) whileWaiting();
            lock.lock();
        }
    }

private:
    std::vector<Task>& Tasks_;
    std::mutex Mutex_;
    std::condition_variable AllLeft_;
    int Left_ = 0;
};

CandidateScorer::CandidateScorer(const loader::TrainingTable& table, ITrainerFactory& trainers,
                                 ScorerOptions options, std::atomic<bool>& stop)
    : Elements_(table.Elements().begin(), table.Elements().end()),
      Columns_(table.Columns()),
      Rows_(table.Rows()),
      Trainers_(trainers),
      Options_(options),
      Stop_(stop) {
    if (Options_.Jobs < 1) throw std::invalid_argument("CandidateScorer: at least one job is needed");
    // A trainer keeps the table's rows scaled, the inputs, a 1 and the target: about the table's size.
    const std::size_t perTrainer =
        static_cast<std::size_t>(Columns_) * static_cast<std::size_t>(Rows_) * sizeof(double) + 4096;
    KeepLimit_ = std::min(Options_.MaxKeptTrainers, std::max<std::size_t>(1, Options_.KeptTrainerBytes / perTrainer));
}

CandidateScorer::~CandidateScorer() = default;

const CandidateScore& CandidateScorer::Result(int i) const {
    return Results_.at(static_cast<std::size_t>(i - 1));
}

CandidateScore CandidateScorer::ScoreAlone(const SettingsKey& key, std::vector<double>& scratch,
                                           ScorerTotals& totals) {
    tavro_table view{scratch.data(), Columns_, Rows_};
    const std::unique_ptr<ITrainer> trainer = Trainers_.Create(view, key.Lineage);
    if (!trainer) return Failed(CreateFailed);
    totals.EpochsTrained += key.Epochs;
    switch (trainer->Train(key.Epochs, Stop_)) {
        case ITrainer::Status::Stopped: return Stopped();
        case ITrainer::Status::Failed: return Failed(TrainFailed);
        case ITrainer::Status::Done: break;
    }
    if (!trainer->Run(view)) return Failed(RunFailed);
    return Measured(view);
}

CandidateScorer::StepResult CandidateScorer::StepTowards(Lineage& lineage, const LineageKey& key,
                                                         std::int32_t epochs, std::vector<double>& scratch,
                                                         ScorerTotals& totals) {
    const auto answer = [](CandidateScore score) { return StepResult{true, std::move(score)}; };
    const StepResult oneStepTrained{false, {}};
    if (epochs % EpochStep != 0 || epochs < 0) return answer(ScoreAlone({key, epochs}, scratch, totals));
    const auto wanted = static_cast<std::size_t>(epochs / EpochStep);
    if (wanted < lineage.Steps.size()) {
        const Lineage::Step& step = lineage.Steps[wanted];
        return answer(step.RunFailed ? Failed(RunFailed) : Scored(step.Mean));
    }
    if (!lineage.Failure.empty()) return answer(Failed(lineage.Failure));

    tavro_table view{scratch.data(), Columns_, Rows_};
    const auto fail = [&](const char* why) {
        lineage.Failure = why;
        lineage.Trainer.reset();
        return answer(Failed(why));
    };
    // Trains `count` epochs on the kept trainer; an answer when that ends the candidate.
    const auto train = [&](std::int32_t count) -> std::optional<StepResult> {
        totals.EpochsTrained += count;
        switch (lineage.Trainer->Train(count, Stop_)) {
            case ITrainer::Status::Failed: return fail(TrainFailed);
            case ITrainer::Status::Stopped:
                lineage.Trainer.reset();  // somewhere between two steps: no step's network any more
                return answer(Stopped());
            case ITrainer::Status::Done: break;
        }
        return std::nullopt;
    };
    const auto measure = [&] {
        Lineage::Step step;
        step.RunFailed = !lineage.Trainer->Run(view);
        if (!step.RunFailed) step.Mean = evaluation::MeanAbsoluteError(view);
        lineage.Steps.push_back(step);
    };

    if (!lineage.Trainer) {
        lineage.Trainer = Trainers_.Create(view, key);
        if (!lineage.Trainer) return fail(CreateFailed);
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
            if (!task.Shared) {
                job.Result = ScoreAlone(job.Key, scratch, task.Totals);
                ++task.Next;
                return task.Next == task.Jobs.size();
            }
            StepResult step = StepTowards(*task.Shared, job.Key.Lineage, job.Key.Epochs, scratch, task.Totals);
            if (!step.Answered) return false;  // another task may go first
            job.Result = std::move(step.Score);
            ++task.Next;
        }
    } catch (const std::exception& e) {
        if (task.Shared) task.Shared->Trainer.reset();
        for (; task.Next < task.Jobs.size(); ++task.Next)
            task.Jobs[task.Next]->Result = Failed(std::string("the training failed: ") + e.what());
    }
    return true;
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
    ++PassNumber_;
    Plan plan = PlanPass(pass);
    FreeOldTrainers();
    RunTasks(plan.Tasks, whileWaiting);
    Gather(plan);
}

CandidateScorer::Plan CandidateScorer::PlanPass(const Pass& pass) {
    Results_.fill(Stopped());
    Plan plan;
    std::vector<Job>& jobs = plan.Jobs;
    jobs.reserve(pass.size());  // the tasks point into it
    std::map<SettingsKey, std::size_t> jobOf;
    for (std::size_t i = 0; i < pass.size(); ++i) {
        const SettingsKey key = KeyOf(pass[i]);
        if (Options_.Cache) {
            if (const auto known = Cache_.find(key); known != Cache_.end()) {
                Results_[i] = Scored(known->second);
                Results_[i].Cached = true;
                continue;
            }
            if (const auto queued = jobOf.find(key); queued != jobOf.end()) {
                jobs[queued->second].Candidates.push_back(i);
                continue;
            }
            jobOf.emplace(key, jobs.size());
        }
        jobs.push_back({key, {i}, {}});
    }

    // Jobs of one lineage go to one task, shortest first, so its epochs are trained once.
    std::vector<Task>& tasks = plan.Tasks;
    if (Options_.SharedEpochs) {
        std::map<LineageKey, std::size_t> taskOf;
        for (Job& job : jobs) {
            auto [place, added] = taskOf.emplace(job.Key.Lineage, tasks.size());
            if (added) {
                std::unique_ptr<Lineage>& lineage = Lineages_[job.Key.Lineage];
                if (!lineage) lineage = std::make_unique<Lineage>();
                lineage->LastUsed = PassNumber_;
                tasks.push_back({lineage.get(), {}, 0, false, {}});
            }
            tasks[place->second].Jobs.push_back(&job);
        }
    } else {
        for (Job& job : jobs) tasks.push_back({nullptr, {&job}, 0, false, {}});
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
    const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    const int threads = std::min({Options_.Jobs, static_cast<int>(tasks.size()), cores});
    const auto threadCount = static_cast<std::size_t>(threads);
    if (Scratch_.size() < threadCount) Scratch_.resize(threadCount, Elements_);
    TaskPool pool(tasks);
    const auto work = [&](std::vector<double>& scratch) {
        while (Task* task = pool.Take()) pool.Give(*task, Advance(*task, scratch));
        pool.Leave();
    };
    std::vector<std::jthread> workers;
    for (std::size_t t = 0; t < threadCount; ++t) workers.emplace_back(work, std::ref(Scratch_[t]));
    pool.AwaitAll(threads, Options_.WaitTick, whileWaiting);
}  // the workers are joined here

void CandidateScorer::Gather(const Plan& plan) {
    for (const Task& task : plan.Tasks) {
        Totals_.EpochsRequested += task.Totals.EpochsRequested;
        Totals_.EpochsTrained += task.Totals.EpochsTrained;
    }
    for (const Job& job : plan.Jobs) {
        if (job.Result.Outcome == CandidateScore::Status::Scored) {
            ++Totals_.SettingsTrained;
            if (Options_.Cache) Cache_.emplace(job.Key, job.Result.Mean);
        }
        bool first = true;
        for (const std::size_t i : job.Candidates) {
            Results_[i] = job.Result;
            Results_[i].Cached = !first;
            first = false;
        }
    }
}

}  // namespace kelvorn::tool
