#pragma once
// The text side of reading the training data: line splitting, comma counting, field conversion and
// the three passes over a line source. No file access and no message box here; failures come back as
// a LoadError that says what went wrong and where.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kelvorn/engine/Services.h"
#include "kelvorn/evaluation/TrainingData.h"

namespace kelvorn::evaluation::detail {

// Character positions are 16-bit signed counters: a comma at 1-based position 32,767 or further of
// the text not yet split cannot be handled.
inline constexpr std::size_t FirstOverflowingPosition = 32767;
// C + 1 columns must fit a 16-bit signed counter.
inline constexpr std::int32_t MaxFirstLineCommas = 32765;

// A failure and its place. line and field count from 1; 0 means "not tied to one".
struct LoadError {
    LoadFailure kind = LoadFailure::None;
    std::int32_t line = 0;
    std::int32_t field = 0;
    std::optional<std::string> text;  // the offending text, when there is one (may be empty)
    std::string detail;               // more about the failure (a position, the system's reason)

    bool Failed() const { return kind != LoadFailure::None; }
};

// The message box text for a failure in the file at `path`: the description, then the file, line,
// field and offending text where known.
std::string FormatLoadMessage(const LoadError& error, std::string_view path);
// "Error: " followed by the failure's number.
std::string LoadMessageTitle(LoadFailure failure);

// Where the first line of a text ends.
struct LineBreak {
    std::size_t length;      // characters of the line, without its line end
    std::size_t terminator;  // 0 (no line end: the last line), 1 (CR or LF) or 2 (CR LF)
};
// Finds the first line end (CR, CR LF or LF) in `text`. When `final` is false more text may follow,
// so a line with no line end yet, or one ending in a CR that an LF may follow, gives std::nullopt.
std::optional<LineBreak> FindLineBreak(std::string_view text, bool final);

// `text` without the spaces (only ' ') at its start and end.
std::string_view TrimSpaces(std::string_view text);

// Converts one trimmed field the way the user's locale writes numbers: the decimal point of the C
// locale's LC_NUMERIC at construction, an optional sign, digits, an optional exponent. The whole field
// must be the number and the value must be finite; a value too small for a double gives 0 or a
// subnormal, as the platform's conversion does. No allocation per field.
class FieldConverter {
public:
    explicit FieldConverter(std::string_view decimalPoint);
    // Takes the decimal point of the current C locale.
    static FieldConverter ForCurrentLocale();

    std::optional<double> Convert(std::string_view field);

private:
    std::string DecimalPoint_;
    bool PointIsDot_;
    std::string Buffer_;  // a field rewritten with '.' as decimal point; reused between fields
};

// Counts the commas of the first line, processing pending events after each; on success `columns`
// is C = count + 1.
bool CountColumns(std::string_view firstLine, engine::IEventPump& events, std::int16_t& columns,
                  LoadError& error);

// Fills columns 1 to `columns` of row `row` from `line`, processing pending events after each field.
// A line with fewer fields repeats its last one; fields after the C-th are not read.
bool FillRow(std::string_view line, std::int32_t row, std::int16_t columns, TrainingTable& table,
             FieldConverter& converter, engine::IEventPump& events, LoadError& error);

enum class ReadStatus { Line, End, Failed };

// Where the three passes read their lines from. Each pass opens, reads lines and closes.
class ILineSource {
public:
    virtual ~ILineSource() = default;
    // Starts a pass at the beginning; false with `error` set when the text cannot be had.
    virtual bool Open(LoadError& error) = 0;
    // The next line without its line end; valid until the next call.
    virtual ReadStatus Next(std::string_view& line, LoadError& error) = 0;
    // Ends the pass; harmless when not open.
    virtual void Close() = 0;
};

// Lines of a text in memory.
class TextLineSource : public ILineSource {
public:
    explicit TextLineSource(std::string_view text) : Text_(text) {}
    bool Open(LoadError&) override { Position_ = 0; return true; }
    ReadStatus Next(std::string_view& line, LoadError& error) override;
    void Close() override {}

private:
    std::string_view Text_;
    std::size_t Position_ = 0;
};

// The three passes: count the columns of the first line and store C into `neurons`, count the
// rows, make the zeroed table of C + 1 columns x R rows, fill it. On failure the table and `neurons`
// stay as far as the load got. The source is closed after each pass, also on failure.
bool RunLoad(ILineSource& source, TrainingTable& table, std::int16_t& neurons,
             engine::IEventPump& events, FieldConverter& converter, LoadError& error);

}  // namespace kelvorn::evaluation::detail
