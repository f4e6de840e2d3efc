#pragma once
// What the files of a batch search hold: the log's rows, the result and the saved network. The
// formats are documented in the README.

#include <cstdint>
#include <string>

#include "kelvorn/tool/DataSet.h"
#include "kelvorn/tool/Search.h"
#include "kelvorn/tool/Trainer.h"

namespace kelvorn::tool {

// The log's header row and one row per evaluated candidate, each ending in a line feed.
std::string CsvHeader();
std::string CsvRow(const EvaluationRecord& record);

// What the result file says about the run besides the search's own result.
struct RunDescription {
    std::string Version;
    const DataSet* Data = nullptr;
    double Target = 0.0;
    std::uint64_t Seed = 0;
    int Jobs = 1;           // the training threads at most (the request, bounded by the cores)
    int JobsRequested = 1;  // --jobs as given
};

// The result document, indented, ending in a line feed.
std::string ResultJson(const RunDescription& run, const SearchResult& result);

// The trained network of `record` as a self-contained document, ending in a line feed.
std::string NetworkJson(const NetworkDescription& network, const EvaluationRecord& record, const DataSet& data);

}  // namespace kelvorn::tool
