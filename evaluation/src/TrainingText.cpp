/*
 * Turns comma-separated text into the training table and words what went wrong when that fails.
 * RunLoad reads its source three times: for the columns of the first line, for the number of rows,
 * and to fill the table, whose size has to be known beforehand. Lines are split at commas, and
 * FieldConverter turns the fields into doubles. The step that fails fills the LoadError, which
 * FormatLoadMessage later makes into text. Window events are processed during counting and
 * filling, so event handlers can run in the middle of a load.
 */
#include "TrainingText.h"

#include <locale.h>  // newlocale
#include <stdlib.h>  // strtod_l

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <system_error>

namespace kelvorn::evaluation {

std::string_view LoadFailureDescription(LoadFailure failure) {
    switch (failure) {
        case LoadFailure::None: return "The training data was loaded.";
        case LoadFailure::FileUnreadable: return "The training data file cannot be opened or read.";
        case LoadFailure::EmptyFile:
            return "The training data file is empty: it has no first line to count the columns of.";
        case LoadFailure::NotANumber: return "A field of the training data is not a finite number.";
        case LoadFailure::Overflow:
            return "A line of the training data is too long to be split into fields.";
        case LoadFailure::RowBeyondTable:
            return "The training data file has more lines than when its rows were counted: it changed "
                   "during the load.";
        case LoadFailure::OutOfMemory:
            return "There is not enough memory for the training data table.";
    }
    // Reached for a value that matches none of the cases above.
    return "The training data cannot be loaded.";
}

namespace detail {
namespace {

constexpr std::size_t MaxShownText = 80;

// The offending text as it can be shown: control characters written as \xHH, long texts cut.
std::string Printable(std::string_view text) {
    std::string shown;
    const bool cut = text.size() > MaxShownText;
    // Room is kept for the dots: of 100 characters 77 remain, and "..." makes 80. Escapes are
    // written after the cut, so the shown text can still be longer.
    if (cut) text = text.substr(0, MaxShownText - 3);
    // The bytes are taken as unsigned because a signed char from 0x80 on would be negative, pass
    // the test below 0x20 and be escaped, which would spoil UTF-8 text.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            constexpr char hex[] = "0123456789ABCDEF";
            shown += "\\x";
            // The high half of the byte comes first, so a tab is shown as \x09.
            shown += hex[c >> 4];
            shown += hex[c & 0xF];
        } else {
            shown += static_cast<char>(c);
        }
    }
    if (cut) shown += "...";
    return shown;
}

std::string_view TrimLeadingSpaces(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

// Trailing spaces are trimmed once per line: the remaining text is always a suffix of the line, so
// trimming its end again after every comma would give the same text at quadratic cost.
std::string_view TrimTrailingSpaces(std::string_view text) {
    const std::size_t last = text.find_last_not_of(' ');
    return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

LoadError Failure(LoadFailure kind, std::int32_t line, std::int32_t field, std::string detail = {}) {
    LoadError error;
    error.kind = kind;
    error.line = line;
    error.field = field;
    error.detail = std::move(detail);
    return error;
}

// The position is one-based and counts from the start of the text still to be split, not from the
// start of the line.
LoadError PositionOverflow(std::int32_t line, std::int32_t field, std::size_t position) {
    return Failure(LoadFailure::Overflow, line, field,
                   "A comma lies at position " + std::to_string(position) +
                       " of the text not yet split; positions from " +
                       std::to_string(FirstOverflowingPosition) + " on cannot be handled.");
}

LoadError TableTooLarge(std::int32_t columns, std::int32_t rows) {
    // The zeros mean that no line or field is to blame, and FormatLoadMessage leaves both out.
    return Failure(LoadFailure::OutOfMemory, 0, 0,
                   "Columns: " + std::to_string(columns) + ", rows: " + std::to_string(rows) + ".");
}

// The locale-independent "C" locale, for the rare values from_chars reports as out of range.
locale_t ClassicLocale() {
    // Created on first use and kept for the rest of the program. newlocale may return null, which
    // the caller has to test.
    static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return classic;
}

}  // namespace

std::string FormatLoadMessage(const LoadError& error, std::string_view path) {
    std::string message(LoadFailureDescription(error.kind));
    message += "\nFile: ";
    message += path;
    if (error.line > 0) message += "\nLine: " + std::to_string(error.line);
    if (error.field > 0) message += "\nField: " + std::to_string(error.field);
    // A missing text and an empty one differ: an empty field is reported as "(empty)", while a
    // failure that concerns no field gets no such entry.
    if (error.text) {
        message += error.text->empty() ? std::string("\nText: (empty)")
                                       : "\nText: \"" + Printable(*error.text) + "\"";
    }
    if (!error.detail.empty()) {
        message += '\n';
        message += error.detail;
    }
    return message;
}

std::string LoadMessageTitle(LoadFailure failure) {
    return "Error: " + std::to_string(LoadFailureNumber(failure));
}

// Finds the first line end, which may be LF, CR or CR LF. No value means that more text is needed
// to decide, which happens only when the text is not final. For "1,2\r\n3" the length is 3 and the
// terminator 2.
std::optional<LineBreak> FindLineBreak(std::string_view text, bool final) {
    // Searches blocks with memchr for both line-end characters: fast on long lines, and never
    // scanning far past the line end that comes first.
    constexpr std::size_t Block = 256;
    const std::size_t size = text.size();
    for (std::size_t from = 0; from < size; from += Block) {
        const std::size_t length = std::min(Block, size - from);
        const char* const start = text.data() + from;
        const void* const cr = std::memchr(start, '\r', length);
        // LF is searched only in front of the CR found, so an LF that turns up here is the earlier
        // of the two and ends the line alone.
        const void* const lf = std::memchr(start, '\n', cr ? static_cast<const char*>(cr) - start : length);
        if (lf) return LineBreak{static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()), 1};
        if (cr) {
            const std::size_t i = static_cast<std::size_t>(static_cast<const char*>(cr) - text.data());
            // The next character is taken from the whole text, not from the block, so a CR LF pair
            // that straddles two blocks is still one line end.
            if (i + 1 < size) return LineBreak{i, text[i + 1] == '\n' ? std::size_t{2} : 1};
            if (final) return LineBreak{i, 1};
            // More text may begin with the LF of this pair; ending the line now would turn that LF
            // into an extra empty line.
            return std::nullopt;
        }
    }
    // The last line may lack a line end, so what remains counts as a line with a terminator of 0
    // characters.
    if (final) return LineBreak{size, 0};
    return std::nullopt;
}

std::string_view TrimSpaces(std::string_view text) {
    return TrimTrailingSpaces(TrimLeadingSpaces(text));
}

// PointIsDot_ is computed from DecimalPoint_, so the class has to declare DecimalPoint_ first:
// members are initialised in the order of their declaration.
FieldConverter::FieldConverter(std::string_view decimalPoint)
    : DecimalPoint_(decimalPoint.empty() ? std::string_view(".") : decimalPoint),
      PointIsDot_(DecimalPoint_ == ".") {
    Buffer_.reserve(64);
}

FieldConverter FieldConverter::ForCurrentLocale() {
    const std::lconv* conventions = std::localeconv();
    return FieldConverter(conventions && conventions->decimal_point ? conventions->decimal_point : ".");
}

std::optional<double> FieldConverter::Convert(std::string_view field) {
    std::string_view number = field;
    if (!PointIsDot_) {
        // Where "." is not the decimal point, the platform's conversion stops at it, so the field
        // is not a number as a whole.
        if (field.find('.') != std::string_view::npos) return std::nullopt;
        std::size_t at = field.find(DecimalPoint_);
        if (at != std::string_view::npos) {
            Buffer_.clear();
            std::size_t from = 0;
            // Each decimal point is replaced, not just the first, so a field with two of them
            // becomes something like "1.2.3", at which from_chars stops early and the field is
            // refused. The step is the size of the point, which may take several bytes.
            while (at != std::string_view::npos) {
                Buffer_.append(field, from, at - from);
                Buffer_ += '.';
                from = at + DecimalPoint_.size();
                at = field.find(DecimalPoint_, from);
            }
            Buffer_.append(field, from);
            number = Buffer_;
        }
    }
    // from_chars does not accept a leading plus, so one is removed here. A second sign has to be
    // refused, or "+-5" would pass as -5.
    if (!number.empty() && number.front() == '+') {
        number.remove_prefix(1);
        if (!number.empty() && (number.front() == '+' || number.front() == '-')) return std::nullopt;
    }
    if (number.empty()) return std::nullopt;

    double value = 0.0;
    const char* const end = number.data() + number.size();
    const auto [stop, status] = std::from_chars(number.data(), end, value);
    // The field has to be a number to its very end: "1.5x" stops at the x and fails. For a number
    // out of range from_chars also moves past its text, so this test can come before the one on
    // the status.
    if (stop != end) return std::nullopt;
    if (status == std::errc::result_out_of_range) {
        // Either too large (a failure) or too small, which the platform's conversion rounds to 0
        // or a subnormal; strtod_l tells the two apart.
        const locale_t classic = ClassicLocale();
        if (classic == static_cast<locale_t>(nullptr)) return std::nullopt;
        // strtod_l needs a terminating null, which a view does not promise. It makes 1e400
        // infinite, which is refused below, and 1e-400 zero, which is kept.
        std::string copy(number);
        value = strtod_l(copy.c_str(), nullptr, classic);
    } else if (status != std::errc()) {
        return std::nullopt;
    }
    // This also refuses "inf" and "nan", which from_chars reads as numbers.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

bool CountColumns(std::string_view firstLine, engine::IEventPump& events, std::int16_t& columns,
                  LoadError& error) {
    // Columns are commas plus one, so "1,2,3" gives 3. The fields themselves are not converted
    // here, and a wrong one is found when the table is filled.
    std::string_view rest = TrimTrailingSpaces(firstLine);
    std::int32_t commas = 0;
    for (;;) {
        const std::size_t comma = rest.find(',');
        if (comma == std::string_view::npos) break;
        // find counts from 0 and the limit from 1, hence the added 1.
        if (comma + 1 >= FirstOverflowingPosition) {
            error = PositionOverflow(1, commas + 1, comma + 1);
            return false;
        }
        // Tested before the increment, so the count stays within the maximum and the cast to 16
        // bits below can rely on that bound.
        if (commas == MaxFirstLineCommas) {
            error = Failure(LoadFailure::Overflow, 1, 0,
                            "The first line has more than " + std::to_string(MaxFirstLineCommas) +
                                " commas: its columns cannot be counted.");
            return false;
        }
        ++commas;
        rest = TrimLeadingSpaces(rest.substr(comma + 1));
        events.ProcessPendingEvents();
    }
    columns = static_cast<std::int16_t>(commas + 1);
    return true;
}

bool FillRow(std::string_view line, std::int32_t row, std::int16_t columns, TrainingTable& table,
             FieldConverter& converter, engine::IEventPump& events, LoadError& error) {
    std::string_view rest = TrimTrailingSpaces(line);
    bool repeating = false;  // the rest holds no comma: its value fills every column left
    double value = 0.0;
    // The loop ends at the column count of the first line, so further fields of a longer line are
    // neither stored nor checked. The table's spare column is not written and keeps the 0 from
    // Reset.
    for (std::int32_t column = 1; column <= columns; ++column) {
        if (!repeating) {
            const std::size_t comma = rest.find(',');
            if (comma != std::string_view::npos && comma + 1 >= FirstOverflowingPosition) {
                error = PositionOverflow(row, column, comma + 1);
                return false;
            }
            // An empty line, or nothing between two commas, gives an empty field, which the
            // converter refuses.
            const std::string_view field = TrimSpaces(rest.substr(0, comma));
            const std::optional<double> converted = converter.Convert(field);
            if (!converted) {
                error = Failure(LoadFailure::NotANumber, row, column);
                error.text = std::string(field);
                return false;
            }
            value = *converted;
            if (comma == std::string_view::npos) {
                // With 4 columns the line "1,2" fills 1, 2, 2, 2: column 1 takes the 1, column 2
                // finds no comma, and its value is stored again in columns 3 and 4.
                repeating = true;
            } else {
                rest = TrimLeadingSpaces(rest.substr(comma + 1));
            }
        }
        table.At(column, row) = value;
        events.ProcessPendingEvents();
    }
    return true;
}

ReadStatus TextLineSource::Next(std::string_view& line, LoadError&) {
    if (Position_ >= Text_.size()) return ReadStatus::End;
    const std::string_view rest = Text_.substr(Position_);
    // With final text FindLineBreak has a result in every case, so it can be dereferenced
    // untested.
    const LineBreak split = *FindLineBreak(rest, true);
    line = rest.substr(0, split.length);
    // The rest was not empty, so this moves on by at least one character, even over an empty line.
    Position_ += split.length + split.terminator;
    return ReadStatus::Line;
}

namespace {

// Closes the pass's source on every way out of the pass.
class PassScope {
public:
    explicit PassScope(ILineSource& source) : Source_(source) {}
    ~PassScope() { Source_.Close(); }
    // A copy would close the source a second time, possibly in the middle of a later pass.
    PassScope(const PassScope&) = delete;
    PassScope& operator=(const PassScope&) = delete;

private:
    ILineSource& Source_;
};

}  // namespace

// What a failure leaves behind depends on the pass: neurons is written once the columns are
// counted, the table is untouched until Reset, and a failure during the fill leaves the rows
// stored so far.
bool RunLoad(ILineSource& source, TrainingTable& table, std::int16_t& neurons,
             engine::IEventPump& events, FieldConverter& converter, LoadError& error) {
    error = LoadError();
    std::string_view line;

    // Pass 1: the first line alone. It is copied so that the file is closed while it is counted.
    std::string firstLine;
    {
        if (!source.Open(error)) return false;
        PassScope pass(source);
        switch (source.Next(line, error)) {
            case ReadStatus::Failed:
                // A line number set by the source itself is kept; 0 means that it gave none.
                if (error.line == 0) error.line = 1;
                return false;
            case ReadStatus::End: error = Failure(LoadFailure::EmptyFile, 1, 0); return false;
            case ReadStatus::Line: firstLine.assign(line); break;
        }
    }
    std::int16_t columns = 0;
    if (!CountColumns(firstLine, events, columns, error)) return false;
    neurons = columns;

    // Pass 2: the rows.
    std::int32_t rows = 0;
    {
        if (!source.Open(error)) return false;
        PassScope pass(source);
        for (;;) {
            const ReadStatus status = source.Next(line, error);
            if (status == ReadStatus::End) break;
            if (status == ReadStatus::Failed) {
                if (error.line == 0) error.line = rows + 1;
                return false;
            }
            // Tested before the increment, as going past the largest signed value would be
            // undefined.
            if (rows == std::numeric_limits<std::int32_t>::max()) {
                error = Failure(LoadFailure::Overflow, rows, 0,
                                "The file has more lines than can be counted.");
                return false;
            }
            // Blank lines count as rows too, so that this count agrees with the lines met by the
            // fill.
            ++rows;
        }
    }

    try {
        // The extra column is the spare one for the network's output: a file of 3 columns gets a
        // table of 4. The sum is computed as int, so it cannot overflow 16 bits.
        table.Reset(columns + 1, rows);
    } catch (const std::bad_alloc&) {
        error = TableTooLarge(columns + 1, rows);
        return false;
    } catch (const std::length_error&) {
        error = TableTooLarge(columns + 1, rows);
        return false;
    }

    // Pass 3: the fill. A file that shrank since pass 2 leaves its missing rows 0.
    if (!source.Open(error)) return false;
    // Declared after Open has succeeded and in the function's own scope, so the source stays open
    // during the whole fill and is closed on return or exception.
    PassScope pass(source);
    std::int32_t row = 0;
    for (;;) {
        const ReadStatus status = source.Next(line, error);
        if (status == ReadStatus::End) break;
        if (status == ReadStatus::Failed) {
            if (error.line == 0) error.line = row + 1;
            return false;
        }
        // The file has grown since its rows were counted. Without this test FillRow would ask for
        // a row outside the table, and At would throw.
        if (row == rows) {
            const std::int32_t lineNumber = row == std::numeric_limits<std::int32_t>::max() ? row : row + 1;
            error = Failure(LoadFailure::RowBeyondTable, lineNumber, 0,
                            "Rows counted: " + std::to_string(rows) + ".");
            return false;
        }
        ++row;
        // The view in line is used up here, before the next call of Next may overwrite the
        // source's buffer.
        if (!FillRow(line, row, columns, table, converter, events, error)) return false;
    }
    return true;
}

}  // namespace detail
}  // namespace kelvorn::evaluation
