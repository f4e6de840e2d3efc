#pragma once
// The parts of an exhaustive map (--shard I/N, each with its result and log) read back and made one
// map, as one run without parts would have found it but for its timing.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "kelvorn/tool/DataSet.h"
#include "kelvorn/tool/ExhaustiveSearch.h"
#include "kelvorn/tool/ResultFiles.h"

namespace kelvorn::tool {

struct MergedMap {
    ExhaustiveResult Result;
    // As the first part describes it, but for Jobs and JobsRequested, the sums of the parts' (they
    // ran side by side); Run.Data is Data.
    RunDescription Run;
    DataSet Data;        // the data file as the parts name it (not read)
    std::size_t Parts = 0;
    std::optional<HalvingSummary> Halving;  // when the parts are halvings
    MergedMap() = default;
    MergedMap(const MergedMap&) = delete;
    MergedMap& operator=(const MergedMap&) = delete;
};

// Reads every part's result and log from `files`, in any order, checks that they make one map, and
// merges them into `merged`. False with `why` set ("part 3 of 4 is missing") when the files are
// refused: a file named twice (by one path or two), not a part's result or log, parts of other runs
// (another data file, part count, target, held-out rows, test rows, version or kernel), a part missing or given
// twice, a part's log missing or changed since its result was written (the log named, with its rows
// and digest beside the ones the result records), a log given twice or that belongs to no part, or a
// row that is not the map's or not its part's.
bool MergeParts(const std::vector<std::string>& files, MergedMap& merged, std::string& why);

}  // namespace kelvorn::tool

namespace kelvorn::tool {

// Reads the complete map of `result` and its log `log` (an exhaustive map's or a merge's) into `map`,
// checking that it was made of the same data and with the same options as `run`: the data, its
// columns and rows, the target, the held-out rows and their seed, the version and the kernel. False
// with `why` set when it is refused.
bool ReadComparedMap(const std::string& result, const std::string& log, const RunDescription& run, SettingsMap& map,
                     std::string& why);

// The rank, from 1, that a setting of `error` would have in the map's scored settings, ties as the
// map's best is chosen.
std::int64_t RankInMap(const SettingsMap& map, double target, const space::Setting& setting,
                       const evaluation::FourDecimal& error);

}  // namespace kelvorn::tool
