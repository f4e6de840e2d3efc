// Successive halving on small sets of trainings whose exhaustive map is computed beside it: the
// rungs' promotions read off the map, the bits of every measured setting, the same result for any
// number of threads, ties, and a stop that keeps what was measured.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "ToolTestSupport.h"
#include "kelvorn/tool/CandidateScorer.h"
#include "kelvorn/tool/DataSet.h"
#include "kelvorn/tool/ExhaustiveSearch.h"
#include "kelvorn/tool/HalvingSearch.h"

namespace kelvorn::tool {
namespace {

using space::Setting;
using space::Training;

class Quiet final : public IExhaustiveObserver {};

DataSet Load(const std::string& path) {
    std::string message;
    std::optional<DataSet> data = LoadDataSet(path, message);
    EXPECT_TRUE(data) << message;
    return data ? std::move(*data) : DataSet{};
}

std::vector<Training> SpreadOfTrainings() {
    std::vector<Training> trainings;
    for (const int neurons : {1, 4, 9})
        for (const int rate : {1, 3, 6})
            for (const int momentum : {0, 2, 5}) trainings.push_back({rate, momentum, neurons});
    return trainings;
}

// The trainings of every rung as the definition reads them off the complete map: all of them at the
// first rung, then at each rung the best 1/eta by their best distance to the target over the epochs
// measured so far, ties as the map's best setting.
std::vector<std::vector<Training>> RungsReadOffTheMap(const SettingsMap& map, std::vector<Training> entering,
                                                      double target, const HalvingRungs& rungs) {
    const auto byIndex = [](const Training& a, const Training& b) { return space::IndexOf(a) < space::IndexOf(b); };
    std::vector<std::vector<Training>> read;
    for (const std::int32_t epochs : RungEpochs(rungs)) {
        std::sort(entering.begin(), entering.end(), byIndex);
        read.push_back(entering);
        struct Ranked {
            Training Of;
            std::optional<Setting> Best;
            double Distance = 0.0;
        };
        std::vector<Ranked> ranked;
        for (const Training& training : entering) {
            Ranked r{training, std::nullopt, 0.0};
            for (int steps = 0; steps <= epochs / EpochStep; ++steps) {
                const std::size_t index = space::IndexOf(Setting{training, steps});
                if (map.States[index] != SettingsMap::State::Scored) continue;
                const double distance = std::abs(target - map.Errors[index].ToDouble());
                if (!r.Best || distance < r.Distance) r = {training, Setting{training, steps}, distance};
            }
            ranked.push_back(r);
        }
        std::sort(ranked.begin(), ranked.end(), [&](const Ranked& a, const Ranked& b) {
            if (a.Best.has_value() != b.Best.has_value()) return a.Best.has_value();
            if (!a.Best) return byIndex(a.Of, b.Of);
            if (a.Distance != b.Distance) return a.Distance < b.Distance;
            return space::PreferredOnTies(*a.Best, *b.Best);
        });
        entering.clear();
        for (int i = 0; i < PromotedCount(static_cast<int>(ranked.size()), rungs.Eta); ++i)
            entering.push_back(ranked[static_cast<std::size_t>(i)].Of);
    }
    return read;
}

HalvingResult Halve(const ScoringRows& rows, HalvingConfig config) {
    Quiet quiet;
    return RunHalvingSearch(rows, config, LibraryTrainers(), quiet);
}

TEST(HalvingSearch, EveryRungPromotesWhatTheMapSaysAndMeasuresTheMapsBits) {
    const DataSet data = Load(fixtures::WaveTable());
    const struct {
        const char* Name;
        HalvingRungs Rungs;
        std::optional<int> Folds;
        double Target;
    } cases[] = {
        {"thirds from 100 epochs on all rows, the least error", {100, 3}, std::nullopt, 0.0},
        {"quarters from 100 epochs on 3 folds, a target", {100, 4}, 3, 0.05},
        {"halves from 2,000 epochs on all rows, a target", {2000, 2}, std::nullopt, 0.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string why;
        const std::optional<ScoringRows> rows = ScoringRows::Plan(data.Table, {std::nullopt, c.Folds, 5}, why);
        ASSERT_TRUE(rows) << why;
        ExhaustiveConfig exhaustive;
        exhaustive.Target = c.Target;
        exhaustive.Jobs = 4;
        exhaustive.Only = SpreadOfTrainings();
        Quiet quiet;
        const ExhaustiveResult map = RunExhaustiveSearch(*rows, exhaustive, LibraryTrainers(), quiet);
        ASSERT_TRUE(map.Complete);

        HalvingConfig config;
        config.Target = c.Target;
        config.Rungs = c.Rungs;
        config.Jobs = 4;
        config.Only = SpreadOfTrainings();
        const HalvingResult halving = Halve(*rows, config);
        EXPECT_TRUE(halving.Search.Complete);

        const std::vector<std::vector<Training>> expected =
            RungsReadOffTheMap(map.Map, SpreadOfTrainings(), c.Target, c.Rungs);
        ASSERT_EQ(halving.Rungs.size(), expected.size());
        std::int64_t epochs = 0;
        for (std::size_t r = 0; r < expected.size(); ++r) {
            SCOPED_TRACE("rung " + std::to_string(r));
            EXPECT_EQ(halving.Rungs[r].Epochs, RungEpochs(c.Rungs)[r]);
            EXPECT_EQ(halving.Rungs[r].Trainings, expected[r]);
            EXPECT_TRUE(halving.Rungs[r].Complete);
            epochs += static_cast<std::int64_t>(expected[r].size()) *
                      (RungEpochs(c.Rungs)[r] - (r == 0 ? 0 : RungEpochs(c.Rungs)[r - 1])) * rows->Folds().size();
        }
        EXPECT_EQ(halving.Search.EpochsTrained, epochs);
        EXPECT_EQ(halving.MapEpochs, map.EpochsTrained);

        // Each setting measured is the map's to the bit, and exactly the epochs each training reached.
        int measured = 0;
        for (std::size_t index = 0; index < space::Settings; ++index) {
            if (halving.Search.Map.States[index] == SettingsMap::State::Unscored) continue;
            ++measured;
            EXPECT_EQ(halving.Search.Map.States[index], map.Map.States[index]);
            EXPECT_EQ(halving.Search.Map.Errors[index], map.Map.Errors[index]);
            if (c.Folds) {
                EXPECT_EQ(halving.Search.Map.TrainingErrors[index], map.Map.TrainingErrors[index]);
                // The folds' own sums, which the error to expect on new rows chooses by, are the map's too.
                ASSERT_EQ(halving.Search.Map.Parts, map.Map.Parts);
                for (int part = 0; part < map.Map.Parts; ++part)
                    EXPECT_EQ(halving.Search.Map.PartSum(index, part), map.Map.PartSum(index, part));
            }
        }
        int reached = 0;
        for (std::size_t r = 0; r < expected.size(); ++r)
            for (const Training& training : expected[r])
                if (r + 1 == expected.size() ||
                    std::find(expected[r + 1].begin(), expected[r + 1].end(), training) == expected[r + 1].end())
                    reached += RungEpochs(c.Rungs)[r] / EpochStep + 1;
        EXPECT_EQ(measured, reached);
        EXPECT_EQ(halving.Search.Settings + halving.Search.FailedSettings, measured);

        // The best is the best of what was measured, ranked as the map ranks.
        std::optional<Setting> best;
        std::vector<Setting> hits;
        RankSettings(halving.Search.Map, c.Target, best, hits);
        EXPECT_EQ(halving.Search.Best, best);
        EXPECT_EQ(halving.Search.Hits, hits);
    }
}

TEST(HalvingSearch, TheResultIsTheSameForAnyNumberOfThreads) {
    const DataSet data = Load(fixtures::WaveTable());
    std::string why;
    const std::optional<ScoringRows> rows = ScoringRows::Plan(data.Table, {std::nullopt, 2, 9}, why);
    ASSERT_TRUE(rows) << why;
    HalvingConfig config;
    config.Target = 0;
    config.Rungs = {100, 2};
    // Enough trainings of several neuron counts that units of one rung finish in many orders, and
    // promotions decided early overlap with the rung's last trainings.
    for (const int neurons : {0, 2, 7, 12})
        for (int rate = 1; rate < 16; rate += 2) config.Only.push_back({rate, (rate + neurons) % 16, neurons});
    std::optional<HalvingResult> first;
    for (const int jobs : {1, 3, 16}) {
        SCOPED_TRACE("jobs " + std::to_string(jobs));
        config.Jobs = jobs;
        HalvingResult result = Halve(*rows, config);
        EXPECT_TRUE(result.Search.Complete);
        EXPECT_EQ(result.Search.Trainings, result.Search.TrainingsTotal);
        if (!first) {
            first = std::move(result);
            continue;
        }
        ASSERT_EQ(result.Rungs.size(), first->Rungs.size());
        for (std::size_t r = 0; r < result.Rungs.size(); ++r) EXPECT_EQ(result.Rungs[r].Trainings, first->Rungs[r].Trainings);
        EXPECT_EQ(result.Search.Map.States, first->Search.Map.States);
        EXPECT_EQ(result.Search.Map.Errors, first->Search.Map.Errors);
        EXPECT_EQ(result.Search.EpochsTrained, first->Search.EpochsTrained);
        EXPECT_EQ(result.Search.Best, first->Search.Best);
    }
}

TEST(HalvingSearch, TrainingsOfEqualBestsArePromotedInTheSpacesOrderOfTies) {
    // A learning rate of 0 never moves the network: each training's error stays its first, and
    // trainings that differ only in momentum start from the same network, so they tie at every rung.
    const DataSet data = Load(fixtures::WaveTable());
    const ScoringRows rows = ScoringRows::All(data.Table);
    HalvingConfig config;
    config.Target = 0;
    config.Rungs = {100, 2};
    config.Jobs = 3;
    config.SideBySide = 1;
    // Given in an order other than the space's, so that neither the order given nor the order
    // measured can pass for the rule.
    for (const int momentum : {9, 3, 14, 0, 6, 11, 1, 7}) config.Only.push_back({0, momentum, 3});
    const HalvingResult result = Halve(rows, config);
    ASSERT_TRUE(result.Search.Complete);
    const evaluation::FourDecimal tied = result.Search.Map.Errors[space::IndexOf(Setting{{0, 0, 3}, 0})];
    for (const Training& training : config.Only)
        ASSERT_EQ(result.Search.Map.Errors[space::IndexOf(Setting{training, 0})], tied) << "the fixture no longer ties";
    // At equal errors, fewer epochs, then the lower momentum, goes on.
    const std::vector<std::vector<int>> momenta{{0, 1, 3, 6, 7, 9, 11, 14}, {0, 1, 3, 6}, {0, 1}, {0}, {0}, {0}, {0}};
    ASSERT_EQ(result.Rungs.size(), momenta.size());
    for (std::size_t r = 0; r < momenta.size(); ++r) {
        std::vector<int> got;
        for (const Training& training : result.Rungs[r].Trainings) got.push_back(training.Momentum);
        EXPECT_EQ(got, momenta[r]) << "rung " << r;
    }
    EXPECT_EQ(result.Search.Best, (Setting{{0, 0, 3}, 0}));
}

TEST(HalvingSearch, AStopKeepsEverySettingMeasuredOnEveryFold) {
    const DataSet data = Load(fixtures::WaveTable());
    std::string why;
    const std::optional<ScoringRows> rows = ScoringRows::Plan(data.Table, {std::nullopt, 2, 4}, why);
    ASSERT_TRUE(rows) << why;
    std::atomic<int> interrupt{0};
    HalvingConfig config;
    config.Target = 0;
    config.Jobs = 2;
    config.SideBySide = 1;
    config.Interrupt = &interrupt;
    for (int rate = 0; rate < 16; ++rate) config.Only.push_back({rate, 3, 20});
    fixtures::InterruptingTrainers trainers(interrupt);
    Quiet quiet;
    const HalvingResult result = RunHalvingSearch(*rows, config, trainers, quiet);
    EXPECT_EQ(result.Search.Stop, engine::StopReason::Interrupted);
    EXPECT_FALSE(result.Search.Complete);
    config.Interrupt = nullptr;
    const HalvingResult whole = Halve(*rows, config);
    EXPECT_GE(result.Search.Settings, 1);
    EXPECT_LT(result.Search.Settings, whole.Search.Settings);
    // What was measured of a training is a run of its first epoch counts, as the whole run measured it.
    for (const Training& training : config.Only) {
        bool gap = false;
        for (int steps = 0; steps < space::EpochCounts; ++steps) {
            const std::size_t index = space::IndexOf(Setting{training, steps});
            const bool scored = result.Search.Map.States[index] == SettingsMap::State::Scored;
            EXPECT_FALSE(gap && scored);
            gap = gap || !scored;
            if (scored) {
                EXPECT_EQ(result.Search.Map.Errors[index], whole.Search.Map.Errors[index]);
            }
        }
    }
}

TEST(HalvingSearch, TrainingsTheLibraryRefusesFailAndNeverGoOn) {
    const DataSet data = Load(fixtures::WaveTable());
    const ScoringRows rows = ScoringRows::All(data.Table);
    fixtures::RefusingTrainers trainers([](const LineageKey& key) { return key.Neurons == 4; });
    HalvingConfig config;
    config.Target = 0;
    config.Jobs = 3;
    config.Only = SpreadOfTrainings();
    Quiet quiet;
    const HalvingResult result = RunHalvingSearch(rows, config, trainers, quiet);
    EXPECT_TRUE(result.Search.Complete);
    EXPECT_EQ(result.Search.FailedSettings, 9 * space::EpochCounts);
    for (std::size_t r = 1; r < result.Rungs.size(); ++r)
        for (const Training& training : result.Rungs[r].Trainings) EXPECT_NE(training.Neurons, 4) << "rung " << r;
    EXPECT_EQ(result.Search.Failed, FailureKind::Library);
    // The lowest refused training in the space's order names the failure.
    const std::string lowest = DescribeSettings(space::ParametersOf(Setting{{1, 0, 4}, 0}));
    EXPECT_NE(result.Search.Failure.find(CreateFailedText), std::string::npos) << result.Search.Failure;
    EXPECT_NE(result.Search.Failure.find(lowest), std::string::npos) << result.Search.Failure;
    EXPECT_TRUE(result.Search.Best);
}

TEST(HalvingSearch, TheRungsGrowByEtaUpTo6000Epochs) {
    const struct {
        HalvingRungs Rungs;
        std::vector<std::int32_t> Epochs;
    } cases[] = {
        {{100, 3}, {100, 300, 900, 2700, 6000}},
        {{100, 4}, {100, 400, 1600, 6000}},
        {{2000, 3}, {2000, 6000}},
        {{3000, 2}, {3000, 6000}},
        {{6000, 5}, {6000}},
        {{100, 1000}, {100, 6000}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RungEpochs(c.Rungs), c.Epochs) << c.Rungs.MinEpochs << " and " << c.Rungs.Eta;
}

}  // namespace
}  // namespace kelvorn::tool
