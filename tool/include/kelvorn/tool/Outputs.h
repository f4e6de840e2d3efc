#pragma once
// The files a batch search leaves: written under a temporary name beside their place and renamed
// when complete, so that no reader ever sees half a file. Formats are documented in the README.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "kelvorn/tool/DataSet.h"
#include "kelvorn/tool/Search.h"
#include "kelvorn/tool/Trainers.h"

namespace kelvorn::tool {

class AtomicFile {
public:
    // Creates the temporary file ".<name>.<random>" in the folder of `path`. Returns null with
    // `error` set when `path` is a folder or the folder is missing or not writable.
    static std::unique_ptr<AtomicFile> Open(const std::string& path, std::string& error);
    // Removes the temporary file unless it was committed.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    std::FILE* Stream() { return Stream_; }
    bool Write(const std::string& text);
    // Flushes and closes the temporary file and renames it to the final path.
    bool Commit(std::string& error);
    const std::string& Path() const { return Path_; }

private:
    AtomicFile(std::string path, std::string temporary, std::FILE* stream);
    std::string Path_;
    std::string Temporary_;
    std::FILE* Stream_;
    bool Committed_ = false;
};

// The log's header row and one row per evaluated candidate, each ending in a line feed.
std::string CsvHeader();
std::string CsvRow(const EvaluationRecord& record);

// What the result file says about the run besides the search's own result.
struct RunDescription {
    std::string Version;
    const DataSet* Data = nullptr;
    double Target = 0.0;
    std::uint64_t Seed = 0;
    int Jobs = 1;
};

// The result document, indented, ending in a line feed.
std::string ResultJson(const RunDescription& run, const SearchResult& result);

// The trained network of `record` as a self-contained document, ending in a line feed.
std::string NetworkJson(const NetworkDescription& network, const EvaluationRecord& record, const DataSet& data);

}  // namespace kelvorn::tool
