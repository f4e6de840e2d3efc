// The scores the tool computes against the window's own evaluation path (load, TRAIN in training
// mode, load, TRAIN in run mode), on the fixture table and the real library.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "ToolTestSupport.h"
#include "kelvorn/evaluation/CandidateEvaluator.h"
#include "kelvorn/evaluation/CandidateError.h"
#include "kelvorn/evaluation/modTAVRO.h"
#include "kelvorn/testing/RecordingWindow.h"
#include "kelvorn/tool/CandidateScorer.h"
#include "kelvorn/tool/DataSet.h"

namespace kelvorn::tool {
namespace {

namespace fs = std::filesystem;

using engine::GeneValues;
using evaluation::FourDecimal;
using evaluation::NetworkParameters;

NetworkParameters Decoded(const GeneValues& genes) {
    NetworkParameters parameters;
    evaluation::DecodeParameters(genes, parameters);
    return parameters;
}

class CandidateScorerTest : public fixtures::TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        fs::copy_file(fixtures::WaveTable(), Folder / "TRAIN.TXT");
        std::string message;
        auto loaded = LoadDataSet(In("TRAIN.TXT"), message);
        ASSERT_TRUE(loaded) << message;
        Data = std::move(*loaded);
    }

    // The window's path: the evaluator on TRAIN.TXT in the folder, through TRAIN.
    FourDecimal WindowScore(const GeneValues& genes) {
        ::kelvorn::testsupport::RecordingWindow window;
        evaluation::CandidateEvaluator evaluator(window, evaluation::TavroLibrary(), Folder.string());
        const FourDecimal error = evaluator.EvaluateCandidate(genes);
        EXPECT_TRUE(window.Messages.empty());
        return error;
    }

    DataSet Data;
};

// Settings that cover no hidden units, no epochs, a zero rate and the largest values of every gene.
const struct {
    const char* Name;
    GeneValues Genes;
} Settings[] = {
    {"ordinary: rate 0.5, momentum 0.25, 7 neurons, 2600 epochs", {1, 2, 3, 4, 5, 6, 7, 8}},
    {"no hidden units and no epochs", {2, 4, 0, 0, 0, 0, 0, 0}},
    {"zero rate, 100 epochs", {0, 0, 2, 2, 1, 0, 0, 0}},
    {"high momentum", {4, 12, 5, 5, 10, 10, 0, 0}},
    {"every gene at 15", {15, 15, 15, 15, 15, 15, 15, 15}},
};

TEST_F(CandidateScorerTest, TrainingInStepsGivesTheBitsOfOneCallAndTheWindowsError) {
    const std::atomic<bool> never{false};
    for (const auto& setting : Settings) {
        SCOPED_TRACE(setting.Name);
        const SettingsKey key = KeyOf(Decoded(setting.Genes));
        ASSERT_EQ(key.Epochs % EpochStep, 0);

        const auto outputs = [&](bool inSteps) {
            loader::TrainingTable table = Data.Table;
            tavro_table view = evaluation::LibraryTable(table);
            const auto rows = LibraryTrainers().Prepare(view);
            const auto trainer = LibraryTrainers().Create(*rows, key.Lineage);
            EXPECT_TRUE(trainer);
            if (!trainer) return std::vector<double>{};
            if (inSteps) {
                for (int step = 0; step < key.Epochs / EpochStep; ++step)
                    EXPECT_EQ(trainer->Train(EpochStep, never), ITrainer::Status::Done);
            } else {
                EXPECT_EQ(trainer->Train(key.Epochs, never), ITrainer::Status::Done);
            }
            std::vector<double> column(static_cast<std::size_t>(table.Rows()));
            EXPECT_TRUE(trainer->Outputs(view, column));
            return column;
        };
        const std::vector<double> oneCall = outputs(false);
        const std::vector<double> steps = outputs(true);
        ASSERT_EQ(oneCall.size(), static_cast<std::size_t>(Data.Rows));
        ASSERT_EQ(steps.size(), oneCall.size());
        EXPECT_EQ(std::memcmp(oneCall.data(), steps.data(), oneCall.size() * sizeof(double)), 0);

        loader::TrainingTable table = Data.Table;
        for (std::int32_t row = 1; row <= table.Rows(); ++row)
            table.At(table.Columns(), row) = oneCall[static_cast<std::size_t>(row - 1)];
        EXPECT_EQ(FourDecimal::FromMean(evaluation::MeanAbsoluteError(evaluation::LibraryTable(table))), WindowScore(setting.Genes));
    }
}

// A fold is measured a chunk of rows at a time; any chunk gives the bits of the sums over all rows,
// and the sums over each half of a split's held-out rows.
TEST_F(CandidateScorerTest, MeasuringAFoldInChunksGivesTheSumsOverAllItsRows) {
    std::string why;
    const std::optional<ScoringRows> rows = ScoringRows::Plan(Data.Table, {0.3, std::nullopt, 7}, why);
    ASSERT_TRUE(rows) << why;
    const Fold& fold = rows->Folds().front();
    const auto prepared = LibraryTrainers().Prepare(fold.Training);
    const auto trainer = LibraryTrainers().Create(*prepared, KeyOf(Decoded(Settings[0].Genes)).Lineage);
    ASSERT_TRUE(trainer);
    ASSERT_EQ(trainer->Train(300, std::atomic<bool>{false}), ITrainer::Status::Done);
    const auto wholeSum = [&](const tavro_table& part) {
        std::vector<double> outputs(static_cast<std::size_t>(part.rows));
        EXPECT_TRUE(trainer->Outputs(part, outputs));
        return evaluation::AbsoluteErrorSum(part, outputs);
    };
    const double heldOut = wholeSum(fold.HeldOut);
    const double training = wholeSum(fold.Training) / fold.Training.rows;
    // Each half by hand: a table of its rows alone.
    ASSERT_EQ(fold.HalfOf.size(), static_cast<std::size_t>(fold.HeldOut.rows));
    std::array<float, 2> halves{};
    for (const std::uint8_t half : {0, 1}) {
        std::vector<double> elements;
        for (std::int32_t row = 0; row < fold.HeldOut.rows; ++row)
            if (fold.HalfOf[static_cast<std::size_t>(row)] == half)
                elements.insert(elements.end(), fold.HeldOut.elements + std::int64_t{row} * fold.HeldOut.columns,
                                fold.HeldOut.elements + std::int64_t{row + 1} * fold.HeldOut.columns);
        const tavro_table part{elements.data(), fold.HeldOut.columns,
                               static_cast<std::int32_t>(elements.size() / static_cast<std::size_t>(fold.HeldOut.columns))};
        ASSERT_GT(part.rows, 0);
        halves[half] = static_cast<float>(wholeSum(part));
    }
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{4}, static_cast<std::size_t>(fold.HeldOut.rows),
                                    static_cast<std::size_t>(fold.Training.rows + 1)}) {
        SCOPED_TRACE(chunk);
        std::vector<double> scratch(chunk);
        FoldMeasure measure;
        ASSERT_TRUE(MeasureFold(*trainer, fold, true, scratch, measure));
        EXPECT_EQ(std::memcmp(&measure.HeldOutSum, &heldOut, sizeof heldOut), 0);
        EXPECT_EQ(std::memcmp(&measure.TrainingMean, &training, sizeof training), 0);
        EXPECT_FLOAT_EQ(measure.HalfSums[0], halves[0]);
        EXPECT_FLOAT_EQ(measure.HalfSums[1], halves[1]);
    }
}

// A pass with repeated settings and one lineage at several epoch counts, scored twice.
TEST_F(CandidateScorerTest, ScorerAnswersAsTheWindowAndTrainsEverySettingsOnce) {
    CandidateScorer::Pass pass;
    std::array<GeneValues, engine::PopulationSize> genes;
    for (std::size_t i = 0; i < genes.size(); ++i) {
        // Four lineages; the epochs genes vary, and candidates 8..15 repeat 0..7.
        const double lineage = static_cast<double>(i % 4);
        const double epochs = static_cast<double>((i % 8) / 2);
        genes[i] = {1 + lineage, 2, 1, 1 + lineage, epochs, epochs, 1, 0};
        pass[i] = Decoded(genes[i]);
    }
    std::atomic<bool> stop{false};
    ScorerOptions options;
    options.Jobs = 3;
    const ScoringRows rows = ScoringRows::All(Data.Table);
    CandidateScorer scorer(rows, LibraryTrainers(), options, stop);

    scorer.ScorePass(pass);
    for (int i = 1; i <= engine::PopulationSize; ++i) {
        SCOPED_TRACE("candidate " + std::to_string(i));
        const CandidateScore& score = scorer.Result(i);
        ASSERT_EQ(score.Outcome, CandidateScore::Status::Scored) << score.Failure;
        EXPECT_EQ(score.Cached, i > 8);
        EXPECT_EQ(score.Error, WindowScore(genes[static_cast<std::size_t>(i - 1)]));
    }
    // Lineages 1 and 2 ask for 100 and 500 epochs, 3 and 4 for 300 and 700: each trains once to its
    // longest candidate.
    EXPECT_EQ(scorer.Totals().EpochsRequested, 2 * (100 + 500) + 2 * (300 + 700));
    EXPECT_EQ(scorer.Totals().EpochsTrained, 2 * 500 + 2 * 700);

    const FourDecimal first = scorer.Result(1).Error;
    scorer.ScorePass(pass);
    for (int i = 1; i <= engine::PopulationSize; ++i) EXPECT_TRUE(scorer.Result(i).Cached);
    EXPECT_EQ(scorer.Result(1).Error, first);
    EXPECT_EQ(scorer.Totals().EpochsTrained, 2 * 500 + 2 * 700);
}

// With room for one kept trainer, a lineage left aside is freed; when it comes back with more epochs
// it is trained back to its last step and goes on from there.
TEST_F(CandidateScorerTest, AFreedTrainingIsTrainedBackAndGoesOn) {
    const GeneValues a300{1, 2, 1, 2, 1, 1, 1, 0}, b200{2, 2, 1, 2, 1, 1, 0, 0}, c100{3, 2, 1, 2, 1, 0, 0, 0},
        a700{1, 2, 1, 2, 2, 2, 2, 1};
    std::atomic<bool> stop{false};
    ScorerOptions options;
    options.MaxKeptTrainers = 1;
    const ScoringRows rows = ScoringRows::All(Data.Table);
    CandidateScorer scorer(rows, LibraryTrainers(), options, stop);
    const auto all = [](const GeneValues& genes) {
        CandidateScorer::Pass pass;
        pass.fill(Decoded(genes));
        return pass;
    };
    for (const GeneValues& genes : {a300, b200, c100, a700}) scorer.ScorePass(all(genes));

    ASSERT_EQ(scorer.Result(1).Outcome, CandidateScore::Status::Scored) << scorer.Result(1).Failure;
    EXPECT_EQ(scorer.Result(1).Error, WindowScore(a700));
    // a: 300, b: 200, c: 100, then a again: 300 back and 400 on.
    EXPECT_EQ(scorer.Totals().EpochsTrained, 300 + 200 + 100 + 300 + 400);
}

}  // namespace
}  // namespace kelvorn::tool
