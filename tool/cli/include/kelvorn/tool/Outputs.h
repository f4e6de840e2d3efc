#pragma once
// The files a search writes, opened before the search starts and completed after it ends.

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "kelvorn/tool/DataSet.h"
#include "kelvorn/tool/OutputFile.h"
#include "kelvorn/tool/ToolOptions.h"

namespace kelvorn::tool {

struct Outputs {
    std::unique_ptr<OutputFile> Log;      // null when not asked for
    std::unique_ptr<OutputFile> Json;     // null when not asked for
    std::unique_ptr<OutputFile> Network;  // null when not asked for
    std::unique_ptr<OutputFile> Report;   // null when not asked for
};

// Opens the output `option` names at `path`; null with `message` set, naming the option, when it cannot
// be opened or would write over the data file.
std::unique_ptr<OutputFile> OpenOutput(const std::string& option, const std::string& path, const DataSet& data,
                                       const OutputOptions& where, std::string& message);

// Opens every output the options name. Nothing when one cannot be opened, when two would write the
// same file or both standard output, or when one would write over the data file; the message, naming
// the option, is then on `err`, and nothing is left behind.
std::optional<Outputs> OpenOutputs(const ToolOptions& options, const DataSet& data, const OutputOptions& where,
                                   std::ostream& err);

// Writes the rest of a file and puts it in place; false with `message` set when that fails.
bool CompleteOutput(OutputFile& file, const std::string& text, std::string& message);

}  // namespace kelvorn::tool
