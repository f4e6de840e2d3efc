#include "kelvorn/loader/TrainingParser.h"

#include <limits>
#include <new>
#include <optional>
#include <string>

namespace kelvorn::loader {
namespace {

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
    error.Kind = kind;
    error.Line = line;
    error.Field = field;
    error.Detail = std::move(detail);
    return error;
}

LoadError PositionOverflow(std::int32_t line, std::int32_t field, std::size_t position) {
    return Failure(LoadFailure::Overflow, line, field,
                   "A comma lies at position " + std::to_string(position) +
                       " of the text not yet split; positions from " +
                       std::to_string(FirstOverflowingPosition) + " on cannot be handled.");
}

// `columns` is the file's count C: the table's spare column is no column of the file.
LoadError TableTooLarge(std::int32_t columns, std::int32_t rows) {
    return Failure(LoadFailure::OutOfMemory, 0, 0,
                   "Columns: " + std::to_string(columns) + ", rows: " + std::to_string(rows) + ".");
}

}  // namespace

std::string_view TrimSpaces(std::string_view text) {
    return TrimTrailingSpaces(TrimLeadingSpaces(text));
}

bool CountColumns(std::string_view firstLine, engine::IEventPump& events, std::int16_t& columns,
                  LoadError& error) {
    std::string_view rest = TrimTrailingSpaces(firstLine);
    std::int32_t commas = 0;
    for (;;) {
        const std::size_t comma = rest.find(',');
        if (comma == std::string_view::npos) break;
        if (comma + 1 >= FirstOverflowingPosition) {
            error = PositionOverflow(1, commas + 1, comma + 1);
            return false;
        }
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
    for (std::int32_t column = 1; column <= columns; ++column) {
        if (!repeating) {
            const std::size_t comma = rest.find(',');
            if (comma != std::string_view::npos && comma + 1 >= FirstOverflowingPosition) {
                error = PositionOverflow(row, column, comma + 1);
                return false;
            }
            const std::string_view field = TrimSpaces(rest.substr(0, comma));
            const std::optional<double> converted = converter.Convert(field);
            if (!converted) {
                error = Failure(LoadFailure::NotANumber, row, column);
                error.Text = KeptText(field);
                return false;
            }
            value = *converted;
            if (comma == std::string_view::npos) {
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

namespace {

// Closes the pass's source on every way out of the pass.
class PassScope {
public:
    explicit PassScope(ILineSource& source) : Source_(source) {}
    ~PassScope() { Source_.Close(); }
    PassScope(const PassScope&) = delete;
    PassScope& operator=(const PassScope&) = delete;

private:
    ILineSource& Source_;
};

}  // namespace

namespace {

// The number of the line after `done` lines, held at the largest count.
std::int32_t LineAfter(std::int32_t done) { return done == std::numeric_limits<std::int32_t>::max() ? done : done + 1; }

// Names `line` as the place of a failed read that has no place of its own, unless the failure
// concerns the whole file.
void PlaceReadFailure(LoadError& error, std::int32_t line) {
    if (error.Line == 0 && error.Kind != LoadFailure::FileChanged) error.Line = line;
}

// Reads the line after the `done` lines a pass has read; a failure without a line of its own names
// that line, and so does `lineInProgress` while it is read.
ReadStatus ReadLineAfter(ILineSource& source, std::int32_t done, std::string_view& line, LoadError& error,
                         std::int32_t& lineInProgress) {
    lineInProgress = LineAfter(done);
    const ReadStatus status = source.Next(line, error);
    if (status == ReadStatus::Failed) PlaceReadFailure(error, LineAfter(done));
    return status;
}

// The three passes; `lineInProgress` follows the line being read, for a failure that has no place of
// its own.
bool RunPasses(ILineSource& source, TrainingTable& table, std::int16_t& neurons, engine::IEventPump& events,
               FieldConverter& converter, LoadError& error, std::int32_t& lineInProgress) {
    std::string_view line;

    // Pass 1: the first line alone, counted once the file is closed (the line stays valid until the
    // next pass opens it: a line of any length is held once).
    std::string_view firstLine;
    lineInProgress = 1;
    {
        if (!source.Open(LoadPass::FirstLine, error)) return false;
        PassScope pass(source);
        switch (source.Next(line, error)) {
            case ReadStatus::Failed: PlaceReadFailure(error, 1); return false;
            case ReadStatus::End: error = Failure(LoadFailure::EmptyFile, 1, 0); return false;
            case ReadStatus::Line: firstLine = line; break;
        }
    }
    std::int16_t columns = 0;
    if (!CountColumns(firstLine, events, columns, error)) return false;
    neurons = columns;

    // Pass 2: the rows.
    std::int32_t rows = 0;
    {
        if (!source.Open(LoadPass::Rows, error)) return false;
        PassScope pass(source);
        for (;;) {
            const ReadStatus status = ReadLineAfter(source, rows, line, error, lineInProgress);
            if (status == ReadStatus::End) break;
            if (status == ReadStatus::Failed) return false;
            if (rows == std::numeric_limits<std::int32_t>::max()) {
                error = Failure(LoadFailure::Overflow, rows, 0,
                                "The file has more lines than can be counted.");
                return false;
            }
            ++rows;
        }
    }

    lineInProgress = 0;
    try {
        table.Reset(columns + 1, rows);
    } catch (const std::bad_alloc&) {
        error = TableTooLarge(columns, rows);
        return false;
    }

    // Pass 3: the fill. A file that shrank since pass 2 leaves its missing rows 0.
    if (!source.Open(LoadPass::Fill, error)) return false;
    PassScope pass(source);
    std::int32_t row = 0;
    for (;;) {
        const ReadStatus status = ReadLineAfter(source, row, line, error, lineInProgress);
        if (status == ReadStatus::End) break;
        if (status == ReadStatus::Failed) return false;
        if (row == rows) {
            error = Failure(LoadFailure::RowBeyondTable, LineAfter(row), 0,
                            "Rows counted: " + std::to_string(rows) + ".");
            return false;
        }
        ++row;
        if (!FillRow(line, row, columns, table, converter, events, error)) return false;
    }
    return true;
}

}  // namespace

bool RunLoad(ILineSource& source, TrainingTable& table, std::int16_t& neurons,
             engine::IEventPump& events, FieldConverter& converter, LoadError& error) {
    error = LoadError();
    std::int32_t lineInProgress = 0;
    try {
        return RunPasses(source, table, neurons, events, converter, error, lineInProgress);
    } catch (const std::bad_alloc&) {
        // Memory for a line or a text ran out: the sources were closed on the way out.
        error = Failure(LoadFailure::OutOfMemory, lineInProgress, 0,
                        "Memory ran out while line " + std::to_string(lineInProgress) + " was read.");
        return false;
    }
}

}  // namespace kelvorn::loader
