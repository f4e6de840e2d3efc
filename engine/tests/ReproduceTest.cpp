#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "GeneticAlgorithmTestPeer.h"
#include "kelvorn/testing/Clocks.h"
#include "kelvorn/testing/ScriptedRandomSource.h"

namespace kelvorn::engine {
namespace {

using testsupport::ScriptedClock;
using testsupport::ScriptedRandomSource;

// The largest float not above 0.55 (0.55f itself lies above 0.55 and therefore passes).
const float JustBelow055 = std::nextafter(0.55f, 0.0f);

// Individual i carries gene value i - 1 in every gene ("0000..." for 1, "0001..." for 2, ...), so a
// child shows at a glance which parents and which cut made it.
class ReproduceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ga = GeneticAlgorithm::Create({&random, &clock});
        for (int i = 1; i <= PopulationSize; ++i) {
            Peer::Population(*ga)[i - 1].Chromosome = Uniform(i - 1);
            Peer::GeneTable(*ga)[i - 1].fill(static_cast<std::int16_t>(i - 1));
        }
    }
    void SetFitness(const std::array<double, PopulationSize>& fitness) {
        for (int i = 1; i <= PopulationSize; ++i) Peer::Population(*ga)[i - 1].Fitness = fitness[i - 1];
    }
    // Reproduces once and checks the script was used up exactly, with one reseed before any draw.
    void ReproduceExactly() {
        const auto fitnessBefore = Peer::Population(*ga);
        const auto genesBefore = Peer::GeneTable(*ga);
        Peer::Reproduce(*ga);
        EXPECT_EQ(random.Unused(), 0u) << "draws left over";
        ASSERT_EQ(random.Reseeds.size(), 1u);
        EXPECT_EQ(random.Reseeds[0].Seed, 37);
        EXPECT_EQ(random.Reseeds[0].DrawsBefore, 0u);
        for (int i = 1; i <= PopulationSize; ++i) {
            EXPECT_EQ(Peer::Population(*ga)[i - 1].Fitness, fitnessBefore[i - 1].Fitness) << "individual " << i;
        }
        EXPECT_EQ(Peer::GeneTable(*ga), genesBefore);
    }
    // The whole population as expected: everyone unchanged but the listed overrides.
    void ExpectPopulation(const std::vector<std::pair<int, std::string>>& changed) {
        for (int i = 1; i <= PopulationSize; ++i) {
            std::string expected = Uniform(i - 1);
            for (const auto& [index, text] : changed) {
                if (index == i) expected = text;
            }
            EXPECT_EQ(Peer::Population(*ga)[i - 1].Chromosome, expected) << "individual " << i;
        }
    }
    void ExpectBest(const std::string& chromosome, double fitness, double value) {
        EXPECT_EQ(Peer::BestChromosome(*ga), chromosome);
        EXPECT_EQ(Peer::BestFitness(*ga), fitness);
        GeneValues values;
        values.fill(value);
        EXPECT_EQ(Peer::BestValues(*ga), values);
    }

    ScriptedRandomSource random;
    ScriptedClock clock{{37}};
    std::shared_ptr<GeneticAlgorithm> ga;
};

TEST_F(ReproduceTest, WalkChoosesBothParentsAndTheWeakestLowestNumberIsReplaced) {
    //            1    2    3    4    5    6    7    8    9    10   11   12   13   14   15   16
    SetFitness({1.5, 1.5, 2.0, 1.5, 1.5, 1.5, 3.0, 3.0, 1.5, 1.0, 1.5, 1.0, 1.5, 1.5, 1.5, 1.5});
    random.Append({0.3f,   // k = 4 * N(2.1) = 8
                   0.5f,   // T = 0.5 * (3.0 * 0.05) = 0.075: everyone passes
                   0.9f,   // 1: first parent
                   0.6f,   // 2: same fitness as 1, does not displace it
                   0.56f,  // 3: fitter, becomes first parent, 1 second
                   0.5f, 0.5f, 0.5f,
                   0.99f,  // 7: fittest, first parent; 3 second
                   0.9f});  // 8: as fit as 7, does not displace it
    random.Append(8, 0.2f);  // 9..16 pass the threshold 0.9 or 0.2 and draw; none is chosen
    // Mutation: 5 gets "1" at position 1; 12 passes with 0.55f and gets "0" (N(0.5) = 0) at 32;
    // 13 draws the float just below 0.55 and is left alone.
    random.Append(4, 0.1f);                   // 1..4
    random.Append({0.8f, 0.75f, 0.0f});       // 5: digit N(0.75) = 1, position N(0) + 1 = 1
    random.Append(6, 0.1f);                   // 6..11
    random.Append({0.55f, 0.5f, 0.99f});      // 12: digit N(0.5) = 0, position N(30.69) + 1 = 32
    random.Append({JustBelow055});            // 13
    random.Append(3, 0.1f);                   // 14..16
    ReproduceExactly();

    const std::string child = std::string("0110" "0110") + "0010" "0010" "0010" "0010" "0010" "0010";
    ExpectPopulation({{10, child}, {5, "1100" + Uniform(4).substr(4)}, {12, Uniform(11).substr(0, 31) + "0"}});
    ExpectBest(Uniform(6), 3.0, 6.0);
}

TEST_F(ReproduceTest, ThresholdSkipsWeakIndividualsAndEachDrawReplacesIt) {
    //            1    2     3    4 ...
    SetFitness({1.0, 30.0, 1.1, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0});
    random.Append({0.0f,    // k = 0: the child is the second parent
                   0.75f,   // T = 0.75 * (30 * 0.05) = 1.125: individual 1 takes no draw
                   0.6f,    // 2: first parent; T = 0.6
                   0.3f});  // 3 (1.1 <= 1.125 but > 0.6) draws; T = 0.3
    random.Append(13, 0.3f);  // 4..16
    random.Append({0.5f});    // second parent: N(0.5 * 15.5 + 1) = N(8.75) = 9
    random.Append(16, 0.0f);  // no mutation
    ReproduceExactly();

    ExpectPopulation({{1, Uniform(8)}});  // 1 is the lowest-numbered of the weakest (1.0 < 30)
    ExpectBest(Uniform(1), 30.0, 1.0);
}

TEST_F(ReproduceTest, NoParentFromTheWalkMeansBothFallbacksAndBestIsKept) {
    SetFitness({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
    Peer::BestChromosome(*ga) = "earlier";
    Peer::BestFitness(*ga) = 7.0;
    Peer::BestValues(*ga).fill(3.0);
    random.Append({0.999f,  // k = 4 * N(6.993) = 28
                   0.5f});  // T = 0.025
    for (int i = 1; i <= PopulationSize; ++i) random.Append({i % 2 ? JustBelow055 : 0.1f});
    random.Append({0.0f,     // first parent N(1) = 1
                   0.999f,   // second parent N(16.4845) = 16
                   0.01f});  // nobody lies below B = 1: replaced N(1.155) = 1, the first parent itself
    random.Append(16, 0.0f);
    ReproduceExactly();

    ExpectPopulation({{1, std::string(28, '0') + "1111"}});
    ExpectBest("earlier", 7.0, 3.0);
}

TEST_F(ReproduceTest, FirstParentIsNeverReplacedByTheMinimumRule) {
    // 4 is the weakest and the only walk parent, so nothing lies strictly below B = 1.
    SetFitness({2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2});
    random.Append({0.5f,   // k = 4 * N(3.5) = 16 (tie to even)
                   0.0f,   // T = 0
                   0.2f, 0.2f, 0.2f,
                   0.9f});  // 4: first parent
    random.Append(12, 0.1f);
    random.Append({0.2f,     // second parent N(4.1) = 4 as well: the child is a copy of 4
                   0.99f});  // replaced N(16.345) = 16
    random.Append(16, 0.0f);
    ReproduceExactly();

    ExpectPopulation({{16, Uniform(3)}});
    ExpectBest(Uniform(3), 1.0, 3.0);
}

TEST_F(ReproduceTest, SecondParentCanBeReplaced) {
    SetFitness({1, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2});
    random.Append({0.2f,   // k = 4 * N(1.4) = 4
                   0.0f,   // T = 0
                   0.9f,   // 1: first parent
                   0.9f});  // 2: fitter, first parent; 1 becomes second
    random.Append(14, 0.1f);
    random.Append(16, 0.0f);
    ReproduceExactly();

    // The child (2's first gene, then 1's) replaces 1, the weakest below B = 3.
    ExpectPopulation({{1, "0001" + std::string(28, '0')}});
    ExpectBest(Uniform(1), 3.0, 1.0);
}

TEST_F(ReproduceTest, ZeroLargestFitnessGivesAZeroThreshold) {
    // With every fitness 0 nobody exceeds T = 0: no walk draws, three fallback draws.
    SetFitness({});
    random.Append({0.3f, 0.9f, 0.5f, 0.5f, 0.5f});  // k = 8; parents 9 and 9; replaced 9
    random.Append(16, 0.0f);
    ReproduceExactly();
    ExpectPopulation({});
}

}  // namespace
}  // namespace kelvorn::engine
