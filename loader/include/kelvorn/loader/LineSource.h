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

enum class ReadStatus { Line, End, Failed };

// Each pass opens, reads lines and closes.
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

}  // namespace kelvorn::loader
