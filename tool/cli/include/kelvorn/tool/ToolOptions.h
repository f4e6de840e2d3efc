#pragma once
// The command lines of kelvorn-search, its merge and kelvorn-predict, each parsed once into typed
// fields from one option table, which also gives --help, the man pages and the tools guide's tables.

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "kelvorn/evaluation/FourDecimal.h"
#include "kelvorn/tables/TableReader.h"
#include "kelvorn/tool/Shard.h"

namespace kelvorn::tool {

enum class SearchKind { Genetic, Exhaustive };

// What kelvorn-search was asked to do. The defaults are the ones ParseToolOptions starts from, but
// for Jobs, which it sets to the number of cores it is given.
struct ToolOptions {
    std::string Data;
    // How DATA is read: the header, the delimiter, the value to learn, the columns left out, the rows
    // with a missing value.
    tables::ReadOptions Reading;
    SearchKind Search = SearchKind::Genetic;
    double Target = evaluation::SearchTargetError;
    std::optional<std::uint64_t> Seed;  // none: a seed is chosen and printed
    std::optional<int> Generations;
    std::optional<std::chrono::duration<double>> TimeLimit;
    std::optional<double> Validation;  // the held-out share of the rows
    std::optional<int> Folds;
    std::optional<double> Test;  // the share of the rows kept out of the search, to test its network on
    std::optional<tool::Shard> Shard;
    int Jobs = 1;  // training threads
    // Outputs: empty when not asked for, "-" for standard output.
    std::string Log;
    std::string Json;
    std::string Network;
    std::string Report;   // the page of the search
    bool Refit = false;   // save one network trained afresh on all rows, not the networks scored
    bool Quiet = false;
    // "kelvorn-search merge FILE...": the parts' results and logs to make one (Json, Log and Quiet
    // then belong to the merge).
    bool Merge = false;
    std::vector<std::string> Parts;
};

// Parses the arguments (argv[0] is the program name) into `options`. Returns an exit status when
// the program ends here: 0 after --help, --version or a page of the option table (written to
// `out`), 2 after a usage error (one message on `err`); nothing when the search or the merge goes
// on. `cores` is the default of --jobs.
std::optional<int> ParseToolOptions(int argc, const char* const* argv, int cores, std::ostream& out,
                                    std::ostream& err, ToolOptions& options);

// The command line of kelvorn-predict.
struct PredictOptions {
    std::string Network;
    std::string Data;
    tables::ReadOptions Reading;  // the header and the delimiter only
    std::string Output = "-";
    bool Members = false;  // each member's prediction too, after the committee's
};

// Parses kelvorn-predict's arguments as ParseToolOptions does kelvorn-search's.
std::optional<int> ParsePredictOptions(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                                       PredictOptions& options);

// An output's path as the user wrote it ("-": standard output), or a sentence saying why it is taken
// for an option the user meant ("--quiet"), not a file.
std::optional<std::string> OutputPath(const std::string& text, std::string& why);

// The target as the user wrote it, or a sentence saying why it cannot be one: a finite number with
// "." as the decimal point, not negative, with at most four decimals.
std::optional<double> ParseTarget(const std::string& text, std::string& why);

// The pages the option table gives besides --help, each printed by a hidden option of the program
// (and of "kelvorn-search merge"): the man page in roff (--help-man; the install adds FILES and SEE
// ALSO), and the table of the options in Markdown between the markers the tools guide holds them in
// (--help-options).
enum class ProgramPage { Search, Merge, Predict };
std::string ManPage(ProgramPage program);
std::string GuideOptionTable(ProgramPage program);

}  // namespace kelvorn::tool
