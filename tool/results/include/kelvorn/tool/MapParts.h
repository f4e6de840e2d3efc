#pragma once
// The parts of an exhaustive map (--shard I/N, each with its result and log) read back and made one
// map, as one run without parts would have found it but for its timing.

#include <cstddef>
#include <string>
#include <vector>

#include "kelvorn/tool/DataSet.h"
#include "kelvorn/tool/ExhaustiveSearch.h"
#include "kelvorn/tool/ResultFiles.h"

namespace kelvorn::tool {

struct MergedMap {
    ExhaustiveResult Result;
    RunDescription Run;  // as the first part describes it; Run.Data is Data
    DataSet Data;        // the data file as the parts name it (not read)
    std::size_t Parts = 0;
    MergedMap() = default;
    MergedMap(const MergedMap&) = delete;
    MergedMap& operator=(const MergedMap&) = delete;
};

// Reads every part's result and log from `files`, in any order, checks that they make one map, and
// merges them into `merged`. False with `why` set ("part 3 of 4 is missing") when the files are
// refused: not a part's result or log, parts of other runs (another data file, part count, target,
// held-out rows, test rows, version or kernel), a part missing or given twice, a log that belongs to no part,
// or a row that is not the map's or not its part's.
bool MergeParts(const std::vector<std::string>& files, MergedMap& merged, std::string& why);

}  // namespace kelvorn::tool
