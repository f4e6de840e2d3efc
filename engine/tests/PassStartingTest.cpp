/*
 * Runs three generations with a recording listener and checks that a pass's gene values are
 * announced once, ahead of the sixteen Evaluate events that then ask for the same values in the
 * same order. The listener also drives the search: Evaluate answers through Fitness, and
 * BestSolution counts generations and calls Quit at the limit, without which the search would go
 * on.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "GeneticAlgorithmTestPeer.h"
#include "kelvorn/testing/Clocks.h"
#include "kelvorn/testing/CountingPump.h"

namespace kelvorn::engine {
namespace {

using Pass = std::array<GeneValues, PopulationSize>;

// Logs "pass" and "E" per event, keeps every pass's gene values and every Evaluate's values, and
// quits after `generations` generations.
class AheadListener final : public IGeneticAlgorithmListener {
public:
    void PassStarting(const Pass& Values) override {
        Log.push_back("pass");
        Passes.push_back(Values);
        // Copied by value because the engine reuses its table for later passes; a reference would
        // compare old passes with the newest genes.
        if (GA) PassTables.push_back(Peer::GeneTable(*GA));
    }
    void Evaluate(GeneValues& Values) override {
        Log.push_back("E");
        Evaluated.push_back(Values);
        // 0.5 misses the target 0.05, so no generation is solved and each one gets as far as
        // BestSolution.
        GA->Fitness(0.5);
    }
    void Solved(std::string&, double&, GeneValues&) override { Log.push_back("S"); }
    void BestSolution(std::string&, double&, GeneValues&) override {
        Log.push_back("B");
        if (++Generations == Limit) GA->Quit();
    }

    std::shared_ptr<GeneticAlgorithm> GA;
    int Limit = 3;
    int Generations = 0;
    std::vector<std::string> Log;
    std::vector<Pass> Passes;
    std::vector<std::array<std::array<std::int16_t, GeneCount>, PopulationSize>> PassTables;
    std::vector<GeneValues> Evaluated;
};

TEST(PassStartingTest, RaisedWithThePassValuesBeforeItsEvaluateEvents) {
    XoshiroRandomSource random;
    testsupport::ScriptedClock clock{{7, 19, 42}};
    testsupport::CountingPump pump;
    // Declared after the random source, clock and pump, so it is destroyed first and lets go of
    // its engine while the objects the engine points to still exist.
    AheadListener listener;
    listener.GA = GeneticAlgorithm::Create({&random, &clock, &pump});
    listener.GA->SetListener(&listener);
    listener.GA->Target(0.05);
    listener.GA->Run();

    std::vector<std::string> expected;
    for (int n = 0; n < listener.Limit; ++n) {
        expected.push_back("pass");
        expected.insert(expected.end(), PopulationSize, "E");
        expected.push_back("B");
    }
    EXPECT_EQ(listener.Log, expected);

    ASSERT_EQ(listener.Passes.size(), 3u);
    // An ASSERT, since the loop below indexes up to entry 2 * 16 + 15 = 47.
    ASSERT_EQ(listener.Evaluated.size(), 3u * PopulationSize);
    for (std::size_t p = 0; p < listener.Passes.size(); ++p) {
        for (int i = 1; i <= PopulationSize; ++i) {
            SCOPED_TRACE("pass " + std::to_string(p + 1) + ", individual " + std::to_string(i));
            const GeneValues& offered = listener.Passes[p][static_cast<std::size_t>(i - 1)];
            // The offered values are the decoded gene table, and each Evaluate then asks for them in order.
            for (int g = 1; g <= GeneCount; ++g) EXPECT_EQ(Gene(offered, g), listener.PassTables[p][i - 1][g - 1]);
            EXPECT_EQ(offered, listener.Evaluated[p * PopulationSize + static_cast<std::size_t>(i - 1)]);
        }
    }
    // Reproduction changes the population between passes.
    EXPECT_NE(listener.Passes[0], listener.Passes[2]);
}

}  // namespace
}  // namespace kelvorn::engine
