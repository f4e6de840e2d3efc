#include "kelvorn/tool/ToolOptions.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <functional>
#include <system_error>

#include "kelvorn/engine/NumberText.h"
#include "kelvorn/evaluation/FourDecimal.h"
#include "kelvorn/tool/ProgramName.h"

namespace kelvorn::tool {
namespace {

// The whole text as a number with "." as the decimal point, whatever the locale.
template <typename Number>
std::optional<Number> ParseNumber(const std::string& text) {
    Number value{};
    const char* const end = text.data() + text.size();
    const auto [stop, status] = std::from_chars(text.data(), end, value);
    if (text.empty() || stop != end || status != std::errc()) return std::nullopt;
    return value;
}

// The text as a value of the option, or a sentence saying why not.
template <typename Value>
using Converter = std::function<std::optional<Value>(const std::string& text, std::string& why)>;

// Binds an option to a typed field: the text is converted once, and a text that does not convert is
// a usage error naming the option.
template <typename Value, typename Field>
CLI::Option* AddConverted(CLI::App& app, const std::string& name, Field& field, Converter<Value> convert,
                          const std::string& help) {
    return app.add_option_function<std::string>(
        name,
        [name, &field, convert = std::move(convert)](const std::string& text) {
            std::string why;
            const std::optional<Value> value = convert(text, why);
            if (!value) throw CLI::ValidationError(name, why);
            field = *value;
        },
        help);
}

std::optional<int> WholeAtLeastOne(const std::string& text, std::string& why) {
    const std::optional<int> value = ParseNumber<int>(text);
    if (value && *value >= 1) return value;
    why = "'" + text + "' is not a whole number of at least 1";
    return std::nullopt;
}

std::optional<std::chrono::duration<double>> PositiveSeconds(const std::string& text, std::string& why) {
    const std::optional<double> value = ParseNumber<double>(text);
    if (value && std::isfinite(*value) && *value > 0) return std::chrono::duration<double>(*value);
    why = "'" + text + "' is not a number of seconds above 0";
    return std::nullopt;
}

std::optional<int> WholeAtLeastTwo(const std::string& text, std::string& why) {
    const std::optional<int> value = ParseNumber<int>(text);
    if (value && *value >= 2) return value;
    why = "'" + text + "' is not a whole number of at least 2";
    return std::nullopt;
}

std::optional<double> Share(const std::string& text, std::string& why) {
    const std::optional<double> value = ParseNumber<double>(text);
    if (value && *value > 0 && *value < 1) return value;
    why = "'" + text + "' is not a share of the rows above 0 and below 1, like 0.2";
    return std::nullopt;
}

std::optional<SearchKind> Kind(const std::string& text, std::string& why) {
    if (text == "genetic") return SearchKind::Genetic;
    if (text == "exhaustive") return SearchKind::Exhaustive;
    why = "'" + text + "' is not a search: genetic or exhaustive";
    return std::nullopt;
}

// "I/N" with 1 <= I <= N.
std::optional<Shard> Part(const std::string& text, std::string& why) {
    const std::size_t slash = text.find('/');
    const std::optional<int> index = slash == std::string::npos ? std::nullopt : ParseNumber<int>(text.substr(0, slash));
    const std::optional<int> count = slash == std::string::npos ? std::nullopt : ParseNumber<int>(text.substr(slash + 1));
    if (index && count && *count >= 1 && *index >= 1 && *index <= *count) return Shard{*index, *count};
    why = "'" + text + "' is not a part I/N with 1 <= I <= N, like 2/4";
    return std::nullopt;
}

// The options that make sense only together, or only apart; the first conflict in words.
std::optional<std::string> Conflict(const ToolOptions& options) {
    const bool exhaustive = options.Search == SearchKind::Exhaustive;
    if (options.Validation && options.Folds) return "--validation and --folds: rows are held out one way or the other";
    if (options.Shard && !exhaustive) return "--shard: only the exhaustive search is made of parts (add --search exhaustive)";
    if (options.Shard && (options.Json.empty() || options.Log.empty()))
        return "--shard: a part needs --json and --log, which the merge reads";
    if (options.Generations && exhaustive) return "--generations: the exhaustive search has no generations";
    return std::nullopt;
}

std::optional<std::uint64_t> SeedNumber(const std::string& text, std::string& why) {
    const std::optional<std::uint64_t> value = ParseNumber<std::uint64_t>(text);
    if (!value) why = "'" + text + "' is not a whole number from 0 to 18446744073709551615";
    return value;
}

constexpr const char* Description =
    "Searches for training settings of a small neural network (learning rate, momentum, hidden\n"
    "neurons, epochs), headless, on every core: the genetic search of the Kelvorn window, or every\n"
    "setting of the space. DATA is a comma-separated table like TRAIN.TXT: one row per line, no\n"
    "header, the last column the value to learn. Numbers in DATA and in the options are always\n"
    "written with \".\" as the decimal point, whatever the locale.\n"
    "\n"
    "Examples:\n"
    "  kelvorn-search TRAIN.TXT --seed 3 --json result.json --log search.csv\n"
    "  kelvorn-search TRAIN.TXT --search exhaustive --target 0 --folds 5 --json map.json\n"
    "  kelvorn-search merge part-*.json part-*.csv --json map.json --log map.csv\n"
    "\n"
    "Exit status: 0 the target hit, a minimisation (--target 0) run to its limit or a complete map;\n"
    "1 a limit stopped the search first, or the complete map has no hit; 2 bad usage, bad data or a\n"
    "failure; 130 SIGINT, 143 SIGTERM (the results so far are written).\n";


constexpr const char* PredictDescription =
    "Applies a network saved by kelvorn-search --save-network to a data file: one prediction per row,\n"
    "in the units of the target column, as CSV (a header line \"prediction\", then one number a line;\n"
    "the inputs are not repeated). DATA is read as kelvorn-search reads it (\".\" as the decimal\n"
    "point), with or without the target column; with it, the mean absolute error of the predictions\n"
    "is printed at four decimals on standard error.\n"
    "\n"
    "Example:\n"
    "  kelvorn-predict network.json TRAIN.TXT --output predictions.csv\n"
    "\n"
    "Exit status: 0 the predictions written; 2 bad usage, a bad network file, bad data or an output\n"
    "that cannot be written.\n";

}  // namespace

// An output file: "-" for standard output, or a path, which is judged when the outputs are opened. A
// value that starts with "-" is taken for an option the user meant, not a file name.
std::optional<std::string> OutputPath(const std::string& text, std::string& why) {
    if (text != "-" && !text.empty() && text.front() == '-') {
        why = "'" + text + "' looks like an option, not a file (for a file of that name write ./" + text + ")";
        return std::nullopt;
    }
    return text;
}

std::optional<double> ParseTarget(const std::string& text, std::string& why) {
    const std::optional<double> value = ParseNumber<double>(text);
    if (!value || !std::isfinite(*value)) {
        why = "'" + text + "' is not a number (write it with a \".\", like 0.05)";
        return std::nullopt;
    }
    if (*value < 0) {
        why = text + " is negative; an error is never below 0";
        return std::nullopt;
    }
    // Errors have four decimals, so only a target with four decimals at most can be hit exactly.
    const evaluation::FourDecimal rounded = evaluation::FourDecimal::FromMean(*value);
    if (rounded.IsEmpty() || rounded.ToDouble() != *value) {
        why = text + " has more than four decimals; errors are measured to four";
        return std::nullopt;
    }
    return value;
}

std::optional<int> ParseToolOptions(int argc, const char* const* argv, int cores, std::ostream& out,
                                    std::ostream& err, ToolOptions& options) {
    options = {};
    options.Target = evaluation::SearchTargetError;
    options.Jobs = cores;
    const std::string program = SearchProgramName;
    CLI::App app{Description, program};
    app.set_version_flag("--version", program + " " + ToolVersion());
    app.get_formatter()->column_width(26);
    app.add_option("DATA", options.Data, "the data file")->type_name("FILE")->required();
    AddConverted<SearchKind>(app, "--search", options.Search, &Kind,
                             "genetic (the default: the window's search) or exhaustive (every setting)")
        ->type_name("KIND");
    AddConverted<double>(app, "--target", options.Target, &ParseTarget,
                         "the error to hit, at most four decimals (default " +
                             engine::ShortestText(evaluation::SearchTargetError) + "; 0: the least error)")
        ->type_name("X");
    AddConverted<std::uint64_t>(app, "-s,--seed", options.Seed, &SeedNumber,
                                "repeat a search exactly (default: a random seed, printed)")
        ->type_name("N");
    AddConverted<int>(app, "-g,--generations", options.Generations, &WholeAtLeastOne,
                      "stop after N generations (genetic search)")
        ->type_name("N");
    AddConverted<std::chrono::duration<double>>(app, "--time-limit", options.TimeLimit, &PositiveSeconds,
                                                "stop once SECONDS have passed")
        ->type_name("SECONDS");
    AddConverted<int>(app, "-j,--jobs", options.Jobs, &WholeAtLeastOne,
                      "training threads (default and most: the number of cores)")
        ->type_name("N");
    AddConverted<double>(app, "--validation", options.Validation, &Share,
                         "hold this share of the rows out, and score on them")
        ->type_name("SHARE");
    AddConverted<int>(app, "--folds", options.Folds, &WholeAtLeastTwo,
                      "score on each row by a network of K that did not train on it")
        ->type_name("K");
    AddConverted<Shard>(app, "--shard", options.Shard, &Part,
                              "compute part I of N of the exhaustive map (see merge)")
        ->type_name("I/N");
    AddConverted<std::string>(app, "--log", options.Log, &OutputPath,
                              "a CSV row per candidate (genetic) or setting (exhaustive); - for stdout")
        ->type_name("FILE");
    AddConverted<std::string>(app, "--json", options.Json, &OutputPath, "the result as JSON; - for stdout")
        ->type_name("FILE");
    AddConverted<std::string>(app, "--save-network", options.Network, &OutputPath,
                              "the best settings' network, trained on all rows, as JSON; - for stdout")
        ->type_name("FILE");
    AddConverted<std::string>(app, "--report", options.Report, &OutputPath,
                              "a page of the search to open in a browser (HTML, self-contained)")
        ->type_name("FILE.html");
    app.add_flag("-q,--quiet", options.Quiet, "no progress and no summary, only errors and a chosen seed");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e, out, err);
        err << program << ": " << e.what() << "\nRun '" << program << " --help' for the options.\n";
        return 2;
    }
    if (const std::optional<std::string> conflict = Conflict(options)) {
        err << program << ": " << *conflict << "\nRun '" << program << " --help' for the options.\n";
        return 2;
    }
    return std::nullopt;
}

std::optional<int> ParsePredictOptions(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                                       PredictOptions& options) {
    const std::string program = PredictProgramName;
    CLI::App app{PredictDescription, program};
    app.set_version_flag("--version", program + " " + ToolVersion());
    app.get_formatter()->column_width(26);
    app.add_option("NETWORK", options.Network, "the saved network (JSON)")->type_name("FILE")->required();
    app.add_option("DATA", options.Data, "the data file")->type_name("FILE")->required();
    app.add_option("-o,--output", options.Output, "the predictions (default: - for standard output)")
        ->type_name("FILE")
        ->check(CLI::Validator(
            [](std::string& text) {
                std::string why;
                return OutputPath(text, why) ? std::string() : why;
            },
            ""));
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e, out, err);
        err << program << ": " << e.what() << "\nRun '" << program << " --help' for the options.\n";
        return 2;
    }
    return std::nullopt;
}

}  // namespace kelvorn::tool
