#pragma once
// Where the loader's passes read their lines from, the line splitting they share, and the line source
// over a text in memory.

#include <cstddef>
#include <optional>
#include <string_view>

#include "kelvorn/loader/LoadFailure.h"

namespace kelvorn::loader {

// Where the first line of a text ends.
struct LineBreak {
    std::size_t Length;      // characters of the line, without its line end
    std::size_t Terminator;  // 0 (no line end: the last line), 1 (CR or LF) or 2 (CR LF)
};
// Finds the first line end (CR, CR LF or LF) in `text`. When `final` is false more text may follow,
// so a line with no line end yet, or one ending in a CR that an LF may follow, gives std::nullopt.
std::optional<LineBreak> FindLineBreak(std::string_view text, bool final);

// The UTF-8 byte-order mark that spreadsheet programs write before CSV data: invisible, and not data.
inline constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";
// 3 when `text` starts with the mark, else 0.
inline std::size_t ByteOrderMarkLength(std::string_view text) {
    return text.substr(0, ByteOrderMark.size()) == ByteOrderMark ? ByteOrderMark.size() : 0;
}

enum class ReadStatus { Line, End, Failed };

// The passes of a load, in their order: the first line alone, the row count, the filling of the table.
enum class LoadPass { FirstLine, Rows, Fill };

// Each pass opens, reads lines and closes.
class ILineSource {
public:
    virtual ~ILineSource() = default;
    // Starts `pass` at the beginning, after a byte-order mark; false with `error` set when the text
    // cannot be had.
    virtual bool Open(LoadPass pass, LoadError& error) = 0;
    // The next line without its line end; valid until the next Next or Open (Close keeps it).
    virtual ReadStatus Next(std::string_view& line, LoadError& error) = 0;
    // Ends the pass; harmless when not open.
    virtual void Close() = 0;
};

// Lines of a text in memory.
class TextLineSource : public ILineSource {
public:
    explicit TextLineSource(std::string_view text) : Text_(text) {}
    bool Open(LoadPass, LoadError&) override {
        Position_ = ByteOrderMarkLength(Text_);
        return true;
    }
    ReadStatus Next(std::string_view& line, LoadError& error) override;
    void Close() override {}

private:
    std::string_view Text_;
    std::size_t Position_ = 0;
};

}  // namespace kelvorn::loader
