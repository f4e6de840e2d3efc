// The parsing core: the three passes over a line source, each closed before the next, and a text
// that changes between them.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "LoaderCases.h"
#include "kelvorn/loader/TrainingParser.h"
#include "kelvorn/testing/CountingPump.h"

namespace kelvorn::loader {
namespace {

// Serves one text per pass and checks that lines are only read while a pass is open.
class ScriptedSource : public ILineSource {
public:
    explicit ScriptedSource(std::vector<std::string> passes) : Passes_(std::move(passes)) {}
    bool IsOpen = false;
    int Opens = 0;

    bool Open(LoadError&) override {
        EXPECT_FALSE(IsOpen) << "a pass opened while the previous one was open";
        EXPECT_LT(static_cast<std::size_t>(Opens), Passes_.size()) << "more passes than scripted";
        Lines_ = TextLineSource(Passes_.at(static_cast<std::size_t>(Opens++)));
        IsOpen = true;
        return true;
    }
    ReadStatus Next(std::string_view& line, LoadError& error) override {
        EXPECT_TRUE(IsOpen) << "read outside a pass";
        return Lines_.Next(line, error);
    }
    void Close() override { IsOpen = false; }

private:
    std::vector<std::string> Passes_;
    TextLineSource Lines_{""};
};

TEST(RunLoad, ClosesEachPassAndCountsWithTheFileClosed) {
    ScriptedSource source({"1,2,3\n4,5\n", "1,2,3\n4,5\n", "1,2,3\n4,5\n"});
    std::vector<bool> openAtPump;
    testsupport::CountingPump pump;
    pump.OnPump = [&] { openAtPump.push_back(source.IsOpen); };
    TrainingTable table;
    std::int16_t neurons = 0;
    FieldConverter converter(".");
    LoadError error;
    ASSERT_TRUE(RunLoad(source, table, neurons, pump, converter, error));
    EXPECT_EQ(source.Opens, 3);
    EXPECT_FALSE(source.IsOpen);
    // Two commas counted with the file closed, then six fields filled during the third pass.
    EXPECT_EQ(openAtPump, (std::vector<bool>{false, false, true, true, true, true, true, true}));
    EXPECT_EQ(Elements(table), (std::vector<double>{1, 2, 3, 0, 4, 5, 5, 0}));
}

TEST(RunLoad, AFileThatChangesBetweenPasses) {
    struct Case {
        const char* Name;
        std::vector<std::string> Passes;
        LoadFailure Failure;
        std::int32_t Line;
        std::vector<double> Elements;
    };
    const Case cases[] = {
        {"grew after the rows were counted", {"1,2\n", "1,2\n", "1,2\n3,4\n"},
         LoadFailure::RowBeyondTable, 2, {1, 2, 0}},
        {"shrank after the rows were counted", {"1\n2\n", "1\n2\n", "1\n"}, LoadFailure::None, 0,
         {1, 0, 0, 0}},
        {"emptied after the first line was read", {"1,2\n", "", ""}, LoadFailure::None, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ScriptedSource source(c.Passes);
        testsupport::CountingPump pump;
        TrainingTable table;
        std::int16_t neurons = 0;
        FieldConverter converter(".");
        LoadError error;
        EXPECT_EQ(RunLoad(source, table, neurons, pump, converter, error),
                  c.Failure == LoadFailure::None);
        EXPECT_EQ(error.Kind, c.Failure);
        EXPECT_EQ(error.Line, c.Line);
        EXPECT_FALSE(source.IsOpen);
        EXPECT_EQ(Elements(table), c.Elements);
    }
}

}  // namespace
}  // namespace kelvorn::loader
