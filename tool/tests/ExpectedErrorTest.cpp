// The error to expect on new rows: the settings chosen without each part of the held-out rows, the
// extra trainings kept off the rows they are measured on, the estimate from a split's halves, and the
// field in the result, the summary line and the report.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "ToolTestSupport.h"
#include "kelvorn/tool/ExpectedError.h"
#include "kelvorn/tool/ScoringRows.h"

namespace kelvorn::tool {
namespace {

using nlohmann::json;
using space::Setting;

// Rows numbered in their first column (to tell which rows a training saw), a target in three levels.
loader::TrainingTable Numbered(std::int32_t rows) {
    loader::TrainingTable table;
    table.Reset(3, rows);
    for (std::int32_t row = 1; row <= rows; ++row) {
        table.At(1, row) = row;
        table.At(2, row) = (row % 3) / 2.0;
    }
    return table;
}

ScoringRows Planned(const loader::TrainingTable& table, const HeldOutOptions& options) {
    std::string why;
    std::optional<ScoringRows> rows = ScoringRows::Plan(table, options, why);
    EXPECT_TRUE(rows) << why;
    return std::move(*rows);
}

// A map keeping `rows`' parts, with the settings given scored at the part sums given.
SettingsMap MapOf(const ScoringRows& rows, const std::vector<std::pair<Setting, std::vector<float>>>& scored) {
    SettingsMap map;
    map.Parts = rows.Parts();
    map.PartRows = rows.PartRows();
    map.PartSums.assign(space::Settings * static_cast<std::size_t>(map.Parts), 0.0f);
    for (const auto& [setting, sums] : scored) {
        const std::size_t index = space::IndexOf(setting);
        map.States[index] = SettingsMap::State::Scored;
        std::copy(sums.begin(), sums.end(), map.PartSums.begin() + static_cast<std::ptrdiff_t>(index * sums.size()));
    }
    return map;
}

// Four folds; each setting is worst on one fold and so chosen when that fold is left out.
TEST(ExpectedFromMap, WithFoldsTheSettingChosenWithoutEachFoldTrainsOnNoneOfItsRows) {
    const loader::TrainingTable table = Numbered(26);
    const ScoringRows rows = Planned(table, {std::nullopt, 4, 3});
    const std::array<Setting, 4> worstOn{Setting{{5, 3, 2}, 8}, Setting{{7, 4, 3}, 10}, Setting{{6, 2, 1}, 12},
                                         Setting{{4, 5, 4}, 6}};
    std::vector<std::pair<Setting, std::vector<float>>> scored;
    for (std::size_t k = 0; k < 4; ++k) {
        std::vector<float> sums(4, 0.1f * static_cast<float>(k + 1));
        sums[k] = 5.0f;
        scored.push_back({worstOn[k], sums});
    }
    const SettingsMap map = MapOf(rows, scored);

    std::optional<evaluation::FourDecimal> first;
    for (const int jobs : {1, 3}) {
        SCOPED_TRACE("jobs " + std::to_string(jobs));
        fixtures::RecordingTrainers trainers;
        const ExpectedError expected = ExpectedFromMap(map, rows, table, 0.0, trainers, jobs);
        ASSERT_TRUE(expected.Error) << expected.Method;
        EXPECT_EQ(expected.Trainings, 12);
        // The networks measured on fold k alone: each of the setting chosen without k.
        EXPECT_EQ(expected.FoldNetworks, evaluation::FourDecimal::FromMean(4 * 5.0f / 26.0));
        std::multiset<LineageKey> created(trainers.Created.begin(), trainers.Created.end()), wanted;
        for (std::size_t k = 0; k < 4; ++k)
            for (int member = 0; member < 3; ++member) wanted.insert(KeyOf(space::ParametersOf(worstOn[k])).Lineage);
        EXPECT_EQ(created, wanted);

        // The tables prepared: for fold k, three, each all rows but fold k's and one other fold's.
        ASSERT_EQ(trainers.Prepared.size(), 12u);
        for (std::size_t k = 0; k < 4; ++k) {
            std::set<std::size_t> othersLeftOut;
            for (std::size_t m = 0; m < 3; ++m) {
                const std::vector<double>& seen = trainers.Prepared[k * 3 + m];
                const std::set<double> rowsSeen(seen.begin(), seen.end());
                for (const std::int32_t row : rows.Folds()[k].HeldOutRows) EXPECT_EQ(rowsSeen.count(row), 0u) << row;
                std::size_t absent = 0;
                for (std::size_t j = 0; j < 4; ++j) {
                    if (j == k) continue;
                    const std::vector<std::int32_t>& fold = rows.Folds()[j].HeldOutRows;
                    const auto in = std::count_if(fold.begin(), fold.end(), [&](std::int32_t row) { return rowsSeen.count(row) > 0; });
                    if (in == 0) {
                        ++absent;
                        othersLeftOut.insert(j);
                    } else {
                        EXPECT_EQ(in, static_cast<std::ptrdiff_t>(fold.size()));
                    }
                }
                EXPECT_EQ(absent, 1u);
            }
            EXPECT_EQ(othersLeftOut.size(), 3u);  // each other fold left out once
        }
        // The threads change nothing.
        if (first) {
            EXPECT_EQ(*expected.Error, *first);
        }
        first = expected.Error;
    }
}

// A split's halves: the setting best on one half measured on the other, both ways, trained no more.
TEST(ExpectedFromMap, WithASplitEachHalfMeasuresTheSettingTheOtherChose) {
    const loader::TrainingTable table = Numbered(40);
    const ScoringRows rows = Planned(table, {0.5, std::nullopt, 3});
    ASSERT_EQ(rows.Parts(), 2);
    const std::vector<std::int32_t> half = rows.PartRows();
    const Setting bestOnFirst{{3, 3, 3}, 5}, bestOnSecond{{2, 2, 2}, 7}, evenly{{1, 1, 1}, 9};
    const SettingsMap map = MapOf(rows, {{bestOnFirst, {0.1f, 3.0f}}, {bestOnSecond, {2.0f, 0.2f}}, {evenly, {0.5f, 0.5f}}});
    fixtures::RecordingTrainers trainers;
    const ExpectedError expected = ExpectedFromMap(map, rows, table, 0.0, trainers, 2);
    ASSERT_TRUE(expected.Error) << expected.Method;
    EXPECT_EQ(*expected.Error, evaluation::FourDecimal::FromMean((3.0 + 2.0) / (half[0] + half[1])));
    EXPECT_EQ(expected.Trainings, 0);
    EXPECT_TRUE(trainers.Prepared.empty());
    EXPECT_FALSE(expected.FoldNetworks);
}

TEST(ExpectedFromMap, WithoutPartsThereIsNoneAndTheMethodSaysWhy) {
    const loader::TrainingTable table = Numbered(20);
    const struct {
        const char* Name;
        HeldOutOptions Options;
        const char* Why;
    } cases[] = {{"nothing held out", {}, "--folds"},
                 {"a single held-out row", {0.05, std::nullopt, 1}, "single held-out row"},
                 {"nothing scored", {std::nullopt, 3, 1}, "no setting was scored"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const ScoringRows rows = Planned(table, c.Options);
        fixtures::RecordingTrainers trainers;
        const ExpectedError expected = ExpectedFromMap(MapOf(rows, {}), rows, table, 0.0, trainers, 1);
        EXPECT_FALSE(expected.Error);
        EXPECT_NE(expected.Method.find(c.Why), std::string::npos) << expected.Method;
        EXPECT_TRUE(trainers.Created.empty());
    }
}

class ExpectedErrorTool : public fixtures::TempFolder {
protected:
    fixtures::Outcome Start(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "kelvorn-search");
        ToolContext context;
        context.Trainers = &LibraryTrainers();
        context.ChooseSeed = [] { return std::uint64_t{77}; };
        return fixtures::RunInProcess(&RunTool, arguments, context);
    }
};

// expected_error in the result, the summary line and the report, or null with the reason.
TEST_F(ExpectedErrorTool, TheResultTheSummaryAndTheReportGiveTheEstimateOrSayWhyThereIsNone) {
    const struct {
        const char* Name;
        std::vector<std::string> Arguments;
        bool Estimated;
        int Trainings;
        const char* Why;  // when not estimated: in the result, and in the summary line if given
        const char* Summary;
    } cases[] = {
        {"a part of the map on 3 folds", {"--search", "exhaustive", "--shard", "3/400", "--folds", "3"}, true, 6, "", ""},
        {"a part of the map on a split", {"--search", "exhaustive", "--shard", "3/400", "--validation", "0.4"}, true, 0, "", ""},
        {"a part of the map on all rows", {"--search", "exhaustive", "--shard", "3/400"}, false, 0, "rows the network trained on",
         "no rows were held out"},
        {"the genetic search on folds", {"--generations", "2", "--folds", "3"}, true, 6, "", ""},
        {"the genetic search on all rows", {"--generations", "2"}, false, 0, "rows the network trained on", "no rows were held out"},
        {"a part of the map on 3 folds, with test rows", {"--search", "exhaustive", "--shard", "3/400", "--folds", "3",
         "--test", "0.2"}, true, 6, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> arguments{fixtures::WaveTable(), "--target", "0", "--seed", "4", "--log", In("log.csv"),
                                           "--json", In("result.json"), "--report", In("report.html"),
                                           "--save-network", In("network.json")};
        arguments.insert(arguments.end(), c.Arguments.begin(), c.Arguments.end());
        const fixtures::Outcome run = Start(arguments);
        ASSERT_LE(run.Status, 1) << run.Err;
        const json result = json::parse(fixtures::ReadFile(Folder / "result.json"));
        ASSERT_TRUE(result.contains("expected_error"));
        const json& detail = result["expected_error_detail"];
        EXPECT_EQ(detail["trainings"], c.Trainings);
        const std::string page = fixtures::ReadFile(Folder / "report.html");
        EXPECT_NE(page.find("Error to expect on new rows"), std::string::npos);
        if (c.Estimated) {
            ASSERT_TRUE(result["expected_error"].is_number()) << result["expected_error_detail"].dump();
            const std::string text = evaluation::FourDecimal::FromMean(result["expected_error"].get<double>()).Text();
            EXPECT_NE(run.Err.find("; expected error on new rows " + text), std::string::npos) << run.Err;
            // Beside the saved network, and beside its test error where rows were kept out for testing.
            EXPECT_NE(page.find("the error to expect on new rows is " + text), std::string::npos);
            if (result.contains("test_error")) {
                EXPECT_NE(page.find("The error the search said to expect on new rows was " + text), std::string::npos);
            }
        } else {
            EXPECT_TRUE(result["expected_error"].is_null());
            const std::string why = detail["method"].get<std::string>();
            EXPECT_NE(why.find(c.Why), std::string::npos) << why;
            EXPECT_NE(run.Err.find(std::string("; no expected error on new rows: ") + c.Summary), std::string::npos)
                << run.Err;
        }
    }
}

}  // namespace
}  // namespace kelvorn::tool
