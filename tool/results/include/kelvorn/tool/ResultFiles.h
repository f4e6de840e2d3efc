#pragma once
// What the files of a batch search hold: the log's rows, the result and the saved network, for the
// genetic and the exhaustive search. The formats are documented in the README.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelvorn/tool/DataSet.h"
#include "kelvorn/tool/ExhaustiveSearch.h"
#include "kelvorn/tool/HalvingSearch.h"
#include "kelvorn/tool/ScoringRows.h"
#include "kelvorn/tool/Search.h"
#include "kelvorn/tool/Trainer.h"

namespace kelvorn::tool {

// The genetic search's log: a header row and one row per evaluated candidate, each ending in a line
// feed; `heldOut` adds the training error, `population` (a search of several) the population first.
std::string CsvHeader(bool heldOut, bool population);
std::string CsvRow(const EvaluationRecord& record, bool heldOut, bool population);

// The exhaustive search's log: one row per setting measured, in the space's order (the learning
// rate varying slowest, the epochs fastest); a failed setting has no error.
std::string MapCsvHeader(bool heldOut);
std::string MapCsvRows(const SettingsMap& map, bool heldOut);

// The tool's estimate of the handed-over network's error on rows it never saw, allowing for the
// choice of the setting among all those scored; or why there is none.
struct ExpectedError {
    std::optional<evaluation::FourDecimal> Error;
    std::string Method;  // how it was measured, or why there is no estimate
    std::string Short;   // without an estimate, why in a few words for the summary line (else Method)
    std::optional<evaluation::FourDecimal> FoldNetworks;  // with folds: each fold measured by its own fold network
    // With folds: FoldNetworks times the inner committees' error over their members' mean error, the
    // gain of averaging as the inner committees showed it.
    std::optional<evaluation::FourDecimal> FoldNetworksAveraged;
    int Trainings = 0;   // networks trained for it besides the search's
    double Seconds = 0.0;
};

// The rows kept out of the search (--test) and the handed-over network's error on them.
struct TestDescription {
    double Share = 0.0;
    std::int32_t Rows = 0;
    std::string RowNumbersSha256;  // of the test rows' numbers, one a line: the merge compares it
    std::optional<evaluation::FourDecimal> Error;  // once the network has been measured on them
};

// The digest that identifies the test rows: of their numbers in the file, from 1, one a line.
std::string RowNumbersSha256(const std::vector<std::int32_t>& rows);

// What the result file says about the run besides the search's own result.
struct RunDescription {
    std::string Version;
    const DataSet* Data = nullptr;
    double Target = 0.0;
    std::optional<std::uint64_t> Seed;  // none where nothing depends on it
    int Jobs = 1;           // the training threads at most (the request, bounded by the cores)
    int JobsRequested = 1;  // --jobs as given
    std::vector<std::int32_t> HeldOutRows;  // per fold, where rows are held out
    std::optional<double> Validation;
    std::optional<int> Folds;
    std::optional<Shard> Part;
    std::optional<evaluation::FourDecimal> NetworkError;  // the saved network's error on all rows
    std::optional<std::string> NetworkKind;  // what was saved: all-rows, validation, committee or refit
    std::optional<std::string> LogSha256;  // the exhaustive log's digest and rows, when written
    std::int64_t LogRows = 0;
    std::string Kernel;  // what decides the last bits of the library's errors
    std::optional<ExpectedError> Expected;  // none in a merge's result
    std::optional<TestDescription> Test;
    std::optional<int> ResumedTrainings;  // with --resume: the trainings taken from the journal
};

// The map's whole log, header and rows; its digest and row count go into `run` for the result.
std::string MapLog(const SettingsMap& map, bool heldOut, RunDescription& run);

// The result documents, indented, ending in a line feed.
std::string ResultJson(const RunDescription& run, const SearchResult& result);
std::string ExhaustiveJson(const RunDescription& run, const ExhaustiveResult& result);

// What a halving's result says besides the map's fields.
struct HalvingSummary {
    HalvingRungs Rungs;
    struct RungCount {
        std::int32_t Epochs = 0;
        int Trainings = 0;
        bool Complete = false;
    };
    std::vector<RungCount> Counts;
    std::int64_t MapEpochs = 0;           // what the exhaustive map of the same trainings trains
    std::optional<std::int64_t> MapRank;  // the best setting's rank in a compared complete map
    std::int64_t MapSettings = 0;         // the settings that map scored
    bool PerPart = false;                 // each part halved its own share (--shard, or merged parts)
};
HalvingSummary SummaryOf(const HalvingResult& result, const HalvingRungs& rungs, bool perPart);

// The exhaustive result's document with "search": "halving" and the halving's own fields.
std::string HalvingJson(const RunDescription& run, const ExhaustiveResult& result, const HalvingSummary& halving);

}  // namespace kelvorn::tool
