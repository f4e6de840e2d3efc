// The exhaustive search on the fixture tables: every error as the window's evaluation gives it, the
// same map for any number of threads and side-by-side trainings, the ranking, the parts of a sharded
// map, and a stop that keeps what was measured.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <numeric>
#include <csignal>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ToolTestSupport.h"
#include "kelvorn/evaluation/CandidateEvaluator.h"
#include "kelvorn/testing/RecordingWindow.h"
#include "kelvorn/tool/DataSet.h"
#include "kelvorn/tool/ExhaustiveSearch.h"

namespace kelvorn::tool {
namespace {

namespace fs = std::filesystem;
using space::Setting;
using space::Training;

// Overrides nothing, so the search's notifications go to the interface's own default methods.
class Quiet final : public IExhaustiveObserver {};

// Gives the tests two routes to an error: Run goes through the exhaustive search, WindowError
// through the window's evaluator on a copy of the same file.
class ExhaustiveSearchTest : public fixtures::TempFolder {
protected:
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed load is recorded
    // and an empty data set is returned instead of reading an empty optional.
    DataSet Load(const std::string& path) {
        std::string message;
        std::optional<DataSet> data = LoadDataSet(path, message);
        EXPECT_TRUE(data) << message;
        return data ? std::move(*data) : DataSet{};
    }

    ExhaustiveResult Run(const DataSet& data, ExhaustiveConfig config) {
        const ScoringRows rows = ScoringRows::All(data.Table);
        Quiet quiet;
        return RunExhaustiveSearch(rows, config, LibraryTrainers(), quiet);
    }

    // The window's evaluation of the setting: TRAIN.TXT in the folder, loaded, trained and run.
    std::optional<evaluation::FourDecimal> WindowError(const std::string& file, const Setting& setting) {
        // The folder is used again for each setting, and without overwriting the second copy would
        // throw.
        fs::copy_file(file, Folder / "TRAIN.TXT", fs::copy_options::overwrite_existing);
        ::kelvorn::testsupport::RecordingWindow window;
        evaluation::CandidateEvaluator evaluator(window, evaluation::TavroLibrary(), Folder.string());
        try {
            // The evaluator takes genes, not settings. Several chromosomes decode to one setting;
            // this picks the first of them.
            return evaluator.EvaluateCandidate(space::FirstGenesOf(setting));
        } catch (const engine::SearchStopped&) {
            return std::nullopt;  // the window showed why: the error cannot be measured
        }
    }
};

TEST_F(ExhaustiveSearchTest, EveryErrorIsTheWindowsForTheSameSetting) {
    const struct {
        const char* Name;
        std::string File;
        // Rate step, momentum step, neurons: a rate step is 0.5 and a momentum step 0.125, so {1,
        // 2, 7} is rate 0.5, momentum 0.25 and 7 neurons.
        Training Of;
    } cases[] = {
        {"ordinary: rate 0.5, momentum 0.25, 7 neurons", fixtures::WaveTable(), {1, 2, 7}},
        {"no hidden units", fixtures::WaveTable(), {4, 3, 0}},
        {"zero rate", fixtures::WaveTable(), {0, 5, 3}},
        {"a training that stops when its weights stop being finite", fixtures::WaveTable(), {15, 15, 30}},
        {"errors that cannot be measured", "", {2, 2, 2}},
    };
    const std::string huge = In("huge.txt");
    // Each value fits a double, but the second column spans 3.4e308, beyond the largest double of
    // about 1.8e308.
    fixtures::WriteFile(huge, "0.1,1.7e308\n0.2,-1.7e308\n0.3,1.7e308\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = c.File.empty() ? huge : c.File;
        const DataSet data = Load(file);
        ExhaustiveConfig config;
        config.Target = 0;
        config.Jobs = 2;
        // With a single training named, the settings to measure are just its epoch counts.
        config.Only = {c.Of};
        const ExhaustiveResult result = Run(data, config);
        // Holds for the unmeasurable table too: a setting that failed has still been dealt with.
        EXPECT_TRUE(result.Complete);
        EXPECT_EQ(result.SettingsTotal, space::EpochCounts);
        // A step is 100 epochs, so these run from the untrained network to 6000 epochs, the most
        // that four genes of 15 can ask for.
        for (const int steps : {0, 1, 2, 17, 59, 60}) {
            SCOPED_TRACE("epochs " + std::to_string(steps * 100));
            const Setting setting{c.Of, steps};
            const std::size_t index = space::IndexOf(setting);
            const std::optional<evaluation::FourDecimal> window = WindowError(file, setting);
            if (!window) {
                // Where the window gives no error, the map must say Failed rather than hold a
                // number.
                EXPECT_EQ(result.Map.States[index], SettingsMap::State::Failed);
                continue;
            }
            ASSERT_EQ(result.Map.States[index], SettingsMap::State::Scored);
            EXPECT_EQ(result.Map.Errors[index], *window);
        }
        if (c.File.empty()) {
            EXPECT_EQ(result.Failed, FailureKind::Unmeasurable);
            EXPECT_NE(result.Failure.find("cannot be measured"), std::string::npos) << result.Failure;
        }
    }
}

TEST_F(ExhaustiveSearchTest, TheMapIsTheSameForAnyThreadsAndSideBySideTrainings) {
    const DataSet data = Load(fixtures::WaveTable());
    ExhaustiveConfig config;
    config.Target = 0;
    // Three neuron counts, several trainings of each, so that units of 1, 3 and 8 differ.
    for (const int neurons : {0, 5, 11})
        for (int rate = 0; rate < 4; ++rate) config.Only.push_back({rate, rate + neurons % 3, neurons});
    std::optional<ExhaustiveResult> first;
    // One job with one training at a time is the reference. The last pair has more jobs than the
    // 12 trainings and more side-by-side places than the four trainings of one neuron count.
    for (const auto& [jobs, sideBySide] : std::vector<std::pair<int, int>>{{1, 1}, {4, 3}, {16, 8}}) {
        SCOPED_TRACE("jobs " + std::to_string(jobs) + ", side by side " + std::to_string(sideBySide));
        config.Jobs = jobs;
        config.SideBySide = sideBySide;
        ExhaustiveResult result = Run(data, config);
        EXPECT_TRUE(result.Complete);
        EXPECT_EQ(result.Settings, 12 * space::EpochCounts);
        EXPECT_EQ(result.Trainings, 12);
        // Each training runs once to the longest count and serves its shorter counts on the way;
        // training every setting from the start would cost far more epochs.
        EXPECT_EQ(result.EpochsTrained, 12 * space::MaxEpochs);
        if (!first) {
            first = std::move(result);
            continue;
        }
        EXPECT_EQ(result.Map.States, first->Map.States);
        EXPECT_EQ(result.Map.Errors, first->Map.Errors);
        EXPECT_EQ(result.Best, first->Best);
    }
}

// The settings are scored on several threads, which take runs of the part's trainings in turn: the
// counts and the failure named are those of one thread, the lowest setting's, wherever its run lies.
TEST_F(ExhaustiveSearchTest, TheFirstUnmeasurableSettingIsNamedWhateverTheThreads) {
    const std::string huge = In("huge.txt");
    fixtures::WriteFile(huge, "0.1,1.7e308\n0.2,-1.7e308\n0.3,1.7e308\n");
    const DataSet data = Load(huge);
    ExhaustiveConfig config;
    config.Target = 0;
    // The lowest of the three in the space's order lies neither first nor last, in a run of its own.
    config.Only = {{3, 0, 9}, {1, 1, 5}, {2, 2, 2}};
    std::optional<ExhaustiveResult> first;
    for (const int jobs : {1, 3}) {
        SCOPED_TRACE("jobs " + std::to_string(jobs));
        config.Jobs = jobs;
        ExhaustiveResult result = Run(data, config);
        EXPECT_TRUE(result.Complete);
        EXPECT_EQ(result.FailedSettings, 3 * space::EpochCounts);
        EXPECT_EQ(result.Failed, FailureKind::Unmeasurable);
        const std::string lowest = DescribeSettings(space::ParametersOf(Setting{{1, 1, 5}, 0}));
        EXPECT_NE(result.Failure.find(lowest), std::string::npos) << result.Failure;
        if (!first) {
            first = std::move(result);
            continue;
        }
        EXPECT_EQ(result.Failure, first->Failure);
        EXPECT_EQ(result.Map.States, first->Map.States);
    }
}

TEST(RankSettings, TheBestIsTheNearestAndTiesGoToFewerEpochsNeuronsRateMomentum) {
    // Errors are given in ten-thousandths, so 120 stands for 0.0120.
    const auto scored = [](SettingsMap& map, const Setting& setting, std::int64_t error) {
        map.States[space::IndexOf(setting)] = SettingsMap::State::Scored;
        map.Errors[space::IndexOf(setting)] = evaluation::FourDecimal::FromTenThousandths(error);
    };
    SettingsMap map;
    // Equal smallest errors: the one with fewer epochs wins over more neurons, rate and momentum.
    scored(map, {{0, 0, 30}, 60}, 120);
    // Beats the setting above with 4000 epochs against 6000, although that one is lower in
    // neurons' rivals, rate and momentum only where it no longer matters.
    scored(map, {{9, 9, 29}, 40}, 120);
    scored(map, {{9, 9, 28}, 40}, 120);  // fewer neurons at equal epochs
    scored(map, {{3, 9, 28}, 40}, 120);  // then the lower rate
    scored(map, {{3, 8, 28}, 40}, 120);  // then the lower momentum
    scored(map, {{1, 1, 1}, 1}, 500);
    scored(map, {{2, 2, 2}, 2}, 500);
    // Lowest in epochs, neurons, rate and momentum, so it would win a tie if failed settings were
    // ranked.
    map.States[space::IndexOf(Setting{{0, 0, 0}, 0})] = SettingsMap::State::Failed;

    std::optional<Setting> best;
    std::vector<Setting> hits;
    RankSettings(map, 0.0, best, hits);
    // Five settings share 0.0120, the nearest to 0. Epochs leave four of them, 28 neurons three,
    // rate step 3 two, and momentum step 8 decides.
    EXPECT_EQ(best, (Setting{{3, 8, 28}, 40}));
    EXPECT_TRUE(hits.empty());

    // The target now equals the two errors of 500, so both are hits and the 0.0120 settings are no
    // longer nearest. The same variables are passed again, so the old best has to be replaced.
    RankSettings(map, 0.05, best, hits);
    EXPECT_EQ(hits, (std::vector<Setting>{{{1, 1, 1}, 1}, {{2, 2, 2}, 2}}));
    EXPECT_EQ(best, (Setting{{1, 1, 1}, 1}));
}

// A map of four settings kept for three parts of 10, 10 and 5 rows, read by hand: the setting each
// part's absence chooses, by the other two parts' sums over their rows, four decimals, ties by the
// space's order.
TEST(BestWithout, TheSettingChosenWithoutAPartIsTheBestOfTheOtherPartsTiesInTheSpacesOrder) {
    SettingsMap map;
    map.Parts = 3;
    map.PartRows = {10, 10, 5};
    map.PartSums.assign(space::Settings * 3, 0.0f);
    const auto scored = [&](const Setting& setting, std::array<float, 3> sums) {
        const std::size_t index = space::IndexOf(setting);
        map.States[index] = SettingsMap::State::Scored;
        for (int part = 0; part < 3; ++part) map.PartSums[index * 3 + static_cast<std::size_t>(part)] = sums[static_cast<std::size_t>(part)];
    };
    const Setting a{{5, 5, 5}, 10}, b{{5, 5, 5}, 20}, c{{7, 2, 3}, 30}, d{{1, 1, 1}, 40};
    //            part 0  part 1  part 2     without 0       without 1        without 2
    scored(a, {0.10f, 0.50f, 0.50f});  // 1.00/15=0.0667  0.60/15=0.0400   0.60/20=0.0300
    scored(b, {0.60f, 0.10f, 0.20f});  // 0.30/15=0.0200  0.80/15=0.0533   0.70/20=0.0350
    scored(c, {0.10f, 0.40f, 0.05f});  // 0.45/15=0.0300  0.15/15=0.0100   0.50/20=0.0250
    scored(d, {0.05f, 0.10f, 0.20f});  // 0.30/15=0.0200  0.25/15=0.0167   0.15/20=0.0075
    map.States[space::IndexOf(Setting{{0, 0, 0}, 0})] = SettingsMap::State::Failed;  // its sums of 0 never chosen
    // With every part, d would be the map's best (0.35 / 25).

    EXPECT_EQ(BestWithout(map, 0, 0.0), b);  // b and d tie at 0.0200: b has fewer epochs
    EXPECT_EQ(BestWithout(map, 1, 0.0), c);
    EXPECT_EQ(BestWithout(map, 2, 0.0), d);
    // Nearest to a target rather than smallest.
    EXPECT_EQ(BestWithout(map, 2, 0.03), a);
    // No part to leave out, or nothing scored.
    EXPECT_EQ(BestWithout(map, 3, 0.0), std::nullopt);
    EXPECT_EQ(BestWithout(SettingsMap{}, 0, 0.0), std::nullopt);
}

// Each scored setting keeps each part's held-out sum, which together give its error back.
TEST_F(ExhaustiveSearchTest, TheMapKeepsEachPartsHeldOutSum) {
    const DataSet data = Load(fixtures::WaveTable());
    const struct {
        const char* Name;
        HeldOutOptions Options;
        int Parts;
    } cases[] = {{"3 folds", {std::nullopt, 3, 5}, 3}, {"a validation split", {0.4, std::nullopt, 5}, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string why;
        const std::optional<ScoringRows> rows = ScoringRows::Plan(data.Table, c.Options, why);
        ASSERT_TRUE(rows) << why;
        ExhaustiveConfig config;
        config.Target = 0;
        config.Jobs = 2;
        config.Only = {{3, 2, 4}, {9, 5, 1}};
        Quiet quiet;
        const ExhaustiveResult result = RunExhaustiveSearch(*rows, config, LibraryTrainers(), quiet);
        ASSERT_TRUE(result.Complete);
        const SettingsMap& map = result.Map;
        ASSERT_EQ(map.Parts, c.Parts);
        EXPECT_EQ(map.PartRows, rows->PartRows());
        int checked = 0;
        for (std::size_t index = 0; index < space::Settings; ++index) {
            if (map.States[index] != SettingsMap::State::Scored) continue;
            double sum = 0.0;
            for (int part = 0; part < map.Parts; ++part) sum += map.PartSum(index, part);
            const std::int32_t heldOut = std::accumulate(map.PartRows.begin(), map.PartRows.end(), 0);
            // Kept as floats: within a ten-thousandth's rounding of the map's error.
            EXPECT_NEAR(sum / heldOut, map.Errors[index].ToDouble(), 0.00005 + 1e-6) << index;
            ++checked;
        }
        EXPECT_EQ(checked, 2 * space::EpochCounts);
    }
}

TEST(SettingsSpace, TheFirstChromosomeInGeneOrderDecodesToTheSetting) {
    // The first genes 5..8 summing to each step count, found by going through all of them in order.
    std::map<int, engine::GeneValues> firstOfSteps;
    for (int g = 0; g < 16 * 16 * 16 * 16; ++g) {
        // Gene 5 is the highest digit and gene 8 the lowest, so counting g upwards visits the
        // chromosomes in gene order.
        const int g5 = g >> 12, g6 = (g >> 8) & 15, g7 = (g >> 4) & 15, g8 = g & 15;
        // try_emplace keeps the entry already there, so the first chromosome of each sum stays.
        // For 17 steps that is g = 47, the genes 0, 0, 2, 15.
        firstOfSteps.try_emplace(g5 + g6 + g7 + g8, engine::GeneValues{0, 0, 0, 0, double(g5), double(g6), double(g7), double(g8)});
    }
    for (int steps = 0; steps < space::EpochCounts; ++steps) {
        for (const int neurons : {0, 1, 15, 16, 30}) {
            const Setting setting{{3, 7, neurons}, steps};
            const engine::GeneValues genes = space::FirstGenesOf(setting);
            evaluation::NetworkParameters decoded;
            evaluation::DecodeParameters(genes, decoded);
            // 3 times 0.5 and 7 times 0.125 are exact in binary, so plain equality is enough.
            EXPECT_EQ(decoded.LearningRate, 1.5);
            EXPECT_EQ(decoded.Momentum, 0.875);
            EXPECT_EQ(decoded.Neurons, neurons);
            EXPECT_EQ(decoded.Epochs, steps * 100);
            // Genes 3 and 4 add up to the neurons, and the first chromosome keeps gene 3 as low as
            // it can: 15 neurons give 0 and 15, 16 give 1 and 15.
            EXPECT_EQ(engine::Gene(genes, 3), std::max(0, neurons - 15));
            for (int g = 5; g <= 8; ++g) EXPECT_EQ(engine::Gene(genes, g), engine::Gene(firstOfSteps[steps], g));
        }
    }
}

TEST(TrainingsOfPart, ThePartsShareEveryTrainingOnceAndTakeAboutEqualWork) {
    const int lanes = SideBySideTrainings();
    for (const int count : {1, 4, 7, 32, 124}) {
        SCOPED_TRACE(std::to_string(count) + " parts");
        std::set<int> seen;
        std::vector<double> work;
        for (int index = 1; index <= count; ++index) {
            double sum = 0.0;
            std::map<int, int> byNeurons;
            for (const Training& training : TrainingsOfPart(Shard{index, count})) {
                EXPECT_TRUE(seen.insert(space::IndexOf(training)).second);
                sum += training.Neurons + 4.0;
                ++byNeurons[training.Neurons];
            }
            work.push_back(sum);
            // Whole side-by-side batches: a part never gets a training of a neuron count alone.
            for (const auto& [neurons, trainings] : byNeurons) EXPECT_EQ(trainings % lanes, 0) << neurons << " neurons";
        }
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(space::Trainings));
        const auto [least, most] = std::minmax_element(work.begin(), work.end());
        EXPECT_LE(*most - *least, lanes * 34.0);  // no more than one batch's work apart
    }
}

TEST(TrainingsOfPart, PartsTooManyForWholeBatchesShareSmallerBlocks) {
    // Half as many parts as trainings: blocks of two, one to a part, none left empty.
    const int count = space::Trainings / 2;
    for (const int index : {1, count / 2, count}) {
        const std::vector<Training> trainings = TrainingsOfPart(Shard{index, count});
        ASSERT_EQ(trainings.size(), 2u) << "part " << index;
        EXPECT_EQ(trainings[0].Neurons, trainings[1].Neurons) << "part " << index;
    }
}

TEST_F(ExhaustiveSearchTest, AStopKeepsWhatWasMeasured) {
    const DataSet data = Load(fixtures::WaveTable());
    std::atomic<int> interrupt{0};
    ExhaustiveConfig config;
    config.Target = 0;
    config.Jobs = 2;
    config.SideBySide = 1;
    config.Interrupt = &interrupt;
    for (int rate = 0; rate < 16; ++rate) config.Only.push_back({rate, 3, 20});
    fixtures::InterruptingTrainers trainers(interrupt);
    const ScoringRows rows = ScoringRows::All(data.Table);
    Quiet quiet;
    const ExhaustiveResult result = RunExhaustiveSearch(rows, config, trainers, quiet);
    EXPECT_EQ(result.Stop, engine::StopReason::Interrupted);
    EXPECT_FALSE(result.Complete);
    EXPECT_GE(result.Settings, 4);  // the first training's first epoch counts at least
    EXPECT_LT(result.Settings, result.SettingsTotal);
    // What was measured of a training is a run of its first epoch counts.
    for (const Training& training : config.Only) {
        bool gap = false;
        for (int steps = 0; steps < space::EpochCounts; ++steps) {
            const bool scored = result.Map.States[space::IndexOf(Setting{training, steps})] == SettingsMap::State::Scored;
            EXPECT_FALSE(gap && scored);
            gap = gap || !scored;
        }
    }
}

}  // namespace
}  // namespace kelvorn::tool
