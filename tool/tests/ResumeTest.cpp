// The searches cut short after chosen trainings and resumed from what they journaled: the resumed
// run ends with the map, the rungs or the candidates of a run never stopped, and trains none of the
// trainings it was handed again.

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
#include "kelvorn/tool/HalvingSearch.h"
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
    // By default the journal keeps all records and raises nothing, as the resumed runs need to see
    // what else was trained.
    explicit CuttingJournal(std::size_t keep = SIZE_MAX, std::atomic<int>* interrupt = nullptr)
        : Keep_(keep), Interrupt_(interrupt) {}
    // Worker threads may report at the same time, so the check of the size and the push happen
    // under one lock. Otherwise two threads could both find the last place free and keep one
    // record too many.
    void Finished(const TrainingRecord& record) override {
        std::lock_guard lock(Mutex_);
        if (Records.size() < Keep_) {
            Records.push_back(record);
        } else if (Interrupt_) {
            // No real signal is sent: the value goes into the flag the search was given as its
            // Interrupt, and the search stops by itself. Trainings already under way may still
            // report, and those records are dropped too.
            Interrupt_->store(SIGTERM);
        }
    }
    // Open to the tests, which read it without the lock, so they may do so only after the search
    // has returned.
    std::vector<TrainingRecord> Records;

private:
    std::size_t Keep_;
    // Not owned and may be null; when set, the flag has to outlive the search.
    std::atomic<int>* Interrupt_;
    std::mutex Mutex_;
};

// The library's trainers, counting what they train: the (fold, learning rate, momentum, neurons) of
// every trainer created, and the epochs of every Train call, by the same key. The fold is the place
// of the rows among those prepared.
class CountingTrainers final : public ITrainerFactory {
public:
    using Key = std::tuple<int, LineageKey>;

    // Numbers the rows in the order they are prepared, so the fold numbers match those of the
    // records only if the search prepares its folds in order.
    std::shared_ptr<const ITrainingRows> Prepare(const tavro_table& table) override {
        std::shared_ptr<const ITrainingRows> rows = Inner_.Prepare(table);
        std::lock_guard lock(Mutex_);
        // The right side of an assignment is evaluated first, so the size is read before the new
        // entry exists: the first rows get 0, the next get 1.
        FoldOf_[rows.get()] = static_cast<int>(FoldOf_.size());
        return rows;
    }
    // Wraps the library's trainer so that its Train calls are counted too. A lineage the inner
    // factory refuses is passed on as null and not counted.
    std::unique_ptr<ITrainer> Create(const ITrainingRows& rows, const LineageKey& key) override {
        std::unique_ptr<ITrainer> inner = Inner_.Create(rows, key);
        if (!inner) return nullptr;
        std::lock_guard lock(Mutex_);
        // Rows not prepared by this factory have no fold, and at() throws for them rather than
        // counting under a wrong one.
        const Key counted{FoldOf_.at(&rows), key};
        ++Created[counted];
        return std::make_unique<Counted>(std::move(inner), *this, counted);
    }
    // The wrapped trainers are not handed to the inner factory, which did not make them. The base
    // version goes through their own Train, where the counting happens.
    void TrainTogether(std::span<ITrainer* const> trainers, std::int32_t epochs, const std::atomic<bool>& stop,
                       std::span<ITrainer::Status> statuses) override {
        ITrainerFactory::TrainTogether(trainers, epochs, stop, statuses);  // one at a time, through Counted
    }

    std::map<Key, int> Created;
    // A multiset, so that two calls with the same key and epochs are both kept.
    std::multiset<std::tuple<int, LineageKey, std::int32_t>> Trained;  // (fold, lineage, epochs of one call)

private:
    class Counted final : public ITrainer {
    public:
        Counted(std::unique_ptr<ITrainer> inner, CountingTrainers& owner, Key key)
            : Inner_(std::move(inner)), Owner_(owner), Key_(std::move(key)) {}
        // Notes the call before it is made, so a training that fails or is stopped counts as well.
        Status Train(std::int32_t epochs, const std::atomic<bool>& stop) override {
            {
                // The inner block releases the lock before the training starts; held longer, it
                // would let the threads train only one after another.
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
        // A plain reference: the factory must outlive the trainers it hands out.
        CountingTrainers& Owner_;
        Key Key_;
    };

    ITrainerFactory& Inner_ = LibraryTrainers();
    // Guards FoldOf_, Created and Trained, for the factory and its trainers alike.
    std::mutex Mutex_;
    std::map<const ITrainingRows*, int> FoldOf_;
};

// The library's trainers but for one lineage, which the library refuses to create.
class RefusingOne final : public ITrainerFactory {
public:
    // Holds the inner factory by reference, so it can stand in front of a CountingTrainers that
    // the test goes on to read.
    explicit RefusingOne(ITrainerFactory& inner, LineageKey refused) : Inner_(inner), Refused_(refused) {}
    std::shared_ptr<const ITrainingRows> Prepare(const tavro_table& table) override { return Inner_.Prepare(table); }
    std::unique_ptr<ITrainer> Create(const ITrainingRows& rows, const LineageKey& key) override {
        // The refusal comes before the inner factory is asked, so a counting factory behind this
        // one has no entry for the refused lineage.
        return key == Refused_ ? nullptr : Inner_.Create(rows, key);
    }
    void TrainTogether(std::span<ITrainer* const> trainers, std::int32_t epochs, const std::atomic<bool>& stop,
                       std::span<ITrainer::Status> statuses) override {
        // Passing the trainers on is right here, unlike in the wrapping factories: they are the
        // inner factory's own, handed out unchanged.
        Inner_.TrainTogether(trainers, epochs, stop, statuses);
    }

private:
    ITrainerFactory& Inner_;
    LineageKey Refused_;
};

// The library's trainers but for one lineage, whose networks fail once they have trained past
// `epochs`: a failure a halving meets at a later rung only.
class FailingLate final : public ITrainerFactory {
public:
    FailingLate(LineageKey failing, std::int32_t epochs) : Failing_(failing), Epochs_(epochs) {}
    std::shared_ptr<const ITrainingRows> Prepare(const tavro_table& table) override {
        return LibraryTrainers().Prepare(table);
    }
    // Wraps the failing lineage alone; the others get the library's trainer as it is.
    std::unique_ptr<ITrainer> Create(const ITrainingRows& rows, const LineageKey& key) override {
        std::unique_ptr<ITrainer> inner = LibraryTrainers().Create(rows, key);
        if (!inner || !(key == Failing_)) return inner;
        return std::make_unique<Late>(std::move(inner), Epochs_);
    }
    // The inner factory must not receive the Late wrappers, and training them together elsewhere
    // would pass by their epoch limit.
    void TrainTogether(std::span<ITrainer* const> trainers, std::int32_t epochs, const std::atomic<bool>& stop,
                       std::span<ITrainer::Status> statuses) override {
        ITrainerFactory::TrainTogether(trainers, epochs, stop, statuses);  // one at a time, through Late
    }

private:
    class Late final : public ITrainer {
    public:
        Late(std::unique_ptr<ITrainer> inner, std::int32_t epochs) : Inner_(std::move(inner)), Left_(epochs) {}
        Status Train(std::int32_t epochs, const std::atomic<bool>& stop) override {
            // The limit is used up over all calls of one trainer. With 500 epochs and calls of
            // 100, the fifth leaves 0 and still trains; the sixth leaves -100 and fails without
            // training. As Left_ only falls, a failed trainer stays failed.
            Left_ -= epochs;
            return Left_ < 0 ? Status::Failed : Inner_->Train(epochs, stop);
        }
        bool Outputs(const tavro_table& rows, std::span<double> outputs) const override {
            return Inner_->Outputs(rows, outputs);
        }
        bool Describe(NetworkDescription& description) const override { return Inner_->Describe(description); }

    private:
        std::unique_ptr<ITrainer> Inner_;
        std::int32_t Left_;
    };

    LineageKey Failing_;
    std::int32_t Epochs_;
};

// Takes the observer's defaults, for tests that look at results alone.
class Quiet final : public IExhaustiveObserver {};

// A failed load is reported here and gives an empty data set, since a function that returns a
// value cannot use the ASSERT macros.
DataSet Wave() {
    std::string message;
    std::optional<DataSet> data = LoadDataSet(fixtures::WaveTable(), message);
    EXPECT_TRUE(data) << message;
    return data ? std::move(*data) : DataSet{};
}

// Plans the rows to score on, without folds when `folds` is empty. Callers assert that the result
// holds a value before they use it.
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
    // Rate 5 gives {5, 5 % 4, 3 + 5} = {5, 1, 8}, which is the refused training. The neuron counts
    // differ throughout, so no two trainings share a lineage.
    for (int rate = 1; rate <= 8; ++rate) trainings.push_back({rate, rate % 4, 3 + rate});
    return trainings;
}
// Must stay among the trainings the tests ask for; otherwise nothing fails and the checks for a
// library failure break.
const Training Refused{5, 1, 8};

// Three runs share one config: a whole one, one cut by its journal, and one resumed from that
// journal. Options set for one run stay for the next unless they are reset, so the order of the
// assignments matters.
TEST(ResumeTest, AMapResumedAfterChosenTrainingsIsTheMapOfARunNeverStopped) {
    const DataSet data = Wave();
    const struct {
        const char* Name;
        std::optional<int> Folds;
        // Has to stay below the number of trainings, 8 or with two folds 16, as the interrupt is
        // raised by the first record past this count.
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
        // A refused training does not keep the map from being complete; it is named in Failed and
        // Failure instead.
        ASSERT_TRUE(whole.Complete);
        ASSERT_EQ(whole.Failed, FailureKind::Library);

        std::atomic<int> interrupt{0};
        CuttingJournal cut(c.Kept, &interrupt);
        config.Interrupt = &interrupt;
        config.Journal = &cut;
        // The result is of no use here; what the journal kept is the input of the next run.
        RunExhaustiveSearch(*rows, config, trainers, quiet);
        // Holds exactly, even with two threads, because the journal drops what finishes after the
        // cut.
        ASSERT_EQ(cut.Records.size(), c.Kept);

        // Resumed on other threads, each training alone: what it was handed is not trained again.
        CountingTrainers again;
        RefusingOne refusing(again, space::KeyOf(Refused));
        CuttingJournal rest;
        // The flag still holds SIGTERM from the cut run, so leaving it in place would tell the
        // resumed run to stop.
        config.Interrupt = nullptr;
        config.Journal = &rest;
        config.Jobs = 1;
        config.SideBySide = 1;
        // Passed by address: the cut journal must live, unchanged, through the resumed run, which
        // is why that run writes to a journal of its own.
        config.Resumed = &cut.Records;
        const ExhaustiveResult resumed = RunExhaustiveSearch(*rows, config, refusing, quiet);
        // The check is by fold and lineage together, because a cut can fall between the folds of
        // one training.
        for (const TrainingRecord& record : cut.Records)
            EXPECT_EQ(again.Created.count({record.Fold, record.Lineage}), 0u) << record.Fold;
        // What was handed over is not journaled a second time: with 15 of 16 kept, the new journal
        // gets the one that is left.
        EXPECT_EQ(cut.Records.size() + rest.Records.size(), static_cast<std::size_t>(whole.TrainingsTotal));

        // This search counts resumed trainings by fold, so the number equals the records handed
        // over.
        EXPECT_EQ(resumed.ResumedTrainings, static_cast<int>(c.Kept));
        EXPECT_TRUE(resumed.Complete);
        EXPECT_EQ(resumed.Map.States, whole.Map.States);
        EXPECT_EQ(resumed.Map.Errors, whole.Map.Errors);
        EXPECT_EQ(resumed.Map.TrainingErrors, whole.Map.TrainingErrors);
        // The totals cover the trainings taken from the journal too, so a resumed run reports the
        // same work as a whole one.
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

// Records that do not fit the search must be ignored, not refused with an error: the run goes on
// and trains what it needs.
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
    // Four copies of a valid record, each spoiled in one way, so that one missing check is enough
    // to fail the test.
    std::vector<TrainingRecord> strays(4, good);
    strays[0].Lineage = space::KeyOf(SomeTrainings().back());  // not one of the trainings asked for
    // Without folds the one set of rows is fold 0, so fold 1 does not exist.
    strays[1].Fold = 1;                                           // a fold the rows do not have
    strays[2].Steps.pop_back();                                   // not every step measured
    // Learning rates go in steps of 0.5, and 0.3 falls between two of them.
    strays[3].Lineage.LearningRate = 0.3;                         // no training of the space
    for (TrainingRecord& stray : strays)
        for (MeasuredStep& step : stray.Steps) step.Measure.HeldOutSum = 0;  // would show in the map
    config.Journal = nullptr;
    config.Resumed = &strays;
    const ExhaustiveResult resumed = RunExhaustiveSearch(*rows, config, LibraryTrainers(), quiet);
    // Both checks are needed: the count shows that no record was accepted, the errors that none
    // reached the map, where the zeroed sums would have changed them.
    EXPECT_EQ(resumed.ResumedTrainings, 0);
    EXPECT_EQ(resumed.Map.Errors, whole.Map.Errors);
}

// Trainings of three neuron counts, learning rates and momenta, and one the library refuses: enough
// for four rungs of thirds, with a failure that ends a training at the first.
std::vector<Training> HalvedTrainings() {
    // The refused training is added by hand, as its rate 5 is not among the rates below. With 3 *
    // 3 * 3 others that makes 28.
    std::vector<Training> trainings{Refused};
    for (const int neurons : {1, 4, 9})
        for (const int rate : {1, 3, 6})
            for (const int momentum : {0, 2, 5}) trainings.push_back({rate, momentum, neurons});
    return trainings;
}

TEST(ResumeTest, AHalvingResumedAfterChosenTrainingsHasTheRungsAndMapOfARunNeverStopped) {
    const DataSet data = Wave();
    const struct {
        const char* Name;
        int Jobs;
        std::optional<int> Folds;
        // Of 28 records without folds or 56 with two. The odd 41 cannot be made of whole pairs, so
        // at least one training has just one of its folds journaled.
        std::size_t Kept;  // folds' trainings journaled before the stop
    } cases[] = {
        {"the first training, one thread", 1, std::nullopt, 1},
        {"the first rung's dropped and more, four threads", 4, std::nullopt, 21},
        {"one fold of a training journaled, four threads", 4, 2, 41},
        {"all but the last rungs' trainings, one thread", 1, 2, 54},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::optional<ScoringRows> rows = RowsOf(data, c.Folds);
        ASSERT_TRUE(rows);
        Quiet quiet;
        RefusingOne trainers(LibraryTrainers(), space::KeyOf(Refused));
        HalvingConfig config;
        config.Target = 0;
        config.Rungs = {100, 3};
        config.Jobs = 4;
        config.Only = HalvedTrainings();
        // The whole run uses four threads whatever the case says, so cases with one thread also
        // compare results across thread counts.
        const HalvingResult whole = RunHalvingSearch(*rows, config, trainers, quiet);
        ASSERT_TRUE(whole.Search.Complete);
        ASSERT_EQ(whole.Search.Failed, FailureKind::Library);

        std::atomic<int> interrupt{0};
        CuttingJournal cut(c.Kept, &interrupt);
        // Set after the whole run and kept for both the cut and the resumed one.
        config.Jobs = c.Jobs;
        config.Interrupt = &interrupt;
        config.Journal = &cut;
        RunHalvingSearch(*rows, config, trainers, quiet);
        ASSERT_EQ(cut.Records.size(), c.Kept);

        CountingTrainers counting;
        RefusingOne refusing(counting, space::KeyOf(Refused));
        CuttingJournal rest;
        config.Interrupt = nullptr;
        config.Journal = &rest;
        config.Resumed = &cut.Records;
        const HalvingResult resumed = RunHalvingSearch(*rows, config, refusing, quiet);

        // A training every fold of which was journaled is neither trained nor journaled again; any
        // other is trained from the start, and journaled once it ends.
        const int folds = static_cast<int>(rows->Folds().size());
        // A halving takes a training from the journal only if all its folds are there, so the
        // records are counted by lineage first.
        std::map<LineageKey, int> journaledFolds;
        for (const TrainingRecord& record : cut.Records) ++journaledFolds[record.Lineage];
        int taken = 0;
        for (const auto& [lineage, count] : journaledFolds) {
            // A training with a fold missing is not resumed, and the fold it did journal is
            // trained again.
            if (count != folds) continue;
            // Counted in folds' trainings, as ResumedTrainings and TrainingsTotal are here.
            taken += folds;
            for (int fold = 0; fold < folds; ++fold) EXPECT_EQ(counting.Created.count({fold, lineage}), 0u) << fold;
            for (const TrainingRecord& record : rest.Records) EXPECT_FALSE(record.Lineage == lineage);
        }
        EXPECT_EQ(resumed.Search.ResumedTrainings, taken);
        // If the 41 records held 20 whole trainings and one half, 40 would be taken and 16
        // journaled anew, 56 in all.
        EXPECT_EQ(rest.Records.size() + static_cast<std::size_t>(taken), static_cast<std::size_t>(whole.Search.TrainingsTotal));

        // Asserted first, since the loop indexes both lists by the same number.
        ASSERT_EQ(resumed.Rungs.size(), whole.Rungs.size());
        for (std::size_t r = 0; r < whole.Rungs.size(); ++r) {
            EXPECT_EQ(resumed.Rungs[r].Epochs, whole.Rungs[r].Epochs) << r;
            // Equal lists mean that the same trainings were promoted in the same order, although
            // some of their measures came from the journal.
            EXPECT_EQ(resumed.Rungs[r].Trainings, whole.Rungs[r].Trainings) << r;
            EXPECT_EQ(resumed.Rungs[r].Complete, whole.Rungs[r].Complete) << r;
        }
        const ExhaustiveResult& a = resumed.Search;
        const ExhaustiveResult& b = whole.Search;
        EXPECT_TRUE(a.Complete);
        EXPECT_EQ(a.Map.States, b.Map.States);
        EXPECT_EQ(a.Map.Errors, b.Map.Errors);
        EXPECT_EQ(a.Map.TrainingErrors, b.Map.TrainingErrors);
        EXPECT_EQ(a.Map.PartSums, b.Map.PartSums);
        EXPECT_EQ(a.Trainings, b.Trainings);
        // The epochs of trainings taken from the journal count as trained, so this holds without
        // training them again.
        EXPECT_EQ(a.EpochsTrained, b.EpochsTrained);
        EXPECT_EQ(a.Settings, b.Settings);
        EXPECT_EQ(a.FailedSettings, b.FailedSettings);
        EXPECT_EQ(a.Best, b.Best);
        EXPECT_EQ(a.Hits, b.Hits);
        EXPECT_EQ(a.Failure, b.Failure);
    }
}

TEST(ResumeTest, AHalvingTakesAJournaledFailureAtTheRungThatMetIt) {
    const DataSet data = Wave();
    const std::optional<ScoringRows> rows = RowsOf(data, std::nullopt);
    ASSERT_TRUE(rows);
    Quiet quiet;
    HalvingConfig config;
    config.Target = 0;
    config.Rungs = {100, 3};
    config.Only = {{2, 1, 3}, {4, 3, 5}, {6, 5, 7}};
    // A run without failures shows which of the three trainings is promoted, so the test need not
    // know beforehand which one to let fail.
    const HalvingResult plain = RunHalvingSearch(*rows, config, LibraryTrainers(), quiet);
    // A third of three trainings goes on, so the second rung holds a single one.
    ASSERT_EQ(plain.Rungs.at(1).Trainings.size(), 1u);
    // The training the first rung promotes fails within the third rung's epochs.
    FailingLate failing(space::KeyOf(plain.Rungs[1].Trainings[0]), 500);
    CuttingJournal journal;
    config.Journal = &journal;
    const HalvingResult whole = RunHalvingSearch(*rows, config, failing, quiet);
    ASSERT_EQ(whole.Search.Failed, FailureKind::Library);
    // The failing training has to reach the third rung, so the 500 epochs allowed must lie above
    // those of the second rung and below those of the third. Changing the rungs means choosing
    // that number anew.
    ASSERT_EQ(whole.Rungs.at(2).Trainings, plain.Rungs[1].Trainings);
    // The failed training is journaled like the two that were dropped.
    ASSERT_EQ(journal.Records.size(), 3u);

    // Every training journaled: nothing is trained, and the failed one still goes on past the first
    // rung, to fail where it did.
    CountingTrainers counting;
    config.Journal = nullptr;
    config.Resumed = &journal.Records;
    // These trainers would train the failing lineage without trouble, so a failure in this result
    // can only come from its record.
    const HalvingResult resumed = RunHalvingSearch(*rows, config, counting, quiet);
    EXPECT_TRUE(counting.Created.empty());
    EXPECT_EQ(resumed.Search.ResumedTrainings, 3);
    ASSERT_EQ(resumed.Rungs.size(), whole.Rungs.size());
    // Dropping the training at the first rung because its record ends in failure would change the
    // later rungs and show here.
    for (std::size_t r = 0; r < whole.Rungs.size(); ++r) EXPECT_EQ(resumed.Rungs[r].Trainings, whole.Rungs[r].Trainings) << r;
    EXPECT_EQ(resumed.Search.Map.States, whole.Search.Map.States);
    EXPECT_EQ(resumed.Search.Map.Errors, whole.Search.Map.Errors);
    EXPECT_EQ(resumed.Search.Best, whole.Search.Best);
    EXPECT_EQ(resumed.Search.Failure, whole.Search.Failure);
    // Nothing was trained in the resumed run, so the epochs must be those the records account for.
    EXPECT_EQ(resumed.Search.EpochsTrained, whole.Search.EpochsTrained);
}

class GeneticResumeTest : public ::testing::Test {
protected:
    class Collector final : public ISearchObserver {
    public:
        // Keeps the candidates in the order the search reports them, which the test later compares
        // one by one.
        void Recorded(const EvaluationRecord& record) override { Records.push_back(record); }
        std::vector<EvaluationRecord> Records;
    };

    // The common start of all runs in a case. The fixed seed makes two runs draw the same
    // candidates; without it they could not be compared.
    static SearchConfig Config(bool shared) {
        SearchConfig config;
        config.Target = 0;  // a minimisation, run to its generations
        config.Seed = 5;
        config.Generations = 4;
        config.Scoring.Jobs = 3;
        // With shared epochs, a Train call need not belong to one candidate's settings alone,
        // which limits what the test can check.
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
        // 25 records from two folds cannot be whole pairs, so at least one candidate is left with
        // a single fold.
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
        // Makes sure the cut ended the run, not its generations; otherwise there would be nothing
        // left to resume.
        ASSERT_EQ(first.Reason, engine::StopReason::Interrupted);
        ASSERT_EQ(cut.Records.size(), c.Kept);

        CountingTrainers counting;
        CuttingJournal rest;
        // Cleared for the same reason as in the map's test: the flag still asks for a stop.
        config.Interrupt = nullptr;
        config.Scoring.Journal = &rest;
        config.Resumed = &cut.Records;
        Collector resumedRecords;
        const SearchResult resumed = RunSearch(*rows, config, counting, resumedRecords);

        // Settings whose every fold was journaled are never trained again; trained alone, a settings
        // is one Train call of all its epochs.
        std::map<SettingsKey, std::set<int>> journaledFolds;
        // Unlike in the map, the lineage alone is not enough here: two candidates may share it and
        // differ in epochs, so the key takes both. A set of folds counts a repeated fold once.
        for (const TrainingRecord& record : cut.Records)
            journaledFolds[{record.Lineage, record.FirstEpochs}].insert(record.Fold);
        const std::size_t folds = rows->Folds().size();
        int wholeSettings = 0;
        for (const auto& [key, foldsSeen] : journaledFolds) {
            // Settings with a fold missing are trained again and so are left out of the checks.
            if (foldsSeen.size() != folds) continue;
            ++wholeSettings;
            for (const TrainingRecord& record : rest.Records)
                EXPECT_FALSE(record.Lineage == key.Lineage && record.FirstEpochs == key.Epochs);
            // The count below looks for one call of exactly these epochs, which says nothing about
            // a run that shares them. The journal check above still applies.
            if (c.Shared) continue;
            for (std::size_t fold = 0; fold < folds; ++fold)
                EXPECT_EQ(counting.Trained.count({static_cast<int>(fold), key.Lineage, key.Epochs}), 0u);
        }
        // The genetic search counts resumed settings, not their folds: two folds of one setting
        // add 1 here, where the other searches add 2.
        EXPECT_EQ(resumed.ResumedTrainings, wholeSettings);
        // Without this, a case in which no setting had all its folds journaled would pass with
        // nothing resumed.
        EXPECT_GT(resumed.ResumedTrainings, 0);

        ASSERT_EQ(resumedRecords.Records.size(), whole.Records.size());
        for (std::size_t i = 0; i < whole.Records.size(); ++i) {
            const EvaluationRecord& a = whole.Records[i];
            const EvaluationRecord& b = resumedRecords.Records[i];
            // One comparison over all fields. Cached is among them, so a candidate taken from the
            // journal must not appear as a cache hit where the whole run trained it.
            EXPECT_EQ(std::tie(a.Generation, a.Individual, a.Values, a.Error, a.TrainingError, a.Fitness, a.Cached),
                      std::tie(b.Generation, b.Individual, b.Values, b.Error, b.TrainingError, b.Fitness, b.Cached))
                << "candidate " << i;
        }
        EXPECT_EQ(resumed.Reason, uninterrupted.Reason);
        EXPECT_EQ(resumed.Generations, uninterrupted.Generations);
        // Resumed settings count as trainings here too, which keeps the summary equal to that of
        // the whole run.
        EXPECT_EQ(resumed.Trainings, uninterrupted.Trainings);
        EXPECT_EQ(resumed.CacheHits, uninterrupted.CacheHits);
        EXPECT_EQ(resumed.Epochs.EpochsRequested, uninterrupted.Epochs.EpochsRequested);
        // Both must hold a value before they are dereferenced below.
        ASSERT_TRUE(resumed.Best && uninterrupted.Best);
        EXPECT_EQ(resumed.Best->Values, uninterrupted.Best->Values);
        EXPECT_EQ(resumed.Best->Error, uninterrupted.Best->Error);
    }
}

}  // namespace
}  // namespace kelvorn::tool
