#pragma once
// The records and fields of a delimited text, over the lines of a line source. A field may be quoted,
// with a quote inside it doubled; a quoted field may hold delimiters and line breaks (a break inside
// quotes reads as "\n", whatever the file's line ends). Spaces (' ') around a field, outside its
// quotes, are not part of it. A blank line (nothing or spaces only) is no record.
//
// A splitter of our own rather than Debian's libcsv: libcsv tells no line numbers (it skips empty
// rows, or reports CR LF as two row ends), its strict mode says only "parse error" with no reason,
// and it trims tabs by its own rule; and with only a conversion per field it took 1.17 x the
// loader's whole load of a 1,000,000-row file, before any of the reader's own work. Here the lines
// come from the loader's line source, with its checks that every pass reads the same file and its
// hand-over of the bytes read.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kelvorn/loader/LineSource.h"
#include "kelvorn/loader/LoadFailure.h"

namespace kelvorn::tables::detail {

enum class QuoteFault {
    None,
    InUnquotedField,
    TextAfterClosingQuote,
    NeverClosed,
    Overlong,  // a quoted field longer than the reader was told to hold
};

enum class RecordStatus {
    Record,   // a record was read
    End,      // no record is left
    Stopped,  // the field callback asked to stop
    Failed,   // the source failed (SourceError) or a quote is misplaced (Fault)
};

class Records {
public:
    // A quoted field of more than `maxQuoted` bytes stops the read with Overlong.
    Records(loader::ILineSource& source, char delimiter, std::size_t maxQuoted = SIZE_MAX)
        : Source_(source), Delimiter_(delimiter), MaxQuoted_(maxQuoted) {
        Quoted_.reserve(64);
    }

    // Reads the next record, calling onField(index, text, line) for each of its fields in order:
    // index from 0, the text without quotes or the spaces around it, and the line the field starts
    // on. onField returns false to stop reading.
    template <class OnField>
    RecordStatus Next(OnField&& onField);

    std::int64_t RecordLine() const { return RecordLine_; }  // where the last record read starts
    std::int64_t LinesRead() const { return Lines_; }
    const loader::LoadError& SourceError() const { return SourceError_; }
    QuoteFault Fault() const { return Fault_; }
    std::int64_t FaultLine() const { return FaultLine_; }
    std::int32_t FaultField() const { return FaultField_; }  // from 1

private:
    // The next line of the source; false at the end or on a failure (SourceError_ set).
    bool NextLine(std::string_view& line, bool& failed);
    RecordStatus Faulty(QuoteFault fault, std::int64_t line, std::int32_t index) {
        Fault_ = fault;
        FaultLine_ = line;
        FaultField_ = index + 1;
        return RecordStatus::Failed;
    }

    loader::ILineSource& Source_;
    char Delimiter_;
    std::size_t MaxQuoted_;
    std::int64_t Lines_ = 0;
    std::int64_t RecordLine_ = 0;
    std::string Quoted_;  // the text of the quoted field being read; reused
    loader::LoadError SourceError_;
    QuoteFault Fault_ = QuoteFault::None;
    std::int64_t FaultLine_ = 0;
    std::int32_t FaultField_ = 0;
};

inline bool Records::NextLine(std::string_view& line, bool& failed) {
    const loader::ReadStatus status = Source_.Next(line, SourceError_);
    failed = status == loader::ReadStatus::Failed;
    if (failed && SourceError_.Line == 0 && SourceError_.Kind != loader::LoadFailure::FileChanged)
        SourceError_.Line = static_cast<std::int32_t>(std::min<std::int64_t>(Lines_ + 1, INT32_MAX));
    if (status != loader::ReadStatus::Line) return false;
    ++Lines_;
    return true;
}

template <class OnField>
RecordStatus Records::Next(OnField&& onField) {
    std::string_view line;
    bool failed = false;
    for (;;) {
        if (!NextLine(line, failed)) return failed ? RecordStatus::Failed : RecordStatus::End;
        if (line.find_first_not_of(' ') != std::string_view::npos) break;
    }
    RecordLine_ = Lines_;
    const char delimiter = Delimiter_;
    std::size_t at = 0;
    for (std::int32_t index = 0;; ++index) {
        while (at < line.size() && line[at] == ' ') ++at;
        if (at < line.size() && line[at] == '"') {
            const std::int64_t start = Lines_;
            Quoted_.clear();
            ++at;
            for (;;) {
                const std::size_t quote = line.find('"', at);
                if (quote == std::string_view::npos) {
                    // The line ends inside the quotes: the field goes on on the next line.
                    Quoted_.append(line.substr(at));
                    Quoted_ += '\n';
                    if (Quoted_.size() > MaxQuoted_) return Faulty(QuoteFault::Overlong, start, index);
                    if (!NextLine(line, failed)) {
                        return failed ? RecordStatus::Failed : Faulty(QuoteFault::NeverClosed, start, index);
                    }
                    at = 0;
                    continue;
                }
                Quoted_.append(line.substr(at, quote - at));
                if (quote + 1 < line.size() && line[quote + 1] == '"') {
                    Quoted_ += '"';
                    at = quote + 2;
                    continue;
                }
                at = quote + 1;
                break;
            }
            while (at < line.size() && line[at] == ' ') ++at;
            if (at < line.size() && line[at] != delimiter)
                return Faulty(QuoteFault::TextAfterClosingQuote, Lines_, index);
            if (!onField(index, std::string_view(Quoted_), start)) return RecordStatus::Stopped;
        } else {
            // One look at each character finds both the field's end and a quote inside it.
            const char* const begin = line.data() + at;
            const char* const end = line.data() + line.size();
            const char* p = begin;
            while (p != end && *p != delimiter) {
                if (*p == '"') return Faulty(QuoteFault::InUnquotedField, Lines_, index);
                ++p;
            }
            const char* last = p;
            while (last != begin && last[-1] == ' ') --last;
            at = static_cast<std::size_t>(p - line.data());
            if (!onField(index, std::string_view(begin, static_cast<std::size_t>(last - begin)), Lines_))
                return RecordStatus::Stopped;
        }
        if (at >= line.size()) return RecordStatus::Record;
        ++at;  // past the delimiter
    }
}

}  // namespace kelvorn::tables::detail
