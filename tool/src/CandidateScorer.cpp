#include "kelvorn/tool/CandidateScorer.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace kelvorn::tool {
namespace {

constexpr const char* CreateFailed = "the library refused to create a network with these settings";
constexpr const char* TrainFailed = "the library failed while training the network";
constexpr const char* RunFailed = "the library could not run the trained network";

CandidateScore Scored(const evaluation::FourDecimal& error) {
    CandidateScore score;
    score.Outcome = CandidateScore::Status::Scored;
    score.Error = error;
    return score;
}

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
        evaluation::FourDecimal Error;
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
    std::vector<Job*> Jobs;
    double Cost = 0.0;
    ScorerTotals Totals;
};

CandidateScorer::CandidateScorer(const loader::TrainingTable& table, ITrainerFactory& trainers,
                                 ScorerOptions options, std::atomic<bool>& stop)
    : Columns_(table.Columns()), Rows_(table.Rows()), Trainers_(trainers), Options_(options), Stop_(stop) {
    if (Options_.Jobs < 1) throw std::invalid_argument("CandidateScorer: at least one job is needed");
    // A trainer keeps the table's rows scaled, the inputs, a 1 and the target: about the table's size.
    const std::size_t perTrainer =
        static_cast<std::size_t>(Columns_) * static_cast<std::size_t>(Rows_) * sizeof(double) + 4096;
    KeepLimit_ = std::min(Options_.MaxKeptTrainers, std::max<std::size_t>(1, Options_.KeptTrainerBytes / perTrainer));
    Elements_.reserve(static_cast<std::size_t>(Columns_) * static_cast<std::size_t>(Rows_));
    for (std::int32_t row = 1; row <= Rows_; ++row)
        for (std::int32_t column = 1; column <= Columns_; ++column) Elements_.push_back(table.At(column, row));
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
    return Scored(OutputError(view));
}

CandidateScore CandidateScorer::ScoreInLineage(Lineage& lineage, const LineageKey& key, std::int32_t epochs,
                                               std::vector<double>& scratch, ScorerTotals& totals) {
    if (epochs % EpochStep != 0 || epochs < 0) return ScoreAlone({key, epochs}, scratch, totals);
    const auto wanted = static_cast<std::size_t>(epochs / EpochStep);
    tavro_table view{scratch.data(), Columns_, Rows_};

    const auto measure = [&] {
        Lineage::Step step;
        step.RunFailed = !lineage.Trainer->Run(view);
        if (!step.RunFailed) step.Error = OutputError(view);
        lineage.Steps.push_back(step);
    };
    const auto fail = [&](const char* why) {
        lineage.Failure = why;
        lineage.Trainer.reset();
        return Failed(why);
    };

    if (wanted >= lineage.Steps.size()) {
        if (!lineage.Failure.empty()) return Failed(lineage.Failure);
        if (!lineage.Trainer) {
            lineage.Trainer = Trainers_.Create(view, key);
            if (!lineage.Trainer) return fail(CreateFailed);
            if (lineage.Steps.empty()) {
                measure();
            } else {
                // A freed trainer: its steps are known, so train straight back to the last one.
                const auto epochsBack = static_cast<std::int32_t>((lineage.Steps.size() - 1) * EpochStep);
                totals.EpochsTrained += epochsBack;
                const ITrainer::Status status = lineage.Trainer->Train(epochsBack, Stop_);
                if (status == ITrainer::Status::Failed) return fail(TrainFailed);
                if (status == ITrainer::Status::Stopped) {
                    lineage.Trainer.reset();
                    return Stopped();
                }
            }
        }
        while (lineage.Steps.size() <= wanted) {
            totals.EpochsTrained += EpochStep;
            const ITrainer::Status status = lineage.Trainer->Train(EpochStep, Stop_);
            if (status == ITrainer::Status::Failed) return fail(TrainFailed);
            if (status == ITrainer::Status::Stopped) {
                lineage.Trainer.reset();  // between two steps: no step's network any more
                return Stopped();
            }
            measure();
        }
    }
    const Lineage::Step& step = lineage.Steps[wanted];
    return step.RunFailed ? Failed(RunFailed) : Scored(step.Error);
}

void CandidateScorer::RunTask(Task& task, std::vector<double>& scratch) {
    for (Job* job : task.Jobs) {
        if (Stop_.load(std::memory_order_relaxed)) return;
        task.Totals.EpochsRequested += job->Key.Epochs;
        try {
            job->Result = task.Shared
                ? ScoreInLineage(*task.Shared, job->Key.Lineage, job->Key.Epochs, scratch, task.Totals)
                : ScoreAlone(job->Key, scratch, task.Totals);
        } catch (const std::exception& e) {
            if (task.Shared) task.Shared->Trainer.reset();
            job->Result = Failed(std::string("the training failed: ") + e.what());
        }
    }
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
    Results_.fill(Stopped());

    // The candidates to score: with the cache, each settings not known yet, once.
    std::vector<Job> jobs;
    jobs.reserve(pass.size());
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
    std::vector<Task> tasks;
    if (Options_.SharedEpochs) {
        std::map<LineageKey, std::size_t> taskOf;
        for (Job& job : jobs) {
            auto [place, added] = taskOf.emplace(job.Key.Lineage, tasks.size());
            if (added) {
                std::unique_ptr<Lineage>& lineage = Lineages_[job.Key.Lineage];
                if (!lineage) lineage = std::make_unique<Lineage>();
                lineage->LastUsed = PassNumber_;
                tasks.push_back({lineage.get(), {}, 0.0, {}});
            }
            tasks[place->second].Jobs.push_back(&job);
        }
    } else {
        for (Job& job : jobs) tasks.push_back({nullptr, {&job}, 0.0, {}});
    }
    for (Task& task : tasks) {
        std::stable_sort(task.Jobs.begin(), task.Jobs.end(),
                         [](const Job* a, const Job* b) { return a->Key.Epochs < b->Key.Epochs; });
        const Job& longest = *task.Jobs.back();
        const double done = task.Shared && !task.Shared->Steps.empty()
            ? static_cast<double>((task.Shared->Steps.size() - 1) * EpochStep) : 0.0;
        task.Cost = std::max(0.0, longest.Key.Epochs - done) * (longest.Key.Lineage.Neurons + 1.0);
    }
    // The longest tasks start first; the order changes the timing, never a result.
    std::stable_sort(tasks.begin(), tasks.end(), [](const Task& a, const Task& b) { return a.Cost > b.Cost; });
    FreeOldTrainers();

    if (!tasks.empty()) {
        const int threads = std::min(Options_.Jobs, static_cast<int>(tasks.size()));
        std::vector<std::vector<double>> scratch(static_cast<std::size_t>(threads), Elements_);
        std::atomic<std::size_t> next{0};
        std::mutex mutex;
        std::condition_variable allDone;
        int finished = 0;
        {
            std::vector<std::jthread> workers;
            for (int t = 0; t < threads; ++t) {
                workers.emplace_back([&, t] {
                    for (std::size_t i; (i = next.fetch_add(1)) < tasks.size();)
                        RunTask(tasks[i], scratch[static_cast<std::size_t>(t)]);
                    const std::lock_guard lock(mutex);
                    ++finished;
                    allDone.notify_all();
                });
            }
            std::unique_lock lock(mutex);
            while (!allDone.wait_for(lock, Options_.WaitTick, [&] { return finished == threads; })) {
                lock.unlock();
                if (whileWaiting) whileWaiting();
                lock.lock();
            }
        }  // the workers are joined here
    }

    for (const Task& task : tasks) {
        Totals_.EpochsRequested += task.Totals.EpochsRequested;
        Totals_.EpochsTrained += task.Totals.EpochsTrained;
    }
    for (const Job& job : jobs) {
        if (Options_.Cache && job.Result.Outcome == CandidateScore::Status::Scored)
            Cache_.emplace(job.Key, job.Result.Error);
        bool first = true;
        for (const std::size_t i : job.Candidates) {
            Results_[i] = job.Result;
            Results_[i].Cached = !first;
            first = false;
        }
    }
}

}  // namespace kelvorn::tool
