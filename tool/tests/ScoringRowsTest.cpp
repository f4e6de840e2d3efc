// The rows a candidate trains and is measured on: the split and the folds (every row held out once,
// the same for the same seed), the test rows kept apart from both, how a score combines the folds,
// and a candidate scored on folds against its fold networks trained one by one.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "ToolTestSupport.h"
#include "kelvorn/evaluation/CandidateError.h"
#include "kelvorn/evaluation/NetworkLibrary.h"
#include "kelvorn/tool/CandidateScorer.h"
#include "kelvorn/tool/DataSet.h"
#include "kelvorn/tool/ScoringRows.h"

namespace kelvorn::tool {
namespace {

// Checks how rows are divided for scoring, using small tables whose first column holds the row's
// own number, so a row can be recognised wherever a split puts it. The tests build such a table,
// plan a split or folds on it, read the numbers back from the resulting views or tables and
// compare them with the rows expected. Later tests feed hand-made fold sums to the scoring
// arithmetic, and the last one trains real networks on the fixture table. Plans are rebuilt with
// the same seed where repeatability matters, so the seed is the one source of variation between
// equal requests.
loader::TrainingTable Numbered(std::int32_t rows) {
    loader::TrainingTable table;
    table.Reset(3, rows);
    for (std::int32_t row = 1; row <= rows; ++row) {
        table.At(1, row) = row;         // the row's number, to tell the rows apart
        table.At(2, row) = row % 2;     // the target
    }
    return table;
}

// The file rows of a view, read back from their first column.
std::vector<std::int32_t> RowsOf(const tavro_table& view) {
    // Columns and rows count from 1, as in the table the view comes from, so the loop includes
    // view.rows. A view without rows gives an empty list.
    std::vector<std::int32_t> rows;
    for (std::int32_t row = 1; row <= view.rows; ++row) rows.push_back(static_cast<std::int32_t>(evaluation::Element(view, 1, row)));
    return rows;
}

// Plans rows that are expected to exist, and reports the reason through the test's failure message
// if they do not. An ASSERT cannot be used here because it needs a function returning void, so
// callers must pass options that Plan accepts: the result is dereferenced either way.
ScoringRows Planned(const loader::TrainingTable& table, HeldOutOptions options) {
    std::string why;
    std::optional<ScoringRows> rows = ScoringRows::Plan(table, options, why);
    EXPECT_TRUE(rows) << why;
    return std::move(*rows);
}

// The held-out count is share times rows, rounded to nearest with halves going up, then kept
// between 1 and rows - 1 so neither side is empty. For 3 rows at 0.5 that is 1.5, so 2; for 10
// rows at 0.001 it is 0.01, raised to 1; for 10 rows at 0.999 it is 9.99, lowered from 10 to 9.
TEST(ScoringRowsTest, ASplitHoldsOutItsShareOfRowsRoundedOnceChosenByTheSeed) {
    const struct {
        std::int32_t Rows;
        double Share;
        std::int32_t HeldOut;
    } cases[] = {{25, 0.2, 5}, {3, 0.5, 2}, {10, 0.25, 3}, {10, 0.001, 1}, {10, 0.999, 9}, {2, 0.5, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Rows) + " rows, share " + std::to_string(c.Share));
        const loader::TrainingTable table = Numbered(c.Rows);
        // The options are the validation share, the number of folds and the seed. Leaving the
        // folds empty asks for a split, which is planned as a single fold.
        const ScoringRows rows = Planned(table, {c.Share, std::nullopt, 7});
        ASSERT_TRUE(rows.HeldOut());
        ASSERT_EQ(rows.Folds().size(), 1u);
        const Fold& fold = rows.Folds()[0];
        EXPECT_EQ(fold.HeldOut.rows, c.HeldOut);
        // The list of row numbers and the view must agree in order as well as content, since the
        // list is what tells which file row a held-out output belongs to.
        EXPECT_EQ(RowsOf(fold.HeldOut), fold.HeldOutRows);
        const std::vector<std::int32_t> training = RowsOf(fold.Training);
        const std::vector<std::int32_t> heldOut = RowsOf(fold.HeldOut);
        // Joining the two sides and sorting them must give 1 to the row count exactly. A row
        // missing from both sides, or present in both, would make the lists differ.
        std::vector<std::int32_t> all = training;
        all.insert(all.end(), heldOut.begin(), heldOut.end());
        std::sort(all.begin(), all.end());
        std::vector<std::int32_t> expected(static_cast<std::size_t>(c.Rows));
        for (std::int32_t i = 0; i < c.Rows; ++i) expected[static_cast<std::size_t>(i)] = i + 1;
        EXPECT_EQ(all, expected);
        // Both sides keep the file's order.
        EXPECT_TRUE(std::is_sorted(heldOut.begin(), heldOut.end()));
        EXPECT_TRUE(std::is_sorted(training.begin(), training.end()));
    }
    const loader::TrainingTable table = Numbered(40);
    // Returns a copy of the row list, which has to outlive the plan: the plan is a temporary that
    // ends with this statement. At 40 rows and a share of 0.3 the list has 12 rows.
    const auto heldOut = [&](std::uint64_t seed) { return Planned(table, {0.3, std::nullopt, seed}).Folds()[0].HeldOutRows; };
    EXPECT_EQ(heldOut(11), heldOut(11));
    // Both seeds hold out 12 rows, so a difference can come only from which rows were chosen.
    EXPECT_NE(heldOut(11), heldOut(12));
}

TEST(ScoringRowsTest, FoldsHoldEveryRowOutOnceInSizesThatDifferByAtMostOne) {
    // The cases cover an even division (25 into 5 fives), a remainder (26 into 4 gives two folds
    // of 7 and two of 6), one row per fold (7 into 7) and a larger table.
    for (const auto& [rows, folds] : std::vector<std::pair<std::int32_t, int>>{{25, 5}, {26, 4}, {7, 7}, {150, 10}}) {
        SCOPED_TRACE(std::to_string(rows) + " rows, " + std::to_string(folds) + " folds");
        const loader::TrainingTable table = Numbered(rows);
        const ScoringRows plan = Planned(table, {std::nullopt, folds, 3});
        ASSERT_EQ(plan.Folds().size(), static_cast<std::size_t>(folds));
        // A multiset keeps repeats, so a row held out by two folds raises the total size and its
        // own count instead of disappearing.
        std::multiset<std::int32_t> heldOut;
        // Starting from the opposite extremes lets the first fold set both values.
        std::int32_t smallest = rows, largest = 0;
        for (const Fold& fold : plan.Folds()) {
            const std::vector<std::int32_t> out = RowsOf(fold.HeldOut);
            heldOut.insert(out.begin(), out.end());
            smallest = std::min(smallest, fold.HeldOut.rows);
            largest = std::max(largest, fold.HeldOut.rows);
            EXPECT_EQ(fold.Training.rows + fold.HeldOut.rows, rows);
            const std::vector<std::int32_t> in = RowsOf(fold.Training);
            // Checked row by row because the matching sizes above would still hold if a held-out
            // row had also slipped into training in place of another.
            for (const std::int32_t row : out) EXPECT_EQ(std::count(in.begin(), in.end(), row), 0);
        }
        EXPECT_LE(largest - smallest, 1);
        EXPECT_EQ(heldOut.size(), static_cast<std::size_t>(rows));
        for (std::int32_t row = 1; row <= rows; ++row) EXPECT_EQ(heldOut.count(row), 1u);
        EXPECT_EQ(Planned(table, {std::nullopt, folds, 3}).Folds()[0].HeldOutRows, plan.Folds()[0].HeldOutRows);
    }
}

// The parts a setting's error is kept for: the folds, or a split's held-out rows dealt into halves.
TEST(ScoringRowsTest, TheHeldOutRowsArePartedIntoTheFoldsOrAValidationSplitsHalves) {
    const struct {
        const char* Name;
        std::int32_t Rows;
        HeldOutOptions Options;
        int Parts;
    } cases[] = {
        {"no rows held out", 20, {}, 0},
        {"one row held out", 10, {0.05, std::nullopt, 3}, 0},
        {"two rows held out", 10, {0.2, std::nullopt, 3}, 2},
        {"an odd number held out", 40, {0.25, std::nullopt, 3}, 2},
        {"4 folds", 26, {std::nullopt, 4, 3}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const loader::TrainingTable table = Numbered(c.Rows);
        const ScoringRows rows = Planned(table, c.Options);
        ASSERT_EQ(rows.Parts(), c.Parts);
        const std::vector<std::int32_t> partRows = rows.PartRows();
        ASSERT_EQ(partRows.size(), static_cast<std::size_t>(c.Parts));
        // With no parts the list is empty, and the largest and smallest elements taken below would
        // not exist.
        if (c.Parts == 0) continue;
        std::int32_t heldOut = 0;
        for (const Fold& fold : rows.Folds()) heldOut += fold.HeldOut.rows;
        // The parts together cover the held-out rows exactly: 26 for the 4 folds, where the folds
        // between them hold out the whole table, but 2 for the split of 10 rows at 0.2.
        EXPECT_EQ(std::accumulate(partRows.begin(), partRows.end(), 0), heldOut);
        EXPECT_LE(*std::max_element(partRows.begin(), partRows.end()) - *std::min_element(partRows.begin(), partRows.end()), 1);
        // With several folds the fold itself is the part, so its rows carry no half.
        if (rows.Folds().size() > 1) {
            for (const Fold& fold : rows.Folds()) EXPECT_TRUE(fold.HalfOf.empty());
            continue;
        }
        // One half for each held-out row, the same for the same seed.
        const Fold& fold = rows.Folds()[0];
        EXPECT_EQ(fold.HalfOf.size(), static_cast<std::size_t>(fold.HeldOut.rows));
        EXPECT_EQ(Planned(table, c.Options).Folds()[0].HalfOf, fold.HalfOf);
    }
    // Measures give their parts' sums: each fold's held-out sum, or a split's two half sums.
    const loader::TrainingTable table = Numbered(30);
    const ScoringRows folds = Planned(table, {std::nullopt, 3, 1});
    // A measure holds the sum of absolute errors on the held-out rows, the mean error on the
    // training rows, and the sums of the two halves, which only a split fills in. The sums used
    // here are exact in float, so they can be compared for equality.
    const std::vector<FoldMeasure> measures{{1.5, 0.1, {}}, {2.5, 0.2, {}}, {4.0, 0.3, {}}};
    std::vector<float> sums(3);
    folds.PartSums(measures, sums);
    EXPECT_EQ(sums, (std::vector<float>{1.5f, 2.5f, 4.0f}));
    const ScoringRows split = Planned(table, {0.4, std::nullopt, 1});
    std::vector<float> halves(2);
    // The half sums are passed on as they are, in order. They add up to the fold's 3.0, but that
    // total is not what PartSums returns for a split.
    split.PartSums(std::vector<FoldMeasure>{{3.0, 0.1, {1.25f, 1.75f}}}, halves);
    EXPECT_EQ(halves, (std::vector<float>{1.25f, 1.75f}));
}

// The inner folds of fold k train on the rows of neither k nor one other fold, and are measured on k.
TEST(ScoringRowsTest, TheInnerFoldsOfAFoldNeverTrainOnItsRows) {
    for (const auto& [rows, folds] : std::vector<std::pair<std::int32_t, int>>{{25, 5}, {26, 4}, {6, 3}}) {
        SCOPED_TRACE(std::to_string(rows) + " rows, " + std::to_string(folds) + " folds");
        const loader::TrainingTable table = Numbered(rows);
        const ScoringRows plan = Planned(table, {std::nullopt, folds, 11});
        for (std::size_t k = 0; k < plan.Folds().size(); ++k) {
            const std::vector<Fold> inner = plan.InnerFolds(table, k);
            // One inner fold for each other fold, so one fewer than the plan has.
            ASSERT_EQ(inner.size(), static_cast<std::size_t>(folds - 1));
            const std::vector<std::int32_t>& measured = plan.Folds()[k].HeldOutRows;
            // Moves separately from j because the inner folds skip k without leaving a gap. With 4
            // folds and k = 1, inner 0, 1 and 2 leave out folds 0, 2 and 3.
            std::size_t i = 0;
            for (std::size_t j = 0; j < plan.Folds().size(); ++j) {
                if (j == k) continue;
                SCOPED_TRACE("fold " + std::to_string(k) + ", inner " + std::to_string(j));
                const Fold& fold = inner[i++];
                // Training: every row in neither fold, in the file's order.
                std::vector<std::int32_t> expected;
                // The rows this inner network goes without in addition to those of k. They are
                // neither trained on nor measured on here.
                const std::vector<std::int32_t>& left = plan.Folds()[j].HeldOutRows;
                for (std::int32_t row = 1; row <= rows; ++row)
                    if (std::count(measured.begin(), measured.end(), row) == 0 && std::count(left.begin(), left.end(), row) == 0)
                        expected.push_back(row);
                EXPECT_EQ(RowsOf(fold.Training), expected);
                EXPECT_EQ(RowsOf(fold.HeldOut), measured);
                EXPECT_EQ(fold.HeldOutRows, measured);
            }
        }
    }
    // Without folds there are none.
    const loader::TrainingTable table = Numbered(10);
    EXPECT_TRUE(Planned(table, {0.3, std::nullopt, 1}).InnerFolds(table, 0).empty());
}

// An impossible request gives an empty result and a reason that names the option at fault. Five
// folds of 4 rows would leave a fold empty, and a split of one row would leave one side empty.
TEST(ScoringRowsTest, RowsThatCannotBeHadAreSaid) {
    std::string why;
    EXPECT_FALSE(ScoringRows::Plan(Numbered(4), {std::nullopt, 5, 1}, why));
    EXPECT_NE(why.find("--folds 5 is more than the data's 4 rows"), std::string::npos) << why;
    EXPECT_FALSE(ScoringRows::Plan(Numbered(1), {0.5, std::nullopt, 1}, why));
    EXPECT_NE(why.find("--validation needs at least 2 rows"), std::string::npos) << why;
}

// The file's rows of a table made by the split, read back from their first column.
std::vector<std::int32_t> RowsOf(const loader::TrainingTable& table) {
    std::vector<std::int32_t> rows;
    for (std::int32_t row = 1; row <= table.Rows(); ++row) rows.push_back(static_cast<std::int32_t>(table.At(1, row)));
    return rows;
}

// The test share follows the same rounding and limits as a validation share: 31 rows at 0.2 is
// 6.2, so 6, and 10 rows at 0.25 is 2.5, so 3. Unlike the folds, the result is two tables of their
// own, which is why the rows are read back through the table overload.
TEST(ScoringRowsTest, TheTestRowsAreTheirShareTakenByTheSeedAndTheRestKeepEverythingElse) {
    const struct {
        std::int32_t Rows;
        double Share;
        std::int32_t Test;
    } cases[] = {{31, 0.2, 6}, {24, 0.5, 12}, {10, 0.25, 3}, {10, 0.001, 1}, {10, 0.999, 9}, {2, 0.5, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Rows) + " rows, share " + std::to_string(c.Share));
        const loader::TrainingTable table = Numbered(c.Rows);
        std::string why;
        const std::optional<TestSplit> split = SplitTestRows(table, c.Share, 7, why);
        ASSERT_TRUE(split) << why;
        EXPECT_EQ(split->Test.Rows(), c.Test);
        // What is not taken for the test stays for the search, so the two counts add up to the
        // file's rows.
        EXPECT_EQ(split->Rest.Rows(), c.Rows - c.Test);
        EXPECT_EQ(split->Rest.Columns(), table.Columns());
        // Both tables hold their rows whole, in the file's order, and between them every row once.
        EXPECT_EQ(RowsOf(split->Test), split->TestRows);
        const std::vector<std::int32_t> rest = RowsOf(split->Rest);
        EXPECT_TRUE(std::is_sorted(rest.begin(), rest.end()));
        EXPECT_TRUE(std::is_sorted(split->TestRows.begin(), split->TestRows.end()));
        std::vector<std::int32_t> all = rest;
        all.insert(all.end(), split->TestRows.begin(), split->TestRows.end());
        std::sort(all.begin(), all.end());
        EXPECT_EQ(all, RowsOf(table));
        // The target was set to the row number's parity, so this fails if a row's number and its
        // target were separated when the rows were copied.
        for (std::int32_t row = 1; row <= split->Rest.Rows(); ++row)
            EXPECT_EQ(split->Rest.At(2, row), static_cast<std::int32_t>(split->Rest.At(1, row)) % 2);
    }
    const loader::TrainingTable table = Numbered(40);
    // Copies the chosen rows out of the temporary split so that two calls can be compared. The
    // table and share stay fixed, leaving the seed as the only input that varies.
    const auto test = [&](std::uint64_t seed) {
        std::string why;
        return SplitTestRows(table, 0.3, seed, why)->TestRows;
    };
    EXPECT_EQ(test(11), test(11));
    EXPECT_NE(test(11), test(12));
    // Not the rows a validation share of the same size and seed would hold out.
    EXPECT_NE(test(11), Planned(table, {0.3, std::nullopt, 11}).Folds()[0].HeldOutRows);

    std::string why;
    EXPECT_FALSE(SplitTestRows(Numbered(1), 0.5, 1, why));
    // Compared whole, as the message also has to state the actual number of rows.
    EXPECT_EQ(why, "--test needs at least 2 rows, one to test on and one to search on; the data has 1");
}

// Errors are combined as a sum over rows, so the mean divides by the rows measured, while training
// means are averaged over the folds. The values are chosen so the results can be compared without
// a tolerance.
TEST(ScoringRowsTest, AScoreCombinesTheFoldsAsDocumented) {
    const loader::TrainingTable table = Numbered(10);
    const ScoringRows all = ScoringRows::All(table);
    const FoldMeasure one{2.5, 0.0};
    // With no rows held out, the measure is taken on the full table: 2.5 over 10 rows is 0.25.
    // There is then no separate training error to report.
    EXPECT_EQ(all.Combine(std::span(&one, 1)).Mean, 0.25);
    EXPECT_FALSE(all.Combine(std::span(&one, 1)).TrainingMean);

    const ScoringRows split = Planned(table, {0.2, std::nullopt, 1});  // 2 held-out rows
    const FoldMeasure held{0.5, 0.125};
    const CombinedScore score = split.Combine(std::span(&held, 1));
    // Divided by the 2 held-out rows, not the table's 10: 0.5 / 2 = 0.25.
    EXPECT_EQ(score.Mean, 0.25);
    EXPECT_EQ(score.TrainingError, evaluation::FourDecimal::FromTenThousandths(1250));

    const ScoringRows folds = Planned(table, {std::nullopt, 2, 1});
    const FoldMeasure measures[] = {{1.0, 0.25}, {2.0, 0.75}};
    const CombinedScore combined = folds.Combine(measures);
    EXPECT_EQ(combined.Mean, 0.3);              // (1 + 2) / 10 rows
    EXPECT_EQ(*combined.TrainingMean, 0.5);     // the folds' training means averaged
}

// The reference values come from driving the trainers directly, one fold at a time. The scorer
// must reach the same four-decimal errors whatever its number of jobs, and with a shorter training
// of the same lineage in the pass.
TEST(ScoringRowsTest, ACandidateOnFoldsScoresAsItsFoldNetworksTrainedOneByOne) {
    std::string message;
    const std::optional<DataSet> data = LoadDataSet(fixtures::WaveTable(), message);
    ASSERT_TRUE(data) << message;
    const ScoringRows folds = Planned(data->Table, {std::nullopt, 4, 9});
    const evaluation::NetworkParameters settings{1.0, 0.25, 5, 800};

    // By hand: each fold's network trained on its rows and run on the rows it left out.
    double heldOutSum = 0.0, trainingMeans = 0.0;
    // Never set, so a training runs through its full number of epochs and must report Done.
    const std::atomic<bool> never{false};
    for (const Fold& fold : folds.Folds()) {
        const auto rows = LibraryTrainers().Prepare(fold.Training);
        // The lineage is what the trainer is created from; the number of epochs is given
        // separately to Train.
        const auto trainer = LibraryTrainers().Create(*rows, KeyOf(settings).Lineage);
        ASSERT_EQ(trainer->Train(settings.Epochs, never), ITrainer::Status::Done);
        std::vector<double> out(static_cast<std::size_t>(fold.HeldOut.rows));
        ASSERT_TRUE(trainer->Outputs(fold.HeldOut, out));
        // Kept as a sum over the folds and divided once by the table's rows at the end, so a
        // larger fold weighs more in the error.
        heldOutSum += evaluation::AbsoluteErrorSum(fold.HeldOut, out);
        std::vector<double> in(static_cast<std::size_t>(fold.Training.rows));
        ASSERT_TRUE(trainer->Outputs(fold.Training, in));
        // Divided by this fold's own training rows straight away, because the final figure is the
        // plain average of the four means.
        trainingMeans += evaluation::AbsoluteErrorSum(fold.Training, in) / fold.Training.rows;
    }

    std::atomic<bool> stop{false};
    for (const int jobs : {1, 3}) {
        SCOPED_TRACE("jobs " + std::to_string(jobs));
        ScorerOptions options;
        options.Jobs = jobs;
        CandidateScorer scorer(folds, LibraryTrainers(), options, stop);
        CandidateScorer::Pass pass;
        // The whole pass asks for the same settings, so repeats within a pass are covered too. The
        // result read below is at index 1, which keeps the full number of epochs after entry 3 is
        // shortened.
        pass.fill(settings);
        pass[3].Epochs = 400;  // a shorter one of the same lineage on the way
        scorer.ScorePass(pass);
        const CandidateScore& score = scorer.Result(1);
        ASSERT_EQ(score.Outcome, CandidateScore::Status::Scored) << score.Failure;
        // Both sides are rounded to four decimals before they are compared, so the check is on the
        // error as it is reported.
        EXPECT_EQ(score.Error, evaluation::FourDecimal::FromMean(heldOutSum / data->Rows));
        EXPECT_EQ(score.TrainingError, evaluation::FourDecimal::FromMean(trainingMeans / 4));
    }
}

}  // namespace
}  // namespace kelvorn::tool
