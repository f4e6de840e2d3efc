/*
 * Checks one scoring pass on its own: decoding, the wait for a score, the scaling of errors into
 * fitness and the choice of a hit. The fixture gives each individual a recognisable chromosome and
 * a target of 0.05. Scores are assigned either inside Evaluate or later from the pump, which
 * covers both ways a real listener can answer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <string>

#include "GeneticAlgorithmTestPeer.h"
#include "kelvorn/testing/CaseName.h"
#include "kelvorn/testing/CountingPump.h"
#include "kelvorn/testing/RecordingListener.h"
#include "kelvorn/testing/ScriptedRandomSource.h"

namespace kelvorn::engine {
namespace {

using testsupport::CountingPump;
using testsupport::RecordingListener;
using testsupport::ScriptedRandomSource;

// Individual i carries gene value i - 1 in all eight genes.
class EvaluationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ga = GeneticAlgorithm::Create({&random, &SystemClock(), &pump});
        ga->SetListener(&listener);
        ga->Target(0.05);
        for (int i = 1; i <= PopulationSize; ++i) Peer::Population(*ga)[i - 1].Chromosome = Uniform(i - 1);
    }
    // Answers inside Evaluate with a score chosen by the individual's number, so the pass need not
    // pump.
    void ScoreWith(std::function<double(int)> score) {
        listener.OnEvaluate = [this, score](int i, GeneValues&) { ga->Fitness(score(i)); };
    }
    double FitnessOf(int i) { return Peer::Population(*ga)[i - 1].Fitness; }

    ScriptedRandomSource random;  // the pass draws nothing
    CountingPump pump;
    RecordingListener listener;
    // Declared last and so released first, while the source, pump and listener it points to still
    // exist.
    std::shared_ptr<GeneticAlgorithm> ga;
};

// Both functions take the individual's number, 1 to 16; Solved is the expected SolvedIndex, 0 for
// no hit.
struct ScalingCase {
    const char* Name;
    std::function<double(int)> Score;
    std::function<double(int)> Fitness;
    int Solved;
};
// GoogleTest finds this overload by argument type and prints the name in place of the raw bytes.
void PrintTo(const ScalingCase& c, std::ostream* out) { *out << c.Name; }

class ScalingTest : public EvaluationTest, public ::testing::WithParamInterface<ScalingCase> {};

TEST_P(ScalingTest, ScalesErrorsIntoFitnessAndFindsHits) {
    const ScalingCase& c = GetParam();
    ScoreWith(c.Score);
    ASSERT_TRUE(Peer::EvaluatePopulation(*ga));
    for (int i = 1; i <= PopulationSize; ++i) EXPECT_DOUBLE_EQ(FitnessOf(i), c.Fitness(i)) << "individual " << i;
    EXPECT_EQ(Peer::SolvedIndex(*ga), c.Solved);
    EXPECT_EQ(listener.Log.size(), std::size_t{PopulationSize});
}

// The next double above 0.05, the smallest miss there can be on that side; it must not be rounded
// into a hit.
const double NearMiss = std::nextafter(0.05, 1.0);

// In the first case the largest error is 0.5, so an error of 0.2 gives 0.5 - 0.2 + 1 = 1.3, and
// the score below the target shows that distance has no sign. When all hit, each overwrites the
// one before and 16 remains.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScalingTest,
    ::testing::Values(
        ScalingCase{"errors 0.2, 0.5 (below target), 0.3",
                    [](int i) { return i == 1 ? 0.25 : i == 2 ? -0.45 : 0.35; },
                    [](int i) { return i == 1 ? 1.3 : i == 2 ? 1.0 : 1.2; }, 0},
        ScalingCase{"all equal misses", [](int) { return 0.7; }, [](int) { return 1.0; }, 0},
        ScalingCase{"all equal hits", [](int) { return 0.05; }, [](int) { return 1.0; }, 16},
        ScalingCase{"a near miss is no hit", [](int i) { return i == 4 ? NearMiss : 0.55; },
                    [](int i) { return i == 4 ? 1.5 : 1.0; }, 0}),
    testsupport::CaseName());

TEST_F(EvaluationTest, SeveralHitsReportTheHighestNumber) {
    ScoreWith([](int i) { return i == 3 || i == 9 ? 0.05 : 0.3; });
    ASSERT_TRUE(Peer::EvaluatePopulation(*ga));
    EXPECT_EQ(Peer::SolvedIndex(*ga), 9);
    // Individual 9 carries gene value 8, so the best fields must come from the same individual as
    // the index.
    EXPECT_EQ(Peer::BestChromosome(*ga), Uniform(8));
    EXPECT_DOUBLE_EQ(Peer::BestFitness(*ga), 1.25);  // largest error 0.25, plus 1
    EXPECT_EQ(Peer::BestValues(*ga), GeneValues({8, 8, 8, 8, 8, 8, 8, 8}));
}

TEST_F(EvaluationTest, DecodesEveryoneFirstAndHandsOutAFreshCopy) {
    // Zeroed so that the check inside the first Evaluate can succeed only if this pass has already
    // decoded everyone.
    Peer::GeneTable(*ga) = {};
    listener.OnEvaluate = [this](int i, GeneValues& values) {
        if (i == 1) {
            for (int j = 1; j <= PopulationSize; ++j) {
                EXPECT_EQ(Peer::GeneTable(*ga)[j - 1][0], j - 1) << "individual " << j << " not decoded yet";
            }
        }
        EXPECT_EQ(values, GeneValues({1.0 * (i - 1), 1.0 * (i - 1), 1.0 * (i - 1), 1.0 * (i - 1),
                                      1.0 * (i - 1), 1.0 * (i - 1), 1.0 * (i - 1), 1.0 * (i - 1)}));
        values.fill(99.0);  // must not reach the next candidate
        // Target is read right after each score: moving it here makes this candidate a hit.
        if (i == 6) ga->Target(0.5);
        // Individuals 1 to 5 are measured against 0.05 and miss by 0.45; from 6 on the target is
        // 0.5 and the error is 0.
        ga->Fitness(0.5);
    };
    ASSERT_TRUE(Peer::EvaluatePopulation(*ga));
    EXPECT_EQ(Peer::SolvedIndex(*ga), 16);  // every candidate from 6 on hits the moved target
    EXPECT_DOUBLE_EQ(FitnessOf(1), 1.0);
    // The largest error 0.45, less 0, plus 1.
    EXPECT_DOUBLE_EQ(FitnessOf(6), 1.45);
    // Decoding must not strip the leading zeros of the stored chromosomes.
    for (int i = 1; i <= PopulationSize; ++i) EXPECT_EQ(Peer::Population(*ga)[i - 1].Chromosome, Uniform(i - 1));
}

TEST_F(EvaluationTest, HandshakeWaitsThroughThePumpAndTakesTheLastScore) {
    ga->Fitness(0.05);  // assigned before the pass: must not count for individual 1
    int pumpsForSecond = 0;
    listener.OnEvaluate = [this](int i, GeneValues&) {
        if (i > 2) ga->Fitness(0.5);
    };
    // Plays a listener that answers late: individual 1 is scored at the first pump, individual 2
    // only at its third, where the second assignment replaces the first.
    pump.OnPump = [&] {
        if (listener.EvaluateIndex == 1) ga->Fitness(0.4);
        if (listener.EvaluateIndex == 2 && ++pumpsForSecond == 3) {
            ga->Fitness(0.9);
            ga->Fitness(0.05);
        }
    };
    ASSERT_TRUE(Peer::EvaluatePopulation(*ga));
    // One pump for individual 1 and three for individual 2.
    EXPECT_EQ(pump.Calls, 4);  // candidates answered inside Evaluate cause no pumping
    // Had 0.9 been kept, individual 2 would be a miss and there would be no hit.
    EXPECT_EQ(Peer::SolvedIndex(*ga), 2);
    EXPECT_DOUBLE_EQ(FitnessOf(1), 1.1);  // error 0.4 - 0.05 = 0.35 against the largest 0.45
}

}  // namespace
}  // namespace kelvorn::engine
