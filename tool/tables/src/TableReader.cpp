#include "kelvorn/tables/TableReader.h"

#include <algorithm>
#include <limits>
#include <new>

#include "Columns.h"
#include "Records.h"
#include "kelvorn/loader/FieldConverter.h"
#include "kelvorn/loader/TrainingParser.h"

namespace kelvorn::tables {
namespace {

using detail::Failure;
using detail::LoadFailed;
using detail::Records;
using detail::RecordStatus;

// The most text a quoted field of the first two records may hold while a header is looked for.
constexpr std::size_t MaxQuotedToTell = 1 << 20;

// Closes the pass's source on every way out of the pass.
class Pass {
public:
    Pass(loader::ILineSource& source, loader::LoadPass pass, loader::LoadError& error)
        : Source_(source), Opened_(source.Open(pass, error)) {}
    ~Pass() { Source_.Close(); }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    bool Opened() const { return Opened_; }

private:
    loader::ILineSource& Source_;
    bool Opened_;
};

// What the first pass read: the first two records as texts, and how the reading of each ended.
struct FirstRecords {
    std::vector<std::string> First, Second;
    RecordStatus FirstStatus = RecordStatus::End, SecondStatus = RecordStatus::End;
    std::int64_t FirstLine = 0;   // where the first record starts
    std::int64_t LinesToFirstEnd = 0;  // the lines up to the end of the first record
    TableError Error;  // when a status is Failed
};

std::int32_t Clamped(std::int64_t line) {
    return static_cast<std::int32_t>(std::min<std::int64_t>(line, std::numeric_limits<std::int32_t>::max()));
}

// "1 row", "2 rows".
std::string Counted(std::int64_t count, std::string_view noun) {
    return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

std::string QuoteMessage(detail::QuoteFault fault) {
    switch (fault) {
        case detail::QuoteFault::InUnquotedField: return "a quote inside a field that does not start with one";
        case detail::QuoteFault::TextAfterClosingQuote: return "text after the closing quote of a field";
        case detail::QuoteFault::NeverClosed: return "a quoted field that is never closed";
        case detail::QuoteFault::Overlong: break;  // only where the loader reads the file instead
        case detail::QuoteFault::None: break;
    }
    return "a misplaced quote";
}

// The failure of a record read that stopped with Failed.
TableError RecordFailure(const Records& records, std::string_view path, const std::vector<std::string>& names) {
    if (records.Fault() == detail::QuoteFault::None) return LoadFailed(records.SourceError(), path);
    return Failure(TableFailure::Quote, records.FaultLine(), records.FaultField(),
                   detail::Place(path, records.FaultLine(), records.FaultField(), names) + ": " +
                       QuoteMessage(records.Fault()));
}

// One read of one table.
class Reader {
public:
    Reader(loader::ILineSource& source, std::string_view path, const ReadOptions& options, engine::IEventPump& events)
        : Source_(source), Path_(path), Options_(options), Events_(events) {}

    std::optional<Table> Run(TableError& error);
    // The header's names, per file column, or none when the first line is a row.
    std::optional<std::vector<std::string>> HeaderNames(TableError& error);

private:
    bool CheckDelimiter(TableError& error) const;
    // Whether the first line names the columns, as the options and the first records say.
    bool FindsHeader(const FirstRecords& first) const;
    bool ReadFirstRecords(FirstRecords& first, TableError& error);
    bool ReadByTheLoader() const;
    std::optional<Table> RunTheLoader(TableError& error);
    std::optional<Table> ReadDelimited(const FirstRecords& first, TableError& error);
    // The first record's columns and, with a header, its names; false on a fault, an empty file,
    // duplicate names or a header alone.
    bool TakeFirstRecords(const FirstRecords& first, TableError& error);
    TableError HeaderOnly() const;
    // The most rows the file can hold, from its lines.
    std::optional<std::int32_t> RowCapacity(const FirstRecords& first, TableError& error);
    bool CountLines(std::int64_t& lines, TableError& error);
    std::optional<Table> MakeTable(const detail::Layout& layout, std::int32_t rows, TableError& error) const;
    // Fails a table without rows; cuts the table to its rows.
    bool KeepRows(Table& table, std::int32_t capacity, TableError& error) const;
    bool Fill(Table& table, const detail::Layout& layout, std::int32_t capacity, TableError& error);
    TableError NotANumber(std::string_view text, std::int64_t line, std::int32_t column) const;
    // A row of `fields` fields that should have FileColumns_.
    TableError RowLength(std::int64_t line, std::int32_t fields) const;

    loader::ILineSource& Source_;
    std::string_view Path_;
    const ReadOptions& Options_;
    engine::IEventPump& Events_;
    bool Header_ = false;
    std::vector<std::string> Names_;  // the header's, per file column
    std::int32_t FileColumns_ = 0;
    std::int64_t FirstLine_ = 0;  // where the first record starts
};

bool Reader::CheckDelimiter(TableError& error) const {
    const char delimiter = Options_.Delimiter;
    if (delimiter == ',' || delimiter == ';' || delimiter == '\t') return true;
    error = Failure(TableFailure::BadDelimiter, 0, 0,
                    delimiter == '.' ? std::string("the delimiter cannot be '.': it is the decimal point")
                                     : "the delimiter must be ',', ';' or a tab");
    return false;
}

bool Reader::FindsHeader(const FirstRecords& first) const {
    return Options_.Header == HeaderLine::Yes ||
           (Options_.Header == HeaderLine::Auto &&
            // A second record cut by a misplaced quote still tells by the fields before it.
            detail::LooksLikeHeader(first.First, first.SecondStatus == RecordStatus::End ? nullptr : &first.Second,
                                    Options_.Ignore));
}

std::optional<Table> Reader::Run(TableError& error) {
    error = TableError();
    if (!CheckDelimiter(error)) return std::nullopt;
    if (Options_.Header == HeaderLine::No && ReadByTheLoader()) return RunTheLoader(error);
    FirstRecords first;
    if (!ReadFirstRecords(first, error)) {
        // A file that cannot be read fails as the window's loader says, where it would read it.
        if (Options_.Header != HeaderLine::Yes && ReadByTheLoader()) return RunTheLoader(error);
        return std::nullopt;
    }
    Header_ = FindsHeader(first);
    if (!Header_ && ReadByTheLoader()) return RunTheLoader(error);
    return ReadDelimited(first, error);
}

std::optional<std::vector<std::string>> Reader::HeaderNames(TableError& error) {
    error = TableError();
    if (!CheckDelimiter(error)) return std::nullopt;
    if (Options_.Header == HeaderLine::No) return std::vector<std::string>{};
    FirstRecords first;
    if (!ReadFirstRecords(first, error)) return std::nullopt;
    if (first.FirstStatus != RecordStatus::Record || !FindsHeader(first)) return std::vector<std::string>{};
    if (!detail::CheckNames(first.First, Path_, first.FirstLine, error)) return std::nullopt;
    return std::move(first.First);
}

bool Reader::ReadFirstRecords(FirstRecords& first, TableError& error) {
    loader::LoadError load;
    Pass pass(Source_, loader::LoadPass::FirstLine, load);
    if (!pass.Opened()) {
        error = LoadFailed(load, Path_);
        return false;
    }
    // Where the file may be a training file, a quote that opens a field of the whole file is not
    // read to its end: such a file is the loader's to refuse, as it always has.
    const bool loaderMayRead = Options_.Header != HeaderLine::Yes && ReadByTheLoader();
    Records records(Source_, Options_.Delimiter, loaderMayRead ? MaxQuotedToTell : SIZE_MAX);
    const auto into = [](std::vector<std::string>& fields) {
        return [&fields](std::int32_t, std::string_view text, std::int64_t) {
            fields.emplace_back(text);
            return true;
        };
    };
    first.FirstStatus = records.Next(into(first.First));
    first.FirstLine = records.RecordLine();
    first.LinesToFirstEnd = records.LinesRead();
    if (first.FirstStatus == RecordStatus::Record) first.SecondStatus = records.Next(into(first.Second));
    if (first.FirstStatus == RecordStatus::Failed || first.SecondStatus == RecordStatus::Failed) {
        // Kept for a read that finds a header, or no training file; a source that failed fails every read.
        first.Error = RecordFailure(records, Path_, {});
        if (records.Fault() == detail::QuoteFault::None) {
            error = first.Error;
            return false;
        }
    }
    return true;
}

bool Reader::ReadByTheLoader() const {
    return Options_.Delimiter == ',' && Options_.Ignore.empty() && !Options_.DropMissing;
}

std::optional<Table> Reader::RunTheLoader(TableError& error) {
    Table table;
    table.ReadAsTrainingFile = true;
    std::int16_t columns = 0;
    loader::FieldConverter converter(".");
    loader::LoadError load;
    if (!loader::RunLoad(Source_, table.Numbers, columns, Events_, converter, load)) {
        error = LoadFailed(load, Path_);
        return std::nullopt;
    }
    const std::optional<detail::Layout> layout = detail::ResolveLayout(columns, {}, Options_, Path_, error);
    if (!layout) return std::nullopt;
    // Nothing is ignored, so the label moves behind the columns after it and the rest stays.
    const std::int32_t label = layout->Sources.back();
    if (label != columns) {
        const auto stride = static_cast<std::size_t>(columns) + 1;
        double* const elements = table.Numbers.Elements().data();
        for (std::int32_t row = 0; row < table.Numbers.Rows(); ++row) {
            double* const start = elements + static_cast<std::size_t>(row) * stride;
            std::rotate(start + label - 1, start + label, start + columns);
        }
    }
    table.Rows = table.Numbers.Rows();
    table.Inputs = layout->Inputs;
    table.FileColumns = columns;
    table.Sources = layout->Sources;
    return table;
}

std::optional<Table> Reader::ReadDelimited(const FirstRecords& first, TableError& error) {
    if (!TakeFirstRecords(first, error)) return std::nullopt;
    const std::optional<detail::Layout> layout = detail::ResolveLayout(FileColumns_, Names_, Options_, Path_, error);
    if (!layout) return std::nullopt;
    const std::optional<std::int32_t> capacity = RowCapacity(first, error);
    if (!capacity) return std::nullopt;
    std::optional<Table> table = MakeTable(*layout, *capacity, error);
    if (!table || !Fill(*table, *layout, *capacity, error) || !KeepRows(*table, *capacity, error)) return std::nullopt;
    return table;
}

bool Reader::TakeFirstRecords(const FirstRecords& first, TableError& error) {
    if (first.FirstStatus == RecordStatus::End) {
        loader::LoadError empty;
        empty.Kind = loader::LoadFailure::EmptyFile;
        empty.Line = 1;
        error = LoadFailed(empty, Path_);
        return false;
    }
    // A fault of the first record is told now; one of the second is met again when the rows are read.
    if (first.FirstStatus == RecordStatus::Failed) {
        error = first.Error;
        return false;
    }
    FirstLine_ = first.FirstLine;
    FileColumns_ = static_cast<std::int32_t>(
        std::min<std::size_t>(first.First.size(), std::numeric_limits<std::int32_t>::max()));
    if (!Header_) return true;
    Names_ = first.First;
    if (!detail::CheckNames(Names_, Path_, first.FirstLine, error)) return false;
    if (first.SecondStatus == RecordStatus::End) {
        error = HeaderOnly();
        return false;
    }
    return true;
}

TableError Reader::HeaderOnly() const {
    return Failure(TableFailure::HeaderOnly, 0, 0, std::string(Path_) + ": the file has a header line and no rows");
}

std::optional<std::int32_t> Reader::RowCapacity(const FirstRecords& first, TableError& error) {
    std::int64_t lines = 0;
    if (!CountLines(lines, error)) return std::nullopt;
    // The rows are at most the lines after the header; blank lines, quoted line breaks and dropped
    // rows leave some of them unused.
    const std::int64_t capacity = lines - (Header_ ? first.LinesToFirstEnd : first.FirstLine - 1);
    if (capacity > std::numeric_limits<std::int32_t>::max()) {
        loader::LoadError many;
        many.Kind = loader::LoadFailure::Overflow;
        many.Line = std::numeric_limits<std::int32_t>::max();
        many.Detail = "The file has more lines than can be counted.";
        error = LoadFailed(many, Path_);
        return std::nullopt;
    }
    return static_cast<std::int32_t>(std::max<std::int64_t>(capacity, 0));
}

std::optional<Table> Reader::MakeTable(const detail::Layout& layout, std::int32_t rows, TableError& error) const {
    Table table;
    table.HasHeader = Header_;
    table.FileColumns = FileColumns_;
    table.Inputs = layout.Inputs;
    table.Sources = layout.Sources;
    if (Header_) {
        for (const std::int32_t column : layout.Sources)
            table.Names.push_back(Names_[static_cast<std::size_t>(column - 1)]);
    }
    try {
        table.Numbers.Reset(table.Inputs + 2, rows);
    } catch (const std::bad_alloc&) {
        loader::LoadError memory;
        memory.Kind = loader::LoadFailure::OutOfMemory;
        memory.Detail = "Columns: " + std::to_string(table.Inputs + 1) + ", rows: " + std::to_string(rows) + ".";
        error = LoadFailed(memory, Path_);
        return std::nullopt;
    }
    return table;
}

bool Reader::KeepRows(Table& table, std::int32_t capacity, TableError& error) const {
    if (table.Rows == 0) {
        error = Header_ && table.DroppedRows == 0
                    ? HeaderOnly()
                    : Failure(TableFailure::NoRowLeft, 0, 0,
                              std::string(Path_) + ": every row has a missing value: " +
                                  Counted(table.DroppedRows, "row") + " left out, none left to read");
        return false;
    }
    if (table.Rows < capacity) {
        // Only the rows read are kept (copied only when some lines were no row).
        loader::TrainingTable kept;
        kept.Reset(table.Numbers.Columns(), table.Rows);
        std::copy_n(table.Numbers.Elements().data(), kept.Elements().size(), kept.Elements().data());
        table.Numbers = std::move(kept);
    }
    return true;
}

bool Reader::CountLines(std::int64_t& lines, TableError& error) {
    loader::LoadError load;
    Pass pass(Source_, loader::LoadPass::Rows, load);
    if (!pass.Opened()) {
        error = LoadFailed(load, Path_);
        return false;
    }
    std::string_view line;
    lines = 0;
    for (;;) {
        const loader::ReadStatus status = Source_.Next(line, load);
        if (status == loader::ReadStatus::End) return true;
        if (status == loader::ReadStatus::Failed) {
            if (load.Line == 0 && load.Kind != loader::LoadFailure::FileChanged) load.Line = Clamped(lines + 1);
            error = LoadFailed(load, Path_);
            return false;
        }
        ++lines;
    }
}

bool Reader::Fill(Table& table, const detail::Layout& layout, std::int32_t capacity, TableError& error) {
    loader::LoadError load;
    Pass pass(Source_, loader::LoadPass::Fill, load);
    if (!pass.Opened()) {
        error = LoadFailed(load, Path_);
        return false;
    }
    Records records(Source_, Options_.Delimiter);
    if (Header_) {
        const RecordStatus status = records.Next([](std::int32_t, std::string_view, std::int64_t) { return true; });
        if (status == RecordStatus::Failed) {
            error = RecordFailure(records, Path_, Names_);
            return false;
        }
    }
    loader::FieldConverter converter(".");
    const std::int32_t* const target = layout.Target.data();
    const std::int32_t fileColumns = FileColumns_;
    const bool dropMissing = Options_.DropMissing;
    const auto stride = static_cast<std::size_t>(table.Numbers.Columns());
    double* const elements = table.Numbers.Elements().data();
    std::int32_t row = 0;
    for (;;) {
        double* const values = elements + static_cast<std::size_t>(row) * stride;
        std::int32_t fields = 0;
        bool missing = false;
        const auto onField = [&](std::int32_t index, std::string_view text, std::int64_t line) {
            fields = index + 1;
            if (index >= fileColumns) return true;  // a long row, told once its fields are counted
            const std::int32_t column = target[index];
            if (column < 0) return true;
            if (detail::IsMissing(text)) {
                if (dropMissing) {
                    missing = true;
                    return true;
                }
                error = Failure(TableFailure::MissingValue, line, index + 1,
                                detail::Place(Path_, line, index + 1, Names_) + ": a missing value");
                return false;
            }
            const std::optional<double> value = converter.Convert(text);
            if (!value) {
                error = NotANumber(text, line, index + 1);
                return false;
            }
            if (row < capacity) values[column] = *value;
            return true;
        };
        const RecordStatus status = records.Next(onField);
        if (status == RecordStatus::End) break;
        if (status == RecordStatus::Stopped) return false;
        if (status == RecordStatus::Failed) {
            error = RecordFailure(records, Path_, Names_);
            return false;
        }
        if (fields != fileColumns) {
            error = RowLength(records.RecordLine(), fields);
            return false;
        }
        if (missing) {
            ++table.DroppedRows;
        } else {
            if (row == capacity) {
                // More rows than lines counted: the file grew since.
                loader::LoadError beyond;
                beyond.Kind = loader::LoadFailure::RowBeyondTable;
                beyond.Line = Clamped(records.RecordLine());
                beyond.Detail = "Rows counted: " + std::to_string(capacity) + ".";
                error = LoadFailed(beyond, Path_);
                return false;
            }
            ++row;
        }
        Events_.ProcessPendingEvents();
    }
    table.Rows = row;
    return true;
}

TableError Reader::NotANumber(std::string_view text, std::int64_t line, std::int32_t column) const {
    std::string message =
        detail::Place(Path_, line, column, Names_) + ": \"" + loader::PrintableText(text) + "\" is not a number";
    // A ',' in a field of a file split at another delimiter is most likely a decimal comma.
    if (Options_.Delimiter != ',' && text.find(',') != std::string_view::npos) message += ": the decimal point is '.'";
    return Failure(TableFailure::NotANumber, line, column, std::move(message));
}

TableError Reader::RowLength(std::int64_t line, std::int32_t fields) const {
    const std::string first = Header_ ? std::string("the header line") : "line " + std::to_string(FirstLine_);
    return Failure(TableFailure::RowLength, line, 0,
                   std::string(Path_) + ": line " + std::to_string(line) + ": " + Counted(fields, "field") + " where " +
                       first + " has " + std::to_string(FileColumns_));
}

}  // namespace

std::optional<Table> ReadTable(loader::ILineSource& source, std::string_view path, const ReadOptions& options,
                               TableError& error, engine::IEventPump* events) {
    Reader reader(source, path, options, events ? *events : engine::NoEventPump());
    try {
        return reader.Run(error);
    } catch (const std::bad_alloc&) {
        loader::LoadError memory;
        memory.Kind = loader::LoadFailure::OutOfMemory;
        memory.Detail = "Memory ran out while the file was read.";
        error = LoadFailed(memory, path);
        return std::nullopt;
    }
}

std::optional<Table> ReadTable(const std::string& path, const ReadOptions& options, TableError& error,
                               engine::IEventPump* events) {
    loader::FileLineSource source(path, loader::FileLineSource::DefaultChunkSize, options.File);
    return ReadTable(source, path, options, error, events);
}

std::optional<std::vector<std::string>> ReadHeader(const std::string& path, const ReadOptions& options,
                                                   TableError& error) {
    loader::FileLineSource source(path, loader::FileLineSource::DefaultChunkSize, options.File);
    Reader reader(source, path, options, engine::NoEventPump());
    return reader.HeaderNames(error);
}

std::optional<char> DelimiterNamed(std::string_view name, std::string& why) {
    if (name == ",") return ',';
    if (name == ";") return ';';
    if (name == "tab" || name == "\t") return '\t';
    why = name == "." ? "the delimiter cannot be '.': it is the decimal point"
                      : "the delimiter must be ',', ';' or tab, not \"" + loader::PrintableText(name) + "\"";
    return std::nullopt;
}

std::vector<std::string> ColumnList(std::string_view list) {
    std::vector<std::string> columns;
    for (;;) {
        const std::size_t comma = list.find(',');
        const std::string_view item = loader::TrimSpaces(list.substr(0, comma));
        if (!item.empty()) columns.emplace_back(item);
        if (comma == std::string_view::npos) return columns;
        list.remove_prefix(comma + 1);
    }
}

}  // namespace kelvorn::tables
