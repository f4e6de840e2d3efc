#pragma once
// The command line of kelvorn-search, parsed once into typed fields.

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "kelvorn/tool/Shard.h"

namespace kelvorn::tool {

enum class SearchKind { Genetic, Exhaustive };

struct ToolOptions {
    std::string Data;
    SearchKind Search = SearchKind::Genetic;
    double Target = 0.05;
    std::optional<std::uint64_t> Seed;  // none: a seed is chosen and printed
    std::optional<int> Generations;
    std::optional<std::chrono::duration<double>> TimeLimit;
    std::optional<double> Validation;  // the held-out share of the rows
    std::optional<int> Folds;
    std::optional<tool::Shard> Shard;
    int Jobs = 1;  // the default is the number of cores
    // Outputs: empty when not asked for, "-" for standard output.
    std::string Log;
    std::string Json;
    std::string Network;
    std::string Report;   // the page of the search
    bool Quiet = false;
};

// Parses the arguments (argv[0] is the program name) into `options`. Returns an exit status when
// the program ends here: 0 after --help or --version (written to `out`), 2 after a usage error
// (one message on `err`); nothing when the search goes on. `cores` is the default of --jobs.
std::optional<int> ParseToolOptions(int argc, const char* const* argv, int cores, std::ostream& out,
                                    std::ostream& err, ToolOptions& options);

// The command line of kelvorn-predict.
struct PredictOptions {
    std::string Network;
    std::string Data;
    std::string Output = "-";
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

}  // namespace kelvorn::tool
