// LoadTrainingData on real files: what lands in the table and in Neurons, the one message of a
// failure, the pointer, the event pumps and the file handling.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "TrainingDataFile.h"
#include "TrainingText.h"
#include "kelvorn/evaluation/TrainingData.h"
#include "kelvorn/testing/RecordingWindow.h"

namespace kelvorn::evaluation {
namespace {

namespace fs = std::filesystem;
using testing::RecordingWindow;

// A loaded column count cannot be negative, so finding -7 after a load shows that Neurons was
// never written.
constexpr std::int16_t Untouched = -7;  // Neurons before a load

// A fresh folder per test, removed afterwards.
class LoaderFiles : public ::testing::Test {
protected:
    // The suite, test and process id in the name keep parallel test processes apart. Clearing the
    // folder first removes what an aborted run with the same id may have left.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        Folder_ = fs::temp_directory_path() /
                  (std::string("kelvorn-loader-") + info->test_suite_name() + "-" + info->name() + "-" +
                   std::to_string(::getpid()));
        fs::remove_all(Folder_);
        fs::create_directories(Folder_);
        Path_ = TrainingFilePath(Folder_.string());
    }
    void TearDown() override { fs::remove_all(Folder_); }

    // Binary mode keeps CR and LF exactly as the case gives them. The stream closes on return, so
    // the contents are on file before Load opens it.
    void Write(const std::string& contents) {
        std::ofstream out(Path_, std::ios::binary | std::ios::trunc);
        out << contents;
    }
    // The table, Neurons and the window live in the fixture, so a second call shows what a load
    // keeps or replaces from the one before.
    bool Load() { return LoadTrainingData(Path_, Table_, Neurons_, Window_); }

    fs::path Folder_;
    std::string Path_;
    TrainingTable Table_;
    std::int16_t Neurons_ = Untouched;
    RecordingWindow Window_;
};

// Copies all rows one after another, each with its spare last column: two fields and two rows give
// 6 values.
std::vector<double> Elements(TrainingTable& table) {
    const tavro_table view = table.View();
    return std::vector<double>(view.elements, view.elements + view.columns * view.rows);
}

// Linux only. The iterator's own descriptor is counted too, so the result is meaningful only when
// compared with another call.
int OpenDescriptors() {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

// A first line of n commas ("0,0,...,0").
std::string Commas(int n) {
    std::string line = "0";
    for (int i = 0; i < n; ++i) line += ",0";
    return line;
}

// The table and Neurons are expected after failures as well. A bad field leaves the values before
// it in place and zeros from there on, in a table that already has its full size.
struct FileCase {
    std::string name;
    std::string contents;
    LoadFailure failure;  // None: the load succeeds
    std::int16_t neurons;
    std::int32_t columns;           // C + 1; 0 when no table is made
    std::int32_t rows;
    std::vector<double> elements;  // row after row; empty to skip the comparison
    std::int32_t line = 0;          // where a failure is reported
    std::int32_t field = 0;
};

// The first line alone fixes the column count, and the row count is known before any field is
// converted. That is why "1,2\n\n3,4\n" has 3 rows although it fails in the second. One line end
// at the end of the file adds no row, but a second one does.
std::vector<FileCase> FileCases() {
    std::vector<FileCase> cases = {
        {"two commas give three columns and a spare", "1,2,3\n4,5,6\n", LoadFailure::None, 3, 4, 2,
         {1, 2, 3, 0, 4, 5, 6, 0}},
        {"one column reads only the first field later", "7\n8,9\n", LoadFailure::None, 1, 2, 2,
         {7, 0, 8, 0}},
        {"spaces around fields", "  1 ,  2  ,3   \n 4,5 , 6", LoadFailure::None, 3, 4, 2,
         {1, 2, 3, 0, 4, 5, 6, 0}},
        {"a short row repeats its last field", "1,2,3\n5,6\n9\n", LoadFailure::None, 3, 4, 3,
         {1, 2, 3, 0, 5, 6, 6, 0, 9, 9, 9, 0}},
        {"a long row's extra fields are not read", "1,2,3\n5,6,7,8,x\n", LoadFailure::None, 3, 4, 2,
         {1, 2, 3, 0, 5, 6, 7, 0}},
        {"CR LF line ends", "1,2\r\n3,4\r\n", LoadFailure::None, 2, 3, 2, {1, 2, 0, 3, 4, 0}},
        {"LF line ends", "1,2\n3,4\n", LoadFailure::None, 2, 3, 2, {1, 2, 0, 3, 4, 0}},
        {"CR line ends", "1,2\r3,4\r", LoadFailure::None, 2, 3, 2, {1, 2, 0, 3, 4, 0}},
        {"mixed line ends and no final one", "1\r\n2\n3\r4", LoadFailure::None, 1, 2, 4,
         {1, 0, 2, 0, 3, 0, 4, 0}},
        {"negative, signed and exponent fields", "-1.5,+2,3e2\n", LoadFailure::None, 3, 4, 1,
         {-1.5, 2, 300, 0}},
        {"two line ends at the end", "1,2\n3,4\n\n", LoadFailure::NotANumber, 2, 3, 3,
         {1, 2, 0, 3, 4, 0, 0, 0, 0}, 3, 1},
        {"an empty middle line", "1,2\n\n3,4\n", LoadFailure::NotANumber, 2, 3, 3,
         {1, 2, 0, 0, 0, 0, 0, 0, 0}, 2, 1},
        {"a line of spaces", "1,2\n   \n", LoadFailure::NotANumber, 2, 3, 2, {1, 2, 0, 0, 0, 0}, 2,
         1},
        {"two commas in a row", "1,2,3\n4,,6\n", LoadFailure::NotANumber, 3, 4, 2,
         {1, 2, 3, 0, 4, 0, 0, 0}, 2, 2},
        {"a comma that ends a short line", "1,2,3\n4,5,\n", LoadFailure::NotANumber, 3, 4, 2,
         {1, 2, 3, 0, 4, 5, 0, 0}, 2, 3},
        {"a header line", "a,b,c\n1,2,3\n", LoadFailure::NotANumber, 3, 4, 2,
         std::vector<double>(8, 0.0), 1, 1},
        {"nan", "1,2\n3,nan\n", LoadFailure::NotANumber, 2, 3, 2, {1, 2, 0, 3, 0, 0}, 2, 2},
        {"infinity", "1,-inf\n", LoadFailure::NotANumber, 2, 3, 1, {1, 0, 0}, 1, 2},
        {"a number too large for a double", "1e999,1\n", LoadFailure::NotANumber, 2, 3, 1,
         {0, 0, 0}, 1, 1},
        {"a tab is not trimmed", "1,\t2\n", LoadFailure::NotANumber, 2, 3, 1, {1, 0, 0}, 1, 2},
        {"only a line end", "\n", LoadFailure::NotANumber, 1, 2, 1, {0, 0}, 1, 1},
        {"an empty file", "", LoadFailure::EmptyFile, Untouched, 0, 0, {}, 1, 0},
    };

    // Comma positions count in the text not yet split; the limit is 32,766.
    const std::string below = std::string(32764, ' ') + "1,2";  // comma at 32,766
    const std::string at = std::string(32765, ' ') + "1,2";     // comma at 32,767
    cases.push_back({"first line comma at position 32,766", below + "\n", LoadFailure::None, 2, 3, 1,
                     {1, 2, 0}});
    // Here the limit is hit while the columns are still being counted, so there is no table and
    // Neurons keeps its old value.
    cases.push_back({"first line comma at position 32,767", at + "\n", LoadFailure::Overflow, Untouched,
                     0, 0, {}, 1, 1});
    // The first line passes, so the table and Neurons are set and 5,6 is stored. The overflow
    // comes when the second line is split, before its first field is stored.
    cases.push_back({"fill comma at position 32,767", "5,6\n" + at + "\n", LoadFailure::Overflow, 2, 3,
                     2, {5, 6, 0, 0, 0, 0}, 2, 1});
    // The text left after a comma is trimmed before the next comma is looked for, so 40,000 spaces
    // do not push it past 32,766.
    cases.push_back({"spaces after a comma do not count towards the position",
                     "1," + std::string(40000, ' ') + "2,3\n", LoadFailure::None, 3, 4, 1, {1, 2, 3, 0}});
    // C + 1 must fit 16 bits: 32,765 commas are the most.
    std::vector<double> widest(32767, 0.0);
    // 32,766 fields and the spare column make 32,767, the largest 16-bit value. Each comma is at
    // position 2 of the text still to be split, so only the column limit is tested here, not the
    // position limit.
    cases.push_back({"32,765 commas", Commas(32765) + "\n", LoadFailure::None, 32766, 32767, 1, widest});
    cases.push_back({"32,766 commas", Commas(32766) + "\n", LoadFailure::Overflow, Untouched, 0, 0, {}, 1,
                     0});
    return cases;
}

TEST_F(LoaderFiles, LoadsTableAndNeuronsOrFailsWithOneMessage) {
    for (const FileCase& c : FileCases()) {
        SCOPED_TRACE(c.name);
        Write(c.contents);
        Table_ = TrainingTable();
        Neurons_ = Untouched;
        // A fresh window per case keeps the message and pointer counts below exact. It must be
        // replaced before onMessage is set, or the callback would be lost.
        Window_ = RecordingWindow();
        const int descriptors = OpenDescriptors();
        bool pointerDefaultAtMessage = false;
        // Runs inside Load at the moment of the message, which is the only time to see that the
        // pointer was reset and the file closed before the user is asked to respond.
        Window_.onMessage = [&] {
            pointerDefaultAtMessage = !Window_.pointerChanges.empty() && !Window_.pointerChanges.back();
            EXPECT_EQ(OpenDescriptors(), descriptors) << "the file is still open at the message";
        };

        const bool loaded = Load();

        EXPECT_EQ(loaded, c.failure == LoadFailure::None);
        EXPECT_EQ(Neurons_, c.neurons);
        EXPECT_EQ(Table_.Columns(), c.columns);
        EXPECT_EQ(Table_.Rows(), c.rows);
        if (!c.elements.empty()) {
            EXPECT_EQ(Elements(Table_), c.elements);
        }
        // One busy pointer and one reset, in that order, whether the load succeeds or fails.
        EXPECT_EQ(Window_.pointerChanges, (std::vector<bool>{true, false}));
        EXPECT_EQ(OpenDescriptors(), descriptors);
        if (c.failure == LoadFailure::None) {
            EXPECT_TRUE(Window_.messages.empty());
            continue;
        }
        ASSERT_EQ(Window_.messages.size(), 1u);
        const auto& message = Window_.messages[0];
        EXPECT_EQ(message.title, "Error: " + std::to_string(LoadFailureNumber(c.failure)));
        EXPECT_EQ(message.icon, MessageIcon::Exclamation);
        EXPECT_TRUE(pointerDefaultAtMessage);
        // Searching backwards from position 0 can match only at the start, so this checks that the
        // message begins with the description.
        EXPECT_EQ(message.text.rfind(std::string(LoadFailureDescription(c.failure)), 0), 0u)
            << message.text;
        EXPECT_NE(message.text.find("\nFile: " + Path_ + "\n"), std::string::npos) << message.text;
        const bool namesLine = message.text.find("\nLine: " + std::to_string(c.line)) != std::string::npos;
        EXPECT_EQ(namesLine, c.line > 0) << message.text;
        const bool namesField =
            message.text.find("\nField: " + std::to_string(c.field)) != std::string::npos;
        // Both sides must agree: with c.field at 0 the text "\nField: 0" must not appear.
        EXPECT_EQ(namesField, c.field > 0) << message.text;
    }
}

TEST_F(LoaderFiles, MessageShowsTheOffendingText) {
    struct Case {
        const char* contents;
        const char* shown;
    };
    // Outer spaces are trimmed and inner ones kept, an empty field is named without quotes, and
    // "1.2.3" fails as a whole although it starts with a valid number.
    const Case cases[] = {
        {"1,2\n3, x y \n", "\nText: \"x y\""},
        {"1,2\n3,,\n", "\nText: (empty)"},
        {"1,2\n3,1.2.3\n", "\nText: \"1.2.3\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contents);
        Write(c.contents);
        Window_ = RecordingWindow();
        EXPECT_FALSE(Load());
        ASSERT_EQ(Window_.messages.size(), 1u);
        EXPECT_NE(Window_.messages[0].text.find(c.shown), std::string::npos) << Window_.messages[0].text;
    }
}

TEST_F(LoaderFiles, UnreadableFileLeavesTheOldTableAndNeurons) {
    Write("1,2\n3,4\n");
    ASSERT_TRUE(Load());
    // The column comes first and both indices start at 1, so this is the last element. The 42 is
    // not in the file, so finding it later proves that the table was neither rebuilt nor cleared.
    Table_.At(3, 2) = 42;  // an output the library left in the spare column

    struct Case {
        const char* name;
        std::function<void()> prepare;
        LoadFailure failure;
    };
    // The order matters, as each case starts from the path the previous one left. The folder can
    // be made only once the file is gone, and must itself be removed before Write can create a
    // file there.
    const Case cases[] = {
        {"missing", [&] { fs::remove(Path_); }, LoadFailure::FileUnreadable},
        {"a folder", [&] { fs::create_directory(Path_); }, LoadFailure::FileUnreadable},
        {"empty", [&] { fs::remove_all(Path_); Write(""); }, LoadFailure::EmptyFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        Window_ = RecordingWindow();
        // The successful load above set Neurons, so it is marked again to show that the failing
        // load does not write it.
        Neurons_ = Untouched;
        EXPECT_FALSE(Load());
        ASSERT_EQ(Window_.messages.size(), 1u);
        EXPECT_EQ(Window_.messages[0].title, "Error: " + std::to_string(LoadFailureNumber(c.failure)));
        EXPECT_NE(Window_.messages[0].text.find(Path_), std::string::npos);
        EXPECT_EQ(Window_.pointerChanges, (std::vector<bool>{true, false}));
        EXPECT_EQ(Neurons_, Untouched);
        EXPECT_EQ(Elements(Table_), (std::vector<double>{1, 2, 0, 3, 4, 42}));
    }
}

TEST_F(LoaderFiles, AReloadStartsFromTheFileAndRecoversOnceItIsCorrected) {
    Write("1,2\n3,oops\n");
    EXPECT_FALSE(Load());
    EXPECT_EQ(Window_.messages.size(), 1u);

    Write("1,2\n3,4\n");
    EXPECT_TRUE(Load());
    // The window is kept throughout this test, so a count still at 1 means that the corrected file
    // raised no new message.
    EXPECT_EQ(Window_.messages.size(), 1u);
    EXPECT_EQ(Elements(Table_), (std::vector<double>{1, 2, 0, 3, 4, 0}));

    Table_.At(3, 1) = 0.5;  // the spare column is zeroed again by the next load
    // This file has one row instead of two, so the table must shrink as well as lose the 0.5.
    Write("9,8\n");
    EXPECT_TRUE(Load());
    EXPECT_EQ(Elements(Table_), (std::vector<double>{9, 8, 0}));
    EXPECT_EQ(Window_.pointerChanges, (std::vector<bool>{true, false, true, false, true, false}));
}

TEST_F(LoaderFiles, PumpsEventsAfterEachCommaOfTheFirstLineAndEachField) {
    Write("1, 2 ,3\n4,5\n");
    struct Seen {
        std::int16_t neurons;
        bool tableExists;
        double lastFilled;
    };
    std::vector<Seen> seen;
    Window_.onPump = [&] {
        EXPECT_EQ(Window_.pointerChanges, std::vector<bool>{true}) << "pointer not busy while pumping";
        // Fields are stored in row order into a zeroed table and the file holds no zero, so the
        // last non-zero element is the one stored most recently; -1 means that there is none yet.
        double last = -1;
        if (Table_.Exists()) {
            for (double v : Elements(Table_)) if (v != 0) last = v;
        }
        seen.push_back({Neurons_, Table_.Exists(), last});
    };
    ASSERT_TRUE(Load());
    // 2 commas, then 3 fields in each of 2 rows; the short row's repeated field is pumped too.
    ASSERT_EQ(seen.size(), 8u);
    // The first two pumps come while the commas are counted, before Neurons and the table are set.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(seen[i].neurons, Untouched);
        EXPECT_FALSE(seen[i].tableExists);
    }
    // Each field is stored before its pump, so the first of these already sees 1. The second 5 is
    // the repeated field of the short row.
    const double filled[] = {1, 2, 3, 4, 5, 5};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(seen[2 + i].neurons, 3);
        EXPECT_EQ(seen[2 + i].lastFilled, filled[i]);
    }
}

TEST_F(LoaderFiles, AnEventHandlerThatThrowsStillResetsThePointer) {
    Write("1,2\n");
    // The first pump follows the only comma of the first line, so the load is cut off before a
    // table exists. The exception must reach the caller, with the pointer and the descriptors
    // restored on the way out.
    Window_.onPump = [] { throw std::runtime_error("handler failed"); };
    const int descriptors = OpenDescriptors();
    EXPECT_THROW(Load(), std::runtime_error);
    EXPECT_EQ(Window_.pointerChanges, (std::vector<bool>{true, false}));
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

// Lines read through buffers of any size match the lines of the whole text: a CR LF split between
// two reads is one line end, a CR last in the file is one too.
TEST_F(LoaderFiles, FileLinesDoNotDependOnTheReadSize) {
    std::vector<std::string> texts;
    for (const FileCase& c : FileCases()) {
        // Leaves out the very long lines of the limit cases. Texts that fail to load stay in,
        // because splitting into lines does not look at numbers.
        if (c.contents.size() < 1000) texts.push_back(c.contents);
    }
    // Read 3 bytes at a time, this splits the first CR LF: "ab\r" and then "\ncd".
    texts.push_back("ab\r\ncd\r\n\r\nef\r");
    // CR, CR LF, LF and CR: four line ends and so four empty lines, although two CRs stand side by
    // side.
    texts.push_back("\r\r\n\n\r");
    for (const std::string& text : texts) {
        SCOPED_TRACE(::testing::PrintToString(text));
        Write(text);
        detail::LoadError error;
        std::vector<std::string> expected;
        detail::TextLineSource whole(text);
        whole.Open(error);
        std::string_view line;
        while (whole.Next(line, error) == detail::ReadStatus::Line) expected.emplace_back(line);

        for (std::size_t chunk : {1, 2, 3, 5, 64}) {
            SCOPED_TRACE("chunk " + std::to_string(chunk));
            detail::FileLineSource file(Path_, chunk);
            std::vector<std::string> lines;
            for (int pass = 0; pass < 2; ++pass) {  // a second pass starts at the beginning again
                ASSERT_TRUE(file.Open(error));
                lines.clear();
                // Kept outside the loop so that the check after it can tell a normal end from a
                // read that stopped for another reason.
                detail::ReadStatus status;
                while ((status = file.Next(line, error)) == detail::ReadStatus::Line) {
                    // The line is only a view, so its text is copied before the next read.
                    lines.emplace_back(line);
                }
                EXPECT_EQ(status, detail::ReadStatus::End);
                file.Close();
                EXPECT_EQ(lines, expected);
            }
        }
    }
}

}  // namespace
}  // namespace kelvorn::evaluation
