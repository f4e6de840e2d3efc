// Both searches cut short after chosen trainings and resumed from what they journaled: the resumed
// run ends with the map or the candidates of a run never stopped, and trains none of the trainings
// it was handed again.

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

#include "ToolTestSupport.h"
#include "kelvorn/tool/DataSet.h"
#include "kelvorn/tool/ExhaustiveSearch.h"
#include "kelvorn/tool/Search.h"
#include "kelvorn/tool/TrainingRecord.h"

namespace kelvorn::tool {
namespace {

using space::Setting;
using space::Training;

// Keeps the first `keep` records a search hands it, as a journal on a disk would have them when the
// program is killed; the record after those raises the interrupt and is lost, as are all after it.
class CuttingJournal final : public ITrainingJournal {
public:
    explicit CuttingJournal(std::size_t keep = SIZE_MAX, std::atomic<int>* interrupt = nullptr)
        : Keep_(keep), Interrupt_(interrupt) {}
    void Finished(const TrainingRecord& record) override {
        std::lock_guard lock(Mutex_);
        if (Records.size() < Keep_) {
            Records.push_back(record);
        } else if (Interrupt_) {
            Interrupt_->store(SIGTERM);
        }
    }
    std::vector<TrainingRecord> Records;

private:
    std::size_t Keep_;
    std::atomic<int>* Interrupt_;
    std::mutex Mutex_;
};

// The library's trainers, counting what they train: the (fold, learning rate, momentum, neurons) of
// every trainer created, and the epochs of every Train call, by the same key. The fold is the place
// of the rows among those prepared.
class CountingTrainers final : public ITrainerFactory {
public:
    using Key = std::tuple<int, LineageKey>;

    std::shared_ptr<const ITrainingRows> Prepare(const tavro_table& table) override {
        std::shared_ptr<const ITrainingRows> rows = Inner_.Prepare(table);
        std::lock_guard lock(Mutex_);
        FoldOf_[rows.get()] = static_cast<int>(FoldOf_.size());
        return rows;
    }
    std::unique_ptr<ITrainer> Create(const ITrainingRows& rows, const LineageKey& key) override {
        std::unique_ptr<ITrainer> inner = Inner_.Create(rows, key);
        if (!inner) return nullptr;
        std::lock_guard lock(Mutex_);
        const Key counted{FoldOf_.at(&rows), key};
        ++Created[counted];
        return std::make_unique<Counted>(std::move(inner), *this, counted);
    }
    void TrainTogether(std::span<ITrainer* const> trainers, std::int32_t epochs, const std::atomic<bool>& stop,
                       std::span<ITrainer::Status> statuses) override {
        ITrainerFactory::TrainTogether(trainers, epochs, stop, statuses);  // one at a time, through Counted
    }

    std::map<Key, int> Created;
    std::multiset<std::tuple<int, LineageKey, std::int32_t>> Trained;  // (fold, lineage, epochs of one call)

private:
    class Counted final : public ITrainer {
    public:
        Counted(std::unique_ptr<ITrainer> inner, CountingTrainers& owner, Key key)
            : Inner_(std::move(inner)), Owner_(owner), Key_(std::move(key)) {}
        Status Train(std::int32_t epochs, const std::atomic<bool>& stop) override {
            {
                std::lock_guard lock(Owner_.Mutex_);
                Owner_.Trained.insert({std::get<0>(Key_), std::get<1>(Key_), epochs});
            }
            return Inner_->Train(epochs, stop);
        }
        bool Outputs(const tavro_table& rows, std::span<double> outputs) const override {
            return Inner_->Outputs(rows, outputs);
        }
        bool Describe(NetworkDescription& description) const override { return Inner_->Describe(description); }

    private:
        std::unique_ptr<ITrainer> Inner_;
        CountingTrainers& Owner_;
        Key Key_;
    };

    ITrainerFactory& Inner_ = LibraryTrainers();
    std::mutex Mutex_;
    std::map<const ITrainingRows*, int> FoldOf_;
};

// The library's trainers but for one lineage, which the library refuses to create.
class RefusingOne final : public ITrainerFactory {
public:
    explicit RefusingOne(ITrainerFactory& inner, LineageKey refused) : Inner_(inner), Refused_(refused) {}
    std::shared_ptr<const ITrainingRows> Prepare(const tavro_table& table) override { return Inner_.Prepare(table); }
    std::unique_ptr<ITrainer> Create(const ITrainingRows& rows, const LineageKey& key) override {
        return key == Refused_ ? nullptr : Inner_.Create(rows, key);
    }
    void TrainTogether(std::span<ITrainer* const> trainers, std::int32_t epochs, const std::atomic<bool>& stop,
                       std::span<ITrainer::Status> statuses) override {
        Inner_.TrainTogether(trainers, epochs, stop, statuses);
    }

private:
    ITrainerFactory& Inner_;
    LineageKey Refused_;
};

class Quiet final : public IExhaustiveObserver {};

DataSet Wave() {
    std::string message;
    std::optional<DataSet> data = LoadDataSet(fixtures::WaveTable(), message);
    EXPECT_TRUE(data) << message;
    return data ? std::move(*data) : DataSet{};
}

std::optional<ScoringRows> RowsOf(const DataSet& data, std::optional<int> folds) {
    std::string why;
    std::optional<ScoringRows> rows = ScoringRows::Plan(data.Table, {std::nullopt, folds, 7}, why);
    EXPECT_TRUE(rows) << why;
    return rows;
}

// Eight trainings of the map, one of them refused by the library, so that a journaled failure must
// name the map's failure as the uninterrupted run does.
std::vector<Training> SomeTrainings() {
    std::vector<Training> trainings;
    for (int rate = 1; rate <= 8; ++rate) trainings.push_back({rate, rate % 4, 3 + rate});
    return trainings;
}
const Training Refused{5, 1, 8};

TEST(ResumeTest, AMapResumedAfterChosenTrainingsIsTheMapOfARunNeverStopped) {
    const DataSet data = Wave();
    const struct {
        const char* Name;
        std::optional<int> Folds;
        std::size_t Kept;  // trainings journaled before the stop
    } cases[] = {
        {"the first training", std::nullopt, 1},
        {"half of them", std::nullopt, 4},
        {"all but one", std::nullopt, 7},
        {"half of the folds' trainings", 2, 8},
        {"all but one of the folds' trainings", 2, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::optional<ScoringRows> rows = RowsOf(data, c.Folds);
        ASSERT_TRUE(rows);
        Quiet quiet;
        CountingTrainers counting;
        RefusingOne trainers(counting, space::KeyOf(Refused));

        ExhaustiveConfig config;
        config.Target = 0.05;
        config.Jobs = 2;
        config.Only = SomeTrainings();
        const ExhaustiveResult whole = RunExhaustiveSearch(*rows, config, trainers, quiet);
        ASSERT_TRUE(whole.Complete);
        ASSERT_EQ(whole.Failed, FailureKind::Library);

        std::atomic<int> interrupt{0};
        CuttingJournal cut(c.Kept, &interrupt);
        config.Interrupt = &interrupt;
        config.Journal = &cut;
        RunExhaustiveSearch(*rows, config, trainers, quiet);
        ASSERT_EQ(cut.Records.size(), c.Kept);

        // Resumed on other threads, each training alone: what it was handed is not trained again.
        CountingTrainers again;
        RefusingOne refusing(again, space::KeyOf(Refused));
        CuttingJournal rest;
        config.Interrupt = nullptr;
        config.Journal = &rest;
        config.Jobs = 1;
        config.SideBySide = 1;
        config.Resumed = &cut.Records;
        const ExhaustiveResult resumed = RunExhaustiveSearch(*rows, config, refusing, quiet);
        for (const TrainingRecord& record : cut.Records)
            EXPECT_EQ(again.Created.count({record.Fold, record.Lineage}), 0u) << record.Fold;
        EXPECT_EQ(cut.Records.size() + rest.Records.size(), static_cast<std::size_t>(whole.TrainingsTotal));

        EXPECT_EQ(resumed.ResumedTrainings, static_cast<int>(c.Kept));
        EXPECT_TRUE(resumed.Complete);
        EXPECT_EQ(resumed.Map.States, whole.Map.States);
        EXPECT_EQ(resumed.Map.Errors, whole.Map.Errors);
        EXPECT_EQ(resumed.Map.TrainingErrors, whole.Map.TrainingErrors);
        EXPECT_EQ(resumed.Trainings, whole.Trainings);
        EXPECT_EQ(resumed.TrainingsTotal, whole.TrainingsTotal);
        EXPECT_EQ(resumed.EpochsTrained, whole.EpochsTrained);
        EXPECT_EQ(resumed.Settings, whole.Settings);
        EXPECT_EQ(resumed.FailedSettings, whole.FailedSettings);
        EXPECT_EQ(resumed.Best, whole.Best);
        EXPECT_EQ(resumed.Hits, whole.Hits);
        EXPECT_EQ(resumed.Failure, whole.Failure);
    }
}

TEST(ResumeTest, RecordsOfAnotherPartOrShapeAreTrainedAgain) {
    const DataSet data = Wave();
    const std::optional<ScoringRows> rows = RowsOf(data, std::nullopt);
    ASSERT_TRUE(rows);
    Quiet quiet;
    ExhaustiveConfig config;
    config.Target = 0;
    config.Only = {SomeTrainings().front()};
    CuttingJournal journal;
    config.Journal = &journal;
    const ExhaustiveResult whole = RunExhaustiveSearch(*rows, config, LibraryTrainers(), quiet);
    ASSERT_EQ(journal.Records.size(), 1u);

    const TrainingRecord good = journal.Records.front();
    std::vector<TrainingRecord> strays(4, good);
    strays[0].Lineage = space::KeyOf(SomeTrainings().back());  // not one of the trainings asked for
    strays[1].Fold = 1;                                           // a fold the rows do not have
    strays[2].Steps.pop_back();                                   // not every step measured
    strays[3].Lineage.LearningRate = 0.3;                         // no training of the space
    for (TrainingRecord& stray : strays)
        for (MeasuredStep& step : stray.Steps) step.Measure.HeldOutSum = 0;  // would show in the map
    config.Journal = nullptr;
    config.Resumed = &strays;
    const ExhaustiveResult resumed = RunExhaustiveSearch(*rows, config, LibraryTrainers(), quiet);
    EXPECT_EQ(resumed.ResumedTrainings, 0);
    EXPECT_EQ(resumed.Map.Errors, whole.Map.Errors);
}

class GeneticResumeTest : public ::testing::Test {
protected:
    class Collector final : public ISearchObserver {
    public:
        void Recorded(const EvaluationRecord& record) override { Records.push_back(record); }
        std::vector<EvaluationRecord> Records;
    };

    static SearchConfig Config(bool shared) {
        SearchConfig config;
        config.Target = 0;  // a minimisation, run to its generations
        config.Seed = 5;
        config.Generations = 4;
        config.Scoring.Jobs = 3;
        config.Scoring.SharedEpochs = shared;
        return config;
    }
};

TEST_F(GeneticResumeTest, AResumedSearchTrainsNothingJournaledAndEndsAsARunNeverStopped) {
    const DataSet data = Wave();
    const struct {
        const char* Name;
        std::optional<int> Folds;
        bool Shared;
        std::size_t Kept;  // folds' trainings journaled before the stop
    } cases[] = {
        {"after the first training", std::nullopt, false, 1},
        {"in the second generation", std::nullopt, false, 20},
        {"in the second generation, epochs shared", std::nullopt, true, 20},
        {"with one fold of a candidate journaled", 2, false, 25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::optional<ScoringRows> rows = RowsOf(data, c.Folds);
        ASSERT_TRUE(rows);
        SearchConfig config = Config(c.Shared);
        Collector whole;
        const SearchResult uninterrupted = RunSearch(*rows, config, LibraryTrainers(), whole);

        std::atomic<int> interrupt{0};
        CuttingJournal cut(c.Kept, &interrupt);
        config.Interrupt = &interrupt;
        config.Scoring.Journal = &cut;
        Collector stopped;
        const SearchResult first = RunSearch(*rows, config, LibraryTrainers(), stopped);
        ASSERT_EQ(first.Reason, engine::StopReason::Interrupted);
        ASSERT_EQ(cut.Records.size(), c.Kept);

        CountingTrainers counting;
        CuttingJournal rest;
        config.Interrupt = nullptr;
        config.Scoring.Journal = &rest;
        config.Resumed = &cut.Records;
        Collector resumedRecords;
        const SearchResult resumed = RunSearch(*rows, config, counting, resumedRecords);

        // Settings whose every fold was journaled are never trained again; trained alone, a settings
        // is one Train call of all its epochs.
        std::map<SettingsKey, std::set<int>> journaledFolds;
        for (const TrainingRecord& record : cut.Records)
            journaledFolds[{record.Lineage, record.FirstEpochs}].insert(record.Fold);
        const std::size_t folds = rows->Folds().size();
        int wholeSettings = 0;
        for (const auto& [key, foldsSeen] : journaledFolds) {
            if (foldsSeen.size() != folds) continue;
            ++wholeSettings;
            for (const TrainingRecord& record : rest.Records)
                EXPECT_FALSE(record.Lineage == key.Lineage && record.FirstEpochs == key.Epochs);
            if (c.Shared) continue;
            for (std::size_t fold = 0; fold < folds; ++fold)
                EXPECT_EQ(counting.Trained.count({static_cast<int>(fold), key.Lineage, key.Epochs}), 0u);
        }
        EXPECT_EQ(resumed.ResumedTrainings, wholeSettings);
        EXPECT_GT(resumed.ResumedTrainings, 0);

        ASSERT_EQ(resumedRecords.Records.size(), whole.Records.size());
        for (std::size_t i = 0; i < whole.Records.size(); ++i) {
            const EvaluationRecord& a = whole.Records[i];
            const EvaluationRecord& b = resumedRecords.Records[i];
            EXPECT_EQ(std::tie(a.Generation, a.Individual, a.Values, a.Error, a.TrainingError, a.Fitness, a.Cached),
                      std::tie(b.Generation, b.Individual, b.Values, b.Error, b.TrainingError, b.Fitness, b.Cached))
                << "candidate " << i;
        }
        EXPECT_EQ(resumed.Reason, uninterrupted.Reason);
        EXPECT_EQ(resumed.Generations, uninterrupted.Generations);
        EXPECT_EQ(resumed.Trainings, uninterrupted.Trainings);
        EXPECT_EQ(resumed.CacheHits, uninterrupted.CacheHits);
        EXPECT_EQ(resumed.Epochs.EpochsRequested, uninterrupted.Epochs.EpochsRequested);
        ASSERT_TRUE(resumed.Best && uninterrupted.Best);
        EXPECT_EQ(resumed.Best->Values, uninterrupted.Best->Values);
        EXPECT_EQ(resumed.Best->Error, uninterrupted.Best->Error);
    }
}

}  // namespace
}  // namespace kelvorn::tool
