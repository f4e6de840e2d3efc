// One search from start to end: the pass-finished notification, the stop rules, the user's stops and
// the one reason a search ends with.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelvorn/engine/SearchRun.h"
#include "kelvorn/testing/Clocks.h"
#include "kelvorn/testing/CountingPump.h"
#include "kelvorn/testing/ManualMonotonicClock.h"
#include "kelvorn/testing/RecordingListener.h"

namespace kelvorn::engine {
namespace {

using testsupport::RecordingListener;

// The owner of a search under test: scores every candidate through `Score` and logs passes too.
struct Owner {
    // The handlers set in the constructor capture `this`, so a copied owner would go on logging
    // and scoring into the first one.
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;
    Owner() {
        Listener.OnPassStarting = [this](const auto&) { Listener.Log.push_back("pass"); };
        Listener.OnPassFinished = [this](const PassResult& pass) {
            Listener.Log.push_back("done");
            Passes.push_back(pass);
        };
        // The count goes up before the hook runs, so a hook that tests for `Evaluations == 3` acts
        // during the third evaluation. The score is assigned last, so a hook that throws leaves
        // that individual unscored.
        Listener.OnEvaluate = [this](int i, GeneValues&) {
            ++Evaluations;
            if (OnScore) OnScore(i);
            if (Run) Run->Engine()->Fitness(Score(i));
        };
    }
    // Gives 0.51 to 0.66, far from the default target of 0.05, so a search ends by a stop and not
    // by a hit unless a test replaces this.
    std::function<double(int)> Score = [](int i) { return 0.5 + 0.01 * i; };
    std::function<void(int)> OnScore;  // called before each score is assigned
    RecordingListener Listener;
    SearchRun* Run = nullptr;
    std::vector<PassResult> Passes;
    int Evaluations = 0;
};

// A rule the test raises by hand.
class FlagRule final : public StopRule {
public:
    explicit FlagRule(Timing when, StopReason reason = StopReason::Interrupted) : When_(when), Reason_(reason) {}
    Timing When() const override { return When_; }
    StopReason Reason() const override { return Reason_; }
    // Ignores the generation number and stays due until the test lowers the flag, which is why
    // cases that share a rule need a reset between them.
    bool Due(int) override { return Raised; }
    bool Raised = false;

private:
    Timing When_;
    StopReason Reason_;
};

// Builds the expected log: whole passes, then optionally one that was cut short. Generations(1, 5)
// is "pass", 16 "E", "done", "B", "pass", 5 "E". The default of -1 adds no cut pass, while 0 would
// add a lone "pass". With `reported` false only the last "B" is dropped, as when a pass ends in a
// hit.
std::vector<std::string> Generations(int complete, int evaluatedOfTheLast = -1, bool reported = true) {
    std::vector<std::string> log;
    for (int g = 0; g < complete; ++g) {
        log.push_back("pass");
        log.insert(log.end(), PopulationSize, "E");
        log.push_back("done");
        if (reported || g + 1 < complete) log.push_back("B");
    }
    if (evaluatedOfTheLast >= 0) {
        log.push_back("pass");
        log.insert(log.end(), static_cast<std::size_t>(evaluatedOfTheLast), "E");
    }
    return log;
}

// Works on its own copy of the log, so a call can be nested in a table of cases.
std::vector<std::string> Then(std::vector<std::string> log, const std::string& event) {
    log.push_back(event);
    return log;
}

// The random source, clock and pump serve every search of a test, while the owner can be replaced
// between searches to start with an empty log and no hooks.
class SearchRunTest : public ::testing::Test {
protected:
    // The run lives only for this call, so its generation count and stop text are copied to the
    // fixture before it goes. The owner gets a pointer to it first, because the handlers reach the
    // engine through that pointer.
    StopReason RunSearch(const SearchLimits& limits = {}, double target = 0.05) {
        SearchRun run({&Random, &Clock, &Pump}, Search->Listener, limits);
        Search->Run = &run;
        const StopReason reason = run.Run(target);
        GenerationsDone = run.Generations();
        Text = run.StopText();
        Search->Run = nullptr;
        return reason;
    }

    // A way of ending a search: how it is arranged (limits and rules handed to the run, the owner's
    // handlers) and what the run gives.
    struct Case {
        const char* Name;
        std::function<void(Owner&, SearchLimits&)> Arrange;
        StopReason Reason;
        std::vector<std::string> Log;
        int Generations;
    };
    // Runs each case on a new owner; `reset` puts the case's rules back first.
    void RunCases(const std::vector<Case>& cases, const std::function<void()>& reset) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Name);
            Search = std::make_unique<Owner>();
            // The pump outlives each case, so a hook left from the case before would fire in this
            // one.
            Pump.OnPump = nullptr;
            // Must come before Arrange, since a case may raise its rule while arranging; resetting
            // afterwards would lower it again.
            reset();
            SearchLimits limits;
            c.Arrange(*Search, limits);
            EXPECT_EQ(RunSearch(limits), c.Reason);
            EXPECT_EQ(Search->Listener.Log, c.Log);
            EXPECT_EQ(GenerationsDone, c.Generations);
        }
    }

    XoshiroRandomSource Random;
    testsupport::CountingClock Clock;
    testsupport::CountingPump Pump;
    std::unique_ptr<Owner> Search = std::make_unique<Owner>();
    int GenerationsDone = 0;
    std::string Text;
};

TEST_F(SearchRunTest, PassFinishedCarriesTheFitnessAndTheHighestNumberedHitBeforeSolved) {
    // Individuals 3 and 9 hit the target; the others lie 0.01 x i away.
    Search->Score = [](int i) { return i == 3 || i == 9 ? 0.05 : 0.05 + 0.01 * i; };
    double solvedFitness = 0.0;
    Search->Listener.OnSolved = [&](std::string&, double& fitness, GeneValues&) { solvedFitness = fitness; };

    EXPECT_EQ(RunSearch(), StopReason::Solved);
    // The hit replaces the "B" of the only generation with an "S", and "done" still comes before
    // it.
    EXPECT_EQ(Search->Listener.Log, Then(Generations(1, -1, false), "S"));
    ASSERT_EQ(Search->Passes.size(), 1u);
    const PassResult& pass = Search->Passes[0];
    EXPECT_EQ(pass.Hit, 9);
    // Individual 16 lies farthest away, by about 0.16. The formula below therefore gives it a
    // fitness of 1, and gives the two hits about 1.16.
    const double largest = DistanceToTarget(0.05, 0.05 + 0.01 * 16);
    for (int i = 1; i <= PopulationSize; ++i) {
        SCOPED_TRACE("individual " + std::to_string(i));
        const double error = DistanceToTarget(0.05, Search->Score(i));
        EXPECT_EQ(pass.Errors[static_cast<std::size_t>(i - 1)], error);
        EXPECT_EQ(pass.Fitness[static_cast<std::size_t>(i - 1)], (largest - error) + 1.0);
    }
    // Index 8 is individual 9, the hit that was reported.
    EXPECT_EQ(solvedFitness, pass.Fitness[8]);
    EXPECT_EQ(GenerationsDone, 1);
}

TEST_F(SearchRunTest, EachWayOfEndingGivesItsReasonAtItsPoint) {
    FlagRule atOnce(StopRule::Timing::AtOnce);
    FlagRule atEnd(StopRule::Timing::AtGenerationEnd);
    const std::vector<Case> cases = {
        {"a generation limit ends at the end of its generation",
         [&](Owner&, SearchLimits& limits) { limits.Generations = 2; }, StopReason::GenerationLimit, Generations(2),
         2},
        {"an at-once rule raised inside a pass lets the pass finish, then ends before the next",
         [&](Owner& owner, SearchLimits& limits) {
             limits.Others.push_back(&atOnce);
             owner.OnScore = [&](int) {
                 // The count runs on across passes, so with 16 individuals this is evaluation 21,
                 // the fifth of the second pass. The log still expects that pass to be complete.
                 if (owner.Evaluations == PopulationSize + 5) {
                     atOnce.Raised = true;
                     // The owner inside long work sees it due at once.
                     EXPECT_EQ(owner.Run->StopDue(), StopReason::Interrupted);
                 }
             };
         },
         StopReason::Interrupted, Generations(2), 2},
        {"an at-once rule due before the search starts stops it before any pass",
         [&](Owner&, SearchLimits& limits) {
             // Raised while arranging, before the run exists, so the very first poll finds it due
             // and the log stays empty.
             atOnce.Raised = true;
             limits.Others.push_back(&atOnce);
         },
         StopReason::Interrupted, {}, 0},
        {"a generation-end rule raised inside a pass ends at that pass's end",
         [&](Owner& owner, SearchLimits& limits) {
             limits.Others.push_back(&atEnd);
             owner.OnScore = [&](int) {
                 if (owner.Evaluations == 3) atEnd.Raised = true;
                 // Holds even after the rule is raised at the third evaluation: StopDue tells the
                 // owner of at-once rules only, and this one waits for the end of the generation.
                 EXPECT_EQ(owner.Run->StopDue(), std::nullopt);
             };
         },
         StopReason::Interrupted, Generations(1), 1},
        {"the owner's Quit",
         [&](Owner& owner, SearchLimits&) {
             // Called after the first generation's "B", so no second pass may follow in the log.
             owner.Listener.OnBestSolution = [&](std::string&, double&, GeneValues&) { owner.Run->Engine()->Quit(); };
         },
         StopReason::Quit, Generations(1), 1},
        {"a handler that throws SearchStopped ends at once with its reason",
         [&](Owner& owner, SearchLimits&) {
             owner.OnScore = [&](int i) {
                 // The fifth "E" of the second pass is logged before this throws, so the log ends
                 // in five evaluations with no "done", and only the first generation counts.
                 if (owner.Evaluations > PopulationSize && i == 5)
                     throw SearchStopped(StopReason::Failed, "the library failed");
             };
         },
         StopReason::Failed, Generations(1, 5), 1},
        {"an abandoned engine",
         [&](Owner& owner, SearchLimits&) {
             owner.OnScore = [&](int i) {
                 // The handler returns normally here, yet no third evaluation follows: unlike
                 // Quit, Abandon does not let the pass finish.
                 if (i == 2) owner.Run->Engine()->Abandon();
             };
         },
         StopReason::Abandoned, Generations(0, 2), 0},
        {"a hit in the generation the limit ends is Solved",
         [&](Owner& owner, SearchLimits& limits) {
             limits.Generations = 2;
             // Only individual 16 of the second pass hits, in the same generation that uses up the
             // limit. Both endings are possible at that point, and the hit has to win.
             owner.Score = [&](int i) { return owner.Evaluations > PopulationSize && i == 16 ? 0.05 : 0.5; };
         },
         StopReason::Solved, Then(Generations(2, -1, false), "S"), 2},
    };
    RunCases(cases, [&] { atOnce.Raised = atEnd.Raised = false; });
}

TEST_F(SearchRunTest, TheFirstRuleDueGivesTheReasonAndTheTimeLimitReadsItsClock) {
    FlagRule atOnce(StopRule::Timing::AtOnce);
    // Given another reason than `atOnce` only so that the result shows which of the two rules was
    // latched.
    FlagRule atOnceLater(StopRule::Timing::AtOnce, StopReason::TimeLimit);
    testsupport::ManualMonotonicClock monotonic;
    const std::vector<Case> cases = {
        {"the first at-once rule due gives the reason, though one checked before it comes due after it",
         [&](Owner& owner, SearchLimits& limits) {
             // The order matters: `atOnce` is checked first but raised second.
             limits.Others = {&atOnce, &atOnceLater};
             owner.OnScore = [&](int) {
                 if (owner.Evaluations == PopulationSize + 5) atOnceLater.Raised = true;
                 if (owner.Evaluations == PopulationSize + 6) atOnce.Raised = true;
                 // These polls do the latching. The one at evaluation 21 records TimeLimit, so
                 // raising `atOnce` at 22 comes too late. With no poll between the two, the list
                 // would reach `atOnce` first and give Interrupted.
                 if (owner.Evaluations >= PopulationSize + 5) {
                     EXPECT_EQ(owner.Run->StopDue(), StopReason::TimeLimit);
                 }
             };
         },
         StopReason::TimeLimit, Generations(2), 2},
        {"a time limit ends at once when its time has passed on its clock",
         [&](Owner& owner, SearchLimits& limits) {
             limits.Time = std::chrono::seconds(10);
             limits.Clock = &monotonic;
             owner.OnScore = [&](int) {
                 // The clock moves only here, by exactly the limit, so reaching the limit is
                 // enough to be due.
                 if (owner.Evaluations == PopulationSize + 5) monotonic.Advance(std::chrono::seconds(10));
             };
         },
         StopReason::TimeLimit, Generations(2), 2},
    };
    RunCases(cases, [&] { atOnce.Raised = atOnceLater.Raised = false; });
}

TEST_F(SearchRunTest, TheUsersStopsReachTheEngineAtOnce) {
    UserStop user;
    const std::vector<Case> cases = {
        {"the user's Quit inside a pass ends at that pass's end",
         [&](Owner& owner, SearchLimits& limits) {
             limits.User = &user;
             owner.OnScore = [&](int) {
                 // Quit comes at the third evaluation, but the log expects all 16 and the "B" that
                 // closes the generation.
                 if (owner.Evaluations == 3) user.Quit();
             };
         },
         StopReason::Quit, Generations(1), 1},
        {"the user's Quit in the events after a generation ends that generation",
         [&](Owner&, SearchLimits& limits) {
             limits.User = &user;
             // The pump runs after the generation has been reported, so the log keeps its "B" and
             // only the next pass is prevented.
             Pump.OnPump = [&] { user.Quit(); };
         },
         StopReason::Quit, Generations(1), 1},
        {"a restart gives the search up at once, over a Quit asked for before it",
         [&](Owner& owner, SearchLimits& limits) {
             limits.User = &user;
             owner.OnScore = [&](int) {
                 if (owner.Evaluations == 3) user.Quit();
                 // Both requests are now set. The restart abandons the engine, so the pass stops
                 // after five evaluations, and Restarted is reported instead of Quit.
                 if (owner.Evaluations == 5) user.Restart();
             };
         },
         StopReason::Restarted, Generations(0, 5), 0},
        {"a restart in the events after a generation",
         [&](Owner&, SearchLimits& limits) {
             limits.User = &user;
             // The generation was already complete when the restart came, so it still counts as 1,
             // unlike a restart inside the first pass.
             Pump.OnPump = [&] { user.Restart(); };
         },
         StopReason::Restarted, Generations(1), 1},
        {"a restart over a handler's SearchStopped",
         [&](Owner& owner, SearchLimits& limits) {
             limits.User = &user;
             owner.OnScore = [&](int i) {
                 if (i != 4) return;
                 // Asked for before the throw, so the request is on record when the exception ends
                 // the run, and it outweighs the Abandoned that the exception carries.
                 user.Restart();
                 throw SearchStopped(StopReason::Abandoned, "the evaluation was stopped");
             };
         },
         StopReason::Restarted, Generations(0, 4), 0},
    };
    // Nothing to put back by hand: attaching the shared UserStop to the next engine clears both of
    // its flags.
    RunCases(cases, [] {});
}

TEST_F(SearchRunTest, AnotherExceptionPassesToTheCallerAndTheNextRunStartsAfresh) {
    Search->OnScore = [](int i) {
        // Not a SearchStopped, so the run must not turn it into a stop reason.
        if (i == 7) throw std::runtime_error("out of paper");
    };
    EXPECT_THROW(RunSearch(), std::runtime_error);
    Search->OnScore = nullptr;
    // Uses the same owner, whose log still holds the broken pass, so only the reason is checked.
    EXPECT_EQ(RunSearch({.Generations = 1}), StopReason::GenerationLimit);
}

TEST_F(SearchRunTest, TheUsersStopsOutsideASearch) {
    int stopped = 0;
    UserStop user([&] { ++stopped; });
    // No search to quit; a restart asked for between searches still stops the owner's work and is kept.
    user.Quit();
    // With no engine attached this still sets the flag and calls the owner's callback, whereas the
    // Quit above returns without recording anything.
    user.Restart();
    EXPECT_EQ(stopped, 1);
    EXPECT_TRUE(user.Restarting());
    // The next search starts afresh and is not restarted by the request before it.
    EXPECT_EQ(RunSearch({.Generations = 1, .User = &user}), StopReason::GenerationLimit);
    // The flag was cleared when the engine was attached. Detaching clears nothing, so a restart
    // asked for during the search would still show here.
    EXPECT_FALSE(user.Restarting());
    EXPECT_EQ(stopped, 1);
    // Once it has ended, a Quit reaches no engine: the next search runs to its limit.
    user.Quit();
    EXPECT_EQ(RunSearch({.Generations = 2, .User = &user}), StopReason::GenerationLimit);
    // Two whole generations show that the Quit between the searches was not carried over.
    EXPECT_EQ(GenerationsDone, 2);
}

TEST(StopRules, TimeLimitAndInterruptFlagAreDueAtOnce) {
    testsupport::ManualMonotonicClock clock;
    TimeLimit limit(std::chrono::milliseconds(5), clock);
    EXPECT_EQ(limit.When(), StopRule::Timing::AtOnce);
    EXPECT_FALSE(limit.Due(0));
    clock.Advance(std::chrono::milliseconds(4));
    EXPECT_FALSE(limit.Due(0));
    // 4 ms and 1 ms add up to exactly the 5 ms limit, which already counts as passed.
    clock.Advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(limit.Due(0));

    std::atomic<int> signal{0};
    InterruptFlag interrupt(signal);
    EXPECT_FALSE(interrupt.Due(3));
    // The generation number is 3 both before and after, so only the change of the flag from 0 to
    // 15 makes the rule due.
    signal.store(15);
    EXPECT_TRUE(interrupt.Due(3));
    EXPECT_EQ(interrupt.Reason(), StopReason::Interrupted);
}

}  // namespace
}  // namespace kelvorn::engine
