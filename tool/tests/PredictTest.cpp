// kelvorn-predict and the network kelvorn-search saves, in this process: a saved network applied to
// the data it was found on gives the error the search's result states, with or without the target
// column; with held-out rows the saved networks are, bit for bit, the fold networks (or the
// validation network) the search measured, and a committee predicts its members' mean; files of the
// first version still read; bad input gets one message and status 2.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "ToolTestSupport.h"
#include "kelvorn/evaluation/CandidateError.h"
#include "kelvorn/tool/CandidateScorer.h"
#include "kelvorn/tool/DataSet.h"
#include "kelvorn/tool/NetworkFile.h"
#include "kelvorn/tool/Predict.h"
#include "kelvorn/tool/ScoringRows.h"
#include "kelvorn/tool/Tool.h"

namespace kelvorn::tool {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using fixtures::Outcome;

// Runs the search and predict entry points in this process and compares their status, standard
// error and written files. Each fixture test first has a search save a network in the temporary
// folder; Predict, Read or a direct rebuild then works on what the search left there, so that
// search has to succeed before the rest means anything. Expected errors are mostly taken from the
// search's own result JSON or from a reference prediction and put through FourDecimal, so they
// match the rounded text of the messages. The refit warning is tested apart, by calling its
// function with pairs of errors.
class PredictTest : public fixtures::TempFolder {
protected:
    // The program's name goes in front, where a command line has it, so the tests list only the
    // real arguments. The vector is taken by value, so the insertion does not reach the caller's
    // list.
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
        // Cuts each line at its last comma, so "1,2,3" becomes "1,2". A line with no comma stays
        // whole, because substr with npos as its length takes everything.
        for (std::string line; std::getline(in, line);) text += line.substr(0, line.rfind(',')) + "\n";
        return text;
    }

    // A file that does not read marks the test failed but still returns an empty network, so the
    // caller goes on. Callers must therefore assert the number of members before they index into
    // them.
    SavedNetwork Read(const std::string& name) {
        std::string why;
        std::optional<SavedNetwork> saved = ReadNetworkFile(In(name), why);
        EXPECT_TRUE(saved) << why;
        return saved ? std::move(*saved) : SavedNetwork{};
    }
    // Holds only for a search that was given --json with result.json in this folder; a later
    // search in the same test overwrites it. Text that is not JSON makes the parse throw, which
    // fails the test.
    json Result() { return json::parse(fixtures::ReadFile(Folder / "result.json")); }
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
        // The result JSON holds a number and the message holds text, so the number is put through
        // the four-decimal form before the two are compared.
        const std::string stated = evaluation::FourDecimal::FromMean(result["saved_network_error"].get<double>()).Text();
        // With no rows held out, the best candidate's error is already its error on all rows, so
        // the two fields must agree. With folds the best error is measured on held-out rows, a
        // different quantity, and is not compared.
        if (c.Scoring.empty()) {
            EXPECT_EQ(result["saved_network_error"], result["best"]["error"]);
        }

        const Outcome predicted = Predict({In("network.json"), fixtures::WaveTable(), "--output", In("with.csv")});
        ASSERT_EQ(predicted.Status, 0) << predicted.Err;
        EXPECT_EQ(predicted.Err, "kelvorn-predict: mean absolute error " + stated + " on 25 rows\n");

        // Without the target column: the same predictions, and no error to tell.
        fixtures::WriteFile(Folder / "inputs.txt", WithoutTarget(fixtures::WaveTable()));
        // The same network sees the same inputs, so comparing this output with with.csv byte for
        // byte shows that the target column has no influence on the predictions.
        const Outcome inputsOnly = Predict({In("network.json"), In("inputs.txt"), "--output", In("without.csv")});
        ASSERT_EQ(inputsOnly.Status, 0) << inputsOnly.Err;
        EXPECT_EQ(inputsOnly.Err, "");
        const std::string predictions = fixtures::ReadFile(Folder / "without.csv");
        EXPECT_EQ(predictions, fixtures::ReadFile(Folder / "with.csv"));
        // 26 line ends are the header line and the 25 rows. The rfind from position 0 on the next
        // line can match only at the very start, so it tests what the file begins with.
        EXPECT_EQ(std::count(predictions.begin(), predictions.end(), '\n'), 26);
        EXPECT_EQ(predictions.rfind("prediction\n", 0), 0u);

        // The same rows under a header, with semicolons: the same predictions and error.
        std::string semicolons = "u;v;w\n" + fixtures::ReadFile(fixtures::WaveTable());
        // The header already uses semicolons, so this changes only the commas between the table's
        // fields.
        std::replace(semicolons.begin(), semicolons.end(), ',', ';');
        fixtures::WriteFile(Folder / "header.csv", semicolons);
        const Outcome header = Predict({In("network.json"), In("header.csv"), "--delimiter", ";", "--output", In("header-predictions.csv")});
        ASSERT_EQ(header.Status, 0) << header.Err;
        EXPECT_EQ(header.Err, predicted.Err);
        EXPECT_EQ(fixtures::ReadFile(Folder / "header-predictions.csv"), predictions);
    }
}

TEST_F(PredictTest, BadInputGetsOneMessageStatusTwoAndNothingWritten) {
    // One good network is the base of the spoiled ones below. Each case changes one thing, so the
    // message it gets can be put down to that change.
    ASSERT_EQ(Search({fixtures::PlaneTable(), "--seed", "5", "--quiet", "--save-network", In("network.json")}).Status, 0);
    const json network = json::parse(fixtures::ReadFile(Folder / "network.json"));
    // Works on a copy, so an edit never leaks into the next case, and returns the path for use as
    // an argument. The calls stand in the initialiser of the case table, so all these files exist
    // before the first case runs.
    const auto edited = [&](const std::string& name, const std::function<void(json&)>& edit) {
        json copy = network;
        edit(copy);
        fixtures::WriteFile(Folder / name, copy.dump());
        return In(name);
    };
    // A bias written as a number beyond the doubles, and one beyond the floats the network computes in.
    const auto withBias = [&](const std::string& name, const std::string& bias) {
        // The edit is made in the text because a JSON number object could not hold 1e999 as a
        // finite double. An unindented dump puts no space after the colon, so the value starts at
        // once and ends at the next comma or brace: "bias":0.25, becomes "bias":1e999, and only
        // the first bias is changed. 1e39 fits a double, whose limit is about 1.8e308, but not a
        // float, whose limit is about 3.4e38.
        std::string text = network.dump();
        const std::string field = "\"bias\":";
        const std::size_t at = text.find(field) + field.size();
        text.replace(at, text.find_first_of(",}", at) - at, bias);
        fixtures::WriteFile(Folder / name, text);
        return In(name);
    };
    // The network takes two inputs, so two or three columns would fit and five fit neither way.
    fixtures::WriteFile(Folder / "five.txt", "1,2,3,4,5\n");
    fixtures::WriteFile(Folder / "bad.txt", "0.1,0.2,0.3\n0.4,abc,0.5\n");
    fixtures::WriteFile(Folder / "header.txt", "x,y,z\n0.1,0.2,0.3\n");
    const std::string plane = fixtures::PlaneTable();
    // Says is a part of the expected message, not the whole of it, so wording around it may change
    // without breaking the case.
    const struct {
        const char* Name;
        std::vector<std::string> Arguments;
        std::string Says;
    } cases[] = {
        {"not a network file", {plane, plane}, "is not a saved network"},
        {"another format version", {edited("v3.json", [](json& j) { j["format_version"] = 3; }), plane},
         "format_version 3 is not 1 or 2"},
        {"--members given a single network", {In("network.json"), plane, "--members"},
         "--members: " + In("network.json") + " holds a single network (all-rows), not a committee"},
        {"a committee member of another size",
         {edited("mixed.json",
                 [](json& j) {
                     j["kind"] = "committee";
                     j["members"].push_back(j["members"][0]);
                     // The reference is taken after the push_back, which may move the array's
                     // elements. The hidden layer, the output weights and the stated size all
                     // shrink by one together, so the second member is consistent in itself and
                     // only its disagreement with the first is left to refuse.
                     json& smaller = j["members"][1];
                     smaller["hidden_layer"].erase(0);
                     smaller["output_unit"]["weights"].erase(0);
                     smaller["hidden"] = smaller["hidden"].get<int>() - 1;
                 }),
          plane},
         "member 2 has "},
        {"a weight beyond the doubles", {withBias("infinite.json", "1e999"), plane}, "number overflow"},
        {"a weight beyond the floats", {withBias("huge.json", "1e39"), plane},
         "is not a finite number in single precision"},
        {"weights that do not fit the sizes",
         {edited("short.json", [](json& j) { j["members"][0]["output_unit"]["weights"].erase(0); }), plane},
         "member 1: the output unit has"},
        {"a scaling short of a maximum",
         {edited("scaling.json", [](json& j) { j["members"][0]["input_scaling"]["maximum"].erase(0); }), plane},
         "member 1: input_scaling has 1 maximums, not 2"},
        {"columns that fit neither way", {In("network.json"), In("five.txt")}, "the data has 5 columns"},
        {"bad data", {In("network.json"), In("bad.txt")}, "Error: 3"},
        {"an output over the data file", {In("network.json"), plane, "--output", plane}, "is the data file"},
        {"a missing network", {In("none.json"), plane}, "none.json"},
        {"a header line read as a row", {In("network.json"), In("header.txt"), "--no-header"}, "Text: \"x\""},
        {"another delimiter", {In("network.json"), plane, "--delimiter", ":"}, "--delimiter"},
        {"column names short of the value learned",
         {edited("names.json", [](json& j) { j["data"]["column_names"] = {"x", "y"}; }), plane},
         "data.column_names has 2 names, not 3 (one per input and one for the value learned)"},
        {"a column name twice",
         {edited("twice.json", [](json& j) { j["data"]["column_names"] = {"x", "y", "x"}; }), plane},
         "data.column_names names \"x\" twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Taken afresh for each case, after all the input files are written, so any difference at
        // the end of the case comes from this run.
        const auto before = fixtures::Entries(Folder);
        std::vector<std::string> arguments = c.Arguments;
        // A case that names its own output keeps it, as the one aimed at the data file must. The
        // others get a path inside the folder, where a file written in spite of the refusal would
        // show up in the comparison of entries.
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

// The wave table's rows under a header of `columns`: each a name and the wave's column (0 to 2) it
// holds, or -1 for a column of text that is no input.
std::string WaveWith(const std::vector<std::pair<std::string, int>>& columns) {
    std::istringstream in(fixtures::ReadFile(fixtures::WaveTable()));
    std::string text;
    for (const auto& [name, source] : columns) {
        // A non-empty text stands for "not the first column", which holds as long as the first
        // name is not empty.
        if (!text.empty()) text += ',';
        text += name;
    }
    text += '\n';
    int row = 0;
    for (std::string line; std::getline(in, line); ++row) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, ',');) fields.push_back(field);
        for (std::size_t column = 0; column < columns.size(); ++column) {
            if (column > 0) text += ',';
            const int source = columns[column].second;
            // The text field is quoted and has a comma inside, as in "id 0, text", so a reader
            // that split on every comma would count too many columns. For the others the source
            // index picks the field: with w from 2, v from 1 and u from 0, a row a,b,c is written
            // c,b,a. A source beyond the row's fields makes at() throw.
            text += source < 0 ? "\"id " + std::to_string(row) + ", text\"" : fields.at(static_cast<std::size_t>(source));
        }
        text += '\n';
    }
    return text;
}

TEST_F(PredictTest, ANetworkWithNamesFindsItsInputsByName) {
    // The wave's inputs named u and v, the value to learn w.
    fixtures::WriteFile(Folder / "named.csv", WaveWith({{"u", 0}, {"v", 1}, {"w", 2}}));
    ASSERT_EQ(Search({In("named.csv"), "--target", "0", "--generations", "3", "--seed", "4", "--quiet", "--save-network",
                      In("network.json")})
                  .Status,
              0);
    const json network = json::parse(fixtures::ReadFile(Folder / "network.json"));
    // The saved names keep the order of the table, the inputs first and the value learned last;
    // the lookups below rest on that.
    EXPECT_EQ(network["data"]["column_names"], json({"u", "v", "w"}));
    // Same weights, only the names taken out, so a different outcome between the two files comes
    // from how the columns are found.
    json unnamed = network;
    unnamed["data"].erase("column_names");
    fixtures::WriteFile(Folder / "unnamed.json", unnamed.dump());
    const Outcome expected = Predict({In("network.json"), In("named.csv"), "--output", In("expected.csv")});
    ASSERT_EQ(expected.Status, 0) << expected.Err;
    // Without this, an empty error line would make the cases that expect one the same as those
    // that expect none.
    ASSERT_NE(expected.Err, "");

    const std::string errorLine = expected.Err;
    // The cases that succeed all hold the same rows in another layout and must give the reference
    // predictions. In the one that ignores names, v heads the first wave column and u the second:
    // matching by name would swap the inputs, and only matching by position gives the expected
    // file.
    const struct {
        const char* Name;
        std::string Network;
        std::string Data;
        std::vector<std::string> Options;
        int Status;
        std::string Err;  // the whole of standard error
    } cases[] = {
        {"the columns reordered, the target first", "network.json", WaveWith({{"w", 2}, {"v", 1}, {"u", 0}}), {}, 0,
         errorLine},
        {"columns of text besides, no target", "network.json", WaveWith({{"id", -1}, {"v", 1}, {"note", -1}, {"u", 0}}), {},
         0, ""},
        {"semicolons, the inputs swapped", "network.json", WaveWith({{"v", 1}, {"u", 0}, {"w", 2}}),
         {"--delimiter", ";"}, 0, errorLine},
        {"an input missing", "network.json", WaveWith({{"u", 0}, {"w", 2}}), {}, 2,
         "kelvorn-predict: " + In("data.csv") + " has no column named \"v\", an input of the network (it takes \"u\", "
         "\"v\" by name)\n"},
        {"both inputs missing", "network.json", WaveWith({{"a", 0}, {"b", 1}, {"w", 2}}), {}, 2,
         "kelvorn-predict: " + In("data.csv") + " has no columns named \"u\", \"v\", inputs of the network (it takes "
         "\"u\", \"v\" by name)\n"},
        {"data without a header: by position", "network.json", fixtures::ReadFile(fixtures::WaveTable()), {}, 0,
         errorLine},
        {"a network without names: by position", "unnamed.json", WaveWith({{"a", 0}, {"b", 1}, {"c", 2}}), {}, 0,
         errorLine},
        {"a network without names ignores the names", "unnamed.json", WaveWith({{"v", 0}, {"u", 1}, {"w", 2}}), {},
         0, errorLine},
        {"a network without names and an extra column", "unnamed.json",
         WaveWith({{"id", 0}, {"u", 0}, {"v", 1}, {"w", 2}}), {}, 2,
         "kelvorn-predict: " + In("data.csv") + ": the data has 4 columns; the network takes 2 inputs, so the data "
         "needs 2 columns, or 3 with the target last\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string data = c.Data;
        // Turns the commas of the header and of the rows alike. It is right only for data without
        // quoted text columns, whose inner commas would change too; the one case with options has
        // none.
        if (!c.Options.empty()) std::replace(data.begin(), data.end(), ',', ';');
        fixtures::WriteFile(Folder / "data.csv", data);
        // Clears the last case's predictions, so that neither the comparison nor the check that no
        // file was written can be answered by an old file. Removing a file that is not there is no
        // error.
        fs::remove(Folder / "predictions.csv");
        std::vector<std::string> arguments = {In(c.Network), In("data.csv"), "--output", In("predictions.csv")};
        arguments.insert(arguments.end(), c.Options.begin(), c.Options.end());
        const Outcome outcome = Predict(arguments);
        EXPECT_EQ(outcome.Status, c.Status);
        if (c.Status == 0) {
            EXPECT_EQ(outcome.Err, c.Err);
            EXPECT_EQ(fixtures::ReadFile(Folder / "predictions.csv"), fixtures::ReadFile(Folder / "expected.csv"));
        } else {
            EXPECT_EQ(outcome.Err, c.Err);
            EXPECT_FALSE(fs::exists(Folder / "predictions.csv"));
        }
    }
}

// Each member's outputs on every row of `table`, through the library's rebuild of its saved weights.
std::vector<std::vector<double>> MemberOutputs(const SavedNetwork& saved, const tavro_table& table) {
    // Each vector gets its full size, one zero per row, before the network fills it. If a rebuild
    // gives null, the check fails without calling through it and the zeros stay, so the outputs
    // still line up with the members.
    std::vector<std::vector<double>> outputs;
    for (const NetworkDescription& member : saved.Members) {
        const std::unique_ptr<ITrainer> network = LibraryTrainers().Rebuild(member);
        outputs.emplace_back(static_cast<std::size_t>(table.rows));
        EXPECT_TRUE(network && network->Outputs(table, outputs.back()));
    }
    return outputs;
}

// A null or a text in the JSON makes get throw, so a missing error fails the test instead of
// passing as 0.
double ErrorOf(const json& error) { return error.get<double>(); }

TEST_F(PredictTest, TheMembersAreTheNetworksTheSearchMeasured) {
    const std::string wave = fixtures::WaveTable();
    // Members is what the way of scoring must leave behind: one network per fold for a committee,
    // a single one for a validation share. Validation and Folds repeat the command line's values,
    // so that the same rows can be planned here.
    const struct {
        const char* Name;
        std::vector<std::string> Arguments;
        NetworkKind Kind;
        std::size_t Members;
        std::optional<double> Validation;
        std::optional<int> Folds;
    } cases[] = {
        {"genetic, 3 folds", {"--generations", "3", "--folds", "3"}, NetworkKind::Committee, 3, std::nullopt, 3},
        {"genetic, a validation share", {"--generations", "3", "--validation", "0.3"}, NetworkKind::Validation, 1, 0.3,
         std::nullopt},
        {"a part of the map, 4 folds", {"--search", "exhaustive", "--shard", "3/400", "--log", In("log.csv"), "--folds", "4"},
         NetworkKind::Committee, 4, std::nullopt, 4},
        {"a part of the map, a validation share",
         {"--search", "exhaustive", "--shard", "5/400", "--log", In("log.csv"), "--validation", "0.25"},
         NetworkKind::Validation, 1, 0.25, std::nullopt},
    };
    std::string why;
    const std::optional<DataSet> data = LoadDataSet(wave, why);
    ASSERT_TRUE(data) << why;
    // Scoring on all rows has the whole table as its first fold's held-out part, which gives the
    // table on which the saved network's error is worked out below.
    const ScoringRows all = ScoringRows::All(data->Table);
    const tavro_table& everyRow = all.Folds().front().HeldOut;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The seed has to be the 7 that ScoringRows::Plan gets below. With another one the rows
        // would be dealt differently, and a member could be measured on rows it was trained on.
        std::vector<std::string> arguments = {wave, "--target", "0", "--seed", "7", "--quiet", "--json", In("result.json"),
                                              "--save-network", In("network.json")};
        arguments.insert(arguments.end(), c.Arguments.begin(), c.Arguments.end());
        const Outcome search = Search(arguments);
        ASSERT_EQ(search.Status, 0) << search.Err;
        const json result = Result();
        const SavedNetwork saved = Read("network.json");
        EXPECT_EQ(saved.Kind, c.Kind);
        ASSERT_EQ(saved.Members.size(), c.Members);
        EXPECT_EQ(result["saved_network"], NetworkKindName(c.Kind));

        // Member k measured on fold k's rows, as the search dealt them, gives the best error back, and
        // the training error; the scorer's unrounded mean of the same settings too, to the last bit.
        const std::optional<ScoringRows> rows = ScoringRows::Plan(data->Table, {c.Validation, c.Folds, 7}, why);
        ASSERT_TRUE(rows) << why;
        // Members and folds are paired by index in the loop, so their numbers must agree first.
        ASSERT_EQ(rows->Folds().size(), c.Members);
        std::vector<FoldMeasure> measures(c.Members);
        // One buffer serves all the folds; it has the table's row count, and no fold's part can be
        // larger.
        std::vector<double> scratch(static_cast<std::size_t>(data->Rows));
        for (std::size_t k = 0; k < c.Members; ++k) {
            const std::unique_ptr<ITrainer> member = LibraryTrainers().Rebuild(saved.Members[k]);
            ASSERT_TRUE(member);
            ASSERT_TRUE(MeasureFold(*member, rows->Folds()[k], true, scratch, measures[k]));
        }
        const CombinedScore score = rows->Combine(measures);
        EXPECT_EQ(score.Error.ToDouble(), ErrorOf(result["best"]["error"]));
        EXPECT_EQ(score.TrainingError.ToDouble(), ErrorOf(result["best"]["training_error"]));
        // Stays false, so nothing asks the scorer to stop before its pass is done.
        std::atomic<bool> stop{false};
        CandidateScorer scorer(*rows, LibraryTrainers(), ScorerOptions{}, stop);
        CandidateScorer::Pass pass;
        // Every place in the pass holds the saved settings, so Result(1) speaks for them.
        pass.fill(saved.Settings);
        scorer.ScorePass(pass);
        ASSERT_EQ(scorer.Result(1).Outcome, CandidateScore::Status::Scored);
        // The errors above are compared after rounding to four decimals, which could hide a small
        // difference. These means are unrounded and compared exactly, so a network that differs in
        // its last bits can show here.
        EXPECT_EQ(scorer.Result(1).Mean, score.Mean);

        // The result's error of the saved network is its mean prediction's on all rows.
        const std::vector<double> mean = MeanOutputs(MemberOutputs(saved, everyRow));
        // The predictions are averaged first and the error is taken of that average, which is not
        // the mean of the members' errors. Two members giving 0.2 and 0.4 for a value of 0.3 are
        // each off by 0.1, while their mean is off by nothing.
        const double allRows = evaluation::AbsoluteErrorSum(everyRow, mean) / data->Rows;
        EXPECT_EQ(evaluation::FourDecimal::FromMean(allRows).ToDouble(), ErrorOf(result["saved_network_error"]));
        ASSERT_TRUE(saved.AllRowsError);
        EXPECT_EQ(saved.AllRowsError->ToDouble(), ErrorOf(result["saved_network_error"]));
    }
}

TEST_F(PredictTest, RefitSavesOneNetworkOnAllRowsAndSaysItsError) {
    // Run without --quiet, because the closing message on standard error is part of what is
    // checked.
    const Outcome search = Search({fixtures::WaveTable(), "--target", "0", "--generations", "3", "--seed", "7", "--folds",
                                   "3", "--refit", "--json", In("result.json"), "--save-network", In("network.json")});
    ASSERT_EQ(search.Status, 0) << search.Err;
    const SavedNetwork saved = Read("network.json");
    EXPECT_EQ(saved.Kind, NetworkKind::Refit);
    // Three folds would otherwise leave three members; with --refit a single network takes their
    // place.
    ASSERT_EQ(saved.Members.size(), 1u);
    const json result = Result();
    EXPECT_EQ(result["saved_network"], "refit");
    const std::string stated = evaluation::FourDecimal::FromMean(ErrorOf(result["saved_network_error"])).Text();
    EXPECT_NE(search.Err.find("; the refit network's error on all rows " + stated), std::string::npos) << search.Err;
    const Outcome predicted = Predict({In("network.json"), fixtures::WaveTable(), "--output", In("predictions.csv")});
    EXPECT_EQ(predicted.Err, "kelvorn-predict: mean absolute error " + stated + " on 25 rows\n");
}

// The table fixes both sides of the limit. Against 0.0100 the limit is 0.0150, which is still
// silent, and 0.0151 warns; against 0.0000 it is 0.0010, and 0.0011 warns. Reaching the limit is
// not enough, it has to be passed.
TEST(RefitWarningTest, WarnsWhenTheRefitIsWorseThanItsFoldsByTheMargin) {
    const auto error = [](double mean) { return evaluation::FourDecimal::FromMean(mean); };
    const struct {
        double Refit;
        std::optional<double> Folds;
        bool Warns;
    } cases[] = {
        {0.1565, 0.0100, true},           // a path that went elsewhere
        {0.0150, 0.0100, false},          // half above: within the margin
        {0.0151, 0.0100, true},
        {0.0010, 0.0000, false},          // near 0 the margin is 0.001
        {0.0011, 0.0000, true},
        {0.0050, 0.0300, false},          // better than its folds
        {0.5000, std::nullopt, false},    // no training error to judge by
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Refit));
        const std::string warning =
            RefitWarning(error(c.Refit), c.Folds ? std::optional(error(*c.Folds)) : std::nullopt);
        // An empty string is how the function says there is nothing to warn about.
        EXPECT_EQ(!warning.empty(), c.Warns) << warning;
        if (c.Warns) {
            EXPECT_NE(warning.find(error(c.Refit).Text()), std::string::npos) << warning;
        }
    }
}

// The CSV's rows as numbers, after its header line.
std::vector<std::vector<double>> CsvNumbers(const std::string& text, std::string& header) {
    std::istringstream in(text);
    // The header is handed back through the parameter and kept out of the rows, since strtod would
    // turn its names into zeros.
    std::getline(in, header);
    std::vector<std::vector<double>> rows;
    for (std::string line; std::getline(in, line);) {
        std::vector<double> row;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, ',');) row.push_back(std::strtod(field.c_str(), nullptr));
        rows.push_back(row);
    }
    return rows;
}

TEST_F(PredictTest, ACommitteePredictsItsMembersMean) {
    const std::string wave = fixtures::WaveTable();
    ASSERT_EQ(Search({wave, "--target", "0", "--generations", "3", "--seed", "2", "--folds", "4", "--quiet", "--json",
                      In("result.json"), "--save-network", In("network.json")})
                  .Status,
              0);
    const Outcome members = Predict({In("network.json"), wave, "--members", "--output", In("members.csv")});
    ASSERT_EQ(members.Status, 0) << members.Err;
    const std::string stated = evaluation::FourDecimal::FromMean(ErrorOf(Result()["saved_network_error"])).Text();
    EXPECT_EQ(members.Err, "kelvorn-predict: mean absolute error " + stated + " on 25 rows\n");
    std::string header;
    const std::vector<std::vector<double>> rows = CsvNumbers(fixtures::ReadFile(Folder / "members.csv"), header);
    EXPECT_EQ(header, "prediction,member_1,member_2,member_3,member_4");
    ASSERT_EQ(rows.size(), 25u);
    bool membersDiffer = false;
    for (const std::vector<double>& row : rows) {
        ASSERT_EQ(row.size(), 5u);
        // The brackets add the members from left to right and divide last. Floating-point sums
        // depend on their order, so another grouping could differ in the last bit and fail this
        // exact comparison. It also needs the CSV to carry enough digits for every double to read
        // back unchanged.
        EXPECT_EQ(row[0], (((row[1] + row[2]) + row[3]) + row[4]) / 4);
        membersDiffer = membersDiffer || row[1] != row[2];
    }
    EXPECT_TRUE(membersDiffer);  // four networks, not one four times

    // Without --members: the same predictions alone.
    ASSERT_EQ(Predict({In("network.json"), wave, "--output", In("mean.csv")}).Status, 0);
    std::string meanHeader;
    const std::vector<std::vector<double>> means = CsvNumbers(fixtures::ReadFile(Folder / "mean.csv"), meanHeader);
    EXPECT_EQ(meanHeader, "prediction");
    ASSERT_EQ(means.size(), rows.size());
    // Comparing with a vector of one value also checks that no member column is left in the row.
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(means[i], std::vector<double>{rows[i][0]});
}

TEST_F(PredictTest, AFileOfTheFirstVersionStillReads) {
    const std::string plane = fixtures::PlaneTable();
    ASSERT_EQ(Search({plane, "--seed", "5", "--quiet", "--save-network", In("network.json")}).Status, 0);
    // The same network as the first version wrote it: one network at the top, no kind, no members,
    // and a {minimum, maximum} for each input.
    const json current = json::parse(fixtures::ReadFile(Folder / "network.json"));
    // The only member's fields become the top level, and the loop below adds the keys that the
    // current format keeps beside the members.
    json first = current["members"][0];
    for (const char* key : {"format", "data", "settings", "error"}) first[key] = current[key];
    first["format_version"] = 1;
    // A copy, not a reference: the next line replaces input_scaling, and the loop still reads the
    // old minimums and maximums. Minimums 0, 1 with maximums 2, 3 become the pairs {0, 2} and {1,
    // 3}.
    const json scaling = first["input_scaling"];
    first["input_scaling"] = json::array();
    for (std::size_t i = 0; i < scaling["minimum"].size(); ++i)
        first["input_scaling"].push_back({{"minimum", scaling["minimum"][i]}, {"maximum", scaling["maximum"][i]}});
    fixtures::WriteFile(Folder / "first.json", first.dump(2));

    const Outcome now = Predict({In("network.json"), plane, "--output", In("now.csv")});
    const Outcome then = Predict({In("first.json"), plane, "--output", In("then.csv")});
    ASSERT_EQ(then.Status, 0) << then.Err;
    // Equal messages and equal files show that the older layout leads to the same weights and the
    // same scaling.
    EXPECT_EQ(then.Err, now.Err);
    EXPECT_EQ(fixtures::ReadFile(Folder / "then.csv"), fixtures::ReadFile(Folder / "now.csv"));
    EXPECT_EQ(Read("first.json").Kind, NetworkKind::AllRows);
    // A first-version file with its all-rows error was trained afresh after a held-out search.
    first["all_rows_error"] = 0.5;
    // This file differs from first.json only in the added key, so the change from AllRows to Refit
    // comes from its presence alone.
    fixtures::WriteFile(Folder / "refit.json", first.dump(2));
    EXPECT_EQ(Read("refit.json").Kind, NetworkKind::Refit);
}

}  // namespace
}  // namespace kelvorn::tool
