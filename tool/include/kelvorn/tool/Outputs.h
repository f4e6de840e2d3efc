#pragma once
// The files a search writes, opened before the search starts and completed after it ends.

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "kelvorn/tool/AtomicFile.h"
#include "kelvorn/tool/ToolOptions.h"

namespace kelvorn::tool {

struct Outputs {
    std::unique_ptr<AtomicFile> Log;      // null when not asked for
    std::unique_ptr<AtomicFile> Json;     // null when not asked for or on standard output
    std::unique_ptr<AtomicFile> Network;  // null when not asked for
    bool JsonToStandardOutput = false;
};

// Opens every output the options name, and writes the log's header. Nothing when one cannot be
// opened; the message, naming the option, is then on `err`, and nothing is left behind.
std::optional<Outputs> OpenOutputs(const ToolOptions& options, std::ostream& err);

// Writes the rest of a file and puts it in place; false with `message` set when that fails.
bool CompleteOutput(AtomicFile& file, const std::string& text, std::string& message);

}  // namespace kelvorn::tool
