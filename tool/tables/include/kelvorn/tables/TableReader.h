#pragma once
// Reading a data table as spreadsheets and data frames write it: an optional header line that names
// the columns, the value to learn in any column, columns that are no input left out, quoted fields
// (RFC 4180: a quote inside doubled, delimiters and line breaks inside quotes) and ',' ';' or tab
// between fields. Numbers are written with '.' as the decimal point; spaces around a field are no
// part of it; blank lines are no rows; every row has as many fields as the first line. The numbers
// end in a TrainingTable laid out as the search takes it: the inputs, then the value to learn, then
// a spare column.
//
// A file without a header, with ',' between fields, read with no column ignored and no row dropped
// is a training file as the window reads it: it is read by the window's loader, with its rules (a
// short row repeats its last field, a long row's extra fields are not read) and its failures
// ("Error: 3: ..."), so that every file that loads today loads the same.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvorn/engine/Services.h"
#include "kelvorn/loader/FileLineSource.h"
#include "kelvorn/loader/LineSource.h"
#include "kelvorn/loader/LoadFailure.h"
#include "kelvorn/loader/TrainingTable.h"

namespace kelvorn::tables {

// Whether the first line names the columns. Auto takes it as a header when some column that is not
// ignored holds text on the first line (not written as a number, "inf" and "1e999" included, and not
// a missing value) and a number on the second.
enum class HeaderLine { Auto, Yes, No };

struct ReadOptions {
    HeaderLine Header = HeaderLine::Auto;
    char Delimiter = ',';  // ',', ';' or '\t'
    // The column of the value to learn: a column name, else a 1-based number. Empty: the last column
    // that is not ignored.
    std::string Label;
    // Columns that are no input: names or 1-based numbers, as Label. They may hold any text.
    std::vector<std::string> Ignore;
    // A row with a missing value (an empty field, NA, NaN) in a column that is read is left out and
    // counted, instead of failing the read.
    bool DropMissing = false;
    // What the file source checks and reports besides the lines (the same file in every pass, the
    // bytes the table is made of, the identity of the file).
    loader::FileChecks File;
};

// What a read gives.
struct Table {
    // Columns 1..Inputs: the inputs in the file's order; Inputs + 1: the value to learn;
    // Inputs + 2: spare, 0.
    loader::TrainingTable Numbers;
    std::int32_t Rows = 0;
    std::int32_t Inputs = 0;
    std::int32_t FileColumns = 0;  // the file's columns, ignored ones included
    std::int32_t DroppedRows = 0;  // rows left out for a missing value
    bool HasHeader = false;
    // Read by the window's loader (see above).
    bool ReadAsTrainingFile = false;
    // The header's names of Numbers' columns 1..Inputs + 1 (empty without a header; a column the
    // header leaves unnamed has an empty name).
    std::vector<std::string> Names;
    // The 1-based file column each of Numbers' columns 1..Inputs + 1 was read from.
    std::vector<std::int32_t> Sources;

    std::int32_t Columns() const { return Inputs + 1; }  // the inputs and the value to learn
};

enum class TableFailure {
    None,
    Load,                // a failure of the file or of the window's loader: Load holds it
    BadDelimiter,        // not ',', ';' or a tab
    NoSuchColumn,        // a label or an ignored column that names no column
    LabelIgnored,        // the label is also an ignored column
    EveryColumnIgnored,  // no column left to read
    DuplicateName,       // two columns of the header share a name
    TooManyColumns,      // more columns read than a table can hold
    HeaderOnly,          // a header and no row
    NoRowLeft,           // every row was dropped for a missing value
    MissingValue,        // an empty field, NA or NaN
    NotANumber,          // a field that is not a finite number
    RowLength,           // a row with more or fewer fields than the first line
    Quote,               // a quote where none can be, or a quoted field never closed
};

// A failed read: what and where, and the one message that says so.
struct TableError {
    TableFailure Kind = TableFailure::None;
    std::int64_t Line = 0;    // 0: not tied to a line
    std::int32_t Column = 0;  // 1-based file column; 0: not tied to a column
    // "data.csv: line 13, column 5 (ash): a missing value"; for a Load failure the loader's title and
    // text as the tool shows them ("Error: 3: A field of the training data is not a finite number.\n
    // File: ...").
    std::string Message;
    loader::LoadError Load;  // with Kind Load

    bool Failed() const { return Kind != TableFailure::None; }
};

// Reads the file at `path`, once per pass (the header's pass, the row count, the filling of the
// table), never holding it across passes. `events`, when given, is pumped between the rows (and
// where the window's loader pumps its events).
std::optional<Table> ReadTable(const std::string& path, const ReadOptions& options, TableError& error,
                               engine::IEventPump* events = nullptr);
// The same over any line source; `path` only names the file in messages.
std::optional<Table> ReadTable(loader::ILineSource& source, std::string_view path, const ReadOptions& options,
                               TableError& error, engine::IEventPump* events = nullptr);

// The names of the file's columns, in the file's order, when its first line is a header as ReadTable
// finds it (by `options`' Header, Delimiter and Ignore), so that a reader can choose its columns by
// name before the rows are read; empty when the first line is a row or the file holds no record.
// Nothing, with `error` set, when the file cannot be read or the header names a column twice. Reads
// the first two records only.
std::optional<std::vector<std::string>> ReadHeader(const std::string& path, const ReadOptions& options,
                                                   TableError& error);

// The delimiter a user names: ",", ";", "tab" or a tab character. Nothing, with `why` set, for any
// other.
std::optional<char> DelimiterNamed(std::string_view name, std::string& why);

// A comma-separated list of column names or numbers ("id, 3,date"), each without the spaces around
// it; empty items are left out.
std::vector<std::string> ColumnList(std::string_view list);

}  // namespace kelvorn::tables
