/*
 * Opens the files a run is asked to write before there is anything to put in them, and later
 * completes one with its last text. OpenOutputs gives up at the first path that fails, and the
 * files opened until then go with the local Outputs. CompleteOutput belongs at the end of a file's
 * use, since it writes and then commits.
 */
#include "kelvorn/tool/Outputs.h"

#include "kelvorn/tool/ProgramName.h"
#include "kelvorn/tool/ResultFiles.h"

namespace kelvorn::tool {

std::optional<Outputs> OpenOutputs(const ToolOptions& options, std::ostream& err) {
    Outputs outputs;
    std::string message;
    // False with the message shown when the path is asked for and cannot be opened.
    const auto open = [&](const std::string& path, const char* option, std::unique_ptr<AtomicFile>& file) {
        // Both cases leave the pointer null and count as success, so users of Outputs must test it
        // first.
        if (path.empty() || path == "-") return true;
        file = AtomicFile::Open(path, message);
        if (!file) err << SearchProgramName << ": " << option << ": " << message << '\n';
        return file != nullptr;
    };
    if (!open(options.Log, "--log", outputs.Log) || !open(options.Json, "--json", outputs.Json) ||
        !open(options.Network, "--save-network", outputs.Network))
        return std::nullopt;
    outputs.JsonToStandardOutput = options.Json == "-";
    if (outputs.Log && !outputs.Log->Write(CsvHeader())) {
        err << SearchProgramName << ": --log: cannot write " << options.Log << '\n';
        return std::nullopt;
    }
    return outputs;
}

bool CompleteOutput(AtomicFile& file, const std::string& text, std::string& message) {
    if (!file.Write(text)) {
        message = "cannot write " + file.Path();
        return false;
    }
    return file.Commit(message);
}

}  // namespace kelvorn::tool
