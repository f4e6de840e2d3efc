/*
 * Splits text into lines ended by CR, LF or CR LF. The search returns a line's length and the size
 * of its terminator, or nothing while further text could still change the answer. The in-memory
 * source passes its whole remainder as final and steps over line and terminator together.
 */
#include "kelvorn/loader/LineSource.h"

#include <algorithm>
#include <cstring>

namespace kelvorn::loader {

std::optional<LineBreak> FindLineBreak(std::string_view text, bool final) {
    // Searches blocks with memchr for both line-end characters: fast on long lines, and never
    // scanning far past the line end that comes first.
    constexpr std::size_t Block = 256;
    const std::size_t size = text.size();
    for (std::size_t from = 0; from < size; from += Block) {
        const std::size_t length = std::min(Block, size - from);
        const char* const start = text.data() + from;
        const void* const cr = std::memchr(start, '\r', length);
        // Looking only before the CR means that an LF found here is the earlier break.
        const void* const lf = std::memchr(start, '\n', cr ? static_cast<const char*>(cr) - start : length);
        if (lf) return LineBreak{static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()), 1};
        if (cr) {
            const std::size_t i = static_cast<std::size_t>(static_cast<const char*>(cr) - text.data());
            // Compared with the whole size, since the LF may open the next block: "ab\r\ncd" gives
            // length 2, terminator 2.
            if (i + 1 < size) return LineBreak{i, text[i + 1] == '\n' ? std::size_t{2} : 1};
            if (final) return LineBreak{i, 1};
            // This CR may be half of a CR LF, so the caller must add text.
            return std::nullopt;
        }
    }
    if (final) return LineBreak{size, 0};
    return std::nullopt;
}

ReadStatus TextLineSource::Next(std::string_view& line, LoadError&) {
    if (Position_ >= Text_.size()) return ReadStatus::End;
    const std::string_view rest = Text_.substr(Position_);
    const LineBreak split = *FindLineBreak(rest, true);
    line = rest.substr(0, split.Length);
    Position_ += split.Length + split.Terminator;
    return ReadStatus::Line;
}

}  // namespace kelvorn::loader
