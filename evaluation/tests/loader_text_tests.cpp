// The text side of the loader: field conversion, line ends, the message text, the table and the
// passes over a line source, all without files.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "TrainingText.h"
#include "kelvorn/evaluation/TrainingData.h"

namespace kelvorn::evaluation {
namespace {

using detail::FieldConverter;
using detail::FindLineBreak;
using detail::LineBreak;
using detail::LoadError;

// Checks the text side of a load from its smallest step upwards: one field to a number, a piece of
// text to its first line end, an error to its message, then the table's layout, and last RunLoad
// over scripted passes. Each test builds its own objects, so the tests share no state and run in
// any order. The RunLoad tests hand it a ScriptedSource, which can serve a different text to each
// pass, and a pump whose calls mark progress. Numbers are compared exactly, not within a
// tolerance.
struct CountingPump : engine::IEventPump {
    int pumps = 0;
    void ProcessPendingEvents() override { ++pumps; }
};

TEST(FieldConverter, ConvertsWholeFiniteNumbersOnly) {
    struct Case {
        const char* field;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {"1.5", 1.5},
        {"-2", -2.0},
        {"+3", 3.0},
        {"1e3", 1000.0},
        {"2.5E-2", 0.025},
        {".5", 0.5},
        {"5.", 5.0},
        {"0.222222", 0.222222},
        {"1e-400", 0.0},  // too small: rounds to zero like the platform's conversion
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"1.5x", std::nullopt},
        {"1 2", std::nullopt},
        {"\t1", std::nullopt},  // only spaces are trimmed, and that before conversion
        {"1\t", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"-inf", std::nullopt},
        {"infinity", std::nullopt},
        {"1e999", std::nullopt},
        {"-1e999", std::nullopt},
        {"0x10", std::nullopt},
        {"+-1", std::nullopt},
        {"++1", std::nullopt},
        {"+", std::nullopt},
        {".", std::nullopt},
        {"1e", std::nullopt},
        {"1,5", std::nullopt},
    };
    // One converter takes all the cases in turn, so a rejected field must leave nothing behind
    // that changes the result of the next one.
    FieldConverter converter(".");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("field \"") + c.field + "\"");
        const std::optional<double> value = converter.Convert(c.field);
        // Ends the test at the first case where only one side has a value, which also guards the
        // reading of c.expected below.
        ASSERT_EQ(value.has_value(), c.expected.has_value());
        if (value) {
            EXPECT_EQ(*value, *c.expected);
        }
    }
    // Close to the smallest positive double: a result that loses precision at the bottom of the
    // range is still a number, not a failure.
    const std::optional<double> subnormal = converter.Convert("4.9e-324");
    ASSERT_TRUE(subnormal);
    EXPECT_GT(*subnormal, 0.0);
    // -0.0 == 0.0 holds, so the comparison alone would also accept a positive zero; signbit shows
    // that the sign was kept.
    const std::optional<double> negativeZero = converter.Convert("-1e-400");
    ASSERT_TRUE(negativeZero);
    EXPECT_TRUE(*negativeZero == 0.0 && std::signbit(*negativeZero));
}

TEST(FieldConverter, UsesTheGivenDecimalPoint) {
    struct Case {
        const char* decimalPoint;
        const char* field;
        std::optional<double> expected;
    };
    // The literal "1\xD9\xAB" "5" is in two parts because a hex escape takes every hex digit that
    // follows it: joined, the 5 would become part of the escape.
    const Case cases[] = {
        {",", "1,5", 1.5},
        {",", "-0,25e1", -2.5},
        {",", "7", 7.0},
        {",", "1.5", std::nullopt},  // "." is not a decimal point there
        {",", "1,5,5", std::nullopt},
        {"\xD9\xAB", "1\xD9\xAB" "5", 1.5},  // a decimal point of two bytes
        {"\xD9\xAB", "1.5", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("field \"") + c.field + "\" with decimal point \"" + c.decimalPoint +
                     "\"");
        // The decimal point is fixed at construction, so each case needs a converter of its own.
        FieldConverter converter(c.decimalPoint);
        const std::optional<double> value = converter.Convert(c.field);
        ASSERT_EQ(value.has_value(), c.expected.has_value());
        if (value) {
            EXPECT_EQ(*value, *c.expected);
        }
    }
}

TEST(FindLineBreak, EndsLinesAtCrCrLfAndLf) {
    struct Case {
        const char* text;
        bool final;
        std::optional<LineBreak> expected;
    };
    // The next line starts at length + terminator: 2 + 2 = 4 for "ab\r\ncd", which is the "c". An
    // empty final text still gives a break, {0, 0}, so a result does not tell a caller that there
    // was text left; it has to check for the end itself.
    const Case cases[] = {
        {"ab\r\ncd", false, LineBreak{2, 2}},
        {"ab\rcd", false, LineBreak{2, 1}},
        {"ab\ncd", false, LineBreak{2, 1}},
        {"ab\n\rcd", false, LineBreak{2, 1}},  // LF CR is two line ends
        {"\n", false, LineBreak{0, 1}},
        {"ab\r", false, std::nullopt},  // an LF may still follow
        {"ab\r", true, LineBreak{2, 1}},
        {"ab", false, std::nullopt},
        {"ab", true, LineBreak{2, 0}},
        {"", true, LineBreak{0, 0}},
    };
    for (const Case& c : cases) {
        // PrintToString writes CR and LF as escapes, so a failing case can be told from the others
        // in the output.
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)) + (c.final ? " final" : ""));
        const std::optional<LineBreak> split = FindLineBreak(c.text, c.final);
        ASSERT_EQ(split.has_value(), c.expected.has_value());
        if (split) {
            EXPECT_EQ(split->length, c.expected->length);
            EXPECT_EQ(split->terminator, c.expected->terminator);
        }
    }
}

TEST(LoadMessage, NamesTheFailureAndItsPlace) {
    LoadError error;
    error.kind = LoadFailure::NotANumber;
    error.line = 12;
    error.field = 3;
    // Split so that the escape ends after \x01 and the 2 stays a character. The control byte must
    // reach the message as the four visible characters \x01.
    error.text = "1\x01" "2";
    const std::string message = detail::FormatLoadMessage(error, "/data/TRAIN.TXT");
    EXPECT_EQ(message, std::string(LoadFailureDescription(LoadFailure::NotANumber)) +
                           "\nFile: /data/TRAIN.TXT\nLine: 12\nField: 3\nText: \"1\\x012\"");
    EXPECT_EQ(detail::LoadMessageTitle(LoadFailure::NotANumber), "Error: 3");

    error.text = "";
    EXPECT_NE(detail::FormatLoadMessage(error, "f").find("\nText: (empty)"), std::string::npos);

    // The 1000 characters are cut to 77 and three dots, 80 between the quotes, so one huge field
    // cannot fill the message box.
    error.text = std::string(1000, '7');
    const std::string cut = detail::FormatLoadMessage(error, "f");
    EXPECT_NE(cut.find("\"" + std::string(77, '7') + "...\""), std::string::npos);
    EXPECT_LT(cut.size(), 300u);
}

TEST(LoadFailure, EveryKindHasItsOwnNumberAndText) {
    // Listed by hand: a new kind of failure is covered only once it is added here.
    const LoadFailure kinds[] = {LoadFailure::FileUnreadable, LoadFailure::EmptyFile,
                                 LoadFailure::NotANumber,     LoadFailure::Overflow,
                                 LoadFailure::RowBeyondTable, LoadFailure::OutOfMemory};
    for (LoadFailure a : kinds) {
        EXPECT_GT(LoadFailureNumber(a), 0);
        for (LoadFailure b : kinds) {
            if (a == b) continue;
            EXPECT_NE(LoadFailureNumber(a), LoadFailureNumber(b));
            EXPECT_NE(LoadFailureDescription(a), LoadFailureDescription(b));
        }
    }
}

TEST(TrainingTable, LaysOutColumnsFastestAndChecksBounds) {
    TrainingTable table;
    EXPECT_FALSE(table.Exists());
    EXPECT_EQ(table.View().elements, nullptr);
    EXPECT_THROW(table.At(1, 1), std::out_of_range);

    table.Reset(3, 2);
    ASSERT_TRUE(table.Exists());
    table.At(1, 1) = 11;
    table.At(3, 1) = 31;
    table.At(2, 2) = 22;
    const tavro_table view = table.View();
    EXPECT_EQ(view.columns, 3);
    EXPECT_EQ(view.rows, 2);
    // Indexes start at 1 and the element is (column - 1) + (row - 1) * columns: At(3, 1) is
    // element 2 and At(2, 2) is 1 + 3 = 4. Cells never written read as 0.
    EXPECT_EQ(std::vector<double>(view.elements, view.elements + 6),
              (std::vector<double>{11, 0, 31, 0, 22, 0}));
    // Column and row must each be checked by themselves: column 4 of row 1 would come out as
    // element 3, which lies inside the six elements but belongs to row 2.
    EXPECT_THROW(table.At(4, 1), std::out_of_range);
    EXPECT_THROW(table.At(1, 3), std::out_of_range);
    EXPECT_THROW(table.At(0, 1), std::out_of_range);

    table.Reset(2, 3);  // same element count: the old values must not survive
    EXPECT_EQ(std::vector<double>(table.View().elements, table.View().elements + 6),
              std::vector<double>(6, 0.0));
}

TEST(TrainingFilePath, JoinsTheFolderAndTheFileName) {
    EXPECT_EQ(TrainingFilePath("/opt/kelvorn"), "/opt/kelvorn/TRAIN.TXT");
    EXPECT_EQ(TrainingFilePath("/opt/kelvorn/"), "/opt/kelvorn/TRAIN.TXT");
    EXPECT_EQ(TrainingFilePath("relative dir"), "relative dir/TRAIN.TXT");
}

// Serves one text per pass and checks that lines are only read while a pass is open.
class ScriptedSource : public detail::ILineSource {
public:
    explicit ScriptedSource(std::vector<std::string> passes) : Passes_(std::move(passes)) {}
    bool open = false;
    int opens = 0;

    bool Open(LoadError&) override {
        EXPECT_FALSE(open) << "a pass opened while the previous one was open";
        EXPECT_LT(static_cast<std::size_t>(opens), Passes_.size()) << "more passes than scripted";
        // A new line source starts each pass at the beginning of its own text. The expectation
        // above only records a failure, so with too many passes it is at() that throws and ends
        // the load.
        Lines_ = detail::TextLineSource(Passes_.at(static_cast<std::size_t>(opens++)));
        open = true;
        return true;
    }
    // Reading outside a pass is recorded as a failure but still served, so the test runs on to its
    // other checks.
    detail::ReadStatus Next(std::string_view& line, LoadError& error) override {
        EXPECT_TRUE(open) << "read outside a pass";
        return Lines_.Next(line, error);
    }
    void Close() override { open = false; }

private:
    std::vector<std::string> Passes_;
    detail::TextLineSource Lines_{""};
};

// Copies the values in storage order, the spare last column of each row included. A table without
// rows gives an empty vector.
std::vector<double> Elements(TrainingTable& table) {
    const tavro_table view = table.View();
    return std::vector<double>(view.elements, view.elements + view.columns * view.rows);
}

TEST(RunLoad, ClosesEachPassAndCountsWithTheFileClosed) {
    // Three names in the first line make 3 neurons and a table of 4 columns, the last one spare.
    // The second pass finds 2 rows and the third fills them. The row "4,5" is one field short and
    // its last value is repeated, giving 4, 5, 5 and the spare 0.
    ScriptedSource source({"1,2,3\n4,5\n", "1,2,3\n4,5\n", "1,2,3\n4,5\n"});
    struct Pump : engine::IEventPump {
        ScriptedSource* source;
        std::vector<bool> openAtPump;
        void ProcessPendingEvents() override { openAtPump.push_back(source->open); }
    } pump;
    pump.source = &source;
    TrainingTable table;
    std::int16_t neurons = 0;
    FieldConverter converter(".");
    LoadError error;
    ASSERT_TRUE(detail::RunLoad(source, table, neurons, pump, converter, error));
    EXPECT_EQ(source.opens, 3);
    EXPECT_FALSE(source.open);
    // Two commas counted with the file closed, then six fields filled during the third pass.
    EXPECT_EQ(pump.openAtPump, (std::vector<bool>{false, false, true, true, true, true, true, true}));
    EXPECT_EQ(Elements(table), (std::vector<double>{1, 2, 3, 0, 4, 5, 5, 0}));
}

TEST(RunLoad, AFileThatChangesBetweenPasses) {
    struct Case {
        const char* name;
        std::vector<std::string> passes;
        LoadFailure failure;
        std::int32_t line;
        std::vector<double> elements;
    };
    const Case cases[] = {
        {"grew after the rows were counted", {"1,2\n", "1,2\n", "1,2\n3,4\n"},
         LoadFailure::RowBeyondTable, 2, {1, 2, 0}},
        {"shrank after the rows were counted", {"1\n2\n", "1\n2\n", "1\n"}, LoadFailure::None, 0,
         {1, 0, 0, 0}},
        {"emptied after the first line was read", {"1,2\n", "", ""}, LoadFailure::None, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSource source(c.passes);
        CountingPump pump;
        TrainingTable table;
        std::int16_t neurons = 0;
        FieldConverter converter(".");
        LoadError error;
        EXPECT_EQ(detail::RunLoad(source, table, neurons, pump, converter, error),
                  c.failure == LoadFailure::None);
        EXPECT_EQ(error.kind, c.failure);
        EXPECT_EQ(error.line, c.line);
        // Holds for the failing case too: RunLoad closes the pass it gives up in.
        EXPECT_FALSE(source.open);
        EXPECT_EQ(Elements(table), c.elements);
    }
}

}  // namespace
}  // namespace kelvorn::evaluation
