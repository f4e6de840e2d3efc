// The rows kept out of the search (--test), in this process: no training, no choice of settings and
// no saved network sees them; the network handed over is measured on them as kelvorn-predict
// measures the saved file; a seed is always chosen for them; and without held-out rows the summary
// and the report say that the error is on the rows trained on.

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "ToolTestSupport.h"
#include "kelvorn/evaluation/FourDecimal.h"
#include "kelvorn/tool/DataSet.h"
#include "kelvorn/tool/Predict.h"
#include "kelvorn/tool/ResultFiles.h"
#include "kelvorn/tool/ScoringRows.h"
#include "kelvorn/tool/Tool.h"

namespace kelvorn::tool {
namespace {

using nlohmann::json;

using fixtures::Outcome;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A log's rows without their last field, the seconds, which no two runs share.
std::vector<std::string> WithoutSeconds(const std::string& log) {
    std::vector<std::string> rows = Lines(log);
    for (std::string& row : rows) row.erase(row.rfind(','));
    return rows;
}

// The rows --test SHARE --seed SEED takes from a file of `rows` rows: they depend on the count alone.
std::vector<std::int32_t> TestRowsOf(std::int32_t rows, double share, std::uint64_t seed) {
    loader::TrainingTable table;
    table.Reset(4, rows);
    std::string why;
    const std::optional<TestSplit> split = SplitTestRows(table, share, seed, why);
    EXPECT_TRUE(split) << why;
    return split ? split->TestRows : std::vector<std::int32_t>{};
}

std::string ErrorText(const json& error) { return evaluation::FourDecimal::FromMean(error.get<double>()).Text(); }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class TestRowsTest : public fixtures::TempFolder {
protected:
    Outcome Search(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "kelvorn-search");
        ToolContext context;
        context.ChooseSeed = [] { return std::uint64_t{77}; };
        return fixtures::RunInProcess(&RunTool, arguments, context);
    }
    Outcome Predict(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "kelvorn-predict");
        return fixtures::RunInProcess(&RunPredict, arguments);
    }
    json Json(const std::string& name) { return json::parse(fixtures::ReadFile(Folder / name)); }

    // The ways of searching and saving that each hand over a network of their own kind.
    struct Way {
        const char* Name;
        std::vector<std::string> Arguments;
    };
    const std::vector<Way> Ways = {
        {"genetic, 5 folds: a committee", {"--generations", "3", "--folds", "5"}},
        {"genetic, a validation share", {"--generations", "3", "--validation", "0.25"}},
        {"genetic, 3 folds and a refit", {"--generations", "3", "--folds", "3", "--refit"}},
        {"genetic on all rows", {"--generations", "3"}},
        {"a part of the map, 4 folds", {"--search", "exhaustive", "--shard", "3/400", "--folds", "4"}},
        {"a part of the map on all rows", {"--search", "exhaustive", "--shard", "5/400"}},
    };
};

TEST_F(TestRowsTest, TheTestRowsReachNoTrainingNoChoiceAndNoSavedNetwork) {
    // The wave table's 25 rows with six rows far outside them where --test 0.2 --seed 5 takes its
    // test rows from 31: were any of them trained on, every scaling, and so every error, would change.
    const std::vector<std::string> wave = Lines(fixtures::ReadFile(fixtures::WaveTable()));
    const std::vector<std::int32_t> test = TestRowsOf(31, 0.2, 5);
    ASSERT_EQ(test.size(), 6u);
    std::string mixed;
    std::size_t next = 0;
    for (std::int32_t row = 1; row <= 31; ++row) {
        const bool isTest = std::find(test.begin(), test.end(), row) != test.end();
        mixed += isTest ? std::to_string(row * 100) + ",-" + std::to_string(row * 50) + "," + std::to_string(row * 70)
                        : wave.at(next++);
        mixed += "\n";
    }
    ASSERT_EQ(next, wave.size());
    fixtures::WriteFile(Folder / "mixed.txt", mixed);

    for (const Way& way : Ways) {
        SCOPED_TRACE(way.Name);
        const auto run = [&](const std::string& data, const std::string& name, std::vector<std::string> more) {
            std::vector<std::string> arguments = {data, "--target", "0", "--seed", "5", "--quiet", "--json",
                                                  In(name + ".json"), "--log", In(name + ".csv"), "--save-network",
                                                  In(name + "-network.json")};
            arguments.insert(arguments.end(), way.Arguments.begin(), way.Arguments.end());
            arguments.insert(arguments.end(), more.begin(), more.end());
            const Outcome outcome = Search(arguments);
            ASSERT_EQ(outcome.Status, 0) << outcome.Err;
        };
        run(In("mixed.txt"), "tested", {"--test", "0.2"});
        run(fixtures::WaveTable(), "alone", {});
        run(In("mixed.txt"), "untested", {});
        const std::vector<std::string> log = WithoutSeconds(fixtures::ReadFile(Folder / "tested.csv"));
        EXPECT_EQ(log, WithoutSeconds(fixtures::ReadFile(Folder / "alone.csv")));
        // The fixture shows the fault: with the far rows trained on, the log is another.
        EXPECT_NE(log, WithoutSeconds(fixtures::ReadFile(Folder / "untested.csv")));

        const json tested = Json("tested.json"), alone = Json("alone.json");
        EXPECT_EQ(tested["best"], alone["best"]);
        EXPECT_EQ(tested.value("scoring", json()), alone.value("scoring", json()));
        EXPECT_EQ(tested["saved_network_error"], alone["saved_network_error"]);
        EXPECT_EQ(tested["test_rows"], 6);
        const json network = Json("tested-network.json"), aloneNetwork = Json("alone-network.json");
        EXPECT_EQ(network["kind"], aloneNetwork["kind"]);
        EXPECT_EQ(network["members"], aloneNetwork["members"]);
        EXPECT_EQ(network.value("all_rows_error", json()), aloneNetwork.value("all_rows_error", json()));
    }
}

TEST_F(TestRowsTest, TheTestErrorIsTheSavedNetworksErrorOnTheTestRowsAsThePredictorMeasuresIt) {
    // The wave table's test rows and the others, each as a file of its own lines.
    std::string why;
    const std::optional<DataSet> data = LoadDataSet(fixtures::WaveTable(), why);
    ASSERT_TRUE(data) << why;
    const std::optional<TestSplit> split = SplitTestRows(data->Table, 0.2, 9, why);
    ASSERT_TRUE(split) << why;
    ASSERT_EQ(split->TestRows.size(), 5u);
    const std::vector<std::string> wave = Lines(fixtures::ReadFile(fixtures::WaveTable()));
    std::string test, rest;
    for (std::size_t row = 1; row <= wave.size(); ++row) {
        const bool isTest = std::find(split->TestRows.begin(), split->TestRows.end(), row) != split->TestRows.end();
        (isTest ? test : rest) += wave[row - 1] + "\n";
    }
    fixtures::WriteFile(Folder / "test.txt", test);
    fixtures::WriteFile(Folder / "rest.txt", rest);

    for (const Way& way : Ways) {
        SCOPED_TRACE(way.Name);
        std::vector<std::string> arguments = {fixtures::WaveTable(), "--target", "0", "--seed", "9", "--test", "0.2",
                                              "--json", In("result.json"), "--log", In("log.csv")};
        arguments.insert(arguments.end(), way.Arguments.begin(), way.Arguments.end());
        std::vector<std::string> saving = arguments;
        saving.insert(saving.end(), {"--save-network", In("network.json"), "--report", In("report.html")});
        const Outcome search = Search(saving);
        ASSERT_EQ(search.Status, 0) << search.Err;
        const json result = Json("result.json");
        ASSERT_TRUE(result.contains("test_error")) << result.dump();
        const std::string tested = ErrorText(result["test_error"]);
        EXPECT_EQ(result["test_rows"], 5);
        EXPECT_EQ(result["test"]["row_numbers_sha256"], RowNumbersSha256(split->TestRows));

        const Outcome onTest = Predict({In("network.json"), In("test.txt"), "--output", In("test.csv")});
        ASSERT_EQ(onTest.Status, 0) << onTest.Err;
        EXPECT_EQ(onTest.Err, "kelvorn-predict: mean absolute error " + tested + " on 5 rows\n");
        const Outcome onRest = Predict({In("network.json"), In("rest.txt"), "--output", In("rest.csv")});
        EXPECT_EQ(onRest.Err,
                  "kelvorn-predict: mean absolute error " + ErrorText(result["saved_network_error"]) + " on 20 rows\n");

        // The summary and the report set what the search expected against the test error.
        const bool heldOut = result.contains("scoring");
        const std::string expected = (heldOut ? "held-out estimate " : "error on the rows trained on ") +
                                     ErrorText(result["best"]["error"]) + ", test " + tested + " on 5 rows";
        EXPECT_TRUE(Contains(search.Err, "; " + expected)) << search.Err;
        const std::string page = fixtures::ReadFile(Folder / "report.html");
        EXPECT_TRUE(Contains(page, (heldOut ? "Held-out estimate " : "Error on the rows trained on ") +
                                       ErrorText(result["best"]["error"]) + ", test " + tested + " on 5 rows"));
        EXPECT_TRUE(Contains(page, "<th>Test rows</th><td>0.2 of the rows (5), kept out of the search</td>"));

        // Nothing saved: the network handed over is measured all the same.
        const Outcome unsaved = Search(arguments);
        ASSERT_EQ(unsaved.Status, 0) << unsaved.Err;
        EXPECT_EQ(Json("result.json")["test_error"], result["test_error"]);
    }
}

TEST_F(TestRowsTest, WithTestRowsEverySearchTakesASeedChosenPrintedAndRecorded) {
    // A part of the map on all rows depends on no seed, until rows are kept out for testing.
    const std::vector<std::string> part = {fixtures::WaveTable(), "--search", "exhaustive", "--shard", "5/400",
                                           "--target", "0", "--json", In("result.json"), "--log", In("log.csv")};
    Outcome run = Search(part);
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_FALSE(Contains(run.Err, "seed"));
    EXPECT_TRUE(Json("result.json")["seed"].is_null());

    std::vector<std::string> tested = part;
    tested.insert(tested.end(), {"--test", "0.2"});
    run = Search(tested);
    ASSERT_EQ(run.Status, 0) << run.Err;
    const std::vector<std::string> lines = Lines(run.Err);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "kelvorn-search: seed 77 (repeat this search with --seed 77)"), 1)
        << run.Err;
    const json result = Json("result.json");
    EXPECT_EQ(result["seed"], 77);
    EXPECT_EQ(result["test"]["share"], 0.2);
    EXPECT_EQ(result["test"]["row_numbers_sha256"], RowNumbersSha256(TestRowsOf(25, 0.2, 77)));
}

TEST_F(TestRowsTest, WithoutHeldOutRowsTheSummaryAndTheReportSayTheErrorIsOnTheRowsTrainedOn) {
    const std::string note = "is on the rows the networks trained on";
    for (const Way& way : Ways) {
        if (Contains(way.Name, "refit")) continue;  // held-out rows as the committee's
        SCOPED_TRACE(way.Name);
        std::vector<std::string> arguments = {fixtures::WaveTable(), "--target", "0", "--seed", "3", "--json",
                                              In("result.json"), "--log", In("log.csv"), "--report", In("report.html")};
        arguments.insert(arguments.end(), way.Arguments.begin(), way.Arguments.end());
        const Outcome run = Search(arguments);
        ASSERT_EQ(run.Status, 0) << run.Err;
        const bool heldOut = Json("result.json").contains("scoring");
        const std::string summary = Lines(run.Err).back();
        EXPECT_EQ(Contains(summary, "; this error " + note), !heldOut) << summary;
        EXPECT_EQ(Contains(summary, "--folds 5 measures each row by a network that did not train on it"), !heldOut);
        EXPECT_EQ(Contains(fixtures::ReadFile(Folder / "report.html"), "This error " + note), !heldOut);
    }
}

}  // namespace
}  // namespace kelvorn::tool
