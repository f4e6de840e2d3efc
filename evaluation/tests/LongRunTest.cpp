// A long headless search: 2,000 generations through the real engine, loader and evaluator with a fast
// stand-in for the network library. Run under the sanitizers it shows that nothing leaks or grows
// across generations.

#include <gtest/gtest.h>

#include <string>

#include "kelvorn/engine/GeneticAlgorithm.h"
#include "kelvorn/evaluation/CandidateEvaluator.h"
#include "kelvorn/testing/Clocks.h"
#include "kelvorn/testing/HeadlessSearch.h"
#include "kelvorn/testing/ProgramFolder.h"
#include "kelvorn/testing/RecordingWindow.h"
#include "kelvorn/testing/ScriptedLibrary.h"

namespace {

using namespace kelvorn;
namespace ts = kelvorn::testsupport;

// The window's share of a generation without a window: the reported candidate is evaluated once more.
class DisplayingSearch : public ts::HeadlessSearch {
public:
    using HeadlessSearch::HeadlessSearch;
    void BestSolution(std::string& Chromosome, double& Fitness, engine::GeneValues& Values) override {
        LastError = Evaluator.EvaluateCandidate(Values);
        HeadlessSearch::BestSolution(Chromosome, Fitness, Values);
    }
    evaluation::FourDecimal LastError;
};

TEST(LongRun, TwoThousandGenerationsStayConsistent) {
    ts::ProgramFolder folder("0.1,0.2,0.3\n0.4,0.5,0.6\n0.7,0.8,0.9\n0.2,0.4,0.1\n");
    ts::RecordingWindow window;
    // Trains nothing; the run call puts the output off the target by an amount that depends on the
    // settings of the last training, so errors differ between candidates yet never round to the
    // target 0.0500.
    ts::ScriptedLibrary library;
    library.RecordCalls = false;
    library.EpochsPerTraining = 1;
    library.ErrorFor = [&library](int) {
        const ts::LibraryCall& t = library.LastTraining;
        return 0.06 + 0.001 * (t.LearningRate + t.Momentum + t.Neurons + t.Epochs / 100.0);
    };
    evaluation::CandidateEvaluator evaluator(window, library, folder.Path());
    engine::XoshiroRandomSource random;
    ts::CountingClock clock;
    constexpr int Generations = 2000;
    DisplayingSearch search(evaluator, engine::EngineServices{&random, &clock, &engine::NoEventPump()},
                            {.Generations = Generations});

    EXPECT_EQ(search.Run(), engine::StopReason::GenerationLimit);
    EXPECT_EQ(search.Generations, Generations);
    EXPECT_EQ(search.Evaluations, Generations * engine::PopulationSize);
    // Sixteen scores and one display evaluation per generation, each a training and a run.
    EXPECT_EQ(library.Trainings, long(Generations) * 17);
    EXPECT_EQ(library.Runs, long(Generations) * 17);
    EXPECT_TRUE(window.Messages.empty());
    ASSERT_FALSE(search.LastError.IsEmpty());
    EXPECT_GE(search.LastError.TenThousandths(), 600);
    EXPECT_EQ(evaluator.Table().Rows(), 4);
    EXPECT_EQ(evaluator.Table().Columns(), 4);
}

}  // namespace
