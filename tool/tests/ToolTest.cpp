// The program's behaviour through RunTool, in this process: bad input, the files it writes and a
// library failure during a search.

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <functional>
#include <set>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ToolTestSupport.h"
#include "kelvorn/evaluation/NetworkParameters.h"
#include "kelvorn/tool/DataSet.h"
#include "kelvorn/engine/MonotonicClock.h"
#include "kelvorn/tool/ProgramName.h"
#include "kelvorn/tool/ResultFiles.h"
#include "kelvorn/tool/Tool.h"

namespace kelvorn::tool {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using fixtures::Outcome;

// Each test gets a folder of its own from TempFolder and runs the program inside the test process,
// so injected parts such as the trainer factory can stand in for the real ones. Start is the usual
// way in. Tests that need a report clock, a report time or an interrupt flag build their own
// ToolContext and call fixtures::RunInProcess directly.
class ToolTest : public fixtures::TempFolder {
protected:
    // Puts the program's name in front of the arguments, as argv would have it, runs RunTool and
    // returns its status and texts. The factory is handed over by address, so it has to live until
    // the call returns; the default is the library's own.
    Outcome Start(std::vector<std::string> arguments, ITrainerFactory& trainers = LibraryTrainers()) {
        arguments.insert(arguments.begin(), "kelvorn-search");
        ToolContext context;
        context.Trainers = &trainers;
        // A search that is given no --seed gets 77, which lets a test spell out the seed line it
        // expects on standard error. With --seed in the arguments the messages and results follow
        // that number instead.
        context.ChooseSeed = [] { return std::uint64_t{77}; };
        // Standard output is a file in memory, never the test's own.
        context.StandardOutput = ::memfd_create("standard output", MFD_CLOEXEC);
        Outcome run = fixtures::RunInProcess(&RunTool, arguments, context);
        // Appended to what RunInProcess caught itself, so text that reached either place counts as
        // output. It has to be read before the close, because the memory file has no name by which
        // it could be opened again.
        run.Out += ReadFrom(context.StandardOutput);
        ::close(context.StandardOutput);
        return run;
    }

    // Everything written to the file behind `descriptor`, from its start.
    static std::string ReadFrom(int descriptor) {
        // Reads by explicit offset, so it does not matter that the program's writes left the
        // shared file position at the end; no seek is needed and the position stays where it was.
        // The offset grows by what each read returned, so short reads are handled too.
        std::string text;
        char buffer[4096];
        ssize_t got;
        // The loop ends on 0, the end of the file, and equally on -1, so a failed read returns the
        // text gathered up to then.
        for (off_t at = 0; (got = ::pread(descriptor, buffer, sizeof buffer, at)) > 0; at += got)
            text.append(buffer, static_cast<std::size_t>(got));
        return text;
    }

    // A complete map of `file` as kelvorn-search writes one, at `name`.json and `name`.csv: every
    // setting at the error `errorOf` gives it, changed by `edit` before it is written.
    void WriteMap(const std::string& name, const std::string& file, double target,
                  const std::function<evaluation::FourDecimal(std::size_t)>& errorOf,
                  const std::function<void(RunDescription&, ExhaustiveResult&)>& edit = {}) {
        std::string message;
        // The table is loaded to describe the data in the map's result, not to train on it: no
        // network is trained here, which makes a whole map cheap enough to write several in one
        // test.
        const std::optional<DataSet> data = LoadDataSet(file, message);
        // A fatal assertion in a helper leaves the helper alone. The calling test is marked as
        // failed but goes on, without the map's two files.
        ASSERT_TRUE(data) << message;
        RunDescription run;
        run.Version = ToolVersion();
        // Points into the local `data`, so this description is valid until the function returns;
        // both files are made from it before that.
        run.Data = &*data;
        run.Target = target;
        run.Kernel = LibraryTrainers().Kernel();
        ExhaustiveResult result;
        result.Complete = true;
        // Fills the whole map, indices 0 to Settings - 1. A setting left out here would keep its
        // initial state and the map would not be the full one the result claims with Complete.
        for (std::size_t index = 0; index < space::Settings; ++index) {
            result.Map.States[index] = SettingsMap::State::Scored;
            result.Map.Errors[index] = errorOf(index);
        }
        // Runs after the defaults are set, so an edit has the last word, for example by clearing
        // Complete or naming a Part. An empty function means no change, and calling it unchecked
        // would throw std::bad_function_call.
        if (edit) edit(run, result);
        // The log and the result come from the same run and map, so the pair belongs together. The
        // --compare cases rely on that: they mix the files of two maps to get a pair that does
        // not.
        fixtures::WriteFile(In(name + ".csv"), MapLog(result.Map, false, run));
        fixtures::WriteFile(In(name + ".json"), ExhaustiveJson(run, result));
    }

    // A newline at the very end adds no empty last entry, and an empty text gives no entries. A
    // log with its header and 16 rows therefore comes back as 17 lines, which the size checks
    // below count on.
    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

TEST_F(ToolTest, BadInputGetsOneMessageStatusTwoAndNoOutputFile) {
    fixtures::WriteFile(Folder / "empty.txt", "");
    fixtures::WriteFile(Folder / "bad.txt", "1,2\n3,abc\n");
    fs::copy_file(fixtures::PlaneTable(), Folder / "data.txt");
    // The link's target is relative, so it resolves inside this folder, and no log.csv exists
    // there yet. The program has to see that the link and --log lead to the same file although
    // neither can be opened at that moment.
    fs::create_symlink("log.csv", Folder / "link to log");
    fixtures::WriteFile(Folder / "table.csv", "id,height,x,y\np1,0.25,0,0\np2,0.15,0,0.5\n");
    fixtures::WriteFile(Folder / "short.csv", "x,y,z\n1,2,3\n4,5\n");
    fixtures::WriteFile(Folder / "header.csv", "x,y,z\n");
    fixtures::WriteFile(Folder / "one.txt", "0.5,0.25\n");
    const std::string plane = fixtures::PlaneTable();
    const std::string missingFolder = In("no/such/folder/out.json");
    const auto anyError = [](std::size_t) { return evaluation::FourDecimal::FromTenThousandths(500); };
    // The halving cases below name no --target. Maps written with this value are meant to agree
    // with those searches on the target, so that each --compare case is refused for the difference
    // it is named after; the map called \"target\" gets 0.1 to differ in exactly this.
    const double target = evaluation::SearchTargetError;
    WriteMap("map", plane, target, anyError);
    WriteMap("target", plane, 0.1, anyError);
    // Made from other data and with errors of 0.0600 where the plane's map has 0.0500, so both its
    // result and its log differ from map.json and map.csv. One case uses the pair together,
    // another sets wave.csv beside map.json.
    WriteMap("wave", fixtures::WaveTable(), target, [](std::size_t) { return evaluation::FourDecimal::FromTenThousandths(600); });
    // Every setting is still scored; naming the part is what makes this something other than a
    // whole map.
    WriteMap("part", plane, target, anyError, [](RunDescription& run, ExhaustiveResult&) { run.Part = Shard{1, 2}; });
    // Here too every setting carries an error, and the flag alone marks the map as unfinished. The
    // refusal must therefore come from what the result says about itself, not from gaps in the
    // rows.
    WriteMap("incomplete", plane, target, anyError, [](RunDescription&, ExhaustiveResult& result) { result.Complete = false; });
    // Puts the data file and the halving search in front of a case's own options. It holds `plane`
    // by reference, which is fine because the case table is filled within the same scope.
    const auto halving = [&](std::vector<std::string> more) {
        std::vector<std::string> arguments{plane, "--search", "halving"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    };
    // Each case must be refused with a message holding all of its texts, in any order. Some depend
    // on the plane table's 24 rows: --folds 25 is one too many, --test 0.5 leaves 12 where --folds
    // 20 needs 20, and --test 0.99 leaves 1 where --validation needs 2. A change to that table's
    // row count changes these texts.
    const struct {
        const char* Name;
        std::vector<std::string> Arguments;
        std::vector<std::string> Expected;  // texts the message must hold
    } cases[] = {
        {"missing file", {In("missing.txt")}, {"Error: 1:", "missing.txt"}},
        {"empty file", {In("empty.txt")}, {"Error: 2:", "empty"}},
        {"unreadable file", {"/proc/self/mem"}, {"Error: 1:", "Input/output error"}},
        {"malformed file", {In("bad.txt")}, {"Error: 3:", "Line: 2", "Field: 2", "\"abc\""}},
        {"a folder as the file", {Folder.string()}, {"Error: 1:", "not a regular file: a folder"}},
        {"no data file", {}, {"DATA"}},
        {"--jobs 0", {plane, "--jobs", "0"}, {"--jobs", "'0'"}},
        {"--target -1", {plane, "--target", "-1"}, {"--target", "negative"}},
        {"--target abc", {plane, "--target", "abc"}, {"--target", "'abc' is not a number"}},
        {"--target with five decimals", {plane, "--target", "0.05001"}, {"--target", "four decimals"}},
        {"--generations -5", {plane, "--generations", "-5"}, {"--generations", "'-5'"}},
        {"--time-limit 0", {plane, "--time-limit", "0"}, {"--time-limit", "'0'"}},
        {"--seed -3", {plane, "--seed", "-3"}, {"--seed", "'-3'"}},
        {"an unknown option", {plane, "--frobnicate"}, {"--frobnicate"}},
        {"--json in a missing folder", {plane, "--json", missingFolder}, {"--json", "does not exist"}},
        {"--save-network is a folder", {plane, "--save-network", Folder.string()}, {"--save-network", "is a folder"}},
        {"an option taken for a file", {plane, "--json", "--quiet"}, {"--json", "'--quiet' looks like an option"}},
        {"--folds 1", {plane, "--folds", "1"}, {"--folds", "'1' is not a whole number of at least 2"}},
        {"--folds larger than the rows", {plane, "--folds", "25"}, {"--folds 25 is more than the data's 24 rows"}},
        {"--validation 0", {plane, "--validation", "0"}, {"--validation", "'0' is not a share"}},
        {"--validation 1", {plane, "--validation", "1"}, {"--validation", "'1' is not a share"}},
        {"--validation and --folds", {plane, "--validation", "0.2", "--folds", "3"}, {"--validation and --folds"}},
        {"--test 0", {plane, "--test", "0"}, {"--test", "'0' is not a share"}},
        {"--test 1", {plane, "--test", "1"}, {"--test", "'1' is not a share"}},
        {"--test abc", {plane, "--test", "abc"}, {"--test", "'abc' is not a share"}},
        {"--test on one row", {In("one.txt"), "--test", "0.5"}, {"--test needs at least 2 rows", "the data has 1"}},
        {"--test leaving fewer rows than --folds", {plane, "--test", "0.5", "--folds", "20"},
         {"--test 0.5 leaves 12 of the data's 24 rows, fewer than --folds 20 needs"}},
        {"--test leaving too few for --validation", {plane, "--test", "0.99", "--validation", "0.5"},
         {"--test 0.99 leaves 1 of the data's 24 rows, fewer than the 2 --validation needs"}},
        {"--refit without held-out rows", {plane, "--refit", "--save-network", In("network.json")},
         {"--refit", "nothing to refit"}},
        {"--shard 5/4", {plane, "--search", "exhaustive", "--shard", "5/4"}, {"--shard", "'5/4' is not a part"}},
        {"--shard 0/4", {plane, "--search", "exhaustive", "--shard", "0/4"}, {"--shard", "'0/4' is not a part"}},
        {"--shard with the genetic search", {plane, "--shard", "1/4"}, {"--shard", "only the exhaustive and the halving search"}},
        {"--shard without its result", {plane, "--search", "exhaustive", "--shard", "1/4"}, {"--shard", "needs --json"}},
        {"--generations with the exhaustive search", {plane, "--search", "exhaustive", "--generations", "3"},
         {"--generations", "no generations"}},
        {"--search sideways", {plane, "--search", "sideways"}, {"--search", "'sideways' is not a search"}},
        {"--populations 0", {plane, "--populations", "0"}, {"--populations", "'0' is not a whole number from 1 to 1024"}},
        {"--populations 1025", {plane, "--populations", "1025"}, {"--populations", "'1025' is not a whole number"}},
        {"--populations with the exhaustive search", {plane, "--search", "exhaustive", "--populations", "4"},
         {"--populations", "only the genetic search has populations"}},
        // The halving's rungs and the map it is compared with.
        {"--eta 1", halving({"--eta", "1"}), {"--eta", "'1' is not a whole number of at least 2"}},
        {"--eta 2.5", halving({"--eta", "2.5"}), {"--eta", "'2.5' is not a whole number of at least 2"}},
        {"--min-epochs 150", halving({"--min-epochs", "150"}), {"--min-epochs", "'150' is not", "a multiple of 100"}},
        {"--min-epochs 6100", halving({"--min-epochs", "6100"}), {"--min-epochs", "'6100'", "from 100 to 6000"}},
        {"--eta with the genetic search", {plane, "--eta", "3"}, {"--eta: only the halving search has rungs"}},
        {"--min-epochs with the exhaustive search", {plane, "--search", "exhaustive", "--min-epochs", "200"},
         {"--min-epochs: only the halving search has rungs"}},
        {"--compare with the exhaustive search", {plane, "--search", "exhaustive", "--compare", In("map.json"), In("map.csv")},
         {"--compare: only the halving search has rungs"}},
        {"--compare with one file", halving({"--compare", In("map.json")}), {"--compare"}},
        {"--generations with the halving search", halving({"--generations", "3"}), {"--generations", "no generations"}},
        {"--compare with a map of another target", halving({"--compare", In("target.json"), In("target.csv")}),
         {"--compare: " + In("target.json") + " is a map of another target than this search"}},
        {"--compare with a map of other data", halving({"--compare", In("wave.json"), In("wave.csv")}),
         {"--compare: ", "another data file"}},
        {"--compare with a map of other held-out rows", halving({"--folds", "3", "--compare", In("map.json"), In("map.csv")}),
         {"--compare: ", "other held-out rows"}},
        {"--compare with a part of a map", halving({"--compare", In("part.json"), In("part.csv")}),
         {"--compare: ", "not a whole exhaustive map"}},
        {"--compare with an incomplete map", halving({"--compare", In("incomplete.json"), In("incomplete.csv")}),
         {"--compare: ", "not a complete map"}},
        {"--compare with another map's log", halving({"--compare", In("map.json"), In("wave.csv")}),
         {"--compare: " + In("wave.csv") + " is not the log of " + In("map.json")}},
        {"--compare with a missing map", halving({"--compare", In("none.json"), In("map.csv")}),
         {"--compare: ", "none.json"}},
        {"two outputs on standard output", {plane, "--json", "-", "--save-network", "-"},
         {"--json and --save-network both write to standard output; at most one output may"}},
        {"one file by two spellings", {plane, "--json", In("out.json"), "--save-network", In("./out.json")},
         {"--json and --save-network name the same file"}},
        {"the log's file through a link", {plane, "--json", In("link to log")},
         {"--log and --json name the same file (" + In("log.csv") + ", " + In("link to log") + ")"}},
        {"an output over the data file", {In("data.txt"), "--save-network", In("data.txt")},
         {"--save-network: " + In("data.txt") + " is the data file, which an output never writes over"}},
        // Reading a table of one's own.
        {"--label naming no column", {In("table.csv"), "--label", "weight"},
         {"table.csv: the label \"weight\" names no column: the columns are id, height, x, y"}},
        {"--label past the last column", {In("table.csv"), "--label", "5"}, {"table.csv: the label 5 names no column: the columns are numbered 1 to 4"}},
        {"--label of an ignored column", {In("table.csv"), "--label", "id", "--ignore", "id"},
         {"the label \"id\" is also an ignored column"}},
        {"--ignore naming no column", {In("table.csv"), "--ignore", "id,idd"}, {"\"idd\" names no column"}},
        {"--ignore of every column", {In("table.csv"), "--ignore", "1,2,3,4"}, {"table.csv"}},
        {"--ignore with no column", {In("table.csv"), "--ignore", ","}, {"--ignore", "names no column"}},
        {"--delimiter the decimal point", {plane, "--delimiter", "."}, {"--delimiter", "it is the decimal point"}},
        {"--delimiter x", {plane, "--delimiter", "x"}, {"--delimiter", "',', ';' or tab, not \"x\""}},
        {"--header with --no-header", {plane, "--header", "--no-header"}, {"--no-header: not with --header"}},
        {"an id column read as an input", {In("table.csv")}, {"table.csv: line 2, column 1 (id): \"p1\" is not a number"}},
        {"a short row under a header", {In("short.csv")}, {"short.csv: line 3: 2 fields where the header line has 3"}},
        {"a header and no rows", {In("header.csv"), "--header"}, {"header.csv", "no rows"}},
    };
    // Taken after every fixture is written and before the first run, so it is the exact set of
    // names the folder must still hold after each case. A file added above this line needs no
    // further care; one added below would look like a stray output.
    const std::set<std::string> inputs = fixtures::Entries(Folder);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> arguments = c.Arguments;
        // A good output beside the bad input must not appear either.
        arguments.insert(arguments.end(), {"--log", In("log.csv")});
        const Outcome run = Start(arguments);
        EXPECT_EQ(run.Status, Failure);
        EXPECT_EQ(run.Out, "");
        const std::vector<std::string> lines = Lines(run.Err);
        // Fatal, so that a silent run ends the test here with the case's name from the trace.
        ASSERT_FALSE(lines.empty());
        // Counts the lines that begin with the program's name: rfind with position 0 can match at
        // the start alone, and each match adds 1. Other lines may stand beside the message, but a
        // second complaint about the same input fails the case.
        int messages = 0;
        for (const std::string& line : lines) messages += line.rfind("kelvorn-search: ", 0) == 0;
        EXPECT_EQ(messages, 1) << run.Err;
        for (const std::string& text : c.Expected) EXPECT_NE(run.Err.find(text), std::string::npos) << run.Err;
        // Compares names, so it catches the log, a half-written output and a leftover temporary
        // file alike, and also an input that was removed.
        EXPECT_EQ(fixtures::Entries(Folder), inputs);
    }
}

TEST_F(ToolTest, HalvingPartsRankTheirBestInTheMapAndMergeIntoOneHalving) {
    // A map where three settings err by nothing and every other by far more than any trained network
    // of the plane: a halving's best is then the fourth in it.
    const std::set<std::size_t> perfect{17, 250000, 484000};
    // The map's target is 0 because the halvings below search with --target 0, and a map of
    // another target is refused. The three chosen settings get 0.0000 and the rest 0.9000. A
    // trained network's error lies between the two, so three settings are better than it and its
    // rank is 4.
    WriteMap("map", fixtures::PlaneTable(), 0, [&](std::size_t index) {
        return evaluation::FourDecimal::FromTenThousandths(perfect.count(index) ? 0 : 9000);
    });
    std::vector<json> parts;
    std::vector<std::string> files{"merge"};
    std::int64_t rows = 0;
    for (const char* part : {"1/2", "2/2"}) {
        // Takes the first character of \"1/2\" or \"2/2\", giving part-1 and part-2; the slash of
        // the whole text could not stand in a file name.
        const std::string name = In(std::string("part-") + part[0]);
        const Outcome run = Start({fixtures::PlaneTable(), "--search", "halving", "--target", "0", "--eta", "4", "--jobs",
                                   "4", "--shard", part, "--compare", In("map.json"), In("map.csv"), "--json",
                                   name + ".json", "--log", name + ".csv", "--quiet"});
        // With a target of 0 there is nothing to hit early; a minimisation that ran to its end
        // reports the same status as a hit.
        ASSERT_EQ(run.Status, TargetHit) << run.Err;
        parts.push_back(json::parse(fixtures::ReadFile(name + ".json")));
        // Valid for this pass of the loop only: the next push_back may move the vector's elements.
        const json& result = parts.back();
        EXPECT_EQ(result["search"], "halving");
        EXPECT_EQ(result["halving_per_part"], true);
        EXPECT_EQ(result["eta"], 4);
        EXPECT_EQ(result["min_epochs"], 100);
        // Compares the whole object, so an additional field would fail it as well. The outer
        // parentheses keep the commas between the braces from being taken as separators of the
        // macro's arguments.
        EXPECT_EQ(result["best_rank"], (json{{"rank", 4}, {"among", "map"}, {"of", space::Settings}}));
        EXPECT_LT(result["map_share"].get<double>(), 0.06);
        rows += result["log"]["rows"].get<std::int64_t>();
        // The merge takes its parts as pairs, each result followed by its log. After both passes
        // the list reads merge, part-1.json, part-1.csv, part-2.json, part-2.csv, and the outputs
        // follow.
        files.insert(files.end(), {name + ".json", name + ".csv"});
    }
    files.insert(files.end(), {"--json", In("merged.json"), "--log", In("merged.csv"), "--quiet"});
    const Outcome merge = Start(files);
    ASSERT_EQ(merge.Status, TargetHit) << merge.Err;
    const json merged = json::parse(fixtures::ReadFile(In("merged.json")));
    EXPECT_EQ(merged["search"], "halving");
    EXPECT_EQ(merged["halving_per_part"], true);
    // Both parts together make the whole, so the merged result must no longer call itself a part.
    EXPECT_FALSE(merged.contains("shard"));
    // Every setting either part measured, and the better of the parts' bests.
    EXPECT_EQ(merged["log"]["rows"], rows);
    // On a tie the first part is taken, which does no harm because the errors alone are compared
    // afterwards. The reference points into `parts`, which is not changed any more.
    const json& better = parts[0]["best"]["error"] <= parts[1]["best"]["error"] ? parts[0]["best"] : parts[1]["best"];
    EXPECT_EQ(merged["best"]["error"], better["error"]);
    // Each rung of the merged result is the sum of the same rung in both parts, not a halving run
    // afresh over the whole. That is what halving_per_part records: each part promoted its own
    // best.
    for (std::size_t r = 0; r < merged["rungs"].size(); ++r)
        EXPECT_EQ(merged["rungs"][r]["trainings"].get<int>(),
                  parts[0]["rungs"][r]["trainings"].get<int>() + parts[1]["rungs"][r]["trainings"].get<int>());
    // The lowest rung trains everything once, so the parts' first rungs must add up to every
    // training of the map. A smaller sum would mean a gap between the parts, a larger one an
    // overlap.
    EXPECT_EQ(merged["rungs"][0]["trainings"], space::Trainings);
    // The count is widened to 64 bits before the multiplication, so the product itself is computed
    // in that width.
    EXPECT_EQ(merged["map_epochs"], std::int64_t{space::Trainings} * space::MaxEpochs);
    EXPECT_EQ(merged["epochs_trained"],
              parts[0]["epochs_trained"].get<std::int64_t>() + parts[1]["epochs_trained"].get<std::int64_t>());
}

// Applies the network as the saved document describes it to one row of inputs.
double Apply(const json& network, const std::vector<double>& row) {
    // Maps a value to its place in the range, for example 3 in 2 to 6 to 0.25. A column whose
    // minimum equals its maximum gives 0, where the formula would divide zero by zero.
    const auto scaled = [](double value, double minimum, double maximum) {
        return maximum == minimum ? 0.0 : (value - minimum) / (maximum - minimum);
    };
    const auto logistic = [](double x) { return 1.0 / (1.0 + std::exp(-x)); };
    std::vector<double> inputs;
    const json& scaling = network["input_scaling"];
    for (std::size_t i = 0; i < scaling["minimum"].size(); ++i)
        inputs.push_back(scaled(row[i], scaling["minimum"][i], scaling["maximum"][i]));
    // With no hidden units the output unit is fed the scaled inputs directly, so this copy is the
    // starting point; otherwise it is replaced by the hidden units' outputs. The output unit's
    // weights are therefore as many as the inputs in the one case and as the hidden units in the
    // other.
    std::vector<double> feeding = inputs;
    if (network["hidden"] > 0) {
        feeding.clear();
        for (const json& unit : network["hidden_layer"]) {
            // A unit's sum starts from its bias and adds weight times input over the scaled
            // inputs, never the raw ones; the logistic function then turns it into a value between
            // 0 and 1.
            double sum = unit["bias"];
            for (std::size_t i = 0; i < inputs.size(); ++i) sum += unit["weights"][i].get<double>() * inputs[i];
            feeding.push_back(logistic(sum));
        }
    }
    double sum = network["output_unit"]["bias"];
    for (std::size_t j = 0; j < feeding.size(); ++j)
        sum += network["output_unit"]["weights"][j].get<double>() * feeding[j];
    const json& target = network["target_scaling"];
    const double minimum = target["minimum"], maximum = target["maximum"];
    // Undoes the target's scaling. A sum of 0 gives logistic 0.5, the middle of the range: with a
    // minimum of 2 and a maximum of 6 the answer is 4. A constant target gives that constant
    // whatever the weights are.
    return minimum + logistic(sum) * (maximum - minimum);
}

TEST_F(ToolTest, ASolvedSearchWritesItsLogResultAndNetwork) {
    // Brackets, spaces and quotes in the data file's name must come through the JSON unchanged.
    const std::string copy = In("plane [ 1, 2 ] \"copy\".txt");
    fs::copy_file(fixtures::PlaneTable(), copy);
    // The seed is given and --quiet is set, so neither a seed line nor a summary is due and both
    // streams must stay empty. No --target is given either, which lets the result show the default
    // of 0.05.
    const Outcome run = Start({copy, "--seed", "5", "--jobs", "3", "--quiet", "--log", In("log.csv"), "--json",
                               In("result.json"), "--save-network", In("network.json")});
    ASSERT_EQ(run.Status, TargetHit) << run.Err;
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err, "");
    // The exact set of names: the three outputs and the data file, with no temporary file left
    // behind.
    EXPECT_EQ(fixtures::Entries(Folder),
              (std::set<std::string>{"log.csv", "result.json", "network.json", fs::path(copy).filename().string()}));

    const json result = json::parse(fixtures::ReadFile(Folder / "result.json"));
    EXPECT_EQ(result["program"], "kelvorn-search");
    EXPECT_EQ(result["data"]["path"], copy);
    EXPECT_EQ(result["data"]["rows"], 24);
    EXPECT_EQ(result["data"]["columns"], 3);
    // The digest is of the file's bytes, and the copy has the same ones as the plane table. An
    // edit to that table, even of its spacing, has to be followed here.
    EXPECT_EQ(result["data"]["sha256"], "b872fce3ff62ba6cfc5d45259e8e5c61447b83e4c9fd155a84eaefe057b56af8");
    // A file without a header has no names, and nothing was left out.
    EXPECT_FALSE(result["data"].contains("column_names"));
    EXPECT_FALSE(result["data"].contains("dropped_rows"));
    EXPECT_EQ(result["target"], 0.05);
    EXPECT_EQ(result["seed"], 5);
    EXPECT_EQ(result["jobs"], 3);
    EXPECT_EQ(result["jobs_requested"], 3);
    EXPECT_EQ(result["solved"], true);
    EXPECT_EQ(result["stopped_by"], "target");
    // Every evaluation of a search that ends normally is either trained or answered from the
    // cache, so the two counts add up exactly. The test of an unmeasurable error below shows the
    // case where they do not.
    EXPECT_EQ(result["trainings"].get<int>() + result["cache_hits"].get<int>(), result["evaluations"].get<int>());
    EXPECT_EQ(result["solving"]["error"], 0.05);
    EXPECT_EQ(result["best"]["error"], 0.05);
    EXPECT_EQ(result["best"]["chromosome"].get<std::string>().size(), 32u);

    // One row per evaluation, in order, with the solving candidate among them.
    const std::vector<std::string> log = Lines(fixtures::ReadFile(Folder / "log.csv"));
    ASSERT_EQ(log.size(), result["evaluations"].get<std::size_t>() + 1);
    EXPECT_EQ(log[0],
              "generation,individual,chromosome,learning_rate,momentum,neurons,epochs,error,fitness,source,seconds");
    const json& solving = result["solving"];
    // The prefix that identifies the solving candidate's row. The closing comma makes the
    // chromosome match as a whole field rather than as the start of a longer one.
    const std::string solvingRow = std::to_string(solving["generation"].get<int>()) + "," +
                                   std::to_string(solving["individual"].get<int>()) + "," +
                                   solving["chromosome"].get<std::string>() + ",";
    bool found = false;
    double seconds = 0.0;
    // Starts at 1 to pass over the header. Ten commas mean eleven fields; the split below is
    // checked as well because getline yields no field for an empty text after the last comma, so a
    // missing time would show as ten.
    for (std::size_t i = 1; i < log.size(); ++i) {
        EXPECT_EQ(std::count(log[i].begin(), log[i].end(), ','), 10) << log[i];
        // The fitness with its four decimals, the time since the start never going back.
        const std::vector<std::string> fields = [&] {
            std::vector<std::string> parts;
            std::istringstream in(log[i]);
            for (std::string part; std::getline(in, part, ',');) parts.push_back(part);
            return parts;
        }();
        ASSERT_EQ(fields.size(), 11u);
        // Four digits after the point put the end of the field five places past the point's
        // position: in \"12.3456\" the point is at 2 and the size is 7.
        EXPECT_EQ(fields[8].size(), fields[8].find('.') + 5) << log[i];
        // Equal times are allowed, since two candidates can be logged within the clock's printed
        // precision.
        EXPECT_GE(std::stod(fields[10]), seconds);
        seconds = std::stod(fields[10]);
        if (log[i].rfind(solvingRow, 0) == 0) {
            found = true;
            EXPECT_NE(log[i].find(",0.0500,"), std::string::npos) << log[i];
        }
    }
    EXPECT_TRUE(found);

    // The saved network, applied by its documented formulas, scores the best candidate's error.
    const json file = json::parse(fixtures::ReadFile(Folder / "network.json"));
    EXPECT_EQ(file["format"], "kelvorn-network");
    EXPECT_EQ(file["kind"], "all-rows");
    EXPECT_EQ(file["settings"]["epochs"], result["best"]["epochs"]);
    ASSERT_EQ(file["members"].size(), 1u);
    // The network is rebuilt from the saved text alone and applied by Apply, without the library.
    // Agreement therefore shows that the file says enough for another program to use it, and that
    // its numbers were written precisely enough.
    const json& network = file["members"][0];
    EXPECT_EQ(network["hidden"], result["best"]["neurons"]);
    std::string message;
    const std::optional<DataSet> data = LoadDataSet(fixtures::PlaneTable(), message);
    ASSERT_TRUE(data) << message;
    double sum = 0.0;
    // The table counts rows and columns from 1. Columns 1 and 2 are the inputs and column 3 is the
    // value to learn, so the sum gathers the absolute error of each of the 24 rows.
    for (std::int32_t row = 1; row <= data->Rows; ++row) {
        const double output = Apply(network, {data->Table.At(1, row), data->Table.At(2, row)});
        sum += std::fabs(data->Table.At(3, row) - output);
    }
    // Both sides are four-decimal numbers, which lets them be compared exactly: the mean is
    // rounded first, so the last bits in which two ways of calculating differ do not matter. 500
    // ten-thousandths is 0.0500.
    EXPECT_EQ(evaluation::FourDecimal::FromMean(sum / data->Rows), evaluation::FourDecimal::FromTenThousandths(500));
}

// The plane table as a spreadsheet exports it: a header, an id column first (quoted where it holds
// the delimiter), the value to learn second, the inputs after it; `rows` appended as they are.
std::string PlaneExport(char delimiter, const std::string& rows = "") {
    // Held as a string because adding a char to a literal such as \"id\" would move the pointer
    // instead of joining texts.
    const std::string d(1, delimiter);
    std::istringstream in(fixtures::ReadFile(fixtures::PlaneTable()));
    std::string text = "id" + d + "height" + d + "x" + d + "y\n";
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        // A plane row is x, y, height. In \"0.5,0.25,0.1\" the commas are at 3 and 8, so the
        // height is what follows 8, x is the first 3 characters and y the 4 between them. The
        // export writes them as height, x, y after the id.
        const std::size_t first = line.find(','), second = line.find(',', first + 1);
        // The delimiter inside the quoted id, as in \"point ,1\", means that a reader splitting at
        // every delimiter would find one field too many.
        text += "\"point " + d + std::to_string(++number) + "\"" + d + line.substr(second + 1) + d +
                line.substr(0, first) + d + line.substr(first + 1, second - first - 1) + "\n";
    }
    return text + rows;
}

// A log without its last column, the seconds.
std::string WithoutSeconds(const std::string& log) {
    std::istringstream in(log);
    std::string text;
    // Cuts each line at its last comma, the header's too, so logs from two runs can be compared as
    // one text.
    for (std::string line; std::getline(in, line);) text += line.substr(0, line.rfind(',')) + "\n";
    return text;
}

// The result without what tells one file or one run from another.
json WithoutFileAndTime(json result) {
    // Works on a copy, so the caller keeps the full result. Erasing a name that is not present
    // does nothing, which lets the same list serve files with and without a header or dropped
    // rows. A new field that depends on the file or the clock has to be added here, or the
    // comparisons of whole results will fail.
    for (const char* field : {"path", "sha256", "column_names", "dropped_rows"}) result["data"].erase(field);
    result.erase("elapsed_seconds");
    return result;
}

TEST_F(ToolTest, ATableWithAHeaderAnIdAndTheValueToLearnFirstSearchesAsTheTrainingFile) {
    // These are shared because the result records the seed and the jobs: with other values the
    // whole results could not be equal.
    const std::vector<std::string> same = {"--seed", "5", "--jobs", "3", "--quiet"};
    std::vector<std::string> plain = {fixtures::PlaneTable(), "--json", In("plain.json"), "--log", In("plain.csv")};
    plain.insert(plain.end(), same.begin(), same.end());
    ASSERT_EQ(Start(plain).Status, TargetHit);
    const json expected = WithoutFileAndTime(json::parse(fixtures::ReadFile(Folder / "plain.json")));
    const std::string expectedLog = WithoutSeconds(fixtures::ReadFile(Folder / "plain.csv"));

    // The same table written three ways and named by column name or by number counted from 1. The
    // spaces in \" id \" must be ignored when the name is looked up.
    const struct {
        const char* Name;
        char Delimiter;
        std::vector<std::string> Options;
    } cases[] = {
        {"by name", ',', {"--label", "height", "--ignore", "id"}},
        {"by number, with semicolons", ';', {"--label", "2", "--ignore", "1", "--delimiter", ";"}},
        {"tabs, the header forced", '\t', {"--label", "height", "--ignore", " id ", "--delimiter", "tab", "--header"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fixtures::WriteFile(Folder / "export.csv", PlaneExport(c.Delimiter));
        std::vector<std::string> arguments = {In("export.csv"), "--json", In("result.json"), "--log", In("log.csv"),
                                              "--report", In("report.html")};
        arguments.insert(arguments.end(), c.Options.begin(), c.Options.end());
        arguments.insert(arguments.end(), same.begin(), same.end());
        const Outcome run = Start(arguments);
        ASSERT_EQ(run.Status, TargetHit) << run.Err;
        EXPECT_EQ(run.Err, "");
        const json result = json::parse(fixtures::ReadFile(Folder / "result.json"));
        // The value to learn comes last here although it is the second column of the file, and the
        // ignored id is gone. This is the order of the plane table, which is why the searches can
        // agree.
        EXPECT_EQ(result["data"]["column_names"], json({"x", "y", "height"}));
        EXPECT_EQ(result["data"]["columns"], 3);
        // The whole result is compared, not just the best candidate: with the same rows in the
        // same order and the same seed, the counts and every choice of the search must be the
        // same.
        EXPECT_EQ(WithoutFileAndTime(result), expected);
        EXPECT_EQ(WithoutSeconds(fixtures::ReadFile(Folder / "log.csv")), expectedLog);
        const std::string page = fixtures::ReadFile(Folder / "report.html");
        EXPECT_NE(page.find("<tr><th>Inputs</th><td>x, y</td></tr>"), std::string::npos);
        EXPECT_NE(page.find("<tr><th>Value to learn</th><td>height</td></tr>"), std::string::npos);
    }
}

TEST_F(ToolTest, DropMissingLeavesOutTheRowsWithAMissingValueAndSaysHowMany) {
    // Three rows with a missing value, each kind in another column, among rows that are whole.
    fixtures::WriteFile(Folder / "gaps.csv", PlaneExport(',', "a,NA,0.5,0.5\nb,0.3,,0.5\nc,0.3,0.5,NaN\n"));
    // Without --quiet, so that the summary line is printed; with --seed, so that no seed line
    // joins it.
    const std::vector<std::string> table = {In("gaps.csv"), "--label", "height", "--ignore", "id", "--seed", "5",
                                            "--json", In("result.json")};

    const Outcome refused = Start(table);
    EXPECT_EQ(refused.Status, Failure);
    EXPECT_EQ(refused.Err, "kelvorn-search: " + In("gaps.csv") + ": line 26, column 2 (height): a missing value\n");
    EXPECT_FALSE(fs::exists(Folder / "result.json"));

    std::vector<std::string> dropping = table;
    dropping.push_back("--drop-missing");
    const Outcome run = Start(dropping);
    ASSERT_EQ(run.Status, TargetHit) << run.Err;
    const std::vector<std::string> lines = Lines(run.Err);
    ASSERT_EQ(lines.size(), 1u) << run.Err;
    // The note on rows left out is the summary's last part, taken from its last semicolon on.
    EXPECT_EQ(lines[0].substr(lines[0].rfind(';')), "; 3 rows with a missing value left out");
    const json result = json::parse(fixtures::ReadFile(Folder / "result.json"));
    EXPECT_EQ(result["data"]["rows"], 24);
    EXPECT_EQ(result["data"]["dropped_rows"], 3);
    // What is left is the plane table, searched as it is.
    ASSERT_EQ(Start({fixtures::PlaneTable(), "--seed", "5", "--quiet", "--json", In("plain.json")}).Status, TargetHit);
    EXPECT_EQ(WithoutFileAndTime(result)["best"], WithoutFileAndTime(json::parse(fixtures::ReadFile(Folder / "plain.json")))["best"]);
}

// A clock on which the report's interval has passed at every reading.
class EverReadyClock final : public engine::IMonotonicClock {
public:
    // Each reading is 10 seconds after the one before, starting at 10, and no real time has to
    // pass. An interval of up to 10 seconds is thus over at each check.
    time_point Now() override { return Now_ += std::chrono::seconds(10); }

private:
    time_point Now_{};
};

// While a search runs its report is rewritten whole (here at every report of progress), each page
// saying when it was written and how far the search had come; the last page is the final one.
TEST_F(ToolTest, TheReportIsWrittenWhenTheSearchStartsAndRewrittenWhileItRuns) {
    const struct {
        const char* Name;
        std::vector<std::string> Options;
        std::string Progress;  // how the running line of a page after the start goes on
        bool Interrupted;      // stopped by a signal once the third page is written, however slow the run
    } cases[] = {
        {"genetic", {"--target", "0", "--generations", "3", "--seed", "5"}, ": generation ", false},
        {"exhaustive", {"--search", "exhaustive", "--target", "0"}, ": trainings ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const fs::path report = Folder / (std::string(c.Name) + ".html");
        std::vector<std::string> arguments = {"kelvorn-search", fixtures::WaveTable(), "--jobs", "2", "--quiet",
                                              "--report", report.string()};
        arguments.insert(arguments.end(), c.Options.begin(), c.Options.end());
        // The context keeps addresses of the clock and the flag, and its function refers to
        // `before` and `interrupt`, so these are declared ahead of it and live through the run.
        EverReadyClock clock;
        std::vector<std::string> before;  // what the file held as each page was about to be written
        std::atomic<int> interrupt{0};
        ToolContext context;
        context.ReportClock = &clock;
        context.Interrupt = &interrupt;
        // Called when a page is about to be stamped, while the file still holds the previous one.
        // The first call finds nothing and names page 1, the second finds page 1 and names page 2,
        // so before[n] holds page n.
        context.ReportTime = [&] {
            before.push_back(fixtures::ReadFile(report));
            // Setting the flag is what a signal would do. Tying it to the third page, not to a
            // time, means the exhaustive search has shown the pages checked below before it stops,
            // on a fast machine or a slow one.
            if (c.Interrupted && before.size() == 3) interrupt.store(SIGINT);
            return "page " + std::to_string(before.size());
        };
        const Outcome run = fixtures::RunInProcess(&RunTool, arguments, context);
        if (c.Interrupted) {
            ASSERT_EQ(run.Status, Interrupted) << run.Err;
        } else {
            // A target hit and a limit reached are both good ends here; a failure or an
            // interruption is not.
            ASSERT_LE(run.Status, LimitReached) << run.Err;
        }
        // Fatal, because the checks that follow index the first three entries.
        ASSERT_GE(before.size(), 3U) << "the start's page and at least two while the search ran";
        EXPECT_EQ(before[0], "") << "nothing before the search starts";
        EXPECT_NE(before[1].find("<p id=\"running\">running, updated at page 1: starting</p>"), std::string::npos);
        EXPECT_NE(before[2].find("<p id=\"running\">running, updated at page 2" + c.Progress), std::string::npos);
        EXPECT_NE(before[2].find("<meta http-equiv=\"refresh\""), std::string::npos);
        // Read after the run has returned. The final page must not call itself running or ask the
        // browser to reload, since nothing will rewrite it any more.
        const std::string final = fixtures::ReadFile(report);
        EXPECT_EQ(final.find("running, updated at"), std::string::npos);
        EXPECT_EQ(final.find("http-equiv"), std::string::npos);
        EXPECT_NE(final.find("<th>Stopped by</th>"), std::string::npos);
    }
}

TEST_F(ToolTest, AReportToAFifoGetsTheFinalPageAlone) {
    ASSERT_EQ(::mkfifo(In("fifo").c_str(), 0600), 0);
    std::string text;
    // Opening a FIFO blocks until the other end is opened too. The program runs on this thread, so
    // the reading end needs one of its own. It reads until the writer closes, which gathers
    // everything written over the whole run.
    std::thread reader([&] {
        std::ifstream in(In("fifo"), std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    });
    EverReadyClock clock;
    int pages = 0;
    ToolContext context;
    // With this clock a rewrite would be due at each check, so pages that do not appear were held
    // back because of the FIFO and not because too little time had passed.
    context.ReportClock = &clock;
    context.ReportTime = [&] { return "page " + std::to_string(++pages); };
    const Outcome run = fixtures::RunInProcess(
        &RunTool, {"kelvorn-search", fixtures::WaveTable(), "--target", "0", "--generations", "3", "--seed", "5",
                   "--quiet", "--report", In("fifo")},
        context);
    // Joined before `text` is looked at: the reader fills it, and the join makes it complete and
    // visible here.
    reader.join();
    ASSERT_EQ(run.Status, TargetHit) << run.Err;
    // The count goes up when a running page is stamped. A FIFO cannot be rewritten, as a reader
    // would get the pages one after another, so none may be made; the final page asks for no time.
    EXPECT_EQ(pages, 0);
    std::size_t pagesRead = 0;
    // Counts the beginnings of documents in what was read, moving one character past each find so
    // that the same one is not found again.
    for (std::size_t at = text.find("<!DOCTYPE html>"); at != std::string::npos; at = text.find("<!DOCTYPE html>", at + 1))
        ++pagesRead;
    EXPECT_EQ(pagesRead, 1U);
    EXPECT_EQ(text.find("running, updated at"), std::string::npos);
    EXPECT_NE(text.find("<th>Stopped by</th>"), std::string::npos);
}

TEST_F(ToolTest, SeveralPopulationsLogTheirNumberAndTheResultSaysWhichHit) {
    const std::vector<std::string> same = {fixtures::PlaneTable(), "--seed", "5", "--jobs", "3", "--quiet"};
    // Runs one search under its own file names and returns its result and log text. The status is
    // checked with EXPECT because a fatal assertion needs a function that returns nothing.
    const auto search = [&](std::vector<std::string> more, const std::string& name) {
        std::vector<std::string> arguments = same;
        arguments.insert(arguments.end(), more.begin(), more.end());
        arguments.insert(arguments.end(), {"--json", In(name + ".json"), "--log", In(name + ".csv")});
        const Outcome run = Start(arguments);
        EXPECT_EQ(run.Status, TargetHit) << run.Err;
        return std::pair(json::parse(fixtures::ReadFile(Folder / (name + ".json"))),
                         fixtures::ReadFile(Folder / (name + ".csv")));
    };

    // One population is the search without the option, file for file.
    const auto [plain, plainLog] = search({}, "plain");
    const auto [one, oneLog] = search({"--populations", "1"}, "one");
    EXPECT_EQ(WithoutFileAndTime(one), WithoutFileAndTime(plain));
    EXPECT_EQ(WithoutSeconds(oneLog), WithoutSeconds(plainLog));
    EXPECT_FALSE(plain.contains("populations"));
    EXPECT_EQ(Lines(plainLog)[0].rfind("generation,individual,", 0), 0u);

    const auto [three, threeLog] = search({"--populations", "3"}, "three");
    EXPECT_EQ(three["populations"], 3);
    const json& solving = three["solving"];
    // The hit is recorded twice, at the top level and within the solving candidate, and both must
    // name the same population.
    EXPECT_EQ(three["hit_population"], solving["population"]);
    // The search ends with the generation in which a population hits, so the count of generations
    // is the solving candidate's own.
    EXPECT_EQ(solving["generation"], three["generations"]);
    const std::vector<std::string> log = Lines(threeLog);
    ASSERT_EQ(log.size(), three["evaluations"].get<std::size_t>() + 1);
    EXPECT_EQ(log[0], "population,generation,individual,chromosome,learning_rate,momentum,neurons,epochs,error,"
                      "fitness,source,seconds");
    const std::string solvingRow = std::to_string(solving["population"].get<int>()) + "," +
                                   std::to_string(solving["generation"].get<int>()) + "," +
                                   std::to_string(solving["individual"].get<int>()) + "," +
                                   solving["chromosome"].get<std::string>() + ",";
    // Generation and individual repeat from one population to the next; with the population in
    // front the row is unique, so exactly one must match.
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [&](const std::string& row) { return row.rfind(solvingRow, 0) == 0; }), 1);

    // The summary says which population hit.
    std::vector<std::string> told = {fixtures::PlaneTable(), "--seed", "5", "--populations", "3"};
    // Run without --quiet to get the summary, and without --jobs. The population expected is the
    // one of the earlier run with three threads: the same seed must lead to the same hit whatever
    // the number of threads.
    const Outcome run = Start(told);
    EXPECT_NE(run.Err.find("by population " + std::to_string(solving["population"].get<int>()) + " of 3"),
              std::string::npos)
        << run.Err;
}

TEST_F(ToolTest, TheHelpFitsOneHundredColumnsAndShowsExamples) {
    const Outcome run = Start({"--help"});
    EXPECT_EQ(run.Status, 0);
    for (const std::string& line : Lines(run.Out)) EXPECT_LE(line.size(), 100u) << line;
    EXPECT_NE(run.Out.find("Examples:\n  kelvorn-search "), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("-j,--jobs"), std::string::npos) << run.Out;
}

// The man page is the option table's: every option of the search and of the merge, the exit statuses
// and the file formats.
TEST_F(ToolTest, TheManPageHoldsEveryOptionTheExitStatusesAndTheFileFormats) {
    const Outcome help = Start({"--help"});
    const Outcome man = Start({"--help-man"});
    EXPECT_EQ(man.Status, 0);
    // Looked for in the page's source, where a hyphen is written as a backslash and a minus.
    // Statuses 130 and 143 are 128 plus the signal's number, 2 for SIGINT and 15 for SIGTERM.
    for (const char* section : {".SH DESCRIPTION", ".SH OPTIONS", ".SH \"EXIT STATUS\"", ".SH \"FILE FORMATS\"",
                                ".SH \"kelvorn\\-search merge\"", ".TP\n.B 130, 143\n"})
        EXPECT_NE(man.Out.find(section), std::string::npos) << section;
    for (const char* option : {"\\-\\-save\\-network", "\\-\\-folds", "\\-\\-quiet", "\\fIFILE\\fR"})
        EXPECT_NE(man.Out.find(option), std::string::npos) << option;
    EXPECT_NE(help.Out.find("--save-network"), std::string::npos);
}

TEST_F(ToolTest, JsonToStandardOutputIsTheOnlyOutput) {
    const Outcome run = Start({fixtures::WaveTable(), "--target", "0", "--generations", "2", "--json", "-", "--jobs",
                               "99999"});
    // A minimisation that ran to the limit it was given did what was asked.
    EXPECT_EQ(run.Status, TargetHit);
    // Parsing takes the whole of standard output, so a single line of other text in front or
    // behind would make it throw.
    const json result = json::parse(run.Out);
    EXPECT_EQ(result["stopped_by"], "generations");
    EXPECT_EQ(result["generations"], 2);
    // Two generations of 16 individuals; cache hits count as evaluations too, so the number does
    // not depend on the seed.
    EXPECT_EQ(result["evaluations"], 32);
    EXPECT_EQ(result["solved"], false);
    EXPECT_FALSE(result.contains("solving"));
    // At most one thread a core runs, and the result says so beside the request.
    EXPECT_EQ(result["jobs"], std::max(1, static_cast<int>(std::thread::hardware_concurrency())));
    EXPECT_EQ(result["jobs_requested"], 99999);
    // The chosen seed and the summary go to standard error.
    EXPECT_NE(run.Err.find("seed 77 (repeat this search with --seed 77)"), std::string::npos) << run.Err;
}

// Any one output may be standard output; it then holds that output alone.
TEST_F(ToolTest, EachOutputCanBeStandardOutput) {
    const Outcome log = Start({fixtures::WaveTable(), "--target", "0", "--generations", "1", "--log", "-"});
    EXPECT_EQ(log.Status, TargetHit) << log.Err;  // a minimisation run to its limit
    const std::vector<std::string> rows = Lines(log.Out);
    // The header and the 16 individuals of one generation. The last row begins with 1,16, so both
    // numbers count from 1 and nothing follows the log.
    ASSERT_EQ(rows.size(), 17u);
    EXPECT_EQ(rows[0].rfind("generation,individual,", 0), 0u);
    EXPECT_EQ(rows[16].rfind("1,16,", 0), 0u);

    const Outcome network = Start({fixtures::PlaneTable(), "--seed", "5", "--save-network", "-"});
    EXPECT_EQ(network.Status, TargetHit) << network.Err;
    EXPECT_EQ(json::parse(network.Out)["format"], "kelvorn-network");
}

// Refuses every trainer from the `from`-th one created on.
class FailingLater final : public ITrainerFactory {
public:
    explicit FailingLater(int from) : From_(from) {}
    // Preparing the rows still succeeds, so the search gets under way and the failure comes from
    // creating a trainer.
    std::shared_ptr<const ITrainingRows> Prepare(const tavro_table& table) override {
        return LibraryTrainers().Prepare(table);
    }
    std::unique_ptr<ITrainer> Create(const ITrainingRows& rows, const LineageKey& key) override {
        // The increment returns this call's own number, also when several threads create at once.
        // With `from` at 20 the first 19 calls succeed and the 20th and later ones get null, which
        // is how a factory refuses.
        if (++Created_ >= From_) return nullptr;
        return LibraryTrainers().Create(rows, key);
    }

private:
    int From_;
    std::atomic<int> Created_{0};
};

TEST_F(ToolTest, ALibraryFailureWritesTheResultsSoFarAndEndsWithStatusTwo) {
    // Refusing from the 20th trainer on lets a part of the search finish first, so there are
    // results to save. The single job keeps the trainers from being created by several threads
    // side by side.
    FailingLater trainers(20);
    const Outcome run = Start({fixtures::WaveTable(), "--target", "0", "--seed", "3", "--jobs", "1", "--quiet",
                           "--log", In("log.csv"), "--json", In("result.json")},
                          trainers);
    EXPECT_EQ(run.Status, Failure);
    EXPECT_NE(run.Err.find("kelvorn-search: the library refused to create a network with these settings "
                           "(learning rate "),
              std::string::npos)
        << run.Err;
    const json result = json::parse(fixtures::ReadFile(Folder / "result.json"));
    EXPECT_EQ(result["stopped_by"], "library-failure");
    EXPECT_NE(result["failure"].get<std::string>().find("neurons"), std::string::npos);
    // At least one evaluation and a best candidate must have survived the failure, and the log
    // must hold a row for each evaluation the result counts. Files that disagreed would be of no
    // use to whoever picks up the search from them.
    EXPECT_GT(result["evaluations"].get<int>(), 0);
    EXPECT_FALSE(result["best"].is_null());
    EXPECT_EQ(Lines(fixtures::ReadFile(Folder / "log.csv")).size(), result["evaluations"].get<std::size_t>() + 1);
}

TEST_F(ToolTest, AnErrorThatCannotBeMeasuredEndsTheSearchWithStatusTwoNotAPerfectScore) {
    // Targets at the ends of the double range: the mean absolute difference overflows.
    fixtures::WriteFile(Folder / "huge.txt", "0.1,1.7e308\n0.2,-1.7e308\n");
    // The two targets lie 3.4e308 apart, beyond the largest double of about 1.8e308, so a
    // difference between them becomes infinite. Such an error must not pass for a small one, and
    // with a target of 0 a false perfect score would end the search as solved.
    const Outcome run = Start({In("huge.txt"), "--target", "0", "--seed", "3", "--quiet", "--json", In("result.json")});
    EXPECT_EQ(run.Status, Failure);
    EXPECT_NE(run.Err.find("the network's error cannot be measured"), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find("learning rate "), std::string::npos) << run.Err;
    const json result = json::parse(fixtures::ReadFile(Folder / "result.json"));
    EXPECT_EQ(result["stopped_by"], "unmeasurable-error");
    EXPECT_FALSE(result["solved"].get<bool>());
    // The pass's settings were trained though the search ended at its first unmeasurable candidate,
    // and the counts say so.
    EXPECT_LT(result["evaluations"].get<int>(), 16);
    // Evaluations without the cache hits are the trained candidates that were counted. More
    // trainings than that means some were trained but never evaluated, and their work still shows
    // in the totals.
    EXPECT_GT(result["trainings"].get<int>(), result["evaluations"].get<int>() - result["cache_hits"].get<int>());
    EXPECT_GT(result["epochs_trained"].get<int>(), 0);
}

}  // namespace
}  // namespace kelvorn::tool
