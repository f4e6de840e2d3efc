/*
 * Turns the output paths of the options into open files before a search, and completes each one
 * with its last text afterwards. OpenOutputs goes through the four options in a fixed order, opens
 * each through OpenOutput, and compares it with those opened before it. The first problem ends the
 * whole attempt with one message, and the files opened so far are dropped with the local Outputs.
 */
#include "kelvorn/tool/Outputs.h"

#include "kelvorn/tool/ProgramName.h"

namespace kelvorn::tool {

std::unique_ptr<OutputFile> OpenOutput(const std::string& option, const std::string& path, const DataSet& data,
                                       const OutputOptions& where, std::string& message) {
    // On failure the message holds the reason alone; the option's name is put in front of it
    // below.
    std::unique_ptr<OutputFile> file = OutputFile::Open(path, where, message);
    if (!file) {
        message = option + ": " + message;
        return nullptr;
    }
    // Device and inode identify the file itself, so another spelling of the data file's path does
    // not hide it.
    if (file->Writes(data.File.Device, data.File.Inode)) {
        message = option + ": " + path + " is the data file, which an output never writes over";
        return nullptr;
    }
    return file;
}

std::optional<Outputs> OpenOutputs(const ToolOptions& options, const DataSet& data, const OutputOptions& where,
                                   std::ostream& err) {
    Outputs outputs;
    // Both members are references: assigning File fills the matching field of outputs directly,
    // and so outputs is declared first.
    struct Named {
        std::string Option;
        const std::string& Path;
        std::unique_ptr<OutputFile>& File;
    };
    Named named[] = {{"--log", options.Log, outputs.Log},
                     {"--json", options.Json, outputs.Json},
                     {"--save-network", options.Network, outputs.Network},
                     {"--report", options.Report, outputs.Report}};
    const auto refuse = [&](const std::string& text) {
        err << SearchProgramName << ": " << text << '\n';
        return std::nullopt;
    };
    for (Named& output : named) {
        if (output.Path.empty()) continue;
        std::string message;
        output.File = OpenOutput(output.Option, output.Path, data, where, message);
        if (!output.File) return refuse(message);
        for (const Named& earlier : named) {
            // Stopping at the output itself means each pair is compared once, and the message
            // names the earlier option first.
            if (&earlier == &output) break;
            if (!earlier.File || !earlier.File->SharesFileWith(*output.File)) continue;
            if (output.File->IsStandardOutput() && earlier.File->IsStandardOutput()) {
                return refuse(earlier.Option + " and " + output.Option +
                              " both write to standard output; at most one output may");
            }
            // Both paths are shown only where their spellings differ, as in "(a.json, ./a.json)".
            return refuse(earlier.Option + " and " + output.Option + " name the same file (" + earlier.Path +
                          (earlier.Path == output.Path ? "" : ", " + output.Path) + "); each output needs its own");
        }
    }
    return outputs;
}

bool CompleteOutput(OutputFile& file, const std::string& text, std::string& message) {
    // Only Commit's result is returned, so a caller learns of a failure from it alone.
    file.Write(text);
    return file.Commit(message);
}

}  // namespace kelvorn::tool
