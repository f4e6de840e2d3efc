// Whole searches on the fixture table: the tool's search against the window's evaluation path, for
// several thread counts with and without the cache and shared epochs, and the ways a search ends
// early.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ToolTestSupport.h"
#include "kelvorn/evaluation/CandidateEvaluator.h"
#include "kelvorn/testing/HeadlessSearch.h"
#include "kelvorn/testing/RecordingWindow.h"
#include "kelvorn/tool/DataSet.h"
#include "kelvorn/tool/Search.h"

namespace kelvorn::tool {
namespace {

namespace fs = std::filesystem;

using engine::GeneValues;

// Runs whole searches on the fixture table and compares them with one reference search made
// through the window's evaluation path. The suite setup runs that reference once and keeps its
// sequence of genes and scores; the fixture's tests then start the tool's search with the same
// seed, target and generation limit. A collector observes those searches and stores what they
// report, so order, errors and stopping point can be checked afterwards. One separate test needs
// no search and checks how the best settings are chosen when a part is left out.
constexpr std::uint64_t Seed = 20240611;
// Fixes the length of the reference at this number times the population size, which the first test
// asserts before comparing anything.
constexpr int Generations = 6;
constexpr double UnreachedTarget = 0.0;  // a minimisation: no network fits the noisy table exactly

// One evaluated candidate in a form both paths can produce. The defaulted comparison is exact for
// genes and score, so two sequences are equal only if they have the same candidates in the same
// order with identical errors.
struct Seen {
    GeneValues Values;
    double Score;
    friend bool operator==(const Seen&, const Seen&) = default;
};

// The window's evaluation path without a window: the engine, the window's evaluator and TRAIN.
class WindowPathSearch final : public ::kelvorn::testsupport::HeadlessSearch {
public:
    using HeadlessSearch::HeadlessSearch;
    // Records after the base class has evaluated, because the fitness read here is the one that
    // evaluation leaves in the engine.
    void Evaluate(GeneValues& Values) override {
        HeadlessSearch::Evaluate(Values);
        Sequence.push_back({Values, GA->Fitness()});
    }
    std::vector<Seen> Sequence;
};

// Keeps the records as they arrive, so their order is the order in which the search answers its
// candidates. The short form in Sequence exists to be compared with the reference.
class Collector final : public ISearchObserver {
public:
    void Recorded(const EvaluationRecord& record) override {
        Records.push_back(record);
        Sequence.push_back({record.Values, record.Error.ToDouble()});
    }
    void Progress(const SearchResult& soFar, int) override {
        // Most tests set no callback, and calling an empty std::function would throw.
        if (OnProgress) OnProgress(soFar);
    }
    std::vector<EvaluationRecord> Records;
    std::vector<Seen> Sequence;
    std::function<void(const SearchResult&)> OnProgress;
};

// The data and the reference are static so that the reference search runs once for the suite.
// Tests only read them, so the order in which they run does not matter.
class SearchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string message;
        auto loaded = LoadDataSet(fixtures::WaveTable(), message);
        ASSERT_TRUE(loaded) << message;
        Data = new DataSet(std::move(*loaded));

        // The process id in the name keeps test processes running at the same time out of each
        // other's folder.
        const fs::path folder = fs::temp_directory_path() / ("kelvorn-tool-window-path-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        // The evaluator is given a folder, not a file, so the table is placed there as TRAIN.TXT.
        // Overwriting lets the copy succeed if a folder with the same process id was left behind.
        fs::copy_file(fixtures::WaveTable(), folder / "TRAIN.TXT", fs::copy_options::overwrite_existing);
        ::kelvorn::testsupport::RecordingWindow window;
        evaluation::CandidateEvaluator evaluator(window, evaluation::TavroLibrary(), folder.string());
        // Random numbers and clock both start from the seed that Config hands to the tool's
        // search. A different seed on either side would give different candidates and make the
        // comparison meaningless.
        engine::XoshiroRandomSource random(Seed);
        engine::SeededClock clock(Seed);
        WindowPathSearch search(evaluator, {&random, &clock, &engine::NoEventPump()}, {.Generations = Generations});
        search.Run(UnreachedTarget);
        // Removed only after the run, since the evaluator works from this folder.
        fs::remove_all(folder);
        Reference = new std::vector<Seen>(std::move(search.Sequence));
    }
    // Deleting a null pointer does nothing, so this also holds when the setup stopped before it
    // had created both objects.
    static void TearDownTestSuite() {
        delete Data;
        delete Reference;
    }

    // Repeats the reference's target, seed and generation limit, so that a test varies only the
    // jobs and what it changes itself. The cache and shared epochs keep their defaults unless a
    // test sets them.
    static SearchConfig Config(int jobs) {
        SearchConfig config;
        config.Target = UnreachedTarget;
        config.Seed = Seed;
        config.Generations = Generations;
        config.Scoring.Jobs = jobs;
        return config;
    }

    static DataSet* Data;
    static std::vector<Seen>* Reference;
};

DataSet* SearchTest::Data = nullptr;
std::vector<Seen>* SearchTest::Reference = nullptr;

// Threads, cache and shared epochs may change how much work is done but not what is found. The
// cases run 1, 3 and 16 jobs with both savings on and with both off, then the cache alone.
TEST_F(SearchTest, SameCandidatesAndErrorsAsTheWindowPathForEveryJobsCacheAndSharedEpochs) {
    ASSERT_EQ(Reference->size(), static_cast<std::size_t>(Generations * engine::PopulationSize));
    const struct {
        int Jobs;
        bool Cache;
        bool Shared;
    } cases[] = {{1, true, true}, {3, true, true}, {16, true, true},
                 {1, false, false}, {3, false, false}, {16, false, false}, {3, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("jobs " + std::to_string(c.Jobs) + (c.Cache ? ", cache" : "") +
                     (c.Shared ? ", shared epochs" : ""));
        SearchConfig config = Config(c.Jobs);
        config.Scoring.Cache = c.Cache;
        config.Scoring.SharedEpochs = c.Shared;
        Collector collector;
        const SearchResult result = RunSearch(ScoringRows::All(Data->Table), config, LibraryTrainers(), collector);

        EXPECT_EQ(result.Reason, StopReason::GenerationLimit);
        EXPECT_EQ(result.Generations, Generations);
        EXPECT_EQ(collector.Sequence, *Reference);
        EXPECT_EQ(result.Evaluations, static_cast<int>(Reference->size()));
        // A candidate is answered either by a training or from the cache, so the two counts must
        // add up to the evaluations.
        EXPECT_EQ(result.Trainings + result.CacheHits, result.Evaluations);
        if (!c.Cache) {
            EXPECT_EQ(result.CacheHits, 0);
        }
        if (c.Shared) {
            // Sharing must save something on this search: candidates that differ only in their
            // epochs can use one training run, so fewer epochs are trained than were asked for.
            EXPECT_LT(result.Epochs.EpochsTrained, result.Epochs.EpochsRequested);
        }

        // The best candidate is the first of those nearest to the target.
        ASSERT_TRUE(result.Best);
        // The strict comparison below keeps the earlier record on equal distance, which is the
        // rule the search's own best has to follow.
        std::size_t nearest = 0;
        for (std::size_t i = 1; i < collector.Records.size(); ++i)
            if (collector.Records[i].Distance < collector.Records[nearest].Distance) nearest = i;
        EXPECT_EQ(result.Best->Generation, collector.Records[nearest].Generation);
        EXPECT_EQ(result.Best->Individual, collector.Records[nearest].Individual);
    }
}

// With folds, each settings scored is kept once with its folds' held-out sums, which give its error.
TEST_F(SearchTest, TheScoredSettingsKeepTheirFoldsSumsOnce) {
    std::string why;
    const std::optional<ScoringRows> rows = ScoringRows::Plan(Data->Table, {std::nullopt, 3, 2}, why);
    ASSERT_TRUE(rows) << why;
    Collector collector;
    const SearchResult result = RunSearch(*rows, Config(2), LibraryTrainers(), collector);
    // A candidate repeated from the cache adds no entry, so the entries match the trainings and
    // not the evaluations.
    ASSERT_EQ(static_cast<int>(result.Scored.size()), result.Trainings);
    std::set<SettingsKey> seen;
    for (const PartScores& scored : result.Scored) {
        EXPECT_TRUE(seen.insert(KeyOf(scored.Parameters)).second);
        ASSERT_EQ(scored.PartSums.size(), 3u);
        // The first sum is widened to double so the additions are not done in float. The three
        // folds hold out the whole table between them, hence the division by its row count.
        const double mean = (double{scored.PartSums[0]} + scored.PartSums[1] + scored.PartSums[2]) / Data->Rows;
        const auto record = std::find_if(collector.Records.begin(), collector.Records.end(), [&](const EvaluationRecord& r) {
            return KeyOf(r.Parameters) == KeyOf(scored.Parameters);
        });
        ASSERT_NE(record, collector.Records.end());
        // The recorded error is rounded to four decimals, so it can be off by half a unit of the
        // last one, 0.00005. The small extra allows for the sums being stored as float.
        EXPECT_NEAR(mean, record->Error.ToDouble(), 0.00005 + 1e-6);
    }
    // Without any rows held out, nothing is kept.
    EXPECT_TRUE(RunSearch(ScoringRows::All(Data->Table), Config(2), LibraryTrainers(), collector).Scored.empty());
}

// Chosen without a part: the nearest by the other parts, the earliest among equals.
TEST(SearchBestWithout, TheNearestByTheOtherPartsTheEarliestAmongEquals) {
    // The rows of the left-out part leave the divisor along with its sum. Without part 0 the first
    // settings give (0.5 + 0.1) / (10 + 20) = 0.02.
    const std::vector<std::int32_t> partRows{10, 10, 20};
    const std::vector<PartScores> scored{
        {{1.0, 0.5, 3, 100}, {0.5f, 0.5f, 0.1f}},   // without 2: 0.0500; without 0: 0.0200; without 1: 0.0200
        {{2.0, 0.5, 3, 100}, {0.1f, 0.9f, 0.5f}},   // without 2: 0.0500; without 0: 0.0467; without 1: 0.0200
        {{3.0, 0.5, 3, 100}, {0.2f, 0.2f, 5.0f}},   // without 2: 0.0200; the others: 0.1733
    };
    EXPECT_EQ(BestWithout(scored, partRows, 2, 0.0), 2u);
    EXPECT_EQ(BestWithout(scored, partRows, 0, 0.0), 0u);
    EXPECT_EQ(BestWithout(scored, partRows, 1, 0.0), 0u);  // a tie with the second: the earlier
    EXPECT_EQ(BestWithout(scored, partRows, 2, 0.05), 0u);  // nearest the target, the earlier of two
    // The parts are numbered 0 to 2, so there is no part 3 to leave out and no answer; the same
    // goes for an empty list of settings.
    EXPECT_EQ(BestWithout(scored, partRows, 3, 0.0), std::nullopt);
    EXPECT_EQ(BestWithout({}, partRows, 0, 0.0), std::nullopt);
}

// Work done ahead by other threads must not change where a failure is reported. The same candidate
// has to end the search with 1 job and with 16.
TEST_F(SearchTest, ALibraryFailureEndsTheSearchAtTheSameCandidateForAnyJobs) {
    // Refuse the lineage of a candidate from the third generation on that did not occur before.
    const auto lineageAt = [](std::size_t i) {
        evaluation::NetworkParameters parameters;
        evaluation::DecodeParameters((*Reference)[i].Values, parameters);
        return KeyOf(parameters).Lineage;
    };
    std::optional<std::size_t> failing;
    // The lineage must be new at this index. If an earlier candidate had it, the refusal would
    // strike there and the expected count would be wrong.
    for (std::size_t i = 2 * engine::PopulationSize; i < Reference->size() && !failing; ++i) {
        bool seen = false;
        for (std::size_t j = 0; j < i; ++j) seen = seen || lineageAt(j) == lineageAt(i);
        if (!seen) failing = i;
    }
    ASSERT_TRUE(failing) << "the reference search has no new lineage after generation 2";
    evaluation::NetworkParameters refused;
    evaluation::DecodeParameters((*Reference)[*failing].Values, refused);
    fixtures::RefusingTrainers trainers([&](const LineageKey& key) { return key == KeyOf(refused).Lineage; });

    for (const int jobs : {1, 16}) {
        SCOPED_TRACE("jobs " + std::to_string(jobs));
        Collector collector;
        const SearchResult result = RunSearch(ScoringRows::All(Data->Table), Config(jobs), trainers, collector);
        EXPECT_EQ(result.Reason, StopReason::Failed);
        EXPECT_EQ(result.Failed, FailureKind::Library);
        // The index of the failing candidate is also the number answered before it, as indexes
        // count from 0.
        EXPECT_EQ(result.Evaluations, static_cast<int>(*failing));
        // Every candidate answered before the failure is handed on, those of the cut pass without fitness.
        ASSERT_EQ(collector.Records.size(), *failing);
        // Fitness is present only if the last record closes a full pass. That is so when the
        // failing index is a multiple of the population size, because the failure then falls on
        // the first candidate of the next pass.
        EXPECT_EQ(collector.Records.back().Fitness.has_value(), *failing % engine::PopulationSize == 0);
        EXPECT_NE(result.Failure.find(DescribeSettings(refused)), std::string::npos) << result.Failure;
        EXPECT_NE(result.Failure.find("refused"), std::string::npos) << result.Failure;
    }
}

// The flag is raised from the progress callback instead of by a real signal, which puts the
// interrupt at the same evaluation on every run.
TEST_F(SearchTest, AnInterruptStopsAtTheEndOfThePassAlreadyScored) {
    std::atomic<int> interrupt{0};
    SearchConfig config = Config(4);
    config.Interrupt = &interrupt;
    Collector collector;
    collector.OnProgress = [&](const SearchResult& soFar) {
        // Relies on a progress report with a count of exactly 20, which lies within the second
        // pass.
        if (soFar.Evaluations == 20) interrupt.store(SIGINT);
    };
    const SearchResult result = RunSearch(ScoringRows::All(Data->Table), config, LibraryTrainers(), collector);
    EXPECT_EQ(result.Reason, StopReason::Interrupted);
    // The second pass was scored before the flag rose, so it is answered in full.
    EXPECT_EQ(result.Evaluations, 2 * engine::PopulationSize);
    EXPECT_EQ(result.Generations, 2);
    ASSERT_EQ(collector.Records.size(), 2u * engine::PopulationSize);
    // A pass that is completed gets its fitness even though the search stops right after it,
    // unlike one cut short by a failure.
    EXPECT_TRUE(collector.Records.back().Fitness.has_value());
}

}  // namespace
}  // namespace kelvorn::tool
