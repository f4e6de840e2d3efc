// kelvorn-predict in this process: a saved network applied to the data it was found on gives the
// error the search's result states, with or without the target column, and bad input gets one
// message and status 2.

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "ToolTestSupport.h"
#include "kelvorn/tool/Predict.h"
#include "kelvorn/tool/Tool.h"

namespace kelvorn::tool {
namespace {

using nlohmann::json;

using fixtures::Outcome;

class PredictTest : public fixtures::TempFolder {
protected:
    Outcome Search(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "kelvorn-search");
        return fixtures::RunInProcess(&RunTool, arguments);
    }
    Outcome Predict(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "kelvorn-predict");
        return fixtures::RunInProcess(&RunPredict, arguments);
    }

    // The table's rows without their last column.
    std::string WithoutTarget(const std::string& path) {
        std::istringstream in(fixtures::ReadFile(path));
        std::string text;
        for (std::string line; std::getline(in, line);) text += line.substr(0, line.rfind(',')) + "\n";
        return text;
    }

};

TEST_F(PredictTest, TheSavedNetworkGivesTheErrorTheResultStates) {
    const struct {
        const char* Name;
        std::vector<std::string> Scoring;
    } cases[] = {{"all rows", {}}, {"five folds", {"--folds", "5"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> arguments = {fixtures::WaveTable(), "--target", "0", "--generations", "3", "--seed", "4",
                                              "--quiet", "--json", In("result.json"), "--save-network", In("network.json")};
        arguments.insert(arguments.end(), c.Scoring.begin(), c.Scoring.end());
        const Outcome search = Search(arguments);
        ASSERT_EQ(search.Status, 0) << search.Err;
        const json result = json::parse(fixtures::ReadFile(Folder / "result.json"));
        const std::string stated = evaluation::FourDecimal::FromMean(result["saved_network_error"].get<double>()).Text();
        if (c.Scoring.empty()) {
            EXPECT_EQ(result["saved_network_error"], result["best"]["error"]);
        }

        const Outcome predicted = Predict({In("network.json"), fixtures::WaveTable(), "--output", In("with.csv")});
        ASSERT_EQ(predicted.Status, 0) << predicted.Err;
        EXPECT_EQ(predicted.Err, "kelvorn-predict: mean absolute error " + stated + " on 25 rows\n");

        // Without the target column: the same predictions, and no error to tell.
        fixtures::WriteFile(Folder / "inputs.txt", WithoutTarget(fixtures::WaveTable()));
        const Outcome inputsOnly = Predict({In("network.json"), In("inputs.txt"), "--output", In("without.csv")});
        ASSERT_EQ(inputsOnly.Status, 0) << inputsOnly.Err;
        EXPECT_EQ(inputsOnly.Err, "");
        const std::string predictions = fixtures::ReadFile(Folder / "without.csv");
        EXPECT_EQ(predictions, fixtures::ReadFile(Folder / "with.csv"));
        EXPECT_EQ(std::count(predictions.begin(), predictions.end(), '\n'), 26);
        EXPECT_EQ(predictions.rfind("prediction\n", 0), 0u);

        // The same rows under a header, with semicolons: the same predictions and error.
        std::string semicolons = "u;v;w\n" + fixtures::ReadFile(fixtures::WaveTable());
        std::replace(semicolons.begin(), semicolons.end(), ',', ';');
        fixtures::WriteFile(Folder / "header.csv", semicolons);
        const Outcome header = Predict({In("network.json"), In("header.csv"), "--delimiter", ";", "--output", In("header-predictions.csv")});
        ASSERT_EQ(header.Status, 0) << header.Err;
        EXPECT_EQ(header.Err, predicted.Err);
        EXPECT_EQ(fixtures::ReadFile(Folder / "header-predictions.csv"), predictions);
    }
}

TEST_F(PredictTest, BadInputGetsOneMessageStatusTwoAndNothingWritten) {
    ASSERT_EQ(Search({fixtures::PlaneTable(), "--seed", "5", "--quiet", "--save-network", In("network.json")}).Status, 0);
    const json network = json::parse(fixtures::ReadFile(Folder / "network.json"));
    const auto edited = [&](const std::string& name, const std::function<void(json&)>& edit) {
        json copy = network;
        edit(copy);
        fixtures::WriteFile(Folder / name, copy.dump());
        return In(name);
    };
    // A bias written as a number beyond the doubles, and one beyond the floats the network computes in.
    const auto withBias = [&](const std::string& name, const std::string& bias) {
        std::string text = network.dump();
        const std::string field = "\"bias\":";
        const std::size_t at = text.find(field) + field.size();
        text.replace(at, text.find_first_of(",}", at) - at, bias);
        fixtures::WriteFile(Folder / name, text);
        return In(name);
    };
    fixtures::WriteFile(Folder / "five.txt", "1,2,3,4,5\n");
    fixtures::WriteFile(Folder / "bad.txt", "0.1,0.2,0.3\n0.4,abc,0.5\n");
    fixtures::WriteFile(Folder / "header.txt", "x,y,z\n0.1,0.2,0.3\n");
    const std::string plane = fixtures::PlaneTable();
    const struct {
        const char* Name;
        std::vector<std::string> Arguments;
        const char* Says;
    } cases[] = {
        {"not a network file", {plane, plane}, "is not a saved network"},
        {"another format version", {edited("v2.json", [](json& j) { j["format_version"] = 2; }), plane},
         "format_version 2 is not 1"},
        {"a weight beyond the doubles", {withBias("infinite.json", "1e999"), plane}, "number overflow"},
        {"a weight beyond the floats", {withBias("huge.json", "1e39"), plane},
         "is not a finite number in single precision"},
        {"weights that do not fit the sizes", {edited("short.json", [](json& j) { j["output_unit"]["weights"].erase(0); }), plane},
         "the output unit has"},
        {"columns that fit neither way", {In("network.json"), In("five.txt")}, "the data has 5 columns"},
        {"bad data", {In("network.json"), In("bad.txt")}, "Error: 3"},
        {"an output over the data file", {In("network.json"), plane, "--output", plane}, "is the data file"},
        {"a missing network", {In("none.json"), plane}, "none.json"},
        {"a header line read as a row", {In("network.json"), In("header.txt"), "--no-header"}, "Text: \"x\""},
        {"another delimiter", {In("network.json"), plane, "--delimiter", ":"}, "--delimiter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto before = fixtures::Entries(Folder);
        std::vector<std::string> arguments = c.Arguments;
        if (std::find(arguments.begin(), arguments.end(), "--output") == arguments.end())
            arguments.insert(arguments.end(), {"--output", In("predictions.csv")});
        const Outcome outcome = Predict(arguments);
        EXPECT_EQ(outcome.Status, 2);
        // One message: its later lines are indented under its first.
        int messages = 0;
        std::istringstream lines(outcome.Err);
        for (std::string line; std::getline(lines, line);) messages += line.rfind("kelvorn-predict: ", 0) == 0;
        EXPECT_EQ(messages, 1) << outcome.Err;
        EXPECT_NE(outcome.Err.find(c.Says), std::string::npos) << outcome.Err;
        EXPECT_EQ(fixtures::Entries(Folder), before);
    }
}

}  // namespace
}  // namespace kelvorn::tool
