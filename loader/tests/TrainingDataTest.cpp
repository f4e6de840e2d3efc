// LoadTrainingData on real files: what lands in the table and in Neurons, the one message of a
// failure, the pointer, the event pumps, the file handling and the user's locale.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelvorn/loader/TrainingData.h"
#include "kelvorn/testing/CaseName.h"
#include "kelvorn/testing/CommaLocale.h"
#include "kelvorn/testing/LoaderCases.h"
#include "kelvorn/testing/ProgramFolder.h"
#include "kelvorn/testing/RecordingWindow.h"

namespace kelvorn::loader {
namespace {

namespace fs = std::filesystem;
using testsupport::Elements;
using testsupport::FileCase;
using testsupport::FileCases;
using testsupport::RecordedMessage;
using testsupport::RecordingWindow;
using testsupport::Untouched;

// The count includes the descriptor that the directory iterator itself holds while it runs, so a
// result means something only when compared with another result of this function.
int OpenDescriptors() {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

// A fresh program folder per test, removed afterwards.
class LoaderFiles : public ::testing::Test {
protected:
    void Write(const std::string& contents) { Folder_.WriteTrainingFile(contents); }
    // Loads with the default options; tests that need others call LoadTrainingData themselves.
    bool Load() { return LoadTrainingData(Path_, Table_, Neurons_, Window_); }

    testsupport::ProgramFolder Folder_;
    // Initialised from Folder_, so it must stay declared after it: members are initialised in the
    // order of their declaration.
    std::string Path_ = Folder_.TrainingFile();
    TrainingTable Table_;
    // Starts from a marker value, so a test can tell that a load never wrote the count.
    std::int16_t Neurons_ = Untouched;
    RecordingWindow Window_;
};

// A folder that already ends in a slash gets no second one, and spaces in its name are kept.
TEST(TrainingFilePath, JoinsTheFolderAndTheFileName) {
    EXPECT_EQ(TrainingFilePath("/opt/kelvorn"), "/opt/kelvorn/TRAIN.TXT");
    EXPECT_EQ(TrainingFilePath("/opt/kelvorn/"), "/opt/kelvorn/TRAIN.TXT");
    EXPECT_EQ(TrainingFilePath("relative dir"), "relative dir/TRAIN.TXT");
}

class LoadFile : public LoaderFiles, public ::testing::WithParamInterface<FileCase> {};

// Runs once for each FileCase and checks the same list of effects for loads that succeed and loads
// that fail. What must hold at the moment of the message is checked in the callback, because the
// state after Load() returns would not show the order.
TEST_P(LoadFile, LoadsTableAndNeuronsOrFailsWithOneMessage) {
    const FileCase& c = GetParam();
    Write(c.Contents);
    // Counted after Write has returned, as the baseline for the counts at the message and after
    // the load.
    const int descriptors = OpenDescriptors();
    // Stays false when no message comes, and is therefore only tested on the failure path below.
    bool pointerDefaultAtMessage = false;
    // In PointerChanges true is busy and false is the default pointer. The last change must
    // already be false here, so the user never faces the message with a busy pointer. The check
    // for an empty list comes first because back() on an empty vector is undefined.
    Window_.OnMessage = [&] {
        pointerDefaultAtMessage = !Window_.PointerChanges.empty() && !Window_.PointerChanges.back();
        EXPECT_EQ(OpenDescriptors(), descriptors) << "the file is still open at the message";
    };

    const bool loaded = Load();

    EXPECT_EQ(loaded, c.Failure == LoadFailure::None);
    EXPECT_EQ(Neurons_, c.Neurons);
    EXPECT_EQ(Table_.Columns(), c.Columns);
    EXPECT_EQ(Table_.Rows(), c.Rows);
    // A case without elements skips this comparison; its table is still checked by columns and
    // rows above.
    if (!c.Elements.empty()) {
        EXPECT_EQ(Elements(Table_), c.Elements);
    }
    EXPECT_EQ(Window_.PointerChanges, (std::vector<bool>{true, false}));
    EXPECT_EQ(OpenDescriptors(), descriptors);
    if (c.Failure == LoadFailure::None) {
        EXPECT_TRUE(Window_.Messages.empty());
        return;
    }
    // An ASSERT, since the next line indexes the list and must not run when it is empty.
    ASSERT_EQ(Window_.Messages.size(), 1u);
    const auto& message = Window_.Messages[0];
    EXPECT_EQ(message.Title, "Error: " + std::to_string(LoadFailureNumber(c.Failure)));
    EXPECT_EQ(message.Icon, MessageIcon::Exclamation);
    EXPECT_TRUE(pointerDefaultAtMessage);
    // rfind with start position 0 can only match at the beginning, so this checks that the message
    // starts with the description.
    EXPECT_EQ(message.Text.rfind(std::string(LoadFailureDescription(c.Failure)), 0), 0u) << message.Text;
    EXPECT_NE(message.Text.find("\nFile: " + Path_ + "\n"), std::string::npos) << message.Text;
    // A case's Line or Field of 0 stands for none: the search is then for "Line: 0" or "Field: 0",
    // which must not be found.
    const bool namesLine = message.Text.find("\nLine: " + std::to_string(c.Line)) != std::string::npos;
    EXPECT_EQ(namesLine, c.Line > 0) << message.Text;
    const bool namesField = message.Text.find("\nField: " + std::to_string(c.Field)) != std::string::npos;
    EXPECT_EQ(namesField, c.Field > 0) << message.Text;
}

// LineSourceTest reads the shorter of these cases too, so a change to FileCases() affects both
// tests.
INSTANTIATE_TEST_SUITE_P(Files, LoadFile, ::testing::ValuesIn(FileCases()), testsupport::CaseName());

struct ShownTextCase {
    const char* Name;
    const char* Contents;
    const char* Shown;
};
// GoogleTest finds this overload through the namespace of the type and prints the name instead of
// the raw bytes of the struct.
void PrintTo(const ShownTextCase& c, std::ostream* out) { *out << c.Name; }

class ShownText : public LoaderFiles, public ::testing::WithParamInterface<ShownTextCase> {};

TEST_P(ShownText, MessageShowsTheOffendingText) {
    Write(GetParam().Contents);
    EXPECT_FALSE(Load());
    ASSERT_EQ(Window_.Messages.size(), 1u);
    EXPECT_NE(Window_.Messages[0].Text.find(GetParam().Shown), std::string::npos) << Window_.Messages[0].Text;
}

// The first line sets two columns, and the bad field is in row 2. In "3, x y " the outer spaces
// are trimmed and the inner one is kept, which gives "x y".
INSTANTIATE_TEST_SUITE_P(Fields, ShownText,
                         ::testing::Values(ShownTextCase{"inner space", "1,2\n3, x y \n", "\nText: \"x y\""},
                                           ShownTextCase{"empty", "1,2\n3,,\n", "\nText: (empty)"},
                                           ShownTextCase{"two points", "1,2\n3,1.2.3\n", "\nText: \"1.2.3\""},
                                           // Invisible characters are shown as their bytes.
                                           ShownTextCase{"a byte-order mark not first", "1,2\n\xEF\xBB\xBF" "3,4\n",
                                                         "\nText: \"\\xEF\\xBB\\xBF" "3\""},
                                           ShownTextCase{"a no-break space", "1,2\n3,\xC2\xA0" "4\n",
                                                         "\nText: \"\\xC2\\xA0" "4\""}),
                         testsupport::CaseName());

struct UnreadableCase {
    const char* Name;
    // Runs after a good load and swaps TRAIN.TXT for something that cannot be loaded.
    std::function<void(const testsupport::ProgramFolder& folder)> Prepare;
    LoadFailure Failure;
    const char* Reason = nullptr;  // what the message says about the path, when it says something
};

// TRAIN.TXT replaced by a link to `target`.
std::function<void(const testsupport::ProgramFolder&)> LinkTo(const char* target) {
    // Only the pointer is captured, so the target must outlive the returned function, as the
    // string literals passed below do. The old file goes first because a link cannot be created
    // under a name that exists.
    return [target](const testsupport::ProgramFolder& f) {
        fs::remove(f.TrainingFile());
        fs::create_symlink(target, f.TrainingFile());
    };
}
void PrintTo(const UnreadableCase& c, std::ostream* out) { *out << c.Name; }

class Unreadable : public LoaderFiles, public ::testing::WithParamInterface<UnreadableCase> {};

// A good load comes first, so that there is a table to lose when the second load fails.
TEST_P(Unreadable, LeavesTheOldTableAndNeurons) {
    Write("1,2\n3,4\n");
    ASSERT_TRUE(Load());
    // The file's two columns and the spare one make three, so this is element (2 - 1) * 3 + (3 -
    // 1) = 5, the last of six. No file value could put 42 there.
    Table_.At(3, 2) = 42;  // an output the library left in the spare column
    // Drops what the first load recorded, so the message and pointer checks below see the failed
    // load alone.
    Window_ = RecordingWindow();
    Neurons_ = Untouched;

    GetParam().Prepare(Folder_);
    EXPECT_FALSE(Load());
    ASSERT_EQ(Window_.Messages.size(), 1u);
    EXPECT_EQ(Window_.Messages[0].Title, "Error: " + std::to_string(LoadFailureNumber(GetParam().Failure)));
    EXPECT_NE(Window_.Messages[0].Text.find(Path_), std::string::npos);
    if (GetParam().Reason) {
        EXPECT_NE(Window_.Messages[0].Text.find(GetParam().Reason), std::string::npos) << Window_.Messages[0].Text;
    }
    EXPECT_EQ(Window_.PointerChanges, (std::vector<bool>{true, false}));
    EXPECT_EQ(Neurons_, Untouched);
    // The 42 is still there, so none of these failures got as far as TrainingTable::Reset, which
    // would have zeroed it.
    EXPECT_EQ(Elements(Table_), (std::vector<double>{1, 2, 0, 3, 4, 42}));
}

// The null device is a character device like the two before it, but is expected to count as an
// empty file rather than as an irregular one: reading it ends at once.
INSTANTIATE_TEST_SUITE_P(
    Files, Unreadable,
    ::testing::Values(
        UnreadableCase{"missing", [](const testsupport::ProgramFolder& f) { fs::remove(f.TrainingFile()); },
                       LoadFailure::FileUnreadable},
        UnreadableCase{"a folder",
                       [](const testsupport::ProgramFolder& f) {
                           fs::remove(f.TrainingFile());
                           fs::create_directory(f.TrainingFile());
                       },
                       LoadFailure::FileUnreadable, "\nReason: not a regular file: a folder."},
        UnreadableCase{"empty", [](const testsupport::ProgramFolder& f) { f.WriteTrainingFile(""); },
                       LoadFailure::EmptyFile},
        // Opening a FIFO with no writer would wait for ever.
        UnreadableCase{"a FIFO",
                       [](const testsupport::ProgramFolder& f) {
                           fs::remove(f.TrainingFile());
                           // mkfifo fails if the name exists, hence the removal before it.
                           // ASSERT_EQ is allowed here because the lambda returns nothing; on
                           // failure it leaves the lambda only, not the test.
                           ASSERT_EQ(::mkfifo(f.TrainingFile().c_str(), 0600), 0);
                       },
                       LoadFailure::FileUnreadable, "\nReason: not a regular file: a FIFO."},
        // Endless devices: counting the rows or reading the first line would never end.
        UnreadableCase{"a link to an endless random device", LinkTo("/dev/urandom"), LoadFailure::FileUnreadable,
                       "\nReason: not a regular file: a character device."},
        UnreadableCase{"a link to an endless device of zeros", LinkTo("/dev/zero"), LoadFailure::FileUnreadable,
                       "\nReason: not a regular file: a character device."},
        UnreadableCase{"a link to the null device", LinkTo("/dev/null"), LoadFailure::EmptyFile}),
    testsupport::CaseName());

// Window_ is kept across the three loads, so its messages and pointer changes add up.
TEST_F(LoaderFiles, AReloadStartsFromTheFileAndRecoversOnceItIsCorrected) {
    Write("1,2\n3,oops\n");
    EXPECT_FALSE(Load());
    EXPECT_EQ(Window_.Messages.size(), 1u);

    Write("1,2\n3,4\n");
    EXPECT_TRUE(Load());
    // Still the one message of the first load: a load that succeeds shows none.
    EXPECT_EQ(Window_.Messages.size(), 1u);
    EXPECT_EQ(Elements(Table_), (std::vector<double>{1, 2, 0, 3, 4, 0}));

    Table_.At(3, 1) = 0.5;  // the spare column is zeroed again by the next load
    // One row instead of two: the table shrinks from six elements to three. Reset reuses the
    // storage and zeroes it, or the 0.5 at index 2 would show up again.
    Write("9,8\n");
    EXPECT_TRUE(Load());
    EXPECT_EQ(Elements(Table_), (std::vector<double>{9, 8, 0}));
    EXPECT_EQ(Window_.PointerChanges, (std::vector<bool>{true, false, true, false, true, false}));
}

TEST_F(LoaderFiles, PumpsEventsAfterEachCommaOfTheFirstLineAndEachField) {
    Write("1, 2 ,3\n4,5\n");
    // What an event handler could observe at one pump.
    struct Seen {
        std::int16_t Neurons;
        bool TableExists;
        double LastFilled;
    };
    std::vector<Seen> seen;
    Window_.Pump.OnPump = [&] {
        EXPECT_EQ(Window_.PointerChanges, std::vector<bool>{true}) << "pointer not busy while pumping";
        // Stays -1 when there is no table or it holds only zeros.
        double last = -1;
        if (Table_.Exists()) {
            // Elements come row by row and the file has no zero field, so the last value that is
            // not zero is the field filled most recently.
            for (double v : Elements(Table_)) if (v != 0) last = v;
        }
        seen.push_back({Neurons_, Table_.Exists(), last});
    };
    ASSERT_TRUE(Load());
    // 2 commas, then 3 fields in each of 2 rows; the short row's repeated field is pumped too.
    ASSERT_EQ(seen.size(), 8u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(seen[i].Neurons, Untouched);
        EXPECT_FALSE(seen[i].TableExists);
    }
    // Row 2 has only "4,5", so its third field repeats the 5. Each value is already in the table
    // when its pump runs.
    const double filled[] = {1, 2, 3, 4, 5, 5};
    // The offset of 2 skips the pumps of the two commas; two commas make the three neurons.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(seen[2 + i].Neurons, 3);
        EXPECT_EQ(seen[2 + i].LastFilled, filled[i]);
    }
}

// The file changes while it loads, at a chosen event: the window reads whatever the path names at each
// pass; a load that checks the file fails once a pass reads other data than the first pass did.
TEST_F(LoaderFiles, AFileThatChangesDuringTheLoad) {
    // Renaming puts a different file under the path, while a pass that has the old one open goes
    // on reading the old contents. The temporary stream closes at the end of its statement, so the
    // text is complete before the rename.
    const auto replace = [this](const std::string& text) {
        const std::string other = Folder_.Path() + "/other.txt";
        std::ofstream(other, std::ios::binary) << text;
        fs::rename(other, Path_);
    };
    // Writes into the same file, so a pass that has it open is affected as well. The time is set
    // after the stream has closed, as a later flush would overwrite it.
    const auto rewrite = [this](const std::string& text) {
        std::ofstream(Path_, std::ios::binary | std::ios::trunc) << text;
        // Set, so that a write within the clock's last tick still shows.
        fs::last_write_time(Path_, fs::file_time_type::clock::now() - std::chrono::hours(24));
    };
    struct Case {
        const char* Name;
        int AtPump;  // 1: while the first line's commas are counted, with the file closed; 2: filling row 1
        std::function<void()> Change;
        std::vector<double> Unchecked;  // the window's table
        const char* CheckedReason;      // nothing: the checked load gives the first file's table
    };
    // "1,2" has one comma, so pump 1 belongs to the counting and pump 2 follows the first field
    // filled. Emptying the file at pump 2 still leaves the unchecked table complete, because its 8
    // bytes had been read by then.
    const Case cases[] = {
        {"replaced by a copy before the rows are counted", 1, [&] { replace("1,2\n3,4\n"); }, {1, 2, 0, 3, 4, 0},
         "another file has taken its name"},
        {"rewritten in place to the same size", 1, [&] { rewrite("5,6\n7,8\n"); }, {5, 6, 0, 7, 8, 0},
         "it was written to during the load"},
        {"emptied while the table is filled", 2, [&] { rewrite(""); }, {1, 2, 0, 3, 4, 0},
         "its size went from 8 to 0 bytes"},
        {"replaced after the filling pass opened it", 2, [&] { replace("9,9\n"); }, {1, 2, 0, 3, 4, 0}, nullptr},
    };
    for (const Case& c : cases) {
        for (const bool checked : {false, true}) {
            SCOPED_TRACE(std::string(c.Name) + (checked ? ", checked" : ", unchecked"));
            Write("1,2\n3,4\n");
            // A new window also restarts Pump.Calls, so it must be assigned before OnPump is set,
            // or the handler would be lost with the old window.
            Window_ = RecordingWindow();
            Window_.Pump.OnPump = [&] {
                // Calls already includes the current pump, and equals AtPump once per load, so the
                // file changes once.
                if (Window_.Pump.Calls == c.AtPump) c.Change();
            };
            std::string filled;
            LoadOptions options;
            options.File.SameFileEachPass = checked;
            options.File.OnFillBytes = [&](std::string_view bytes) { filled += bytes; };
            const bool loaded = LoadTrainingData(Path_, Table_, Neurons_, Window_, options);
            if (!checked || !c.CheckedReason) {
                // The streamed part is evaluated only when the assertion fails; at(0) would throw
                // on a load that succeeded, as it has no message.
                ASSERT_TRUE(loaded) << Window_.Messages.at(0).Text;
                const std::vector<double> first = {1, 2, 0, 3, 4, 0};
                EXPECT_EQ(Elements(Table_), checked ? first : c.Unchecked);
                if (checked) {
                    // Compared for checked loads only, since an unchecked one may fill from the
                    // changed file.
                    EXPECT_EQ(filled, "1,2\n3,4\n");
                }
                continue;
            }
            EXPECT_FALSE(loaded);
            ASSERT_EQ(Window_.Messages.size(), 1u);
            const RecordedMessage& message = Window_.Messages[0];
            // The number is written out here, which pins FileChanged to 7 instead of comparing it
            // with LoadFailureNumber.
            EXPECT_EQ(message.Title, "Error: 7");
            // The whole file changed, so no line is named.
            const std::string start = std::string(LoadFailureDescription(LoadFailure::FileChanged)) +
                                      "\nFile: " + Path_ + "\nReason: " + c.CheckedReason;
            // The reason follows the path directly in the expected start, so a line number between
            // them would fail the test.
            EXPECT_EQ(message.Text.rfind(start, 0), 0u) << message.Text;
        }
    }
}

TEST_F(LoaderFiles, AnEventHandlerThatThrowsStillResetsThePointer) {
    Write("1,2\n");
    // The single comma of the first line already triggers the throw, before a table is made. The
    // exception must reach the caller, with the pointer reset and no descriptor left open on the
    // way.
    Window_.Pump.OnPump = [] { throw std::runtime_error("handler failed"); };
    const int descriptors = OpenDescriptors();
    EXPECT_THROW(Load(), std::runtime_error);
    EXPECT_EQ(Window_.PointerChanges, (std::vector<bool>{true, false}));
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

// Fields follow the user's locale: a file with decimal points fails under a decimal comma, where
// whole numbers load.
class CommaLocaleFiles : public testsupport::CommaLocaleTest {
protected:
    testsupport::ProgramFolder Folder_;
};

TEST_F(CommaLocaleFiles, AFileWithDecimalPointsFailsWhereWholeNumbersLoad) {
    const std::string path = Folder_.TrainingFile();
    TrainingTable table;
    std::int16_t neurons = 0;
    RecordingWindow window;

    // The comma still separates fields although it is also this locale's decimal separator: "3,4"
    // is two fields, not 3.4.
    Folder_.WriteTrainingFile("1,2\n3,4\n");
    EXPECT_TRUE(LoadTrainingData(path, table, neurons, window));
    EXPECT_EQ(table.At(2, 2), 4.0);

    Folder_.WriteTrainingFile("1,2\n3,4.5\n");
    EXPECT_FALSE(LoadTrainingData(path, table, neurons, window));
    ASSERT_EQ(window.Messages.size(), 1u);
    EXPECT_EQ(window.Messages[0].Title, "Error: " + std::to_string(LoadFailureNumber(LoadFailure::NotANumber)));
    EXPECT_NE(window.Messages[0].Text.find("Text: \"4.5\""), std::string::npos);

    // The "." reading ignores the locale: the same file loads.
    EXPECT_TRUE(LoadTrainingData(path, table, neurons, window, {.Decimal = DecimalPoint::Dot, .File = {}}));
    EXPECT_EQ(table.At(2, 2), 4.5);
    // The one message is from the failed load before; the window was not reset.
    EXPECT_EQ(window.Messages.size(), 1u);
}

}  // namespace
}  // namespace kelvorn::loader
