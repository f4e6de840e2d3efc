// The parsing core: the three passes over a line source, each closed before the next, and a text
// that changes between them.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvorn/loader/TrainingParser.h"
#include "kelvorn/testing/CountingPump.h"
#include "kelvorn/testing/LoaderCases.h"

namespace kelvorn::loader {
namespace {

using testsupport::Elements;

// Serves one text per pass and checks that lines are only read while a pass is open.
class ScriptedSource : public ILineSource {
public:
    explicit ScriptedSource(std::vector<std::string> passes) : Texts_(std::move(passes)) {}
    bool IsOpen = false;
    int Opens = 0;
    std::vector<LoadPass> OpenedFor;  // each pass's LoadPass

    bool Open(LoadPass pass, LoadError&) override {
        EXPECT_FALSE(IsOpen) << "a pass opened while the previous one was open";
        OpenedFor.push_back(pass);
        EXPECT_LT(static_cast<std::size_t>(Opens), Texts_.size()) << "more passes than scripted";
        Lines_ = TextLineSource(Texts_.at(static_cast<std::size_t>(Opens++)));
        IsOpen = true;
        return true;
    }
    ReadStatus Next(std::string_view& line, LoadError& error) override {
        EXPECT_TRUE(IsOpen) << "read outside a pass";
        return Lines_.Next(line, error);
    }
    void Close() override { IsOpen = false; }

private:
    std::vector<std::string> Texts_;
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
    EXPECT_EQ(source.OpenedFor, (std::vector<LoadPass>{LoadPass::FirstLine, LoadPass::Rows, LoadPass::Fill}));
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

// One load's pump, table, converter and outcome.
struct Load {
    testsupport::CountingPump Pump;
    TrainingTable Table;
    std::int16_t Neurons = 0;
    FieldConverter Converter{"."};
    LoadError Error;
    bool Run(ILineSource& source) { return RunLoad(source, Table, Neurons, Pump, Converter, Error); }
};

// Memory that runs out while a line is read, in any pass, is failure 6 at that line, with every pass
// closed; the table is as far as the load got.
TEST(RunLoad, MemoryRunningOutIsAFailureAtItsLine) {
    struct Case {
        const char* Name;
        int Pass;  // from 1
        int Line;  // the line whose reading runs out of memory
        std::vector<double> Elements;
    };
    const Case cases[] = {
        {"the first line", 1, 1, {}},
        {"while the rows are counted", 2, 3, {}},
        {"while the table is filled", 3, 2, {1, 2, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string text = "1,2\n3,4\n5,6\n";
        class RunningOut : public ScriptedSource {
        public:
            RunningOut(std::string text, int pass, int line)
                : ScriptedSource({text, text, text}), Pass_(pass), Line_(line) {}
            bool Open(LoadPass pass, LoadError& error) override {
                Read_ = 0;
                return ScriptedSource::Open(pass, error);
            }
            ReadStatus Next(std::string_view& line, LoadError& error) override {
                if (Opens == Pass_ && ++Read_ == Line_) throw std::bad_alloc();
                return ScriptedSource::Next(line, error);
            }

        private:
            int Pass_, Line_, Read_ = 0;
        } source(text, c.Pass, c.Line);
        Load load;
        EXPECT_FALSE(load.Run(source));
        EXPECT_EQ(load.Error.Kind, LoadFailure::OutOfMemory);
        EXPECT_EQ(load.Error.Line, c.Line);
        EXPECT_FALSE(source.IsOpen);
        EXPECT_EQ(Elements(load.Table), c.Elements);
    }
}

// A first line of five columns, then as many rows as asked for, without holding them in memory.
class ManyRows : public ILineSource {
public:
    explicit ManyRows(std::int32_t rows) : Rows_(rows) {}
    bool Open(LoadPass, LoadError&) override {
        Read_ = 0;
        return true;
    }
    ReadStatus Next(std::string_view& line, LoadError&) override {
        if (Read_ == Rows_) return ReadStatus::End;
        line = Read_++ == 0 ? "1,2,3,4,5" : "1";
        return ReadStatus::Line;
    }
    void Close() override {}

private:
    std::int32_t Rows_;
    std::int32_t Read_ = 0;
};

#if !defined(__SANITIZE_ADDRESS__)
// The bytes of address space the process holds now.
std::size_t AddressSpace() {
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Loads 10,000,000 rows of five columns, a table of 6 x 10,000,000 doubles (480 MB), with 256 MB of
// address space left, and writes what the load says to standard error.
[[noreturn]] void LoadBeyondTheMemoryLeft() {
    const rlimit limit{AddressSpace() + (std::size_t{256} << 20), RLIM_INFINITY};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
    ManyRows source(10'000'000);
    Load load;
    const bool loaded = load.Run(source);
    std::fprintf(stderr, "%d %d %s", loaded, LoadFailureNumber(load.Error.Kind), load.Error.Detail.c_str());
    std::fflush(stderr);
    std::_Exit(0);
}
#endif

// A table that does not fit in memory is named by the file's columns, not the table's.
TEST(RunLoad, ATableTooLargeForMemoryNamesTheFilesColumnsAndRows) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory leaves no address space to limit";
#else
    EXPECT_EXIT(LoadBeyondTheMemoryLeft(), ::testing::ExitedWithCode(0), "^0 6 Columns: 5, rows: 10000000\\.$");
#endif
}

// A field of any length that is not a number keeps only as much of its text as a message shows.
TEST(RunLoad, ABadFieldKeepsOnlyTheStartOfItsText) {
    const std::string field(1 << 20, 'x');
    ScriptedSource source({field + "\n", field + "\n", field + "\n"});
    Load load;
    EXPECT_FALSE(load.Run(source));
    const LoadError& error = load.Error;
    EXPECT_EQ(error.Kind, LoadFailure::NotANumber);
    ASSERT_TRUE(error.Text.has_value());
    EXPECT_EQ(*error.Text, field.substr(0, error.Text->size()));
    EXPECT_LE(error.Text->size(), 100u);
    EXPECT_NE(FormatLoadMessage(error, "f").find("\"" + std::string(77, 'x') + "...\""), std::string::npos);
}

}  // namespace
}  // namespace kelvorn::loader
