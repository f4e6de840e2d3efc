// The merge of a map's parts on parts written here, without a search: what it makes of them, and
// every refusal with its one message, status 2 and nothing written.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ToolTestSupport.h"
#include "kelvorn/tool/MapParts.h"
#include "kelvorn/tool/ResultFiles.h"
#include "kelvorn/tool/Sha256.h"
#include "kelvorn/tool/Tool.h"

namespace kelvorn::tool {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each test starts from the files SetUp leaves in the temporary folder: for each part, a log and
// the JSON result that records the log's row count and sha256. A test picks a list of paths with
// PartsBut, or spoils one file through Edited, WithChangedLog or WithLog, and hands the list to
// MergeParts. Expected errors come from ErrorOf and expected rankings from RankSettings, so no
// number of the map is written out by hand. The refusal test takes every list through MergeParts
// and then through the whole program, and expects the same words from both.
constexpr int PartCount = 2;

// Two parts of a map of made-up errors, each setting's error from its place in the space, written
// as kelvorn-search writes a part's result and log.
class MergeTest : public fixtures::TempFolder {
protected:
    void SetUp() override {
        // Data is filled before the first WritePart, because Description() hands out a pointer to
        // it and the results are written from what it holds at that moment.
        Data.Path = "data.txt";
        Data.Rows = 10;
        Data.Columns = 3;
        // This has the length of a sha256 in hex but belongs to no file; the merge is only
        // expected to carry it over and to compare it between parts.
        Data.Sha256 = std::string(64, 'a');
        for (int index = 1; index <= PartCount; ++index) WritePart(index);
    }

    // Setting 0 gets 100 ten-thousandths (0.0100), setting 996 gets 1096 (0.1096), and setting 997
    // starts again at 0.0100. The errors therefore lie on both sides of the 0.1 target and repeat
    // every 997 settings, which gives the ranking ties to settle.
    static evaluation::FourDecimal ErrorOf(std::size_t setting) {
        return evaluation::FourDecimal::FromTenThousandths(static_cast<std::int64_t>(100 + setting % 997));
    }

    // Builds the result a finished search of one part would have. The map is as large as the whole
    // space, but only the settings of this part's trainings are marked and counted; the others
    // keep their initial state.
    void WritePart(int index) {
        ExhaustiveResult result;
        result.Complete = true;
        for (const space::Training& training : TrainingsOfPart(Shard{index, PartCount})) {
            ++result.Trainings;
            for (int steps = 0; steps < space::EpochCounts; ++steps) {
                // A training is scored at several epoch counts and each is a setting of its own,
                // so one training adds space::EpochCounts settings.
                const std::size_t setting = space::IndexOf(space::Setting{training, steps});
                result.Map.States[setting] = SettingsMap::State::Scored;
                result.Map.Errors[setting] = ErrorOf(setting);
                ++result.Settings;
            }
        }
        // The part is complete, so its totals are what it counted itself.
        result.TrainingsTotal = result.Trainings;
        result.SettingsTotal = result.Settings;
        // Best and hits are ranked over this part alone. The 0.1 has to stay equal to the target
        // in Description(), or the result would contradict its own target.
        RankSettings(result.Map, 0.1, result.Best, result.Hits);
        RunDescription run = Description();
        run.Part = Shard{index, PartCount};
        // Parts run on threads of their own, as many as each was given.
        run.Jobs = index;
        // Part 1 has 1 job of 2 requested and part 2 has 2 of 4, so sums of 3 and 6 cannot be
        // mistaken for the largest part's values or the first one's.
        run.JobsRequested = 2 * index;
        const std::string log = MapLog(result.Map, false, run);
        fixtures::WriteFile(PartPath(index, ".csv"), log);
        fixtures::WriteFile(PartPath(index, ".json"), ExhaustiveJson(run, result));
    }

    // Holds what all parts of one map must agree on; Part and the job counts are set by the
    // callers. The description points at the fixture's Data and must not outlive it.
    RunDescription Description() const {
        RunDescription run;
        run.Version = "1.0";
        run.Data = &Data;
        run.Target = 0.1;
        run.Kernel = "test";
        return run;
    }

    std::string PartPath(int index, const char* ending) const {
        return In("part-" + std::to_string(index) + ending);
    }

    // Every part's result and log, but `left`'s result, and then `instead`.
    std::vector<std::string> PartsBut(int left, const std::vector<std::string>& instead = {}) const {
        // Parts count from 1, so a `left` of 0 leaves nothing out and gives the full list. The log
        // of the part left out stays in: PartsBut(2) gives part-1.csv, part-1.json and part-2.csv.
        std::vector<std::string> files;
        for (int index = 1; index <= PartCount; ++index) {
            files.push_back(PartPath(index, ".csv"));
            if (index != left) files.push_back(PartPath(index, ".json"));
        }
        // The extra files go last, so a file given twice is met after the original, and the
        // message names the extra one first.
        files.insert(files.end(), instead.begin(), instead.end());
        return files;
    }

    // Part `index`'s result changed by `edit`, in a file of its own.
    std::string Edited(int index, const std::function<void(json&)>& edit) {
        // The result is read from the part's own file on every call, so edits never add up and the
        // original stays as SetUp wrote it.
        json result = json::parse(fixtures::ReadFile(PartPath(index, ".json")));
        edit(result);
        // A new number for each file lets many edited files stand side by side, which the refusal
        // table needs because it makes all of them before the first merge.
        const std::string path = In("edited-" + std::to_string(++Edits) + ".json");
        fixtures::WriteFile(path, result.dump());
        return path;
    }

    // Every part's result and log, but part `index`'s log changed by `edit` since its result was
    // written, as the file `changed`.
    std::vector<std::string> WithChangedLog(int index, const std::string& changed,
                                            const std::function<void(std::string&)>& edit) {
        // The result is left alone here, so the digest it records no longer fits the log. WithLog
        // is the counterpart that keeps the two in step.
        std::string log = fixtures::ReadFile(PartPath(index, ".csv"));
        edit(log);
        fixtures::WriteFile(changed, log);
        std::vector<std::string> files = PartsBut(0);
        std::replace(files.begin(), files.end(), PartPath(index, ".csv"), changed);
        return files;
    }

    // Part `index`'s log with its rows changed by `edit`, under its result's digest.
    std::vector<std::string> WithLog(int index, const std::function<void(std::string&)>& edit) {
        // The changed log gets past the digest check, so that the merge goes on to read the rows
        // and refuses the row itself.
        std::string log = fixtures::ReadFile(PartPath(index, ".csv"));
        edit(log);
        const std::string path = In("edited-" + std::to_string(++Edits) + ".csv");
        fixtures::WriteFile(path, log);
        // Only the digest is brought up to date. The recorded row count stays as it was, and even
        // for an added row the tests expect the message about the row.
        const std::string result = Edited(index, [&](json& r) {
            Sha256 digest;
            digest.Add(log);
            r["log"]["sha256"] = *digest.Hex();
        });
        std::vector<std::string> files{path, result};
        for (int other = 1; other <= PartCount; ++other) {
            if (other == index) continue;
            files.push_back(PartPath(other, ".csv"));
            files.push_back(PartPath(other, ".json"));
        }
        return files;
    }

    // Every RunDescription made by Description() points here, so a change to it shows in whatever
    // is written afterwards.
    DataSet Data;
    // Shared by Edited and WithLog; one call of WithLog uses two numbers, one for the log and the
    // next for its result.
    int Edits = 0;
};

// Merges complete parts and checks the counts, single settings, the ranking, the test rows and the
// threads of the whole.
TEST_F(MergeTest, ThePartsMakeTheWholeMap) {
    MergedMap merged;
    std::string why;
    // Results and logs in any order.
    std::vector<std::string> files = PartsBut(0);
    std::reverse(files.begin(), files.end());
    // The checks below read `merged`, which means something only after a merge that succeeded, so
    // a failure ends the test here.
    ASSERT_TRUE(MergeParts(files, merged, why)) << why;
    EXPECT_EQ(merged.Parts, static_cast<std::size_t>(PartCount));
    EXPECT_TRUE(merged.Result.Complete);
    EXPECT_EQ(merged.Result.Settings, space::Settings);
    EXPECT_EQ(merged.Result.Trainings, space::Trainings);
    // The first, an inner and the last setting show that errors land at their own index: setting
    // 12345 leaves 381 when divided by 997 and must come back as 0.0481.
    for (const std::size_t setting : {std::size_t{0}, std::size_t{12345}, std::size_t{space::Settings - 1}}) {
        EXPECT_EQ(merged.Result.Map.States[setting], SettingsMap::State::Scored);
        EXPECT_EQ(merged.Result.Map.Errors[setting], ErrorOf(setting));
    }
    std::optional<space::Setting> best;
    std::vector<space::Setting> hits;
    // Best and hits have to be those of the whole map, so they are ranked afresh from the merged
    // errors instead of being taken from a part.
    RankSettings(merged.Result.Map, 0.1, best, hits);
    EXPECT_EQ(merged.Result.Best, best);
    EXPECT_EQ(merged.Result.Hits, hits);
    EXPECT_EQ(merged.Run.Data->Sha256, Data.Sha256);
    EXPECT_EQ(merged.Run.Kernel, "test");

    // Parts that kept the same rows out for testing merge, and the merged result says which rows.
    const json test = {{"share", 0.2}, {"rows", 2}, {"row_numbers_sha256", std::string(64, 'c')}};
    std::vector<std::string> sameTestRows;
    for (int index = 1; index <= PartCount; ++index) {
        sameTestRows.push_back(PartPath(index, ".csv"));
        // Editing the result leaves the log's digest in it untouched, so each edited result still
        // pairs with its original log.
        sameTestRows.push_back(Edited(index, [&](json& r) { r["test"] = test; }));
    }
    MergedMap withTest;
    ASSERT_TRUE(MergeParts(sameTestRows, withTest, why)) << why;
    EXPECT_EQ(json::parse(ExhaustiveJson(withTest.Run, withTest.Result))["test"], test);

    // The parts ran side by side: the map ran on all their threads.
    EXPECT_EQ(merged.Run.Jobs, 1 + 2);
    EXPECT_EQ(merged.Run.JobsRequested, 2 + 4);
}

TEST_F(MergeTest, PartsThatMeasuredNothingPairWithTheirLogsThoughTheLogsAreAlike) {
    // Both parts stopped before their first setting: each log is the header alone, one digest for two.
    for (int index = 1; index <= PartCount; ++index) {
        // These files overwrite the complete parts from SetUp under the same names, so PartsBut(0)
        // lists them as usual.
        RunDescription run = Description();
        run.Part = Shard{index, PartCount};
        ExhaustiveResult nothing;
        nothing.Stop = StopReason::Interrupted;
        fixtures::WriteFile(PartPath(index, ".csv"), MapLog(nothing.Map, false, run));
        fixtures::WriteFile(PartPath(index, ".json"), ExhaustiveJson(run, nothing));
    }
    MergedMap merged;
    std::string why;
    ASSERT_TRUE(MergeParts(PartsBut(0), merged, why)) << why;
    // A part that stopped early is still a part: the merge succeeds and reports a map that is not
    // complete, while a part that is absent is refused.
    EXPECT_EQ(merged.Result.Settings, 0u);
    EXPECT_FALSE(merged.Result.Complete);
}

TEST_F(MergeTest, PartsThatDoNotMakeOneMapAreRefusedWithOneMessageAndNothingWritten) {
    fixtures::WriteFile(In("notes.txt"), "not a part\n");
    // One row more than part 1's log gives a digest that no result records. Both real logs are
    // also in the list, so this one is left over and is not taken for a changed log.
    fixtures::WriteFile(In("other.csv"), fixtures::ReadFile(PartPath(1, ".csv")) + "7.5,1.875,30,6000,0.1000,0.000\n");
    // The link is the same file under a second name, while copy.csv below is another file with the
    // same content; the two are refused with different messages.
    fs::create_symlink(PartPath(1, ".csv"), In("link.csv"));
    fixtures::WriteFile(In("copy.csv"), fixtures::ReadFile(PartPath(2, ".csv")));
    // An edit that does nothing puts part 1's result into a second file, so the refusal has to
    // come from the part number and not from the path.
    const std::string resultCopy = Edited(1, [](json&) {});
    const std::string log1 = fixtures::ReadFile(PartPath(1, ".csv"));
    const json result1 = json::parse(fixtures::ReadFile(PartPath(1, ".json")));
    const std::string rows1 = std::to_string(result1["log"]["rows"].get<int>());
    const std::string recorded = "the result records " + result1["log"]["sha256"].get<std::string>();
    // The start of the message for part 1's log changed by `edit` as the file `changed`.
    const auto changedLog = [&](const std::string& changed, const std::function<void(std::string&)>& edit) {
        // The same edit on the same text gives the digest the message must name, so `edit` has to
        // be the one passed to WithChangedLog for that file.
        std::string log = log1;
        edit(log);
        Sha256 digest;
        digest.Add(log);
        return "the log " + changed + " of part 1 (" + PartPath(1, ".json") + ") was changed: its sha256 is " +
               *digest.Hex() + ", " + recorded + "; ";
    };
    // The first row's error one ten-thousandth up, and the last row cut off.
    const auto oneErrorUp = [](std::string& log) {
        // Skips the header and then four commas, which leads to the fifth field. In a field such
        // as 0.1000 the fourth decimal is 5 characters after the first digit.
        std::size_t at = log.find('\n') + 1;
        for (int comma = 0; comma < 4; ++comma) at = log.find(',', at) + 1;
        char& digit = log[at + 5];  // the error's fourth decimal
        // A 9 goes down to 8, since going up would need a carry; either way one character changes
        // and the row count stays.
        digit = digit == '9' ? '8' : static_cast<char>(digit + 1);
    };
    // The search starts before the final line break, so it finds the one that ends the row before:
    // "h\na\nb\n" has 6 characters, the search from 4 finds 3, and cutting from 4 leaves "h\na\n".
    const auto lastRowCut = [](std::string& log) { log.erase(log.rfind('\n', log.size() - 2) + 1); };
    // Building this table already writes the edited files, so all of them exist before the first
    // case runs. `Says` need only occur somewhere in the message.
    const struct {
        const char* Name;
        std::vector<std::string> Files;
        std::string Says;
    } refusals[] = {
        {"a part of another data file", PartsBut(2, {Edited(2, [](json& r) { r["data"]["sha256"] = "00"; })}),
         "another data file"},
        {"another shard count", PartsBut(2, {Edited(2, [](json& r) { r["shard"]["count"] = 5; })}),
         "another number of parts"},
        {"another target", PartsBut(2, {Edited(2, [](json& r) { r["target"] = 0.2; })}), "another target"},
        {"other columns of the same file",
         PartsBut(2, {Edited(2, [](json& r) { r["data"]["column_names"] = {"y", "z", "x"}; })}),
         "another choice of columns (--label, --ignore)"},
        {"other rows of the same file", PartsBut(2, {Edited(2, [](json& r) { r["data"]["dropped_rows"] = 1; })}),
         "another choice of rows (--drop-missing)"},
        {"a missing part", PartsBut(2), "part 2 of 2 is missing"},
        {"a result named twice", PartsBut(0, {PartPath(1, ".json")}), PartPath(1, ".json") + " is given twice"},
        {"a result named two ways", PartsBut(0, {In("./part-1.json")}),
         In("./part-1.json") + " is given twice: it is the same file as " + PartPath(1, ".json")},
        {"a log named twice", PartsBut(0, {PartPath(2, ".csv")}), PartPath(2, ".csv") + " is given twice"},
        {"a log and a link to it", PartsBut(0, {In("link.csv")}),
         In("link.csv") + " is given twice: it is the same file as " + PartPath(1, ".csv")},
        {"a copy of a part's result", PartsBut(0, {resultCopy}),
         "part 1 is given twice (" + PartPath(1, ".json") + " and " + resultCopy + ")"},
        {"a copy of a part's log", PartsBut(0, {In("copy.csv")}),
         In("copy.csv") + " is the log " + PartPath(2, ".csv") + " of part 2 again: a log given twice"},
        {"a log changed in a digit", WithChangedLog(1, In("digit.csv"), oneErrorUp),
         changedLog(In("digit.csv"), oneErrorUp) + "its " + rows1 + " rows are as many as the result records"},
        {"a log that lost its last row", WithChangedLog(1, In("cut.csv"), lastRowCut),
         changedLog(In("cut.csv"), lastRowCut) + "it has " + std::to_string(std::stoi(rows1) - 1) + " rows, " +
             "the result records " + rows1},
        {"a part's log missing", {PartPath(1, ".json"), PartPath(2, ".json"), PartPath(2, ".csv")},
         "the log of part 1 (" + PartPath(1, ".json") + ") is missing: none of the logs given has its " + rows1 +
             " rows with sha256 " + result1["log"]["sha256"].get<std::string>()},
        {"another version", PartsBut(1, {Edited(1, [](json& r) { r["version"] = "9.9"; })}), "another version"},
        {"another kernel", PartsBut(1, {Edited(1, [](json& r) { r["kernel"] = "other"; })}), "another kernel"},
        {"other held-out rows", PartsBut(2, {Edited(2, [](json& r) { r["scoring"] = {{"folds", 3}}; })}),
         "other held-out rows"},
        {"a file that is no part's", PartsBut(0, {In("notes.txt")}), "is neither a result nor a log"},
        {"a log that belongs to no part", PartsBut(0, {In("other.csv")}), "is the log of none of the parts given"},
        {"a result without its log", PartsBut(1, {Edited(1, [](json& r) { r.erase("log"); })}),
         "was written without its log"},
        {"a folder", PartsBut(0, {Folder.string()}), "is not a regular file"},
        {"a result of a genetic search", PartsBut(1, {Edited(1, [](json& r) { r["search"] = "genetic"; })}),
         "is not a part of an exhaustive map"},
        {"a halving's part with a map's", PartsBut(2, {Edited(2, [](json& r) { r["search"] = "halving"; })}),
         "another search"},
        {"a row that is not the map's",
         WithLog(1, [](std::string& log) { log.insert(log.find('\n') + 1, "0.25,0,0,0,0.1000,0.000\n"); }),
         "is not a row of the map"},
        {"a number with text after it", WithLog(1, [](std::string& log) { log.insert(log.find(',', log.find('\n')), 1, 'x'); }),
         "is not a row of the map"},
        {"seconds with text after them", WithLog(1, [](std::string& log) { log.insert(log.find('\n', log.find('\n') + 1), 1, 's'); }),
         "is not a row of the map"},
        {"a row of the other part", WithLog(1, [&](std::string& log) {
             // The row is a proper row of the map and is fresh to this log; only its part is
             // wrong.
             const std::string other = fixtures::ReadFile(PartPath(2, ".csv"));
             const std::size_t first = other.find('\n') + 1;
             log += other.substr(first, other.find('\n', first) + 1 - first);
         }),
         "the setting is not one of part 1's"},
        {"a row given twice", WithLog(1, [](std::string& log) {
             // The row belongs to part 1 and reads well, so the repetition is the only thing to
             // refuse.
             const std::size_t first = log.find('\n') + 1;
             log += log.substr(first, log.find('\n', first) + 1 - first);
         }),
         "the setting is given twice"},
    };
    // Every part held out the same rows, but the last one's by another seed.
    std::vector<std::string> otherSeed;
    for (int index = 1; index <= PartCount; ++index) {
        otherSeed.push_back(PartPath(index, ".csv"));
        otherSeed.push_back(Edited(index, [index](json& r) {
            // Both parts get the same held-out rows, so the seed, 7 for the first and 8 for the
            // last, is the only difference left to report.
            r["scoring"] = {{"folds", 3}, {"held_out_rows", {1, 1, 0}}};
            r["seed"] = index == PartCount ? 8 : 7;
        }));
    }
    // Every part kept the same share of the rows out for testing, but the last one other rows.
    std::vector<std::string> otherTestRows;
    for (int index = 1; index <= PartCount; ++index) {
        otherTestRows.push_back(PartPath(index, ".csv"));
        otherTestRows.push_back(Edited(index, [index](json& r) {
            const char digit = index == PartCount ? 'b' : 'a';
            // Share and row count agree between the parts; only the digest of the row numbers
            // tells that the rows differ.
            r["test"] = {{"share", 0.2}, {"rows", 2}, {"row_numbers_sha256", std::string(64, digit)}};
        }));
    }
    const auto refuses = [&](const char* name, std::vector<std::string> files, const std::string& says) {
        SCOPED_TRACE(name);
        MergedMap merged;
        std::string why;
        EXPECT_FALSE(MergeParts(files, merged, why));
        EXPECT_NE(why.find(says), std::string::npos) << why;
        // The program says it once, with status 2, and writes nothing.
        std::vector<std::string> arguments{"kelvorn-search", "merge"};
        arguments.insert(arguments.end(), files.begin(), files.end());
        // Both outputs are asked for, so the missing files below show that the refusal came before
        // either was written.
        arguments.insert(arguments.end(), {"--json", In("out.json"), "--log", In("out.csv")});
        const fixtures::Outcome run = fixtures::RunInProcess(&RunTool, arguments);
        EXPECT_EQ(run.Status, Failure);
        // The whole of the error output is compared, so a second message or a different wording in
        // the program would fail here.
        EXPECT_EQ(run.Err, "kelvorn-search: merge: " + why + "\n");
        EXPECT_FALSE(fs::exists(Folder / "out.json"));
        EXPECT_FALSE(fs::exists(Folder / "out.csv"));
    };
    for (const auto& refusal : refusals) refuses(refusal.Name, refusal.Files, refusal.Says);
    // These two lists change every part and are built in loops, so they are run apart from the
    // table.
    refuses("another seed with held-out rows", otherSeed, "another --seed");
    refuses("other test rows", otherTestRows, "other test rows (--test)");
}

}  // namespace
}  // namespace kelvorn::tool
