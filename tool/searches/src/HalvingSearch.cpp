#include "kelvorn/tool/HalvingSearch.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <span>

#include "kelvorn/engine/NumberText.h"
#include "kelvorn/engine/SearchRun.h"
#include "kelvorn/evaluation/CandidateError.h"
#include "kelvorn/tool/CandidateScorer.h"
#include "kelvorn/tool/WorkerPool.h"

namespace kelvorn::tool {
namespace {

using Clock = std::chrono::steady_clock;
using space::Setting;
using space::Training;

// What has been measured of one fold of one setting.
struct FoldStep {
    enum class State : std::uint8_t { Unmeasured, Measured, Failed };
    State Of = State::Unmeasured;
    float Seconds = 0.0f;
    FoldMeasure Measure;
};

// One training of the part with its networks, one per fold, kept while it may still be promoted.
struct Slot {
    Training Of;
    int Index = 0;  // in the space
    std::vector<std::unique_ptr<ITrainer>> Trainers;
    std::vector<FoldStep> Steps;          // fold-major, EpochCounts per fold
    std::vector<std::string> FoldFailure;  // what the library refused in each fold, if it did
    int ScoredTo = -1;  // the settings of steps 0..ScoredTo are in the map
    std::vector<std::int64_t> FoldEpochs;  // the epochs the library trained in each fold

    // Taken from the journal of an earlier run: every fold's steps are measured already, and a fold's
    // failure, at its first failed step, shows once a rung reaches that step, as it did in that run.
    bool Journaled = false;
    std::vector<std::string> JournalFailure;
    std::vector<int> FailsAt;

    // Guarded by the run's mutex.
    int Rung = 0;  // the latest it entered
    int FoldsDone = 0;
    bool Failed = false;  // a fold cannot train on

    // The best setting measured so far and its distance to the target; written by the thread that
    // completes the training's rung, read under the mutex.
    std::optional<Setting> Best;
    double Nearest = 0.0;
};

// Whether a ranks above b at a rung: trainings that can train on first, then by their best distance
// so far, ties as the map's best; those with nothing measured by the space's order.
bool RanksAbove(const Slot& a, const Slot& b) {
    if (a.Failed != b.Failed) return !a.Failed;
    if (a.Best.has_value() != b.Best.has_value()) return a.Best.has_value();
    if (!a.Best || a.Failed) return a.Index < b.Index;
    if (a.Nearest != b.Nearest) return a.Nearest < b.Nearest;
    return space::PreferredOnTies(*a.Best, *b.Best);
}

// Side-by-side trainings of one fold and neuron count, trained on together to a rung's epochs.
struct Unit {
    int Rung = 0;  // the latest it entered
    int Fold = 0;
    std::vector<int> Slots;
    double Cost = 0.0;
    std::uint64_t Order = 0;  // among units of equal rung and cost, the first made first
};

struct LaterFirst {
    bool operator()(const Unit& a, const Unit& b) const {
        if (a.Rung != b.Rung) return a.Rung < b.Rung;
        if (a.Cost != b.Cost) return a.Cost < b.Cost;
        return a.Order > b.Order;
    }
};

struct Rung {
    std::int32_t Steps = 0;
    std::vector<int> Members;   // slots entered so far
    bool MembersKnown = false;  // the rung below is complete, so no more will enter
    int Quota = 0;              // how many go on, once the members are known
    std::vector<int> Done;      // slots measured on every fold, best ranked first
    bool Complete = false;
    std::map<std::pair<int, int>, std::vector<int>> Waiting;  // by fold and neurons, not yet a full unit
};

class HalvingRun {
public:
    HalvingRun(const ScoringRows& rows, const HalvingConfig& config, ITrainerFactory& trainers,
               IExhaustiveObserver& observer)
        : Rows_(rows), Config_(config), Trainers_(trainers), Observer_(observer),
          Folds_(static_cast<int>(rows.Folds().size())), Start_(Clock::now()),
          Stops_({.Time = config.TimeLimit, .Interrupt = config.Interrupt}) {}

    HalvingResult Run() {
        Plan();
        for (const Fold& fold : Rows_.Folds()) Prepared_.push_back(Trainers_.Prepare(fold.Training));
        const int threads = std::max(1, std::min(Config_.Jobs, Cores()));
        if (Rows_.HeldOut()) Result_.Search.Map.TrainingErrors.assign(space::Settings, {});
        SettingsMap& map = Result_.Search.Map;
        map.Parts = Rows_.Parts();
        map.PartRows = Rows_.PartRows();
        map.PartSums.assign(space::Settings * static_cast<std::size_t>(map.Parts), 0.0f);
        WorkerPool workers(ScratchRows(Rows_));
        std::vector<int> ended;
        {
            std::lock_guard lock(Mutex_);
            EnterMembers(0);
            ended.swap(Ended_);
        }
        JournalEnded(ended);
        workers.Run(
            threads, [this](std::vector<double>& scratch) { Work(scratch); }, Config_.WaitTick, [&] {
                if (Stops_.DueAtOnce(0)) {
                    std::lock_guard lock(Mutex_);
                    Stop_.store(true);
                    Wake_.notify_all();
                }
                Observer_.Progress(ProgressNow());
            });
        return Gather();
    }

private:
    void Plan() {
        const std::vector<Training> part = Config_.Only.empty() ? TrainingsOfPart(Config_.Part) : Config_.Only;
        for (const Training& training : part) {
            Slot slot;
            slot.Of = training;
            slot.Index = space::IndexOf(training);
            Slots_.push_back(std::move(slot));
        }
        std::sort(Slots_.begin(), Slots_.end(), [](const Slot& a, const Slot& b) { return a.Index < b.Index; });
        for (Slot& slot : Slots_) {
            slot.Trainers.resize(static_cast<std::size_t>(Folds_));
            slot.Steps.resize(static_cast<std::size_t>(Folds_) * space::EpochCounts);
            slot.FoldFailure.resize(static_cast<std::size_t>(Folds_));
            slot.FoldEpochs.resize(static_cast<std::size_t>(Folds_));
        }
        TakeResumed();
        for (const std::int32_t epochs : RungEpochs(Config_.Rungs)) {
            Rungs_.emplace_back();
            Rungs_.back().Steps = epochs / EpochStep;
        }
        // The first rung's members are every training, in an order that puts one momentum's
        // trainings side by side: they mostly diverge, or do not, alike.
        std::vector<int> order(Slots_.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            const Training& x = Slots_[static_cast<std::size_t>(a)].Of;
            const Training& y = Slots_[static_cast<std::size_t>(b)].Of;
            return std::pair(x.Momentum, x.Rate) < std::pair(y.Momentum, y.Rate);
        });
        FirstMembers_ = order;
        // The work the halving would do were each rung to promote exactly its quota.
        double entering = static_cast<double>(Slots_.size());
        std::int32_t before = 0;
        for (const Rung& rung : Rungs_) {
            PlannedEpochs_ += entering * (rung.Steps - before) * EpochStep * Folds_;
            before = rung.Steps;
            entering = PromotedCount(static_cast<int>(entering), Config_.Rungs.Eta);
        }
    }

    // Takes the trainings an earlier run ended, each whole: a training some fold of which was not
    // journaled (the run stopped between its folds' records) is trained again from the start, with
    // the same bits. Records of other trainings, folds or shapes are passed over.
    void TakeResumed() {
        if (!Config_.Resumed) return;
        std::vector<int> slotOf(space::Trainings, -1);
        for (std::size_t i = 0; i < Slots_.size(); ++i) slotOf[static_cast<std::size_t>(Slots_[i].Index)] = static_cast<int>(i);
        std::vector<const TrainingRecord*> found(Slots_.size() * static_cast<std::size_t>(Folds_), nullptr);
        for (const TrainingRecord& record : *Config_.Resumed) {
            const std::optional<Training> training = TrainingOfLineage(record.Lineage);
            if (!training || record.Fold < 0 || record.Fold >= Folds_ || record.FirstEpochs != 0 ||
                record.Steps.size() != static_cast<std::size_t>(space::EpochCounts))
                continue;
            const int slot = slotOf[static_cast<std::size_t>(space::IndexOf(*training))];
            if (slot < 0) continue;
            const TrainingRecord*& place = found[static_cast<std::size_t>(slot) * Folds_ + static_cast<std::size_t>(record.Fold)];
            if (!place) place = &record;
        }
        for (std::size_t i = 0; i < Slots_.size(); ++i) {
            const auto records = std::span(found).subspan(i * static_cast<std::size_t>(Folds_), static_cast<std::size_t>(Folds_));
            if (std::any_of(records.begin(), records.end(), [](const TrainingRecord* r) { return r == nullptr; })) continue;
            Slot& slot = Slots_[i];
            slot.Journaled = true;
            slot.JournalFailure.resize(static_cast<std::size_t>(Folds_));
            slot.FailsAt.assign(static_cast<std::size_t>(Folds_), space::EpochCounts);
            for (int fold = 0; fold < Folds_; ++fold) {
                const TrainingRecord& record = *records[static_cast<std::size_t>(fold)];
                for (int steps = 0; steps < space::EpochCounts; ++steps) {
                    const MeasuredStep& from = record.Steps[static_cast<std::size_t>(steps)];
                    FoldStep& step = slot.Steps[StepAt(fold, steps)];
                    step.Of = from.Of == MeasuredStep::State::Measured ? FoldStep::State::Measured
                              : from.Of == MeasuredStep::State::Failed ? FoldStep::State::Failed
                                                                       : FoldStep::State::Unmeasured;
                    step.Measure = from.Measure;
                    step.Seconds = from.Seconds;
                    if (step.Of == FoldStep::State::Failed)
                        slot.FailsAt[static_cast<std::size_t>(fold)] = std::min(slot.FailsAt[static_cast<std::size_t>(fold)], steps);
                }
                slot.JournalFailure[static_cast<std::size_t>(fold)] = record.Failure;
                slot.FoldEpochs[static_cast<std::size_t>(fold)] = record.EpochsTrained;
                EpochsTrained_.fetch_add(record.EpochsTrained);
                JournaledEpochs_ += static_cast<double>(record.EpochsTrained);
            }
            Resumed_ += Folds_;
        }
    }

    // Hands the trainings the halving has done with to the journal, one record per fold; called with
    // the mutex free, as nothing trains or scores an ended training any more.
    void JournalEnded(const std::vector<int>& ended) {
        if (!Config_.Journal) return;
        for (const int index : ended) {
            const Slot& slot = Slots_[static_cast<std::size_t>(index)];
            for (int fold = 0; fold < Folds_; ++fold) {
                TrainingRecord record;
                record.Fold = fold;
                record.Lineage = space::KeyOf(slot.Of);
                record.Failure = slot.FoldFailure[static_cast<std::size_t>(fold)];
                record.EpochsTrained = slot.FoldEpochs[static_cast<std::size_t>(fold)];
                for (int steps = 0; steps < space::EpochCounts; ++steps) {
                    const FoldStep& step = slot.Steps[StepAt(fold, steps)];
                    record.Steps.push_back({step.Of == FoldStep::State::Measured ? MeasuredStep::State::Measured
                                            : step.Of == FoldStep::State::Failed ? MeasuredStep::State::Failed
                                                                                 : MeasuredStep::State::Unmeasured,
                                            step.Measure, step.Seconds});
                }
                Config_.Journal->Finished(record);
            }
        }
    }

    std::size_t StepAt(int fold, int steps) const {
        return static_cast<std::size_t>(fold) * space::EpochCounts + static_cast<std::size_t>(steps);
    }

    // A unit's work: the same for every fold of a training, so that a training's folds, made one
    // after the other, are taken one after the other too and the training is ranked early.
    double UnitCost(const Training& training, int rung) const {
        const int from = rung == 0 ? 0 : Rungs_[static_cast<std::size_t>(rung) - 1].Steps;
        return TrainingCost(training) * Rows_.Rows() * (Rungs_[static_cast<std::size_t>(rung)].Steps - from + 1);
    }

    // Under the mutex: a unit of the slots for the fold, ready for any thread.
    void Emit(int rung, int fold, std::vector<int> slots) {
        Unit unit{rung, fold, std::move(slots), 0.0, NextOrder_++};
        for (const int slot : unit.Slots) unit.Cost += UnitCost(Slots_[static_cast<std::size_t>(slot)].Of, rung);
        Ready_.push(std::move(unit));
        Wake_.notify_one();
    }

    // Under the mutex: the slot enters the rung, and waits on each fold for trainings of its neuron
    // count to train beside.
    void Enter(int rung, int slot) {
        Rung& into = Rungs_[static_cast<std::size_t>(rung)];
        Slot& entering = Slots_[static_cast<std::size_t>(slot)];
        entering.Rung = rung;
        entering.FoldsDone = 0;
        into.Members.push_back(slot);
        for (int fold = 0; fold < Folds_; ++fold) {
            std::vector<int>& waiting = into.Waiting[{fold, entering.Of.Neurons}];
            waiting.push_back(slot);
            if (static_cast<int>(waiting.size()) >= std::max(1, Config_.SideBySide)) {
                Emit(rung, fold, std::move(waiting));
                waiting.clear();
            }
        }
    }

    // Under the mutex: no more trainings enter the rung; its quota is known and its part-filled
    // units go out, the fullest neuron counts' first.
    void EnterMembers(int rung) {
        Rung& closing = Rungs_[static_cast<std::size_t>(rung)];
        if (rung == 0)
            for (const int slot : FirstMembers_) Enter(0, slot);
        closing.MembersKnown = true;
        const bool last = static_cast<std::size_t>(rung) + 1 == Rungs_.size();
        closing.Quota = last ? 0 : PromotedCount(static_cast<int>(closing.Members.size()), Config_.Rungs.Eta);
        for (auto& [place, waiting] : closing.Waiting)
            if (!waiting.empty()) Emit(rung, place.first, std::move(waiting));
        closing.Waiting.clear();
        Settle(rung);
    }

    // Under the mutex: promotes the rung's trainings that are certain to be among its quota, frees
    // those that are certain not to be, and completes the rung once every member is measured.
    void Settle(int rung) {
        Rung& at = Rungs_[static_cast<std::size_t>(rung)];
        if (!at.MembersKnown || at.Complete) return;
        const int unmeasured = static_cast<int>(at.Members.size() - at.Done.size());
        for (int place = 0; place < static_cast<int>(at.Done.size()); ++place) {
            Slot& slot = Slots_[static_cast<std::size_t>(at.Done[static_cast<std::size_t>(place)])];
            // Those still unmeasured can only push it down, by at most `unmeasured` places; a
            // training that cannot train on is never promoted.
            const bool certain = place + unmeasured < at.Quota;
            const bool promoted = slot.Rung > rung;
            if (certain && !slot.Failed && !promoted) {
                Enter(rung + 1, at.Done[static_cast<std::size_t>(place)]);
            } else if (place >= at.Quota || slot.Failed) {
                End(slot);
            }
        }
        if (unmeasured > 0) return;
        at.Complete = true;
        if (static_cast<std::size_t>(rung) + 1 < Rungs_.size()) {
            EnterMembers(rung + 1);
        } else {
            Finished_ = true;
            Wake_.notify_all();
        }
    }

    // Under the mutex: the slot trains no further.
    void End(Slot& slot) {
        if (slot.Trainers.empty()) return;
        slot.Trainers.clear();
        TrainingsDone_ += Folds_;
        if (!slot.Journaled) Ended_.push_back(static_cast<int>(&slot - Slots_.data()));
    }

    void Work(std::vector<double>& scratch) {
        for (;;) {
            Unit unit;
            {
                std::unique_lock lock(Mutex_);
                Wake_.wait(lock, [&] { return Stop_.load() || Finished_ || !Ready_.empty(); });
                if (Stop_.load() || Ready_.empty()) return;
                unit = Ready_.top();
                Ready_.pop();
            }
            try {
                TrainUnit(unit, scratch);
            } catch (const std::exception& e) {
                // What the rungs below measured stays.
                const int from = unit.Rung == 0 ? 0 : Rungs_[static_cast<std::size_t>(unit.Rung) - 1].Steps + 1;
                for (const int slot : unit.Slots)
                    if (!Slots_[static_cast<std::size_t>(slot)].Journaled)
                        FailFrom(Slots_[static_cast<std::size_t>(slot)], unit.Fold, from,
                                 std::string("the training failed: ") + e.what());
            }
            if (Stop_.load()) return;
            Measured(unit);
        }
    }

    // The fold of the slot failed from `steps` on.
    void FailFrom(Slot& slot, int fold, int steps, const std::string& why) {
        for (int s = steps; s < space::EpochCounts; ++s) slot.Steps[StepAt(fold, s)].Of = FoldStep::State::Failed;
        if (slot.FoldFailure[static_cast<std::size_t>(fold)].empty()) slot.FoldFailure[static_cast<std::size_t>(fold)] = why;
        slot.Trainers[static_cast<std::size_t>(fold)].reset();
    }

    bool Measure(Slot& slot, int fold, int steps, std::vector<double>& scratch) {
        FoldStep& step = slot.Steps[StepAt(fold, steps)];
        if (!MeasureFold(*slot.Trainers[static_cast<std::size_t>(fold)], Rows_.Folds()[static_cast<std::size_t>(fold)],
                         Rows_.HeldOut(), scratch, step.Measure)) {
            FailFrom(slot, fold, steps, RunFailedText);
            return false;
        }
        step.Of = FoldStep::State::Measured;
        step.Seconds = static_cast<float>(std::chrono::duration<double>(Clock::now() - Start_).count());
        return true;
    }

    // Trains the unit's networks of its fold from the rung below's epochs to its rung's, measuring
    // them after every step; the first rung creates them and measures them untrained too.
    void TrainUnit(const Unit& unit, std::vector<double>& scratch) {
        const auto fold = static_cast<std::size_t>(unit.Fold);
        const int from = unit.Rung == 0 ? 0 : Rungs_[static_cast<std::size_t>(unit.Rung) - 1].Steps;
        const int to = Rungs_[static_cast<std::size_t>(unit.Rung)].Steps;
        std::vector<Slot*> live;
        for (const int index : unit.Slots) {
            Slot& slot = Slots_[static_cast<std::size_t>(index)];
            if (slot.Journaled) {
                // Measured already; what the library refused shows once the rung reaches it.
                if (slot.FailsAt[fold] <= to && slot.FoldFailure[fold].empty()) slot.FoldFailure[fold] = slot.JournalFailure[fold];
                continue;
            }
            if (unit.Rung == 0) {
                const ITrainingRows* rows = Prepared_[fold].get();
                slot.Trainers[fold] = rows ? Trainers_.Create(*rows, space::KeyOf(slot.Of)) : nullptr;
                if (!slot.Trainers[fold]) {
                    FailFrom(slot, unit.Fold, 0, CreateFailedText);
                    continue;
                }
                if (!Measure(slot, unit.Fold, 0, scratch)) continue;
            }
            if (slot.Trainers[fold]) live.push_back(&slot);
        }
        std::vector<ITrainer*> batch;
        std::vector<ITrainer::Status> statuses;
        for (int steps = from + 1; steps <= to && !live.empty(); ++steps) {
            if (Stop_.load(std::memory_order_relaxed)) return;
            batch.clear();
            for (Slot* slot : live) batch.push_back(slot->Trainers[fold].get());
            statuses.assign(batch.size(), ITrainer::Status::Done);
            Trainers_.TrainTogether(batch, EpochStep, Stop_, statuses);
            EpochsTrained_.fetch_add(static_cast<std::int64_t>(batch.size()) * EpochStep);
            for (Slot* slot : live) slot->FoldEpochs[fold] += EpochStep;
            std::vector<Slot*> still;
            for (std::size_t k = 0; k < live.size(); ++k) {
                switch (statuses[k]) {
                    case ITrainer::Status::Stopped: return;  // the steps measured so far stay
                    case ITrainer::Status::Failed: FailFrom(*live[k], unit.Fold, steps, TrainFailedText); continue;
                    case ITrainer::Status::Done: break;
                }
                if (Measure(*live[k], unit.Fold, steps, scratch)) still.push_back(live[k]);
            }
            live = std::move(still);
        }
    }

    // The unit's fold is measured to its rung: the trainings measured on every fold now are scored
    // and ranked.
    void Measured(const Unit& unit) {
        std::vector<int> complete;
        {
            std::lock_guard lock(Mutex_);
            for (const int index : unit.Slots)
                if (++Slots_[static_cast<std::size_t>(index)].FoldsDone == Folds_) complete.push_back(index);
        }
        if (complete.empty()) return;
        const int to = Rungs_[static_cast<std::size_t>(unit.Rung)].Steps;
        for (const int index : complete) Score(Slots_[static_cast<std::size_t>(index)], to);
        std::vector<int> ended;
        {
            std::lock_guard lock(Mutex_);
            Rank(unit.Rung, complete);
            ended.swap(Ended_);
        }
        JournalEnded(ended);
    }

    // Under the mutex: the slots measured on every fold of the rung take their places in its ranking.
    void Rank(int at, const std::vector<int>& complete) {
        Rung& rung = Rungs_[static_cast<std::size_t>(at)];
        for (const int index : complete) {
            Slot& slot = Slots_[static_cast<std::size_t>(index)];
            slot.Failed = std::any_of(slot.FoldFailure.begin(), slot.FoldFailure.end(),
                                      [](const std::string& why) { return !why.empty(); });
            const auto place = std::upper_bound(rung.Done.begin(), rung.Done.end(), index, [&](int a, int b) {
                return RanksAbove(Slots_[static_cast<std::size_t>(a)], Slots_[static_cast<std::size_t>(b)]);
            });
            rung.Done.insert(place, index);
        }
        Settle(at);
    }

    // Scores the slot's settings up to `to` steps into the map, where every fold measured them, and
    // keeps its best so far. Each slot's settings are its own: slots are scored on any thread at once.
    void Score(Slot& slot, int to) {
        SettingsMap& map = Result_.Search.Map;
        std::vector<FoldMeasure> measures(static_cast<std::size_t>(Folds_));
        for (int steps = slot.ScoredTo + 1; steps <= to; ++steps) {
            const Setting setting{slot.Of, steps};
            const std::size_t index = space::IndexOf(setting);
            bool measured = true, failed = false;
            float seconds = 0.0f;
            for (int fold = 0; fold < Folds_; ++fold) {
                const FoldStep& step = slot.Steps[StepAt(fold, steps)];
                failed = failed || step.Of == FoldStep::State::Failed;
                measured = measured && step.Of == FoldStep::State::Measured;
                measures[static_cast<std::size_t>(fold)] = step.Measure;
                seconds = std::max(seconds, step.Seconds);
            }
            if (!failed && !measured) return;  // stopped here: the rest is unmeasured
            slot.ScoredTo = steps;
            if (failed) {
                map.States[index] = SettingsMap::State::Failed;
                continue;
            }
            const CombinedScore score = Rows_.Combine(measures);
            if (score.Error.IsEmpty()) {
                map.States[index] = SettingsMap::State::Failed;
                continue;
            }
            map.States[index] = SettingsMap::State::Scored;
            map.Errors[index] = score.Error;
            if (Rows_.HeldOut()) map.TrainingErrors[index] = score.TrainingError;
            if (map.Parts > 0)
                Rows_.PartSums(measures, std::span(map.PartSums).subspan(index * static_cast<std::size_t>(map.Parts),
                                                                         static_cast<std::size_t>(map.Parts)));
            map.Seconds[index] = seconds;
            const double distance = engine::DistanceToTarget(Config_.Target, score.Error.ToDouble());
            if (!slot.Best || distance < slot.Nearest) {
                slot.Best = setting;
                slot.Nearest = distance;
            }
        }
    }

    ExhaustiveProgress ProgressNow() const {
        ExhaustiveProgress progress;
        progress.Trainings = TrainingsDoneNow();
        progress.TrainingsTotal = static_cast<int>(Slots_.size()) * Folds_;
        progress.WorkDone = PlannedEpochs_ > 0 ? std::min(1.0, EpochsTrained_.load() / PlannedEpochs_) : 1.0;
        progress.ResumedTrainings = Resumed_;
        progress.ResumedWork = PlannedEpochs_ > 0 ? std::min(1.0, JournaledEpochs_ / PlannedEpochs_) : 0.0;
        progress.Elapsed = Clock::now() - Start_;
        return progress;
    }

    int TrainingsDoneNow() const {
        std::lock_guard lock(Mutex_);
        return TrainingsDone_;
    }

    // The first failed setting in the log's order names the failure, as in the exhaustive map.
    void NameFailure(ExhaustiveResult& result) const {
        const SettingsMap& map = result.Map;
        for (const Slot& slot : Slots_) {
            for (int steps = 0; steps < space::EpochCounts; ++steps) {
                const Setting setting{slot.Of, steps};
                if (map.States[space::IndexOf(setting)] != SettingsMap::State::Failed) continue;
                std::vector<FoldMeasure> measures;
                for (int fold = 0; fold < Folds_; ++fold) {
                    const FoldStep& step = slot.Steps[StepAt(fold, steps)];
                    if (step.Of == FoldStep::State::Failed) {
                        result.Failed = FailureKind::Library;
                        result.Failure = slot.FoldFailure[static_cast<std::size_t>(fold)] + " (" +
                                         DescribeSettings(space::ParametersOf(Setting{slot.Of, 0})) + ")";
                        return;
                    }
                    measures.push_back(step.Measure);
                }
                const double mean = Rows_.Combine(measures).Mean;
                result.Failed = FailureKind::Unmeasurable;
                result.Failure = "the network's error cannot be measured: " +
                                 evaluation::UnmeasurableMeanText(mean, engine::ShortestText(mean)) + " (" +
                                 DescribeSettings(space::ParametersOf(setting)) + ")";
                return;
            }
        }
    }

    HalvingResult Gather() {
        ExhaustiveResult& result = Result_.Search;
        // Stopped: what every fold measured of a rung not finished is scored too.
        for (Slot& slot : Slots_) Score(slot, space::EpochCounts - 1);
        result.Stop = Stops_.Latched();
        result.Trainings = TrainingsDone_;
        result.ResumedTrainings = Resumed_;
        result.TrainingsTotal = static_cast<int>(Slots_.size()) * Folds_;
        result.EpochsTrained = EpochsTrained_.load();
        result.SettingsTotal = static_cast<int>(Slots_.size()) * space::EpochCounts;
        for (const Slot& slot : Slots_) {
            for (int steps = 0; steps < space::EpochCounts; ++steps) {
                const SettingsMap::State state = result.Map.States[space::IndexOf(Setting{slot.Of, steps})];
                result.Settings += state == SettingsMap::State::Scored;
                result.FailedSettings += state == SettingsMap::State::Failed;
            }
        }
        result.Complete = Finished_ && !Stop_.load();
        NameFailure(result);
        RankSettings(result.Map, Config_.Target, result.Best, result.Hits);
        result.Elapsed = Clock::now() - Start_;
        for (const Rung& rung : Rungs_) {
            HalvingRung shown{rung.Steps * EpochStep, {}, rung.Complete};
            std::vector<int> members = rung.Members;
            std::sort(members.begin(), members.end());
            for (const int slot : members) shown.Trainings.push_back(Slots_[static_cast<std::size_t>(slot)].Of);
            Result_.Rungs.push_back(std::move(shown));
        }
        Result_.MapEpochs = static_cast<std::int64_t>(Slots_.size()) * Folds_ * space::MaxEpochs;
        return std::move(Result_);
    }

    const ScoringRows& Rows_;
    const HalvingConfig& Config_;
    ITrainerFactory& Trainers_;
    IExhaustiveObserver& Observer_;
    const int Folds_;
    Clock::time_point Start_;
    engine::StopRuleList Stops_;  // read by the thread that called Run only

    std::vector<Slot> Slots_;  // in the space's order
    std::vector<int> FirstMembers_;
    std::vector<std::shared_ptr<const ITrainingRows>> Prepared_;
    double PlannedEpochs_ = 0.0;
    double JournaledEpochs_ = 0.0;
    int Resumed_ = 0;  // trainings (one fold each) taken from an earlier run
    HalvingResult Result_;

    mutable std::mutex Mutex_;  // guards the rungs, the queue and the slots' ranking fields
    std::condition_variable Wake_;
    std::vector<Rung> Rungs_;
    std::priority_queue<Unit, std::vector<Unit>, LaterFirst> Ready_;
    std::uint64_t NextOrder_ = 0;
    bool Finished_ = false;
    int TrainingsDone_ = 0;
    std::vector<int> Ended_;  // slots ended and not yet journaled

    std::atomic<bool> Stop_{false};
    std::atomic<std::int64_t> EpochsTrained_{0};
};

}  // namespace

std::vector<std::int32_t> RungEpochs(const HalvingRungs& rungs) {
    std::vector<std::int32_t> epochs;
    for (std::int64_t at = rungs.MinEpochs; at < space::MaxEpochs; at *= rungs.Eta) epochs.push_back(static_cast<std::int32_t>(at));
    epochs.push_back(space::MaxEpochs);
    return epochs;
}

int PromotedCount(int trainings, int eta) { return trainings == 0 ? 0 : std::max(1, trainings / eta); }

HalvingResult RunHalvingSearch(const ScoringRows& rows, const HalvingConfig& config, ITrainerFactory& trainers,
                               IExhaustiveObserver& observer) {
    return HalvingRun(rows, config, trainers, observer).Run();
}

}  // namespace kelvorn::tool
