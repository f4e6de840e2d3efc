#include "kelvorn/tool/ExhaustiveSearch.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <tuple>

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

// The runs of trainings whose settings each scoring thread takes in turn, a few so that a thread
// held up by other programs leaves its share to the others.
constexpr std::size_t ScoringRunsPerThread = 4;

// Trainings of one fold and one neuron count, handed to the library together.
struct Unit {
    int Fold = 0;
    std::vector<Training> Trainings;
    double Cost = 0.0;
};

// What a thread has measured of one fold of one setting.
struct FoldState {
    enum class State : std::uint8_t { Unmeasured, Measured, Failed };
    State Of = State::Unmeasured;
    float Seconds = 0.0f;  // since the start, when measured
    FoldMeasure Measure;
};

// The measures of every fold of every setting. Each fold of a training is trained and written by one
// thread, and read once every thread has ended.
class Measures {
public:
    explicit Measures(std::size_t folds) : States_(folds * space::Settings) {}
    FoldState& At(int fold, std::size_t setting) {
        return States_[static_cast<std::size_t>(fold) * space::Settings + setting];
    }
    const FoldState& At(int fold, std::size_t setting) const {
        return States_[static_cast<std::size_t>(fold) * space::Settings + setting];
    }

private:
    std::vector<FoldState> States_;
};

class ExhaustiveRun {
public:
    ExhaustiveRun(const ScoringRows& rows, const ExhaustiveConfig& config, ITrainerFactory& trainers,
                  IExhaustiveObserver& observer)
        : Rows_(rows), Config_(config), Trainers_(trainers), Observer_(observer),
          Measures_(rows.Folds().size()), Start_(Clock::now()),
          Stops_({.Time = config.TimeLimit, .Interrupt = config.Interrupt}) {}

    ExhaustiveResult Run() {
        PlanUnits();
        for (const Fold& fold : Rows_.Folds()) Prepared_.push_back(Trainers_.Prepare(fold.Training));

        const int threads = std::max(1, std::min({Config_.Jobs, Cores(), static_cast<int>(Units_.size())}));
        WorkerPool workers(ScratchRows(Rows_));
        workers.Run(
            threads, [this](std::vector<double>& scratch) { Work(scratch); }, Config_.WaitTick, [&] {
                if (Stops_.DueAtOnce(0)) Stop_.store(true);
                Observer_.Progress(ProgressNow());
            });
        return Gather(workers, threads);
    }

private:
    void PlanUnits() {
        // Units of up to SideBySide trainings of one fold and neuron count, the costliest first. A unit
        // takes trainings of one momentum before the next: networks of one momentum mostly diverge, or
        // do not, alike, so that few units train on for one or two networks left.
        const std::vector<Training> part = Config_.Only.empty() ? TrainingsOfPart(Config_.Part) : Config_.Only;
        for (const Training& training : part) InPart_.push_back(training);
        const std::vector<bool> journaled = TakeResumed();
        std::vector<Training> byMomentum = part;
        std::stable_sort(byMomentum.begin(), byMomentum.end(), [](const Training& a, const Training& b) {
            return std::pair(a.Momentum, a.Rate) < std::pair(b.Momentum, b.Rate);
        });
        for (int fold = 0; fold < static_cast<int>(Rows_.Folds().size()); ++fold) {
            for (int neurons = space::NeuronCounts - 1; neurons >= 0; --neurons) {
                Unit unit{fold, {}, 0.0};
                for (const Training& training : byMomentum) {
                    if (training.Neurons != neurons) continue;
                    if (journaled[static_cast<std::size_t>(fold) * space::Trainings + space::IndexOf(training)]) continue;
                    unit.Trainings.push_back(training);
                    unit.Cost += TrainingCost(training) * Rows_.Folds()[static_cast<std::size_t>(fold)].Training.rows;
                    if (static_cast<int>(unit.Trainings.size()) == std::max(1, Config_.SideBySide)) {
                        Units_.push_back(unit);
                        unit = {fold, {}, 0.0};
                    }
                }
                if (!unit.Trainings.empty()) Units_.push_back(unit);
            }
        }
        std::stable_sort(Units_.begin(), Units_.end(), [](const Unit& a, const Unit& b) { return a.Cost > b.Cost; });
        for (const Unit& unit : Units_) {
            TotalCost_ += unit.Cost;
            TrainingsTotal_ += static_cast<int>(unit.Trainings.size());
        }
        ResumedCost_ = DoneCost_.load();
        TotalCost_ += ResumedCost_;
        TrainingsTotal_ += Resumed_;
    }

    // Takes the finished trainings of an earlier run as they were measured: their measures, their
    // failures, their epochs and their share of the work. Only a whole training of the part counts; any
    // other record is trained again. Which (fold, training) were taken, by fold and training index.
    std::vector<bool> TakeResumed() {
        const std::size_t folds = Rows_.Folds().size();
        std::vector<bool> taken(folds * space::Trainings, false);
        if (!Config_.Resumed) return taken;
        std::vector<bool> inPart(space::Trainings, false);
        for (const Training& training : InPart_) inPart[static_cast<std::size_t>(space::IndexOf(training))] = true;
        for (const TrainingRecord& record : *Config_.Resumed) {
            const std::optional<Training> training = TrainingOfLineage(record.Lineage);
            if (!training || record.Fold < 0 || static_cast<std::size_t>(record.Fold) >= folds ||
                record.FirstEpochs != 0 || record.Steps.size() != static_cast<std::size_t>(space::EpochCounts) ||
                !inPart[static_cast<std::size_t>(space::IndexOf(*training))])
                continue;
            const std::size_t place = static_cast<std::size_t>(record.Fold) * space::Trainings + space::IndexOf(*training);
            if (taken[place]) continue;
            taken[place] = true;
            for (int steps = 0; steps < space::EpochCounts; ++steps) {
                const MeasuredStep& step = record.Steps[static_cast<std::size_t>(steps)];
                FoldState& state = Measures_.At(record.Fold, space::IndexOf(Setting{*training, steps}));
                state.Of = step.Of == MeasuredStep::State::Measured ? FoldState::State::Measured
                           : step.Of == MeasuredStep::State::Failed ? FoldState::State::Failed
                                                                    : FoldState::State::Unmeasured;
                state.Measure = step.Measure;
                state.Seconds = step.Seconds;
            }
            if (!record.Failure.empty()) NoteFailure(*training, record.Failure);
            EpochsTrained_.fetch_add(record.EpochsTrained);
            DoneCost_.fetch_add(TrainingCost(*training) * Rows_.Folds()[static_cast<std::size_t>(record.Fold)].Training.rows);
            TrainingsDone_.fetch_add(1);
            ++Resumed_;
        }
        return taken;
    }

    void Work(std::vector<double>& scratch) {
        for (;;) {
            const std::size_t next = Next_.fetch_add(1);
            if (next >= Units_.size() || Stop_.load(std::memory_order_relaxed)) break;
            try {
                TrainUnit(Units_[next], scratch);
            } catch (const std::exception& e) {
                FailUnit(Units_[next], std::string("the training failed: ") + e.what());
            }
        }
    }

    // The lowest training that failed names the failure.
    void NoteFailure(const Training& training, const std::string& why) {
        std::lock_guard lock(Mutex_);
        const int index = space::IndexOf(training);
        if (!FirstFailure_ || index < FirstFailure_->first) FirstFailure_ = {index, why};
    }

    // The settings of `training` from `steps` on failed in `fold`, with the reason.
    void FailFrom(int fold, const Training& training, int steps, const std::string& why) {
        for (int s = steps; s < space::EpochCounts; ++s) {
            const std::size_t setting = space::IndexOf(Setting{training, s});
            Measures_.At(fold, setting).Of = FoldState::State::Failed;
        }
        NoteFailure(training, why);
    }

    void FailUnit(const Unit& unit, const std::string& why) {
        for (const Training& training : unit.Trainings) FailFrom(unit.Fold, training, 0, why);
    }

    // One training of a unit on its way: its trainer, the first thing the library refused, its epochs.
    struct InUnit {
        std::unique_ptr<ITrainer> Trainer;
        std::string Failure;
        std::int64_t Epochs = 0;
    };

    void Fail(const Unit& unit, std::size_t i, InUnit& training, int steps, const char* why) {
        FailFrom(unit.Fold, unit.Trainings[i], steps, why);
        if (training.Failure.empty()) training.Failure = why;
    }

    void Measure(const Unit& unit, std::size_t i, InUnit& training, int steps, std::vector<double>& scratch) {
        FoldState& state = Measures_.At(unit.Fold, space::IndexOf(Setting{unit.Trainings[i], steps}));
        if (!MeasureFold(*training.Trainer, Rows_.Folds()[static_cast<std::size_t>(unit.Fold)], Rows_.HeldOut(),
                         scratch, state.Measure)) {
            Fail(unit, i, training, steps, RunFailedText);
            return;
        }
        state.Of = FoldState::State::Measured;
        state.Seconds = static_cast<float>(std::chrono::duration<double>(Clock::now() - Start_).count());
    }

    // A training of the unit has ended: counted, and handed to the journal with all it measured.
    void Finished(const Unit& unit, std::size_t i, const InUnit& training) {
        TrainingsDone_.fetch_add(1);
        if (!Config_.Journal) return;
        TrainingRecord record;
        record.Fold = unit.Fold;
        record.Lineage = space::KeyOf(unit.Trainings[i]);
        record.Failure = training.Failure;
        record.EpochsTrained = training.Epochs;
        for (int steps = 0; steps < space::EpochCounts; ++steps) {
            const FoldState& state = Measures_.At(unit.Fold, space::IndexOf(Setting{unit.Trainings[i], steps}));
            record.Steps.push_back({state.Of == FoldState::State::Measured ? MeasuredStep::State::Measured
                                    : state.Of == FoldState::State::Failed ? MeasuredStep::State::Failed
                                                                           : MeasuredStep::State::Unmeasured,
                                    state.Measure, state.Seconds});
        }
        Config_.Journal->Finished(record);
    }

    void TrainUnit(const Unit& unit, std::vector<double>& scratch) {
        const ITrainingRows* rows = Prepared_[static_cast<std::size_t>(unit.Fold)].get();
        std::vector<InUnit> trainings(unit.Trainings.size());
        std::vector<std::size_t> live;  // places in the unit still training
        for (std::size_t i = 0; i < unit.Trainings.size(); ++i) {
            InUnit& training = trainings[i];
            training.Trainer = rows ? Trainers_.Create(*rows, space::KeyOf(unit.Trainings[i])) : nullptr;
            if (!training.Trainer) {
                Fail(unit, i, training, 0, CreateFailedText);
                Finished(unit, i, training);
                continue;
            }
            Measure(unit, i, training, 0, scratch);
            live.push_back(i);
        }
        std::vector<ITrainer*> batch;
        std::vector<ITrainer::Status> statuses;
        for (int steps = 1; steps < space::EpochCounts && !live.empty(); ++steps) {
            if (Stop_.load(std::memory_order_relaxed)) return;
            batch.clear();
            for (const std::size_t i : live) batch.push_back(trainings[i].Trainer.get());
            statuses.assign(batch.size(), ITrainer::Status::Done);
            Trainers_.TrainTogether(batch, EpochStep, Stop_, statuses);
            EpochsTrained_.fetch_add(static_cast<std::int64_t>(batch.size()) * EpochStep);
            for (const std::size_t i : live) trainings[i].Epochs += EpochStep;
            std::vector<std::size_t> still;
            for (std::size_t k = 0; k < live.size(); ++k) {
                const std::size_t i = live[k];
                switch (statuses[k]) {
                    case ITrainer::Status::Stopped: return;  // the steps measured so far stay
                    case ITrainer::Status::Failed:
                        Fail(unit, i, trainings[i], steps, TrainFailedText);
                        Finished(unit, i, trainings[i]);
                        continue;
                    case ITrainer::Status::Done: break;
                }
                Measure(unit, i, trainings[i], steps, scratch);
                still.push_back(i);
            }
            live = std::move(still);
            DoneCost_.fetch_add(unit.Cost / unit.Trainings.size() * live.size() / (space::EpochCounts - 1));
        }
        for (const std::size_t i : live) Finished(unit, i, trainings[i]);
    }

    ExhaustiveProgress ProgressNow() const {
        ExhaustiveProgress progress;
        progress.Trainings = TrainingsDone_.load();
        progress.TrainingsTotal = TrainingsTotal_;
        progress.WorkDone = TotalCost_ > 0 ? std::min(1.0, DoneCost_.load() / TotalCost_) : 1.0;
        progress.ResumedTrainings = Resumed_;
        progress.ResumedWork = TotalCost_ > 0 ? ResumedCost_ / TotalCost_ : 0.0;
        progress.Elapsed = Clock::now() - Start_;
        return progress;
    }

    // What scoring a run of trainings' settings into the map found.
    struct Scored {
        int Settings = 0;
        int Failed = 0;
        int Total = 0;
        std::optional<std::size_t> FirstUnmeasurable;
        double UnmeasurableMean = 0.0;
    };

    // Scores every setting of `trainings` into `map`, with `measures` as room for one per fold; each
    // setting's entries are its own, so that disjoint runs of trainings can be scored at once.
    Scored ScoreSettings(std::span<const Training> trainings, std::span<FoldMeasure> measures, SettingsMap& map) const {
        Scored scored;
        const std::size_t folds = measures.size();
        for (const Training& training : trainings) {
            for (int steps = 0; steps < space::EpochCounts; ++steps) {
                const std::size_t setting = space::IndexOf(Setting{training, steps});
                ++scored.Total;
                bool measured = true, failed = false;
                float seconds = 0.0f;
                for (std::size_t f = 0; f < folds; ++f) {
                    const FoldState& state = Measures_.At(static_cast<int>(f), setting);
                    failed = failed || state.Of == FoldState::State::Failed;
                    measured = measured && state.Of == FoldState::State::Measured;
                    measures[f] = state.Measure;
                    seconds = std::max(seconds, state.Seconds);
                }
                if (failed) {
                    map.States[setting] = SettingsMap::State::Failed;
                    ++scored.Failed;
                    continue;
                }
                if (!measured) continue;
                const CombinedScore score = Rows_.Combine(measures);
                if (score.Error.IsEmpty()) {
                    map.States[setting] = SettingsMap::State::Failed;
                    ++scored.Failed;
                    if (!scored.FirstUnmeasurable || setting < *scored.FirstUnmeasurable) {
                        scored.FirstUnmeasurable = setting;
                        scored.UnmeasurableMean = score.Mean;
                    }
                    continue;
                }
                map.States[setting] = SettingsMap::State::Scored;
                map.Errors[setting] = score.Error;
                if (Rows_.HeldOut()) map.TrainingErrors[setting] = score.TrainingError;
                map.Seconds[setting] = seconds;
                if (map.Parts > 0)
                    Rows_.PartSums(measures, std::span(map.PartSums).subspan(setting * static_cast<std::size_t>(map.Parts),
                                                                             static_cast<std::size_t>(map.Parts)));
                ++scored.Settings;
            }
        }
        return scored;
    }

    ExhaustiveResult Gather(WorkerPool& workers, int threads) {
        ExhaustiveResult result;
        result.Trainings = TrainingsDone_.load();
        result.TrainingsTotal = TrainingsTotal_;
        result.ResumedTrainings = Resumed_;
        result.EpochsTrained = EpochsTrained_.load();
        result.Stop = Stops_.Latched();
        SettingsMap& map = result.Map;
        if (Rows_.HeldOut()) map.TrainingErrors.assign(space::Settings, {});
        map.Parts = Rows_.Parts();
        map.PartRows = Rows_.PartRows();
        map.PartSums.assign(space::Settings * static_cast<std::size_t>(map.Parts), 0.0f);
        // Scoring a setting (its error's text to four decimals) costs about 100 ns, which for a map of
        // a small table would be a long wait on one thread once the trainings have ended: the training
        // threads score the settings too, taking runs of the part's trainings in turn.
        const std::span<const Training> part(InPart_);
        const std::size_t runCount = std::min(part.size(), static_cast<std::size_t>(threads) * ScoringRunsPerThread);
        std::vector<Scored> runs(runCount);
        if (runCount > 0) {
            const std::size_t share = (part.size() + runCount - 1) / runCount;
            std::atomic<std::size_t> nextRun{0};
            workers.Run(
                threads,
                [&](std::vector<double>&) {
                    std::vector<FoldMeasure> measures(Rows_.Folds().size());
                    for (std::size_t r = nextRun.fetch_add(1); r < runCount; r = nextRun.fetch_add(1)) {
                        const std::size_t first = std::min(part.size(), r * share);
                        runs[r] = ScoreSettings(part.subspan(first, std::min(share, part.size() - first)), measures, map);
                    }
                },
                Config_.WaitTick, nullptr);
        }
        std::optional<std::size_t> firstUnmeasurable;
        for (const Scored& run : runs) {
            result.Settings += run.Settings;
            result.FailedSettings += run.Failed;
            result.SettingsTotal += run.Total;
            if (run.FirstUnmeasurable && (!firstUnmeasurable || *run.FirstUnmeasurable < *firstUnmeasurable)) {
                firstUnmeasurable = run.FirstUnmeasurable;
                UnmeasurableMean_ = run.UnmeasurableMean;
            }
        }
        result.Complete = result.Settings + result.FailedSettings == result.SettingsTotal;
        // The first failed setting in log order names the failure.
        const std::optional<std::size_t> firstFailed =
            FirstFailure_ ? std::optional(static_cast<std::size_t>(FirstFailure_->first) * space::EpochCounts) : std::nullopt;
        if (FirstFailure_ && (!firstUnmeasurable || *firstFailed <= *firstUnmeasurable)) {
            result.Failed = FailureKind::Library;
            result.Failure = FirstFailure_->second + " (" +
                             DescribeSettings(space::ParametersOf(Setting{space::TrainingAt(FirstFailure_->first), 0})) + ")";
        } else if (firstUnmeasurable) {
            result.Failed = FailureKind::Unmeasurable;
            result.Failure = "the network's error cannot be measured: " +
                             evaluation::UnmeasurableMeanText(UnmeasurableMean_, engine::ShortestText(UnmeasurableMean_)) +
                             " (" + DescribeSettings(space::ParametersOf(space::SettingAt(*firstUnmeasurable))) + ")";
        }
        RankSettings(map, Config_.Target, result.Best, result.Hits);
        result.Elapsed = Clock::now() - Start_;
        return result;
    }

    const ScoringRows& Rows_;
    const ExhaustiveConfig& Config_;
    ITrainerFactory& Trainers_;
    IExhaustiveObserver& Observer_;
    Measures Measures_;
    Clock::time_point Start_;
    engine::StopRuleList Stops_;  // read by the thread that called Run only

    std::vector<Unit> Units_;
    std::vector<Training> InPart_;
    std::vector<std::shared_ptr<const ITrainingRows>> Prepared_;
    double TotalCost_ = 0.0;
    int TrainingsTotal_ = 0;
    int Resumed_ = 0;  // trainings taken from an earlier run
    double ResumedCost_ = 0.0;  // and their work

    std::atomic<std::size_t> Next_{0};
    std::atomic<bool> Stop_{false};
    std::atomic<int> TrainingsDone_{0};
    std::atomic<std::int64_t> EpochsTrained_{0};
    std::atomic<double> DoneCost_{0.0};
    std::mutex Mutex_;  // guards FirstFailure_
    std::optional<std::pair<int, std::string>> FirstFailure_;  // the lowest training that failed
    double UnmeasurableMean_ = 0.0;
};

}  // namespace

std::optional<Training> TrainingOfLineage(const LineageKey& key) {
    const Training training{static_cast<int>(std::lround(key.LearningRate * 2)),
                            static_cast<int>(std::lround(key.Momentum * 8)), key.Neurons};
    if (training.Rate < 0 || training.Rate >= space::Rates || training.Momentum < 0 ||
        training.Momentum >= space::Momenta || training.Neurons < 0 || training.Neurons >= space::NeuronCounts ||
        !(space::KeyOf(training) == key))
        return std::nullopt;
    return training;
}

std::vector<Training> TrainingsOfPart(const std::optional<Shard>& part) {
    std::vector<Training> all;
    for (int index = 0; index < space::Trainings; ++index) all.push_back(space::TrainingAt(index));
    if (!part || part->Count <= 1) return all;
    // The trainings are dealt in blocks of one neuron count, taken in the order a part's search makes
    // its side-by-side units in (by momentum, then rate), so that a part trains whole batches side by
    // side rather than trainings alone. A block holds as many trainings as the library trains side by
    // side, fewer only where there are too few trainings for every part to get a block.
    const int perBlock = std::clamp(space::Trainings / part->Count, 1, std::max(1, SideBySideTrainings()));
    std::stable_sort(all.begin(), all.end(), [](const Training& a, const Training& b) {
        return std::tuple(a.Neurons, a.Momentum, a.Rate) < std::tuple(b.Neurons, b.Momentum, b.Rate);
    });
    struct Block {
        std::size_t First = 0;
        std::size_t Count = 0;
        double Cost = 0.0;
    };
    std::vector<Block> blocks;
    for (std::size_t t = 0; t < all.size(); ++t) {
        if (blocks.empty() || blocks.back().Count == static_cast<std::size_t>(perBlock) ||
            all[blocks.back().First].Neurons != all[t].Neurons)
            blocks.push_back({t, 0, 0.0});
        ++blocks.back().Count;
        blocks.back().Cost += TrainingCost(all[t]);
    }
    // Each block, the costliest first, goes to the part with the least work so far.
    std::stable_sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) { return a.Cost > b.Cost; });
    std::vector<double> load(static_cast<std::size_t>(part->Count), 0.0);
    std::vector<Training> mine;
    for (const Block& block : blocks) {
        const auto least = static_cast<std::size_t>(std::min_element(load.begin(), load.end()) - load.begin());
        load[least] += block.Cost;
        if (static_cast<int>(least) == part->Index - 1)
            mine.insert(mine.end(), all.begin() + static_cast<std::ptrdiff_t>(block.First),
                        all.begin() + static_cast<std::ptrdiff_t>(block.First + block.Count));
    }
    std::sort(mine.begin(), mine.end(),
              [](const Training& a, const Training& b) { return space::IndexOf(a) < space::IndexOf(b); });
    return mine;
}

void RankSettings(const SettingsMap& map, double target, std::optional<Setting>& best, std::vector<Setting>& hits) {
    best.reset();
    hits.clear();
    double nearest = 0.0;
    for (std::size_t index = 0; index < space::Settings; ++index) {
        if (map.States[index] != SettingsMap::State::Scored) continue;
        const Setting setting = space::SettingAt(index);
        const double distance = engine::DistanceToTarget(target, map.Errors[index].ToDouble());
        if (target > 0 && distance == 0.0) hits.push_back(setting);
        if (!best || distance < nearest || (distance == nearest && space::PreferredOnTies(setting, *best))) {
            best = setting;
            nearest = distance;
        }
    }
}

std::optional<Setting> BestWithout(const SettingsMap& map, int left, double target) {
    std::optional<Setting> best;
    if (map.Parts < 2 || left < 0 || left >= map.Parts) return best;
    std::int32_t rows = 0;
    for (int part = 0; part < map.Parts; ++part)
        if (part != left) rows += map.PartRows[static_cast<std::size_t>(part)];
    double nearest = 0.0;
    for (std::size_t index = 0; index < space::Settings; ++index) {
        if (map.States[index] != SettingsMap::State::Scored) continue;
        double sum = 0.0;
        for (int part = 0; part < map.Parts; ++part)
            if (part != left) sum += map.PartSum(index, part);
        const evaluation::FourDecimal error = evaluation::FourDecimal::FromMean(sum / rows);
        if (error.IsEmpty()) continue;
        const Setting setting = space::SettingAt(index);
        const double distance = engine::DistanceToTarget(target, error.ToDouble());
        if (!best || distance < nearest || (distance == nearest && space::PreferredOnTies(setting, *best))) {
            best = setting;
            nearest = distance;
        }
    }
    return best;
}

ExhaustiveResult RunExhaustiveSearch(const ScoringRows& rows, const ExhaustiveConfig& config,
                                     ITrainerFactory& trainers, IExhaustiveObserver& observer) {
    return ExhaustiveRun(rows, config, trainers, observer).Run();
}

}  // namespace kelvorn::tool
