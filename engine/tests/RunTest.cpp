/*
 * Runs whole searches and checks the order of scoring, reporting, reproduction and pumping.
 * Listener and pump hook write to one shared log, so a single comparison covers the order of both.
 * The callbacks play the owner: they answer Evaluate through Fitness and end the search with Quit,
 * which lets the generation finish, or Abandon, which ends it without further events and leaves
 * the engine inert. RunTest logs draws and reseeds around a real generator, while AbandonTest
 * scripts its draws so that it can count exactly how many were taken.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "GeneticAlgorithmTestPeer.h"
#include "kelvorn/testing/Clocks.h"
#include "kelvorn/testing/CountingPump.h"
#include "kelvorn/testing/RecordingListener.h"
#include "kelvorn/testing/ScriptedRandomSource.h"

namespace kelvorn::engine {
namespace {

using testsupport::ScriptedClock;
using testsupport::CountingPump;
using testsupport::RecordingListener;
using testsupport::ScriptedRandomSource;
using Log = std::vector<std::string>;

// Forwards to a fixed-seed generator and logs "D" per draw and "R<n>" per reseed.
class LoggingSource final : public IRandomSource {
public:
    float Next() override {
        Events.push_back("D");
        return Inner.Next();
    }
    void Reseed(std::int32_t n) override {
        Events.push_back("R" + std::to_string(n));
        Inner.Reseed(n);
    }
    XoshiroRandomSource Inner;
    std::vector<std::string> Events;
};

Log Pass() { return Log(PopulationSize, "E"); }
Log operator+(Log a, const Log& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// A generation without a hit: sixteen scores, the report of the best, then one pump. A solved
// generation ends in "S" and has neither "B" nor "P".
const Log Unsolved = Pass() + Log{"B", "P"};

class RunTest : public ::testing::Test {
protected:
    void SetUp() override {
        ga = GeneticAlgorithm::Create({&random, &clock, &pump});
        ga->SetListener(&listener);
        ga->Target(0.05);
        pump.OnPump = [this] { listener.Log.push_back("P"); };
        // 0.5 misses the target 0.05, so by default nothing is solved and a test has to arrange
        // its own ending.
        ScoreAll(0.5);
    }
    void ScoreAll(double score) {
        listener.OnEvaluate = [this, score](int, GeneValues&) { ga->Fitness(score); };
    }
    void QuitAtBestSolution(int n) {
        listener.OnBestSolution = [this, n, count = 0](std::string&, double&, GeneValues&) mutable {
            if (++count == n) ga->Quit();
        };
    }

    LoggingSource random;
    ScriptedClock clock{{12, 34, 56}};
    CountingPump pump;
    RecordingListener listener;
    // Declared last and so released first, while the source, clock, pump and listener it points to
    // still exist.
    std::shared_ptr<GeneticAlgorithm> ga;
};

TEST_F(RunTest, EachGenerationScoresSixteenThenReportsTheBest) {
    listener.OnEvaluate = [this](int i, GeneValues& values) {
        for (int g = 1; g <= GeneCount; ++g) {
            EXPECT_EQ(Gene(values, g), Peer::GeneTable(*ga)[i - 1][g - 1]);
            EXPECT_GE(Gene(values, g), 0.0);
            EXPECT_LE(Gene(values, g), 15.0);
        }
        // Scores run from 1.5 to 16.5, so none of them hits 0.05.
        ga->Fitness(0.5 + i);
    };
    listener.OnBestSolution = [this, count = 0](std::string& chromosome, double& fitness, GeneValues& values) mutable {
        // The handler receives the engine's own members, not copies, which is why a write to
        // fitness below outlasts the event.
        EXPECT_EQ(&chromosome, &Peer::BestChromosome(*ga));
        EXPECT_EQ(&fitness, &Peer::BestFitness(*ga));
        EXPECT_EQ(&values, &Peer::BestValues(*ga));
        fitness = -1.0;  // stays in BestFitness
        if (++count == 3) ga->Quit();
    };
    ga->Run();
    EXPECT_EQ(listener.Log, Unsolved + Unsolved + Unsolved);
    // Still the value written in the third report, so nothing stores a new best between that
    // report and the return.
    EXPECT_EQ(Peer::BestFitness(*ga), -1.0);
    EXPECT_EQ(Peer::MaxGeneValue(*ga), 15);
    // Run clears the request it has obeyed; otherwise the next search would be cut to one
    // generation.
    EXPECT_FALSE(Peer::QuitRequested(*ga));
}

TEST_F(RunTest, SolvedInTheFirstPassSkipsReproduction) {
    listener.OnEvaluate = [this](int i, GeneValues&) { ga->Fitness(i == 5 ? 0.05 : 0.5); };
    listener.OnSolved = [this](std::string& chromosome, double& fitness, GeneValues& values) {
        EXPECT_EQ(&chromosome, &Peer::BestChromosome(*ga));
        // Individuals are numbered from 1, so number 5 sits at index 4.
        EXPECT_EQ(chromosome, Peer::Population(*ga)[4].Chromosome);
        // Errors are 0 for the hit and 0.45 for the rest; fitness is largest error minus own error
        // plus 1, so 0.45 - 0 + 1 = 1.45.
        EXPECT_DOUBLE_EQ(fitness, 1.45);
        for (int g = 1; g <= GeneCount; ++g) EXPECT_EQ(Gene(values, g), Peer::GeneTable(*ga)[4][g - 1]);
        fitness = 42.0;
    };
    ga->Run();
    EXPECT_EQ(listener.Log, Pass() + Log{"S"});
    // The clock is read for the reseed in Reproduce, so no reading means that reproduction did not
    // run.
    EXPECT_EQ(clock.Reads, 0u);
    EXPECT_EQ(random.Events, Log(PopulationSize * GeneCount, "D"));  // the first population only
    EXPECT_EQ(Peer::BestFitness(*ga), 42.0);
    EXPECT_EQ(Peer::SolvedIndex(*ga), 0);
}

TEST_F(RunTest, QuitBeforeRunStillRunsOneGeneration) {
    // Run does not clear the request on entry and looks at it only after a generation, so the full
    // sequence up to the pump still takes place.
    ga->Quit();
    ga->Run();
    EXPECT_EQ(listener.Log, Unsolved);
    EXPECT_FALSE(Peer::QuitRequested(*ga));
}

TEST_F(RunTest, QuitDuringASolvedGenerationStaysPending) {
    listener.OnEvaluate = [this](int i, GeneValues&) {
        if (i == 3) ga->Quit();
        ga->Fitness(i == 16 ? 0.05 : 0.5);
    };
    ga->Run();
    EXPECT_EQ(listener.Log, Pass() + Log{"S"});
    // The solved exit leaves the request alone, in contrast to the exit that obeys it.
    EXPECT_TRUE(Peer::QuitRequested(*ga));

    listener.Log.clear();
    ScoreAll(0.5);
    ga->Run();  // the pending stop ends the next search after one generation
    EXPECT_EQ(listener.Log, Unsolved);
    EXPECT_FALSE(Peer::QuitRequested(*ga));
}

TEST_F(RunTest, ReseedsOncePerReproduceBeforeItsFirstDraw) {
    std::vector<std::size_t> drawsAtBestSolution;
    listener.OnBestSolution = [&](std::string&, double&, GeneValues&) {
        // The report comes after reproduction, so the number of events so far is also the index at
        // which the next generation's events begin.
        drawsAtBestSolution.push_back(random.Events.size());
        if (drawsAtBestSolution.size() == 3) ga->Quit();
    };
    ga->Run();

    ASSERT_EQ(drawsAtBestSolution.size(), 3u);
    const Log& events = random.Events;
    const std::size_t init = PopulationSize * GeneCount;
    ASSERT_GT(events.size(), init);
    EXPECT_EQ(Log(events.begin(), events.begin() + init), Log(init, "D"));  // Run itself does not reseed
    // Each generation's reproduction starts with the reseed, right where the previous one ended.
    const std::size_t starts[] = {init, drawsAtBestSolution[0], drawsAtBestSolution[1]};
    const char* seeds[] = {"R12", "R34", "R56"};
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(n + 1);
        EXPECT_EQ(events.at(starts[n]), seeds[n]);
        // The last generation has no successor to mark its end; it runs to the end of the log
        // because nothing is drawn after Quit.
        const std::size_t end = n < 2 ? starts[n + 1] : events.size();
        for (std::size_t e = starts[n] + 1; e < end; ++e) EXPECT_EQ(events[e], "D") << "event " << e;
        // The first 1 is the reseed itself, which makes at least 1 + 2 + 16 = 19 events. Parent
        // choice and actual mutations add a varying number of draws.
        EXPECT_GE(end - starts[n], 1u + 2 + PopulationSize);  // k, T and at least the mutation tests
    }
    EXPECT_EQ(clock.Reads, 3u);
}

TEST_F(RunTest, ListenerExceptionLeavesRunAndAStaleHitIsForgotten) {
    listener.OnEvaluate = [this](int i, GeneValues&) {
        if (i == 2) throw std::runtime_error("scoring failed");
        ga->Fitness(0.05);  // individual 1 hits before the failure
    };
    EXPECT_THROW(ga->Run(), std::runtime_error);
    // The second "E" belongs to the call that threw: the event is logged before the handler runs.
    EXPECT_EQ(listener.Log, (Log{"E", "E"}));

    listener.Log.clear();
    ScoreAll(0.5);
    // Ends the second search after one generation. Had the hit of individual 1 survived the
    // exception, the log would end in "S" instead.
    ga->Quit();
    ga->Run();
    EXPECT_EQ(listener.Log, Unsolved);
}

TEST_F(RunTest, EngineOutlivesItsOwnersLastReference) {
    std::weak_ptr<GeneticAlgorithm> watch = ga;
    // The fixture's own handlers go through ga, which is null after the reset, so this test
    // replaces them with handlers that use the raw pointer.
    GeneticAlgorithm* engine = ga.get();
    listener.OnEvaluate = [&](int i, GeneValues&) {
        // Drops the last outside reference in the middle of Run, so the engine has to keep itself
        // alive until Run returns.
        if (i == 1) ga.reset();
        engine->Fitness(0.5);
        EXPECT_FALSE(watch.expired());
    };
    listener.OnBestSolution = [&](std::string&, double&, GeneValues&) { engine->Quit(); };
    engine->Run();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(listener.Log, Unsolved);
}

TEST_F(RunTest, RunAgainDrawsAFreshPopulationAndKeepsTheBest) {
    ga->Quit();
    ga->Run();
    // A copy, since the accessor returns a reference and the comparison below would otherwise set
    // the new population against itself.
    const auto first = Peer::Population(*ga);
    const std::string best = Peer::BestChromosome(*ga);
    listener.OnEvaluate = [this](int i, GeneValues&) {
        if (i == 1) ga->Abandon();  // look at the new population, then stop without reporting
        ga->Fitness(0.5);
    };
    ga->Run();
    EXPECT_NE(Peer::Population(*ga)[0].Chromosome, first[0].Chromosome);
    EXPECT_EQ(Peer::BestChromosome(*ga), best);
}

// Abandonment: each case ends Run early and raises nothing afterwards.
class AbandonTest : public ::testing::Test {
protected:
    void SetUp() override {
        // 16 * 8 = 128 draws, one per gene.
        random.Append(PopulationSize * GeneCount, 0.25f);  // the first population and nothing more
        ga = GeneticAlgorithm::Create({&random, &clock, &pump});
        ga->SetListener(&listener);
        pump.OnPump = [this] { listener.Log.push_back("P"); };
    }
    // After abandonment a second Run returns at once: no draw, no event, no pump.
    void ExpectLaterRunIsInert() {
        const Log before = listener.Log;
        const std::size_t taken = random.Taken;
        ga->Run();
        EXPECT_EQ(listener.Log, before);
        EXPECT_EQ(random.Taken, taken);
    }

    ScriptedRandomSource random;
    ScriptedClock clock{{0}};
    CountingPump pump;
    RecordingListener listener;
    std::shared_ptr<GeneticAlgorithm> ga;
};

TEST_F(AbandonTest, FromInsideEvaluate) {
    listener.OnEvaluate = [this](int i, GeneValues&) {
        ga->Fitness(0.5);
        // Individual 3 has been answered, yet 4 to 16 are not asked and no report follows.
        if (i == 3) ga->Abandon();
    };
    ga->Run();
    EXPECT_EQ(listener.Log, Log(3, "E"));
    EXPECT_TRUE(ga->Abandoned());
    ExpectLaterRunIsInert();
}

TEST_F(AbandonTest, FromTheWindowEventStep) {
    random.Append(200, 0.25f);  // one reproduction's worth
    listener.OnEvaluate = [this](int, GeneValues&) { ga->Fitness(0.5); };
    pump.OnPump = [this] {
        listener.Log.push_back("P");
        ga->Abandon();
    };
    ga->Run();
    EXPECT_EQ(listener.Log, Unsolved);
    // Abandon ended the search by itself, without going through a stop request.
    EXPECT_FALSE(Peer::QuitRequested(*ga));
    ExpectLaterRunIsInert();
}

TEST_F(AbandonTest, WhileWaitingForAnUnansweredScore) {
    listener.OnEvaluate = [this](int i, GeneValues&) {
        if (i == 1) ga->Fitness(0.5);
    };
    pump.OnPump = [this] {
        listener.Log.push_back("P");
        // Individual 2 gets no score, so the engine keeps pumping while it waits; the second pump
        // is the one that abandons.
        if (pump.Calls == 2) ga->Abandon();
    };
    ga->Run();
    EXPECT_EQ(listener.Log, (Log{"E", "E", "P", "P"}));
    ExpectLaterRunIsInert();
}

TEST_F(AbandonTest, NobodyListeningEndsTheWait) {
    ga->SetListener(nullptr);
    ga->Run();  // would never return if the wait had no exit
    // With no listener nobody can answer, so the wait ends before its first pump, although the
    // population has been drawn by then.
    EXPECT_EQ(pump.Calls, 0);
    EXPECT_EQ(random.Unused(), 0u);

    // A listener that unsubscribes inside Evaluate without answering ends the wait the same way.
    random.Append(PopulationSize * GeneCount, 0.25f);
    ga->SetListener(&listener);
    listener.OnEvaluate = [this](int, GeneValues&) { ga->SetListener(nullptr); };
    ga->Run();
    EXPECT_EQ(listener.Log, Log{"E"});
    // Losing the listener ends just this search; the engine is not marked abandoned.
    EXPECT_FALSE(ga->Abandoned());
}

}  // namespace
}  // namespace kelvorn::engine
