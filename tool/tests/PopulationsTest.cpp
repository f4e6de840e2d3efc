// Several populations searching at once on the fixture table: one population is the window's search
// of its seed, several give the same records and result for any number of threads, the one that hits
// first is the one that hits first when each searches alone, and a failure or a signal ends them all
// at one place.

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ToolTestSupport.h"
#include "kelvorn/evaluation/CandidateEvaluator.h"
#include "kelvorn/testing/HeadlessSearch.h"
#include "kelvorn/testing/RecordingWindow.h"
#include "kelvorn/tool/DataSet.h"
#include "kelvorn/tool/ResultFiles.h"
#include "kelvorn/tool/Search.h"

namespace kelvorn::tool {
namespace {

namespace fs = std::filesystem;

using engine::GeneValues;

// Hit exactly by some of the fixture's searches within a few generations, by others not at all.
constexpr double Target = 0.03;
constexpr int Generations = 12;

class Collector final : public ISearchObserver {
public:
    void Recorded(const EvaluationRecord& record) override { Records.push_back(record); }
    void Progress(const SearchResult& soFar, int) override {
        if (OnProgress) OnProgress(soFar);
    }
    std::vector<EvaluationRecord> Records;
    std::function<void(const SearchResult&)> OnProgress;
};

// A record as the log shows it, without the seconds, the one field that differs between two runs.
std::string LogLine(const EvaluationRecord& record) {
    const std::string row = CsvRow(record, false, true);
    return row.substr(0, row.rfind(','));
}

std::vector<std::string> LogLines(const std::vector<EvaluationRecord>& records) {
    std::vector<std::string> lines;
    for (const EvaluationRecord& record : records) lines.push_back(LogLine(record));
    return lines;
}

// What the search did of one population, as that population alone would have done it: its gene
// values, errors and fitness (whether a candidate came from the cache depends on the others).
struct Seen {
    int Generation;
    int Individual;
    GeneValues Values;
    evaluation::FourDecimal Error;
    std::optional<double> Fitness;
    friend bool operator==(const Seen&, const Seen&) = default;
};

std::vector<Seen> OfPopulation(const std::vector<EvaluationRecord>& records, int population, int generations) {
    std::vector<Seen> seen;
    for (const EvaluationRecord& record : records)
        if (record.Population == population && record.Generation <= generations)
            seen.push_back({record.Generation, record.Individual, record.Values, record.Error, record.Fitness});
    return seen;
}

// The fixture table, read once.
const DataSet& Wave() {
    static const DataSet data = [] {
        std::string message;
        std::optional<DataSet> loaded = LoadDataSet(fixtures::WaveTable(), message);
        if (!loaded) throw std::runtime_error(message);
        return std::move(*loaded);
    }();
    return data;
}

class PopulationsTest : public ::testing::Test {
protected:
    static SearchConfig Config(std::uint64_t seed, int populations, int jobs) {
        SearchConfig config;
        config.Target = Target;
        config.Seed = seed;
        config.Populations = populations;
        config.Generations = Generations;
        config.Scoring.Jobs = jobs;
        return config;
    }

    static SearchResult Search(const SearchConfig& config, Collector& collector,
                               ITrainerFactory& trainers = LibraryTrainers()) {
        return RunSearch(ScoringRows::All(Wave().Table), config, trainers, collector);
    }
};

TEST(PopulationSeedTest, TheFirstIsTheSeedAndTheOthersFollowTheSplitmixStream) {
    EXPECT_EQ(PopulationSeed(42, 1), 42u);
    // splitmix64's first outputs from state 0, as its reference implementation gives them.
    EXPECT_EQ(PopulationSeed(0, 2), 0xE220A8397B1DCDAFULL);
    EXPECT_EQ(PopulationSeed(0, 3), 0x6E789E6AA1B965F4ULL);
    EXPECT_EQ(PopulationSeed(0, 4), 0x06C45D188009454FULL);
    EXPECT_NE(PopulationSeed(1, 2), PopulationSeed(2, 2));
}

TEST_F(PopulationsTest, OnePopulationIsTheWindowsSearchOfTheSeed) {
    const fs::path folder = fs::temp_directory_path() / ("kelvorn-populations-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    fs::copy_file(fixtures::WaveTable(), folder / "TRAIN.TXT", fs::copy_options::overwrite_existing);
    for (const std::uint64_t seed : {1, 2, 3}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // The window's path: its evaluator, one candidate after the other.
        struct WindowPath final : ::kelvorn::testsupport::HeadlessSearch {
            using HeadlessSearch::HeadlessSearch;
            void Evaluate(GeneValues& Values) override {
                HeadlessSearch::Evaluate(Values);
                Sequence.push_back({Values, GA->Fitness()});
            }
            std::vector<std::pair<GeneValues, double>> Sequence;
        };
        ::kelvorn::testsupport::RecordingWindow window;
        evaluation::CandidateEvaluator evaluator(window, evaluation::TavroLibrary(), folder.string());
        engine::XoshiroRandomSource random(seed);
        engine::SeededClock clock(seed);
        WindowPath window_path(evaluator, {&random, &clock, &engine::NoEventPump()}, {.Generations = Generations});
        const engine::StopReason expected = window_path.Run(Target);

        Collector collector;
        const SearchResult result = Search(Config(seed, 1, 4), collector);
        std::vector<std::pair<GeneValues, double>> sequence;
        for (const EvaluationRecord& record : collector.Records) {
            EXPECT_EQ(record.Population, 1);
            sequence.emplace_back(record.Values, record.Error.ToDouble());
        }
        EXPECT_EQ(sequence, window_path.Sequence);
        EXPECT_EQ(result.Reason, expected);
        EXPECT_EQ(result.Generations, window_path.Generations);
        EXPECT_EQ(result.Solving.has_value(), expected == engine::StopReason::Solved);
        if (result.Solving) {
            EXPECT_EQ(result.Solving->Values, window_path.SolvedValues);
        }
    }
    fs::remove_all(folder);
}

TEST_F(PopulationsTest, FourPopulationsGiveTheSameRecordsAndResultForOneOrEightJobs) {
    // Seed 3 runs to the generation limit, seed 11 hits.
    for (const std::uint64_t seed : {3, 11}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Collector one;
        Collector eight;
        const SearchResult a = Search(Config(seed, 4, 1), one);
        const SearchResult b = Search(Config(seed, 4, 8), eight);
        EXPECT_EQ(LogLines(one.Records), LogLines(eight.Records));
        EXPECT_EQ(a.Reason, b.Reason);
        EXPECT_EQ(a.Generations, b.Generations);
        EXPECT_EQ(a.Evaluations, b.Evaluations);
        EXPECT_EQ(a.Trainings, b.Trainings);
        EXPECT_EQ(a.CacheHits, b.CacheHits);
        EXPECT_EQ(a.Epochs.EpochsTrained, b.Epochs.EpochsTrained);
        ASSERT_TRUE(a.Best && b.Best);
        EXPECT_EQ(LogLine(*a.Best), LogLine(*b.Best));
        ASSERT_EQ(a.Solving.has_value(), b.Solving.has_value());
        if (a.Solving) {
            EXPECT_EQ(LogLine(*a.Solving), LogLine(*b.Solving));
        }
        // Every generation of every population is there, in the order generation, population, individual.
        ASSERT_EQ(one.Records.size(), static_cast<std::size_t>(a.Generations * 4 * engine::PopulationSize));
        for (std::size_t i = 0; i < one.Records.size(); ++i) {
            const EvaluationRecord& record = one.Records[i];
            const auto place = static_cast<int>(i);
            EXPECT_EQ(record.Generation, place / (4 * engine::PopulationSize) + 1);
            EXPECT_EQ(record.Population, place / engine::PopulationSize % 4 + 1);
            EXPECT_EQ(record.Individual, place % engine::PopulationSize + 1);
        }
    }
}

TEST_F(PopulationsTest, TheFirstToHitIsTheFirstOfThePopulationsSearchingAlone) {
    constexpr int Populations = 4;
    // Alone, the populations of seed 3 never hit within the limit; of seed 4, the first and the third
    // hit in the same generation; of seed 11, the fourth hits a generation before the second.
    for (const std::uint64_t seed : {3, 4, 11}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // Each population's search alone, from its own seed.
        std::vector<Collector> alone(Populations);
        std::vector<SearchResult> results;
        std::optional<std::pair<int, int>> first;  // generation, population
        for (int p = 1; p <= Populations; ++p) {
            const SearchResult result =
                Search(Config(PopulationSeed(seed, p), 1, 3), alone[static_cast<std::size_t>(p - 1)]);
            if (result.Solving && (!first || result.Solving->Generation < first->first))
                first = std::pair(result.Solving->Generation, p);
            results.push_back(result);
        }

        Collector together;
        const SearchResult result = Search(Config(seed, Populations, 3), together);
        const int generations = first ? first->first : Generations;
        EXPECT_EQ(result.Generations, generations);
        EXPECT_EQ(result.Reason, first ? StopReason::Solved : StopReason::GenerationLimit);
        for (int p = 1; p <= Populations; ++p) {
            SCOPED_TRACE("population " + std::to_string(p));
            std::vector<Seen> expected = OfPopulation(alone[static_cast<std::size_t>(p - 1)].Records, 1, generations);
            EXPECT_EQ(OfPopulation(together.Records, p, generations), expected);
        }
        ASSERT_EQ(result.Solving.has_value(), first.has_value());
        if (first) {
            const EvaluationRecord& solving = *results[static_cast<std::size_t>(first->second - 1)].Solving;
            EXPECT_EQ(result.Solving->Population, first->second);
            EXPECT_EQ(result.Solving->Generation, solving.Generation);
            EXPECT_EQ(result.Solving->Individual, solving.Individual);
            EXPECT_EQ(result.Solving->Values, solving.Values);
        }
    }
}

TEST_F(PopulationsTest, ALibraryFailureInALaterPopulationEndsTheSearchAtThatCandidateForAnyJobs) {
    // The first candidate of population 3 whose lineage no candidate before it in the log had.
    Collector reference;
    Search(Config(4, 4, 4), reference);
    const auto lineageOf = [](const EvaluationRecord& record) { return KeyOf(record.Parameters).Lineage; };
    std::optional<std::size_t> failing;
    for (std::size_t i = 0; i < reference.Records.size() && !failing; ++i) {
        if (reference.Records[i].Population != 3 || reference.Records[i].Generation < 2) continue;
        bool seen = false;
        for (std::size_t j = 0; j < i; ++j) seen = seen || lineageOf(reference.Records[j]) == lineageOf(reference.Records[i]);
        if (!seen) failing = i;
    }
    ASSERT_TRUE(failing) << "population 3 meets no new lineage after its first generation";
    const EvaluationRecord refused = reference.Records[*failing];
    fixtures::RefusingTrainers trainers([&](const LineageKey& key) { return key == lineageOf(refused); });

    for (const int jobs : {1, 8}) {
        SCOPED_TRACE("jobs " + std::to_string(jobs));
        Collector collector;
        const SearchResult result = Search(Config(4, 4, jobs), collector, trainers);
        EXPECT_EQ(result.Reason, StopReason::Failed);
        EXPECT_EQ(result.Failed, FailureKind::Library);
        EXPECT_NE(result.Failure.find(DescribeSettings(refused.Parameters)), std::string::npos) << result.Failure;
        EXPECT_EQ(result.Generations, refused.Generation - 1);
        // Everything before it in the log, the populations before it with fitness, its own pass cut
        // short without.
        const std::vector<EvaluationRecord> before(reference.Records.begin(),
                                                   reference.Records.begin() + static_cast<std::ptrdiff_t>(*failing));
        std::vector<std::string> expected = LogLines(before);
        ASSERT_EQ(collector.Records.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const EvaluationRecord& record = collector.Records[i];
            const bool cutShort = record.Generation == refused.Generation && record.Population == refused.Population;
            EXPECT_EQ(record.Fitness.has_value(), !cutShort) << LogLine(record);
            if (!cutShort) {
                EXPECT_EQ(LogLine(record), expected[i]);
            }
        }
    }
}

TEST_F(PopulationsTest, AnInterruptStopsEveryPopulationAtTheEndOfTheGenerationAlreadyScored) {
    std::atomic<int> interrupt{0};
    SearchConfig config = Config(4, 3, 4);
    config.Target = 0.0;
    config.Interrupt = &interrupt;
    Collector collector;
    // Raised once the second population has answered its first pass.
    collector.OnProgress = [&](const SearchResult& soFar) {
        if (soFar.Evaluations == 2 * engine::PopulationSize) interrupt.store(SIGINT);
    };
    const SearchResult result = Search(config, collector);
    EXPECT_EQ(result.Reason, StopReason::Interrupted);
    EXPECT_EQ(result.Generations, 1);
    ASSERT_EQ(collector.Records.size(), 3u * engine::PopulationSize);
    for (const EvaluationRecord& record : collector.Records) EXPECT_TRUE(record.Fitness.has_value());
}

}  // namespace
}  // namespace kelvorn::tool
