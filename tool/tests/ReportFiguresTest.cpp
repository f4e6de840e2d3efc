// What the report draws: the best and its ties, the maps, curves and tables of an exhaustive search,
// the series and slices of a genetic one, and the predictions of the saved network.

#include "kelvorn/tool/ReportFigures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "ReportFixtures.h"

namespace kelvorn::tool::testing {
namespace {

using Map = ReportExhaustive;

// A setting by its indices on the map's four axes, not by its values: {6, 2, 16, 26} stands for
// learning rate 3, momentum 0.25, 16 neurons and 2600 epochs.
struct Place {
    int Lr = 0;  // indices
    int M = 0;
    int N = 0;
    int Step = 0;
};

// One scored setting of a map. Errors are whole ten-thousandths, so 200 is an error of 0.0200.
struct Entry {
    Place At;
    std::int64_t Error = 0;
};

// Builds a map of full size in which just the given entries have an error; the other settings stay
// without one. TrainingSeconds is left empty, which the figures accept as times not known. Of two
// entries at one place the later wins.
ReportData ExhaustiveWith(const std::vector<Entry>& entries, std::int64_t target = 0) {
    ReportData data;
    data.Run.Target = target;
    ReportExhaustive map;
    map.Errors.resize(Map::Settings);
    for (const Entry& entry : entries) {
        map.Errors[Map::SettingIndex(entry.At.Lr, entry.At.M, entry.At.N, entry.At.Step)] = entry.Error;
    }
    data.Exhaustive = map;
    return data;
}

// Turns indices into the values the figures report: {7, 7, 3, 20} becomes 3.5, 0.875, 3 neurons
// and 2000 epochs. The steps must match those of the map.
ReportSetting SettingAt(const Place& place) {
    return {place.Lr * 0.5, place.M * 0.125, place.N, place.Step * 100};
}

// Exact comparison of the doubles is sound here, since multiples of 0.5 and 0.125 have exact
// binary forms. Comparing field by field lets a failure name the field that differs.
void ExpectSetting(const ReportSetting& actual, const ReportSetting& expected) {
    EXPECT_EQ(actual.LearningRate, expected.LearningRate);
    EXPECT_EQ(actual.Momentum, expected.Momentum);
    EXPECT_EQ(actual.Neurons, expected.Neurons);
    EXPECT_EQ(actual.Epochs, expected.Epochs);
}

TEST(ReportFigures, DistanceToTargetHoldsForAnyTwoCounts) {
    constexpr std::int64_t Min = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t Max = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(DistanceToTarget(520, 500), 20U);
    EXPECT_EQ(DistanceToTarget(480, 500), 20U);
    // The two ends of the range lie 2^64 - 1 apart, which fits the unsigned result but no signed
    // one. A plain signed subtraction would overflow here.
    EXPECT_EQ(DistanceToTarget(Min, Max), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(DistanceToTarget(Max, Min), std::numeric_limits<std::uint64_t>::max());
}

// Each case sets two entries against each other so that the loser is ahead on the next criterion
// in the order. Swapping two neighbouring criteria therefore fails a case: with equal errors, 10
// steps of epochs must win with 30 neurons against 20 steps with 1.
TEST(ReportFigures, ExhaustiveBestIsNearestThenFewerEpochsNeuronsLowerRateMomentum) {
    struct Case {
        const char* Name;
        std::int64_t Target;
        std::vector<Entry> Entries;
        Place Expected;
    };
    // With a target the distance decides, not the lower error: against 500, the error 450 is 50
    // away and 600 is 100 away. In the last case 520 and 480 are both 20 away, so the fewer epochs
    // settle it.
    const Case cases[] = {
        {"the nearer error over fewer epochs", 0, {{{0, 0, 0, 5}, 300}, {{1, 1, 1, 40}, 200}}, {1, 1, 1, 40}},
        {"fewer epochs over fewer neurons", 0, {{{0, 0, 1, 20}, 200}, {{0, 0, 30, 10}, 200}}, {0, 0, 30, 10}},
        {"fewer neurons over a lower rate", 0, {{{0, 0, 4, 20}, 200}, {{7, 7, 3, 20}, 200}}, {7, 7, 3, 20}},
        {"a lower rate over a lower momentum", 0, {{{3, 0, 4, 20}, 200}, {{2, 9, 4, 20}, 200}}, {2, 9, 4, 20}},
        {"the lower momentum last", 0, {{{2, 2, 4, 20}, 200}, {{2, 1, 4, 20}, 200}}, {2, 1, 4, 20}},
        {"nearest a target from below", 500, {{{0, 0, 0, 1}, 600}, {{0, 0, 0, 2}, 450}}, {0, 0, 0, 2}},
        {"as near above as below: fewer epochs", 500, {{{0, 0, 0, 30}, 520}, {{5, 0, 0, 20}, 480}}, {5, 0, 0, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const ReportFigures figures = FiguresOf(ExhaustiveWith(c.Entries, c.Target));
        ASSERT_TRUE(figures.Exhaustive->Best);
        ExpectSetting(figures.Exhaustive->Best->Setting, SettingAt(c.Expected));
        // Best and the head of Top have to name the same setting, ties included.
        ExpectSetting(figures.Exhaustive->Top.front().Setting, SettingAt(c.Expected));
        // Top is not filled up when fewer settings have an error than it has places.
        EXPECT_EQ(figures.Exhaustive->Top.size(), c.Entries.size());
    }
}

TEST(ReportFigures, ExhaustiveTopHoldsTheBestTwentyInOrder) {
    std::vector<Entry> entries;
    // The 30 entries get distinct places, as i % 16 runs over the rates and i / 16 moves on the
    // momentum: entry 17 is at (1, 1). Errors fall from 1000 to 710, so the order of insertion is
    // the reverse of the ranking.
    for (int i = 0; i < 30; ++i) entries.push_back({{i % 16, i / 16, 5, 10}, 1000 - 10 * i});
    const ExhaustiveFigures figures = *FiguresOf(ExhaustiveWith(entries)).Exhaustive;
    ASSERT_EQ(figures.Top.size(), TopSettings);
    // Rank 0 is the last entry, with 1000 - 290 = 710, and rank 19 is entry 10, with 900.
    for (std::size_t i = 0; i < figures.Top.size(); ++i) EXPECT_EQ(figures.Top[i].Error, 1000 - 10 * (29 - static_cast<int>(i)));
    // The ten settings that miss a place in Top still count as having an error.
    EXPECT_EQ(figures.SettingsWithoutError, Map::Settings - 30);
}

// An empty map still yields the exhaustive figures, with their lists empty and the count of
// settings without an error at its full size. Code that draws them has to test Best before using
// it.
TEST(ReportFigures, ExhaustiveMapWithoutAnyErrorHasNoBestAndNothingToDraw) {
    const ExhaustiveFigures figures = *FiguresOf(ExhaustiveWith({})).Exhaustive;
    EXPECT_FALSE(figures.Best);
    EXPECT_TRUE(figures.Top.empty());
    EXPECT_TRUE(figures.Maps.empty());
    EXPECT_TRUE(figures.Curves.empty());
    EXPECT_EQ(figures.SettingsWithoutError, Map::Settings);
}

TEST(ReportFigures, ExhaustiveMapsAndCurvesFollowTheBestOverEpochs) {
    const ExhaustiveFigures figures = *FiguresOf(ExhaustiveFixture()).Exhaustive;
    ExpectSetting(figures.Best->Setting, ExhaustiveBest);
    EXPECT_EQ(figures.Best->Error, ExhaustiveBestError);

    // The best count, then the best of each third besides it; 15 before 17 on their tie.
    std::vector<int> neurons;
    for (const HeatMap& map : figures.Maps) neurons.push_back(map.Neurons);
    EXPECT_EQ(neurons, (std::vector<int>{16, 10, 15, 21}));
    // The first map is that of the best setting's neuron count, here 16.
    const HeatMap& best = figures.Maps[0];
    // 16 rates by 16 momenta make 256 cells; the training at rate 7.5 and momentum 1.875 has no
    // error and gets no cell.
    EXPECT_EQ(best.Cells.size(), 255U) << "one training of each count failed";
    // Cells hold rate and momentum as indices: 6 is rate 3 and 2 is momentum 0.25. Their Epochs
    // are a real count, those at which the training erred least.
    const auto cell = std::find_if(best.Cells.begin(), best.Cells.end(),
                                   [](const HeatCell& c) { return c.LearningRate == 6 && c.Momentum == 2; });
    ASSERT_NE(cell, best.Cells.end());
    EXPECT_EQ(cell->Error, ExhaustiveBestError);
    EXPECT_EQ(cell->Epochs, 2600);

    // Nine in ten cells of the maps lie at or below the colour limit, and not all of them.
    std::size_t cells = 0;
    std::size_t below = 0;
    for (const HeatMap& map : figures.Maps) {
        for (const HeatCell& c : map.Cells) {
            ++cells;
            // The colour limit is a distance to the target, which is 0 in this fixture, so the
            // error itself is compared.
            if (DistanceToTarget(0, c.Error) <= figures.ColourLimit) ++below;
        }
    }
    // Whole numbers on both sides avoid rounding at exactly nine tenths.
    EXPECT_GE(below * 10, cells * 9);
    EXPECT_LT(below, cells);

    ASSERT_EQ(figures.ByNeurons.size(), 31U);
    // ByNeurons has an entry for each count from 0 to 30, holding the least error over the other
    // axes. At 0 neurons the bowl adds 2 * 16 * 16 = 512 to 147, giving 659.
    EXPECT_EQ(figures.ByNeurons[0].Error, ExhaustiveBestError + 2 * 16 * 16);

    ASSERT_EQ(figures.Curves.size(), EpochCurves);
    ExpectSetting(figures.Curves[0].Best.Setting, ExhaustiveBest);
    // A curve has a point for each epoch step of one training. Step 0 lies 26 steps before the
    // best and costs 25 for each, so 147 + 650 = 797; step 60 lies 34 after it at 3 each, so 249.
    EXPECT_EQ(figures.Curves[0].Errors[0], ExhaustiveBestError + 25 * 26);
    EXPECT_EQ(figures.Curves[0].Errors[60], ExhaustiveBestError + 3 * 34);
    // One neuron away from 16 costs 2, less than a step of rate (6) or momentum (9), so 15 and 17
    // neurons follow with 149 each. The tie goes to the fewer neurons.
    EXPECT_EQ(figures.Curves[1].Best.Setting.Neurons, 15);
    EXPECT_EQ(figures.Curves[2].Best.Setting.Neurons, 17);
    // The failed trainings lose 31 counts * 61 steps = 1891 settings; those at rate 7 lose steps
    // 41 to 60, 16 * 31 * 20 = 9920. Together that is 11811.
    EXPECT_EQ(figures.SettingsWithoutError, 31U * 61 + 16U * 31 * 20);
}

TEST(ReportFigures, ExhaustiveTimesFollowTheClockNotTheMapsOrder) {
    ReportData data = ExhaustiveWith({{{0, 0, 0, 10}, 300}, {{3, 3, 3, 10}, 200}, {{5, 5, 5, 10}, 250}});
    ReportExhaustive& map = *data.Exhaustive;
    map.TrainingSeconds.resize(Map::Trainings);
    // Times rise with the index, from 10 s to just under 18 s, so the training set to 1 s below is
    // first by the clock although hundreds precede it in the map.
    for (std::size_t t = 0; t < Map::Trainings; ++t) map.TrainingSeconds[t] = 10.0 + static_cast<double>(t) * 0.001;
    map.TrainingSeconds[Map::TrainingIndex(3, 3, 3)] = 1.0;  // the best finished first
    map.TrainingSeconds[Map::TrainingIndex(9, 9, 9)] = std::nullopt;
    map.TrainingSeconds[Map::TrainingIndex(9, 9, 10)] = std::nullopt;

    const ExhaustiveFigures figures = *FiguresOf(data).Exhaustive;
    // Walking the map in index order would list 300 and then 200 as improvements. By the clock 200
    // comes first, and neither 300 nor 250 beats it.
    ASSERT_EQ(figures.Improvements.size(), 1U) << "the later, worse trainings never improved on it";
    EXPECT_EQ(figures.Improvements[0].Error, 200);
    EXPECT_EQ(figures.Improvements[0].Seconds, 1.0);
    EXPECT_EQ(figures.Top[0].Seconds, 1.0);
    // A training without a time counts as not run.
    EXPECT_EQ(figures.TrainingsNotRun, 2U);

    // Progress holds pairs of seconds and trainings finished by then, thinned to a fixed number of
    // points. Thinning must keep both ends: the first training at 1 s, and the last with 7936 - 2
    // = 7934 done.
    ASSERT_EQ(figures.Progress.size(), MaxProgressPoints);
    EXPECT_EQ(figures.Progress.front()[0], 1.0);
    EXPECT_EQ(figures.Progress.front()[1], 1.0);
    EXPECT_EQ(figures.Progress.back()[1], static_cast<double>(Map::Trainings - 2));
    for (std::size_t i = 1; i < figures.Progress.size(); ++i) EXPECT_LE(figures.Progress[i - 1][0], figures.Progress[i][0]);
}

TEST(ReportFigures, ExhaustiveCountsHitsOfATarget) {
    const ExhaustiveFigures figures =
        *FiguresOf(ExhaustiveWith({{{0, 0, 0, 1}, 500}, {{0, 0, 0, 2}, 500}, {{0, 0, 0, 3}, 499}}, 500)).Exhaustive;
    // A hit is an error equal to the target: 499 is lower than 500 but does not count.
    EXPECT_EQ(figures.Hits, 2U);
}

TEST(ReportFigures, ExhaustiveVectorsOfTheWrongSizeAreRefused) {
    ReportData shortMap = ExhaustiveWith({});
    // A full map has 16 * 16 * 31 * 61 = 484096 errors, and times for its 16 * 16 * 31 = 7936
    // trainings. An empty list of times is accepted; one of another length is refused.
    shortMap.Exhaustive->Errors.resize(10);
    ReportData shortTimes = ExhaustiveWith({});
    shortTimes.Exhaustive->TrainingSeconds.resize(5);
    for (const auto& [data, text] : {std::pair{&shortMap, "holds 10 errors, 484096 expected"},
                                     std::pair{&shortTimes, "the seconds of 5 trainings, 7936 expected"}}) {
        SCOPED_TRACE(text);
        try {
            FiguresOf(*data);
            // Reached when nothing was thrown. An exception of another type passes the handler and
            // fails the test as well.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
        }
    }
}

// Makes a candidate from what the tests vary. The individual is 1 throughout, so candidates of one
// generation differ by error, time and setting alone.
ReportCandidate Candidate(int generation, std::int64_t error, double seconds, ReportSetting setting = {}) {
    ReportCandidate candidate;
    candidate.Generation = generation;
    candidate.Individual = 1;
    candidate.Setting = setting;
    candidate.Error = error;
    candidate.Seconds = seconds;
    return candidate;
}

// The default target 500 is 0.0500; tests that want the least error pass 0.
ReportData GeneticWith(std::vector<ReportCandidate> candidates, std::int64_t target = 500) {
    ReportData data;
    data.Run.Target = target;
    data.Genetic = ReportGenetic{std::move(candidates)};
    return data;
}

TEST(ReportFigures, GeneticBestIsTheFirstNearestTheTarget) {
    const GeneticFigures figures =
        *FiguresOf(GeneticWith({Candidate(1, 600, 0.1), Candidate(1, 450, 0.2), Candidate(2, 550, 0.3)})).Genetic;
    // 450 and 550 both lie 50 from the target 500; the earlier candidate is kept, which its time
    // of 0.2 s shows.
    EXPECT_EQ(figures.Best->Error, 450);
    EXPECT_EQ(figures.Best->Seconds, 0.2);
}

TEST(ReportFigures, GeneticGenerationsShowTheBestSoFarAndTheReportedCandidate) {
    ReportData data = GeneticFixture();
    const GeneticFigures reported = *FiguresOf(data).Genetic;
    // Clearing the marks after the first figures were taken gives the same log without a reported
    // candidate, so the two results differ by that alone.
    for (ReportCandidate& candidate : data.Genetic->Candidates) candidate.Reported = false;
    const GeneticFigures unmarked = *FiguresOf(data).Genetic;

    ASSERT_EQ(reported.Generations.size(), 50U);
    EXPECT_TRUE(reported.ShowsReported);
    EXPECT_FALSE(unmarked.ShowsReported);
    struct Case {
        int Generation;
        std::int64_t BestSoFar;
    };
    // The best so far must not rise again: generation 25 has a lead of 1000 but keeps the 900
    // reached at generation 20. At 45 the lead is 900 - 10 * 15 = 750, a new best.
    for (const Case c : {Case{10, 1050}, Case{20, 900}, Case{25, 900}, Case{45, 750}}) {
        SCOPED_TRACE(c.Generation);
        const GenerationPoint& point = reported.Generations[static_cast<std::size_t>(c.Generation - 1)];
        EXPECT_EQ(point.Generation, c.Generation);
        EXPECT_EQ(point.BestSoFar, c.BestSoFar);
        // Shown is the error of the reported candidate, 40 above the lead; without marks it falls
        // back to the generation's own best.
        EXPECT_EQ(point.Shown, LeadError(c.Generation) + 40);
        EXPECT_EQ(unmarked.Generations[static_cast<std::size_t>(c.Generation - 1)].Shown, LeadError(c.Generation));
    }
    EXPECT_EQ(reported.Candidates, 800U);
}

TEST(ReportFigures, GeneticGenerationsPastTheLimitAreGrouped) {
    std::vector<ReportCandidate> candidates;
    for (int generation = 1; generation <= 4500; ++generation) {
        // Falls, with generation 4000 better than any after it.
        candidates.push_back(Candidate(generation, generation == 4000 ? 600 : 10000 - generation, generation * 0.01));
    }
    const GeneticFigures figures = *FiguresOf(GeneticWith(candidates)).Genetic;
    // 4500 generations are too many to draw singly, so three share a point, which gives 1500
    // points.
    EXPECT_EQ(figures.GenerationsPerPoint, 3);
    ASSERT_EQ(figures.Generations.size(), 1500U);
    const GenerationPoint& holding = figures.Generations[1333];  // generations 4000 to 4002
    // A point carries the number of the last generation in its group, but the best error of the
    // whole group: 600 from generation 4000, not the 5998 of generation 4002.
    EXPECT_EQ(holding.Generation, 4002);
    EXPECT_EQ(holding.Shown, 600);
    EXPECT_EQ(holding.BestSoFar, 600);
    EXPECT_EQ(figures.Generations.back().Generation, 4500);
    // The best so far carries 600 on to the end, while Shown goes back to the last group's own
    // best, 5500.
    EXPECT_EQ(figures.Generations.back().BestSoFar, 600);
    EXPECT_EQ(figures.Generations.back().Shown, 10000 - 4500);
}

TEST(ReportFigures, GeneticImprovementsFollowTheClockNotTheLogsOrder) {
    // The log lists a pass in order of individuals; the second was scored first.
    const GeneticFigures figures = *FiguresOf(GeneticWith({Candidate(1, 300, 0.2), Candidate(1, 400, 0.1),
                                                           Candidate(2, 350, 0.3), Candidate(2, 250, 0.4)},
                                                          0))
                                        .Genetic;
    std::vector<std::int64_t> errors;
    for (const RankedSetting& ranked : figures.Improvements) errors.push_back(ranked.Error);
    // By the clock the errors run 400, 300, 350, 250, and 350 improves on nothing. In the log's
    // order 300 would come first and 400 would be missing.
    EXPECT_EQ(errors, (std::vector<std::int64_t>{400, 300, 250}));
}

TEST(ReportFigures, GeneticSlicesHoldEachDistinctPairOnceWithItsCount) {
    const GeneticFigures figures = *FiguresOf(GeneticWith({
                                                  Candidate(1, 600, 0.1, {0.5, 0.25, 4, 100}),
                                                  Candidate(2, 600, 0.2, {0.5, 0.5, 4, 200}),
                                                  Candidate(3, 700, 0.3, {0.5, 0.25, 9, 100}),
                                                  Candidate(3, 600, 0.4, {0.0, 0.25, 4, 100}),
                                              }))
                                        .Genetic;
    // A slice has one point for each distinct pair of axis value and error, sorted by value and
    // then by error. The four candidates make the pairs (0, 600), (0.5, 600) and (0.5, 700), the
    // middle one twice.
    const std::vector<SlicePoint>& rates = figures.Slices[static_cast<std::size_t>(SliceAxis::LearningRate)];
    ASSERT_EQ(rates.size(), 3U);
    EXPECT_EQ(rates[0].Value, 0.0);
    EXPECT_EQ(rates[1].Value, 0.5);
    EXPECT_EQ(rates[1].Error, 600);
    EXPECT_EQ(rates[1].Count, 2);
    // Candidates that share a point leave the earliest of their generations on it, here 1 of 1 and
    // 2.
    EXPECT_EQ(rates[1].FirstGeneration, 1);
    EXPECT_EQ(rates[2].Error, 700);
    const std::vector<SlicePoint>& epochs = figures.Slices[static_cast<std::size_t>(SliceAxis::Epochs)];
    ASSERT_EQ(epochs.size(), 3U);
    EXPECT_EQ(epochs[0].Count, 2);  // (100, 600) twice
}

TEST(ReportFigures, GeneticSlicesOfTooManyPairsGroupNearErrorsKeepingTheLeast) {
    std::vector<ReportCandidate> candidates;
    // One setting with 6000 different errors, 1000 to 6999, puts too many pairs on each axis at
    // once.
    for (int i = 0; i < 6000; ++i) candidates.push_back(Candidate(1 + i / 16, 1000 + i, i * 0.01, {0.5, 0.25, 4, 100}));
    candidates.push_back(Candidate(400, 1000, 60.0, {1.0, 0.25, 4, 100}));
    const GeneticFigures figures = *FiguresOf(GeneticWith(candidates, 0)).Genetic;
    for (std::size_t axis = 0; axis < SliceAxes; ++axis) {
        SCOPED_TRACE(axis);
        const std::vector<SlicePoint>& slice = figures.Slices[axis];
        // The division rounds down and 1 is added, so the range of 5999 spans at most
        // SliceErrorRows steps. The added 1 also keeps the step above zero.
        EXPECT_EQ(figures.SliceErrorStep[axis], 5999 / SliceErrorRows + 1);
        // The extra point is for learning rate 1, which has a group of its own on that axis.
        EXPECT_LE(slice.size(), static_cast<std::size_t>(SliceErrorRows) + 1);
        EXPECT_EQ(slice.front().Error, 1000);
        EXPECT_EQ(slice.front().FirstGeneration, 1);
        int count = 0;
        for (const SlicePoint& point : slice) count += point.Count;
        // Grouping merges points but loses no candidate: 6000 and the one at rate 1.
        EXPECT_EQ(count, 6001);
    }
    // The learning rate 1 has its own point, apart from 0.5's.
    EXPECT_EQ(figures.Slices[0].back().Value, 1.0);
    EXPECT_EQ(figures.Slices[0].back().FirstGeneration, 400);
    // A step of 0 on each axis says that errors were not grouped.
    EXPECT_EQ(FiguresOf(GeneticFixture()).Genetic->SliceErrorStep, (std::array<std::int64_t, SliceAxes>{}));
}

TEST(ReportFigures, PredictionsAreEveryRowUntilTheyAreTooManyThenCounts) {
    ReportData few;
    few.Network = NetworkFixture(150, false);
    // A row with a value that is not finite is left out of the points and counted apart, whether
    // the actual or the predicted value is at fault: 150 rows leave 148.
    few.Network->Rows[5].Predicted = std::nan("");
    few.Network->Rows[6].Actual = std::numeric_limits<double>::infinity();
    const NetworkFigures small = *FiguresOf(few).Network;
    EXPECT_EQ(small.All.Points.size(), 148U);
    EXPECT_EQ(small.All.Rows, 148U);
    EXPECT_EQ(small.All.NotFinite, 2U);
    EXPECT_TRUE(small.All.Density.empty());
    EXPECT_FALSE(small.HeldOut) << "no row has a held-out prediction";

    ReportData many;
    many.Network = NetworkFixture(20000, true);
    // A row without a held-out prediction is missing from that figure alone; the figure of all
    // rows keeps its 20000.
    many.Network->Rows[7].HeldOut = std::nullopt;
    const NetworkFigures large = *FiguresOf(many).Network;
    for (const PredictionFigure* figure : {&large.All, &*large.HeldOut}) {
        EXPECT_TRUE(figure->Points.empty());
        std::int64_t rows = 0;
        // These starting values lie outside the valid bins, so the first entry replaces both, and
        // an empty density would fail the checks below.
        std::int64_t lowest = DensityBins;
        std::int64_t highest = -1;
        for (const auto& [actualBin, predictedBin, count] : figure->Density) {
            lowest = std::min({lowest, actualBin, predictedBin});
            highest = std::max({highest, actualBin, predictedBin});
            rows += count;
        }
        // The counts over the bins must add up to the rows, so no row is dropped or counted twice.
        EXPECT_EQ(static_cast<std::size_t>(rows), figure->Rows);
        // The extremes of the square fall into its first and last bins, nothing outside them.
        EXPECT_EQ(lowest, 0);
        EXPECT_EQ(highest, DensityBins - 1);
    }
    EXPECT_EQ(large.All.Rows, 20000U);
    EXPECT_EQ(large.HeldOut->Rows, 19999U);
}

}  // namespace
}  // namespace kelvorn::tool::testing
