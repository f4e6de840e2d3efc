#pragma once
// Writing a whole text to a descriptor, shared by the outputs and the journal.

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace kelvorn::tool::posix {

// Writes all of `text` to `descriptor`, through interruptions and short writes; the errno on failure.
inline int WriteAll(int descriptor, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(descriptor, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

}  // namespace kelvorn::tool::posix
