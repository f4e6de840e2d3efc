// Tables as spreadsheets and data frames write them: header lines found or forced, quoted fields,
// delimiters, the label in any column, ignored columns, missing values, and what each bad table
// says.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kelvorn/tables/TableReader.h"
#include "kelvorn/testing/CaseName.h"
#include "kelvorn/testing/CountingPump.h"

namespace kelvorn::tables {
namespace {

namespace fs = std::filesystem;

// One table text and what reading it must give. Cases are brace-initialised by position, so a case
// that fails can stop after Error, while one that sets Header to false has to spell out Dropped as
// well. Reordering the fields would silently change what the cases mean wherever the types still
// fit.
struct CsvCase {
    std::string Name;
    std::string Text;
    // Takes a ready ReadOptions or a chain of the builder below, which turns into one by its
    // implicit conversion.
    ReadOptions Options;
    // The message; empty when the read succeeds. A loader's failure is matched by its start.
    std::string Error;
    // In the table's order, not the file's: the inputs first, the label last. Empty when the table
    // has no header.
    std::vector<std::string> Names = {};
    std::vector<std::vector<double>> Rows = {};  // each row's inputs, then its label
    // The rows left out for a missing value. It is compared only when the read succeeds.
    std::int32_t Dropped = 0;
    bool Header = true;
};
// GoogleTest finds this overload by the type's namespace. Without it a failing case would be
// printed as the raw bytes of the struct.
void PrintTo(const CsvCase& c, std::ostream* out) { *out << c.Name; }

// Options as a case writes them: Options().Label("y").Ignore({"id"}).
struct Options {
    // Each setter returns the builder itself, so calls can be chained within one expression.
    Options& Header(HeaderLine header) { Value.Header = header; return *this; }
    Options& Delimiter(char delimiter) { Value.Delimiter = delimiter; return *this; }
    Options& Label(std::string label) { Value.Label = std::move(label); return *this; }
    // Replaces the list instead of adding to it, so several columns have to be given in one call.
    Options& Ignore(std::vector<std::string> columns) { Value.Ignore = std::move(columns); return *this; }
    Options& DropMissing() { Value.DropMissing = true; return *this; }
    // Implicit on purpose of use: the case table, the return statements and the calls of ReadTable
    // all hand over a builder where a ReadOptions is expected. It returns a copy, so the result
    // stays valid after the temporary builder is gone.
    operator ReadOptions() const { return Value; }
    ReadOptions Value;
};
ReadOptions Label(std::string label) { return Options().Label(std::move(label)); }
ReadOptions Ignore(std::vector<std::string> columns) { return Options().Ignore(std::move(columns)); }

// Builds the whole list, the literal cases first and then one whose text is too long to write out.
// A case expects either a message or a table, and its Error decides which.
std::vector<CsvCase> CsvCases() {
    // Left at the defaults, the reader splits at commas, looks for a header itself, takes the last
    // column as the label and refuses missing values, as the cases below show.
    const ReadOptions noOptions;
    const ReadOptions header = Options().Header(HeaderLine::Yes);
    const ReadOptions semicolon = Options().Delimiter(';');
    const ReadOptions drop = Options().DropMissing();
    // Header detection looks for text above a number in a column that is read. "1,x" over "2,3"
    // has a header because x stands above 3; "a;b" over "c;d" has none. With "id,5" over "b,2" and
    // column 1 ignored, only 5 over 2 is left, so the first line is a row. Messages starting with
    // "Error: " are the loader's, given where a file without a header is read as a training file;
    // the others are the table reader's own.
    std::vector<CsvCase> cases = {
        // Header kinds.
        {"a header is found", "x,y,z\n1,2,3\n4,5,6\n", noOptions, "", {"x", "y", "z"}, {{1, 2, 3}, {4, 5, 6}}},
        {"a first line of numbers is no header", "1;2\n3;4\n", semicolon, "", {}, {{1, 2}, {3, 4}}, 0, false},
        {"text on the first two lines is no header", "a;b\nc;d\n", semicolon,
         "data.csv: line 1, column 1: \"a\" is not a number"},
        {"one text field above a number is enough", "1,x\n2,3\n", noOptions, "", {"1", "x"}, {{2, 3}}},
        {"a header above a row that misses a value", "x,y\n,2\n", noOptions,
         "data.csv: line 2, column 1 (x): a missing value"},
        {"a missing value on the first line is no header text", "1,NA\n2,3\n", noOptions, "Error: 3: "},
        {"a number out of range on the first line is no header text", "1,inf\n2,3\n", noOptions, "Error: 3: "},
        {"a forced header over numbers", "1,2\n3,4\n", header, "", {"1", "2"}, {{3, 4}}},
        {"no header forced over text", "a;b\n1;2\n", Options().Header(HeaderLine::No).Delimiter(';'),
         "data.csv: line 1, column 1: \"a\" is not a number"},
        {"an ignored column's text makes no header", "id,5\nb,2\n", Ignore({"1"}), "", {}, {{5}, {2}}, 0, false},
        {"a byte-order mark before the header", "\xEF\xBB\xBF" "x,y\n1,2\n", noOptions, "", {"x", "y"}, {{1, 2}}},
        {"CR LF line ends", "x,y\r\n1,2\r\n3,4\r\n", noOptions, "", {"x", "y"}, {{1, 2}, {3, 4}}},
        {"a header and no row", "x,y\n", header, "data.csv: the file has a header line and no rows"},
        {"a header and blank lines", "x,y\n\n  \n", header, "data.csv: the file has a header line and no rows"},
        {"a lone text line is read as a training file", "x,y\n", noOptions, "Error: 3: "},
        {"an empty file", "", semicolon, "Error: 2: "},
        {"a data frame's unnamed index column", ",a,b\n0,1.5,2\n1,2.5,3\n", Ignore({"1"}), "", {"a", "b"},
         {{1.5, 2}, {2.5, 3}}},
        {"R's export: quoted names, row names, NA", "\"\",\"a\",\"y\"\n\"1\",1.5,2\n\"2\",NA,3\n",
         Options().Ignore({"1"}).DropMissing(), "", {"a", "y"}, {{1.5, 2}}, 1},
        {"a spreadsheet's export: a mark, quoted names, semicolons, CR LF",
         "\xEF\xBB\xBF\"id\";\"size\";\"price\"\r\n\"A1\";1.5;3\r\n\"A2\";2;4\r\n", Options().Delimiter(';').Ignore({"id"}), "",
         {"size", "price"}, {{1.5, 3}, {2, 4}}},
        {"duplicate names", "a,b,a\n1,2,3\n", noOptions, "data.csv: line 1: columns 1 and 3 are both named \"a\""},
        // Quotes.
        {"quoted names and numbers, spaces outside the quotes", "\"a b\",\"c,d\"\n \"1.5\" , \"2\"\n", noOptions, "",
         {"a b", "c,d"}, {{1.5, 2}}},
        {"a doubled quote in a name", "\"say \"\"hi\"\"\",y\n1,2\n", noOptions, "", {"say \"hi\"", "y"}, {{1, 2}}},
        {"line breaks inside quotes count as lines", "id,note,y\n1,\"two\nlines\",3\n\n2,x,\n",
         Ignore({"note"}), "data.csv: line 5, column 3 (y): a missing value"},
        {"a quoted line break in an ignored column", "id,note,y\n1,\"two\r\nlines\",3\n2,x,4\n", Ignore({"note"}), "",
         {"id", "y"}, {{1, 3}, {2, 4}}},
        {"a quoted line break in a number", "x,y\n1,\"2\n3\"\n", noOptions,
         "data.csv: line 2, column 2 (y): \"2\\x0A3\" is not a number"},
        {"a quote inside an unquoted field", "x,y\n1,2\"3\n", noOptions,
         "data.csv: line 2, column 2 (y): a quote inside a field that does not start with one"},
        {"text after a closing quote", "x,y\n1,\"2\"3\n", noOptions,
         "data.csv: line 2, column 2 (y): text after the closing quote of a field"},
        {"a quoted field never closed", "x,y\n1,\"2\n3,4\n", noOptions,
         "data.csv: line 2, column 2 (y): a quoted field that is never closed"},
        {"a misplaced quote in the header", "x,y\"\n1,2\n", header,
         "data.csv: line 1, column 2: a quote inside a field that does not start with one"},
        // Delimiters.
        {"semicolons", "a;b\n1.5;-2e1\n", semicolon, "", {"a", "b"}, {{1.5, -20}}},
        {"tabs, and spaces around fields", "a\tb\n 1 \t2\n", Options().Delimiter('\t'), "", {"a", "b"}, {{1, 2}}},
        {"a decimal comma", "a;b\n1,5;2\n", semicolon,
         "data.csv: line 2, column 1 (a): \"1,5\" is not a number: the decimal point is '.'"},
        {"a tab inside a semicolon field is no space", "a;b\n1;\t2\n", semicolon,
         "data.csv: line 2, column 2 (b): \"\\x092\" is not a number"},
        {"the decimal point as delimiter", "1.2\n", Options().Delimiter('.'),
         "the delimiter cannot be '.': it is the decimal point"},
        {"another delimiter", "1|2\n", Options().Delimiter('|'), "the delimiter must be ',', ';' or a tab"},
        // The label and the ignored columns.
        {"the label by name, inputs keep their order", "a,y,b\n1,2,3\n4,5,6\n", Label("y"), "", {"a", "b", "y"},
         {{1, 3, 2}, {4, 6, 5}}},
        {"the label by number", "a,y,b\n1,2,3\n", Label("1"), "", {"y", "b", "a"}, {{2, 3, 1}}},
        {"a name is matched before a number", "2,x\n1,5\n", Label("2"), "", {"x", "2"}, {{5, 1}}},
        {"the label of a training file by number", "1,2,3\n4,5,6\n", Label("1"), "", {}, {{2, 3, 1}, {5, 6, 4}}, 0,
         false},
        {"the default label is the last column not ignored", "x,y,id\n1,2,a7\n", Ignore({"id"}), "", {"x", "y"},
         {{1, 2}}},
        {"an ignored id and date, the label first", "price,id,date,rooms\n3.5,\"A-1\",2024-01-02,4\n",
         Options().Label("price").Ignore({"id", "date"}), "", {"rooms", "price"}, {{4, 3.5}}},
        {"a label that names no column", "a,y,b\n1,2,3\n", Label("price"),
         "data.csv: the label \"price\" names no column: the columns are a, y, b"},
        {"a label number beyond the columns", "a,y,b\n1,2,3\n", Label("4"),
         "data.csv: the label 4 names no column: the columns are numbered 1 to 3"},
        {"column numbers start at 1", "a,y,b\n1,2,3\n", Ignore({"0"}),
         "data.csv: the ignored column 0 names no column: the columns are numbered 1 to 3"},
        {"a label name without a header", "1,2\n", Label("y"),
         "data.csv: the label \"y\" names no column: the file has no header line to name its columns"},
        {"an ignored column that names no column", "id,x,y\n1,2,3\n", Ignore({"idd"}),
         "data.csv: the ignored column \"idd\" names no column: the columns are id, x, y"},
        {"the label ignored", "id,x,y\n1,2,3\n", Options().Label("id").Ignore({"id"}),
         "data.csv: the label \"id\" is also an ignored column"},
        {"every column ignored", "id,x\na,b\n", Options().Header(HeaderLine::Yes).Ignore({"1", "x"}),
         "data.csv: every column is ignored: none is left to read"},
        {"a label and no input", "id,y\na,2\n", Ignore({"id"}), "", {"y"}, {{2}}},
        // Missing values.
        {"NA is missing", "x,ash\n1,2\n3,NA\n", noOptions, "data.csv: line 3, column 2 (ash): a missing value"},
        {"NaN is missing", "x,y\nNaN,1\n", noOptions, "data.csv: line 2, column 1 (x): a missing value"},
        {"a quoted empty field is missing", "x,y\n\"\",1\n", noOptions, "data.csv: line 2, column 1 (x): a missing value"},
        {"a field of spaces is missing", "x,y\n1,   \n", noOptions, "data.csv: line 2, column 2 (y): a missing value"},
        {"rows with missing values dropped", "x,y\n1,2\n,3\nNA,4\n5,NaN\n6,7\n", drop, "", {"x", "y"},
         {{1, 2}, {6, 7}}, 3},
        {"a missing value in an ignored column is no missing value", "id,x,y\n,1,2\n", Options().Ignore({"id"}).DropMissing(),
         "", {"x", "y"}, {{1, 2}}},
        {"every row dropped", "x,y\n,1\n2,NA\n", drop,
         "data.csv: every row has a missing value: 2 rows left out, none left to read"},
        {"dropping still refuses text", "x,y\n,1\nabc,2\n", drop, "data.csv: line 3, column 1 (x): \"abc\" is not a number"},
        {"a training file read to drop missing values", "1,2\n,3\n4,5\n", drop, "", {}, {{1, 2}, {4, 5}}, 1, false},
        // Rows and fields.
        {"a short row", "x,y,z\n1,2,3\n4,5\n", noOptions, "data.csv: line 3: 2 fields where the header line has 3"},
        {"a long row", "x,y\n1,2,3\n", noOptions, "data.csv: line 2: 3 fields where the header line has 2"},
        {"a row ending in a delimiter", "x,y\n1,2,\n", noOptions, "data.csv: line 2: 3 fields where the header line has 2"},
        {"a short row without a header", "\n1;2\n3\n", semicolon, "data.csv: line 3: 1 field where line 2 has 2"},
        {"blank lines are no rows", "x,y\n\n1,2\n   \n3,4\n\n", noOptions, "", {"x", "y"}, {{1, 2}, {3, 4}}},
        {"text is not a number", "x,y\n1,abc\n", noOptions, "data.csv: line 2, column 2 (y): \"abc\" is not a number"},
        {"infinity is not a number", "x,y\n1,-inf\n", noOptions, "data.csv: line 2, column 2 (y): \"-inf\" is not a number"},
        {"a long text is cut", "x,y\n1," + std::string(200, 'q') + "\n", noOptions,
         "data.csv: line 2, column 2 (y): \"" + std::string(77, 'q') + "...\" is not a number"},
    };
    // The table's columns, the spare one aside, must fit a 16-bit count.
    std::string wide = "c1";
    // Continues the names up to c32767. 32,767 is the largest signed 16-bit value, so with the
    // spare column the count would be 32,768. One column fewer gives 32,767 with the spare and
    // still fits, hence the limit of 32,766 in the message.
    for (int i = 2; i <= 32767; ++i) wide += ",c" + std::to_string(i);
    // The header has to be forced, since the same text on both lines would not be found as one.
    // The second line is text too, yet the expected message is about the count: the width is
    // refused before a field is refused as no number.
    cases.push_back({"32,767 columns to read", wide + "\n" + wide + "\n", header,
                     "data.csv: 32767 columns are to be read; at most 32766 can be"});
    return cases;
}

// Needs no set-up of its own, because the cases are read from memory and leave nothing on disk.
class CsvCaseTest : public ::testing::TestWithParam<CsvCase> {};

// Checks either the message or the whole table, depending on whether the case names an error.
TEST_P(CsvCaseTest, ReadsOrSaysWhy) {
    const CsvCase& c = GetParam();
    loader::TextLineSource source(c.Text);
    TableError error;
    // The name is used for the messages only; the text comes from the source.
    const std::optional<Table> table = ReadTable(source, "data.csv", c.Options, error);
    if (!c.Error.empty()) {
        ASSERT_FALSE(table);
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the expected text begins with "Error: ". Such a case gives just the number of the
        // loader's message, and the rest of the wording is left open.
        if (c.Error.rfind("Error: ", 0) == 0) {
            EXPECT_EQ(error.Kind, TableFailure::Load);
            EXPECT_EQ(error.Message.rfind(c.Error, 0), 0u) << error.Message;
        } else {
            // The reader's own messages are compared in full, so a change to their wording, or to
            // a line or column they name, fails here.
            EXPECT_EQ(error.Message, c.Error);
        }
        // A failed read has no table, and the checks below would look into an empty optional.
        return;
    }
    // Has to stop the test when it fails, as the lines after it dereference the table.
    ASSERT_TRUE(table) << error.Message;
    EXPECT_EQ(table->HasHeader, c.Header);
    EXPECT_EQ(table->Names, c.Names);
    EXPECT_EQ(table->DroppedRows, c.Dropped);
    // Fatal because the loop counts the table's rows and uses them to index the expected ones; a
    // surplus row would read past the end of c.Rows.
    ASSERT_EQ(table->Rows, static_cast<std::int32_t>(c.Rows.size()));
    // Numbers is one column wider than the table reports: a table with columns x and y has
    // Columns() of 2 and three columns of numbers, the third being the spare.
    ASSERT_EQ(table->Numbers.Columns(), table->Columns() + 1);
    // The table counts rows and columns from 1 and the expected vectors count from 0, hence the
    // row - 1 below.
    for (std::int32_t row = 1; row <= table->Rows; ++row) {
        const std::vector<double>& expected = c.Rows[static_cast<std::size_t>(row - 1)];
        ASSERT_EQ(table->Columns(), static_cast<std::int32_t>(expected.size()));
        std::vector<double> read;
        for (std::int32_t column = 1; column <= table->Columns(); ++column) read.push_back(table->Numbers.At(column, row));
        // Exact comparison works here because the expected values, such as 1.5 or -20, are ones a
        // double holds exactly. Comparing whole rows also shows all of a row's numbers when one
        // differs.
        EXPECT_EQ(read, expected) << "row " << row;
        EXPECT_EQ(table->Numbers.At(table->Columns() + 1, row), 0.0) << "the spare column, row " << row;
    }
}

// Makes a separate test of each case. The last argument supplies the test names, which GoogleTest
// requires to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Tables, CsvCaseTest, ::testing::ValuesIn(CsvCases()), testsupport::CaseName());

// The places a message names are those of the file: the column it was read from, not the table's.
TEST(TableReaderTest, AFailureNamesTheFilesColumn) {
    loader::TextLineSource source("id,y,x\na,1,2\nb,2,zz\n");
    TableError error;
    EXPECT_FALSE(ReadTable(source, "data.csv", Options().Label("y").Ignore({"id"}), error));
    EXPECT_EQ(error.Kind, TableFailure::NotANumber);
    EXPECT_EQ(error.Line, 3);
    // In the file zz stands in column 3. In the table x would be column 1, since id is left out
    // and y moves to the end, so a table position here would send the user to the wrong field.
    EXPECT_EQ(error.Column, 3);
}

TEST(TableReaderTest, TheSourcesOfTheColumns) {
    loader::TextLineSource source("id,y,x,z\na,1,2,3\n");
    TableError error;
    const std::optional<Table> table = ReadTable(source, "data.csv", Options().Label("y").Ignore({"id"}), error);
    ASSERT_TRUE(table) << error.Message;
    // For each table column, the number of the file column it came from, counted from 1. The file
    // has id, y, x, z as 1 to 4; the inputs x and z give 3 and 4, and the label y follows with 2.
    EXPECT_EQ(table->Sources, (std::vector<std::int32_t>{3, 4, 2}));
    // Counts the ignored column too: 4 in the file, less the ignored id and the label, leaves the
    // 2 inputs checked next.
    EXPECT_EQ(table->FileColumns, 4);
    EXPECT_EQ(table->Inputs, 2);
    EXPECT_FALSE(table->ReadAsTrainingFile);
}

// Gives each test a folder of its own for tests that need a real file, with passes that open it
// again or a file that changes or is absent.
class TableFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep tests apart when several processes run them at
        // the same time.
        Folder = fs::temp_directory_path() / ("kelvorn-tables-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(Folder);
    }
    // GoogleTest calls this after a fatal assertion in the test body as well, so a failed test
    // does not leave its folder behind.
    void TearDown() override { fs::remove_all(Folder); }
    // Creates the file or replaces its contents, and returns its path. Binary mode keeps CR LF and
    // the byte-order mark as given. The stream is a temporary that closes at the end of its
    // statement, so the bytes are written out before the caller opens the path.
    std::string Write(const std::string& name, const std::string& text) {
        const fs::path path = Folder / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    fs::path Folder;
};

// The bytes the table was made of, for the digest of the data, and the file they came from.
TEST_F(TableFileTest, HandsOnTheBytesAndTheFile) {
    // Holds a mark, quotes and CR LF, which do not show up in the parsed values, so the comparison
    // below can tell the file's raw bytes from text put together again from the fields.
    const std::string text = "\xEF\xBB\xBF" "x;y\r\n\"1\";2\r\n";
    const std::string path = Write("data.csv", text);
    std::string bytes;
    std::vector<loader::FileIdentity> opened;
    ReadOptions options = Options().Delimiter(';');
    options.File.SameFileEachPass = true;
    // Appends each piece as it comes, so the order of the pieces and any repeat show in the
    // result. The callbacks hold references to bytes and opened, which therefore have to live
    // through the read.
    options.File.OnFillBytes = [&](std::string_view read) { bytes += read; };
    options.File.OnOpened = [&](const loader::FileIdentity& file) { opened.push_back(file); };
    TableError error;
    const std::optional<Table> table = ReadTable(path, options, error);
    ASSERT_TRUE(table) << error.Message;
    // The file is opened three times but its bytes must arrive once. Passing them on in every pass
    // would give the text three times over, and a digest of something other than the file.
    EXPECT_EQ(bytes, text);
    ASSERT_EQ(opened.size(), 3u);  // the header's pass, the row count, the fill
    // The word struct is needed, because the function stat hides the type of the same name.
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(opened.back().Inode, status.st_ino);
}

// A file written to while its rows are read fails as a training file does, never with a table of
// two files.
TEST_F(TableFileTest, AFileThatChangesDuringTheRead) {
    const struct {
        const char* Name;
        bool Checked;  // every pass checks that it reads the first pass's file, unchanged
        // Opening for reading and writing changes the file in place without emptying it, and both
        // texts are 12 bytes long, so the size stays the same. Appending takes the file from 12
        // bytes to 16.
        std::ios::openmode Mode;
        const char* Written;
        const char* Failure;
    } cases[] = {
        // The same size, other numbers: only the modification time tells.
        {"rewritten, checked", true, std::ios::in | std::ios::out, "x,y\n1,2\n7,8\n", "Error: 7: "},
        {"grown, unchecked", false, std::ios::app, "5,6\n", "Error: 5: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Restores the contents for each case, as the case before has changed the file.
        const std::string path = Write("data.csv", "x,y\n1,2\n3,4\n");
        ReadOptions options;
        options.File.SameFileEachPass = c.Checked;
        testsupport::CountingPump pump;
        // The reader calls the pump while it works, which lets the test change the file in the
        // middle of a read without a second thread.
        pump.OnPump = [&] {
            // Changes the file on one call only; appending on each call would keep it growing. The
            // temporary stream closes before the callback returns, so the reader goes on with the
            // change already in the file.
            if (pump.Calls == 1) std::ofstream(path, std::ios::binary | c.Mode) << c.Written;
        };
        TableError error;
        EXPECT_FALSE(ReadTable(path, options, error, &pump));
        EXPECT_EQ(error.Message.rfind(c.Failure, 0), 0u) << error.Message;
    }
}

TEST_F(TableFileTest, AFileThatCannotBeRead) {
    // The outcome must not depend on whether the reader has to look for the header or is told
    // there is one: both give the loader's failure.
    for (const HeaderLine header : {HeaderLine::Auto, HeaderLine::Yes}) {
        TableError error;
        EXPECT_FALSE(ReadTable((Folder / "absent.csv").string(), Options().Header(header), error));
        EXPECT_EQ(error.Kind, TableFailure::Load);
        EXPECT_EQ(error.Message.rfind("Error: 1: ", 0), 0u) << error.Message;
    }
}

// The header alone, as the full read would find it, for a reader that picks its columns by name.
TEST_F(TableFileTest, TheHeaderAlone) {
    const ReadOptions noOptions;
    const struct {
        const char* Name;
        std::string Text;
        ReadOptions Options;
        std::vector<std::string> Names;  // the header's; empty for none
        std::string Error;               // the start of the message; empty when the header reads
    } cases[] = {
        {"found", "x;y\n1;2\n", Options().Delimiter(';'), {"x", "y"}, ""},
        {"quoted, after a byte order mark", "\xEF\xBB\xBF\"a,b\",c\r\n1,2\r\n", noOptions, {"a,b", "c"}, ""},
        {"above a column of text", "id,u\nr1,2\n", noOptions, {"id", "u"}, ""},
        {"numbers are no header", "1,2\n3,4\n", noOptions, {}, ""},
        {"a header refused with --no-header", "x,y\n1,2\n", Options().Header(HeaderLine::No), {}, ""},
        {"numbers forced as a header", "1,2\n3,4\n", Options().Header(HeaderLine::Yes), {"1", "2"}, ""},
        {"an empty file", "", noOptions, {}, ""},
        {"a name twice", "x,x\n1,2\n", noOptions, {}, "data.csv: line 1: columns 1 and 2 are both named \"x\""},
        {"the decimal point as the delimiter", "x,y\n1,2\n", Options().Delimiter('.'), {}, "the delimiter cannot be '.'"},
    };
    // ReadHeader has three outcomes: names, an empty list when the file has no header, and no
    // value at all on a failure. An empty file counts as having no header here, although ReadTable
    // refuses it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = Write("data.csv", c.Text);
        TableError error;
        const std::optional<std::vector<std::string>> names = ReadHeader(path, c.Options, error);
        if (c.Error.empty()) {
            // Tests that the optional holds a list, which may itself be empty.
            ASSERT_TRUE(names) << error.Message;
            EXPECT_EQ(*names, c.Names);
        } else {
            EXPECT_FALSE(names);
            EXPECT_NE(error.Message.find(c.Error), std::string::npos) << error.Message;
        }
    }
    // A file that is absent is a failure, unlike an empty one, and the message has to say which
    // file was meant.
    TableError missing;
    EXPECT_FALSE(ReadHeader((Folder / "none.csv").string(), noOptions, missing));
    EXPECT_NE(missing.Message.find("none.csv"), std::string::npos) << missing.Message;
}

// A successful call gives the character; a refused name gives an empty optional and puts the
// reason into why. A tab can be given as the word or as the character itself.
TEST(TableOptionsTest, DelimiterNames) {
    std::string why;
    EXPECT_EQ(DelimiterNamed(",", why), ',');
    EXPECT_EQ(DelimiterNamed(";", why), ';');
    EXPECT_EQ(DelimiterNamed("tab", why), '\t');
    EXPECT_EQ(DelimiterNamed("\t", why), '\t');
    EXPECT_FALSE(DelimiterNamed(".", why));
    EXPECT_EQ(why, "the delimiter cannot be '.': it is the decimal point");
    EXPECT_FALSE(DelimiterNamed("|", why));
    // The same string served the refusal before, so this also shows that a new reason replaces the
    // old one instead of being added to it.
    EXPECT_EQ(why, "the delimiter must be ',', ';' or tab, not \"|\"");
}

// Splits at commas, trims the spaces around each piece and leaves out empty pieces: " a b ,,"
// falls into " a b " and two empty ones, and only "a b" stays, with its inner space. Numbers
// remain text, since a name is matched before a number and the names are known only once the
// header is read.
TEST(TableOptionsTest, ColumnLists) {
    EXPECT_EQ(ColumnList("id, 3,date"), (std::vector<std::string>{"id", "3", "date"}));
    EXPECT_EQ(ColumnList(" a b ,,"), (std::vector<std::string>{"a b"}));
    EXPECT_TRUE(ColumnList("").empty());
}

}  // namespace
}  // namespace kelvorn::tables
