/*
 * Turns the command line into a ToolOptions with CLI11. ParseToolOptions fills in the defaults,
 * ties each option to a field and parses; the options that take a number or an output file go
 * through a converter that gives either a value or a sentence saying why not. AddConverted turns
 * that sentence into a validation error, which leaves the parse as an exception and ends as exit
 * status 2. The converters check only the text itself, so no file is opened here.
 */
#include "kelvorn/tool/ToolOptions.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <functional>

#include "kelvorn/engine/NumberText.h"
#include "kelvorn/evaluation/FourDecimal.h"
#include "kelvorn/tool/ProgramName.h"
#include "kelvorn/tool/Search.h"

#ifndef KELVORN_VERSION
// Stands in when the build defines no version; --version then prints this word after the program
// name.
#define KELVORN_VERSION "unknown"
#endif

namespace kelvorn::tool {
namespace {

// The whole text as a number with "." as the decimal point, whatever the locale.
template <typename Number>
std::optional<Number> ParseNumber(const std::string& text) {
    Number value{};
    const char* const end = text.data() + text.size();
    const auto [stop, status] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character it cannot use, so "12x" leaves stop before end and
    // is refused. An overflow such as "1e999" reads to the end but sets status. Leading spaces and
    // a leading "+" are refused too, as from_chars skips neither.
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
    // The lambda runs later, inside app.parse, and only for an option that was given. It therefore
    // owns copies of the name and the converter but holds the field by reference: the field must
    // outlive the parse, and it keeps its default when the option is absent.
    return app.add_option_function<std::string>(
        name,
        [name, &field, convert = std::move(convert)](const std::string& text) {
            std::string why;
            const std::optional<Value> value = convert(text, why);
            if (!value) throw CLI::ValidationError(name, why);
            // Reached only after a successful conversion, so a refused text leaves the field as it
            // was. Field may be another type than Value as long as a Value can be assigned to it.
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
    // from_chars reads "inf" and "nan" as numbers, so both have to be ruled out here; "0" and "-1"
    // fail the last test and get the same sentence.
    if (value && std::isfinite(*value) && *value > 0) return std::chrono::duration<double>(*value);
    why = "'" + text + "' is not a number of seconds above 0";
    return std::nullopt;
}

std::optional<std::uint64_t> SeedNumber(const std::string& text, std::string& why) {
    // For an unsigned type from_chars takes no minus sign, so "-1" is refused instead of wrapping
    // round to a huge seed. 18446744073709551616 is one too large and fails as an overflow.
    const std::optional<std::uint64_t> value = ParseNumber<std::uint64_t>(text);
    if (!value) why = "'" + text + "' is not a whole number from 0 to 18446744073709551615";
    return value;
}

// An output file: "-" for standard output, or a path, which is judged when the outputs are opened. A
// value that starts with "-" is taken for an option the user meant, not a file name.
std::optional<std::string> OutputPath(const std::string& text, std::string& why) {
    // A lone "-" passes, "-results" is refused and "./-results" passes because it starts with a
    // dot. The test for empty text must come before front(), which needs a character.
    if (text != "-" && !text.empty() && text.front() == '-') {
        why = "'" + text + "' looks like an option, not a file (for a file of that name write ./" + text + ")";
        return std::nullopt;
    }
    return text;
}

constexpr const char* Description =
    "Searches for training settings of a small neural network (learning rate, momentum, hidden\n"
    "neurons, epochs) with the genetic search of the Kelvorn window, headless, on every core.\n"
    "DATA is a comma-separated table like TRAIN.TXT: one row per line, no header, the last\n"
    "column the value to learn. Numbers in DATA and in the options are always written with \".\"\n"
    "as the decimal point, whatever the locale.\n"
    "Exit status: 0 target hit, 1 a limit stopped the search, 2 bad usage, bad data, an output\n"
    "that cannot be written or a library failure, 128 + the signal when one stopped the search\n"
    "(130 SIGINT, 143 SIGTERM; the results so far are written).\n";

}  // namespace

std::optional<double> ParseTarget(const std::string& text, std::string& why) {
    const std::optional<double> value = ParseNumber<double>(text);
    // Also refuses "inf" and "nan", which parse as numbers, before the value reaches the rounding
    // below.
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
    // The target is compared with its own rounding to four decimals: 0.05 comes back unchanged and
    // passes, while 0.12345 comes back as another number and is refused.
    if (rounded.IsEmpty() || rounded.ToDouble() != *value) {
        why = text + " has more than four decimals; errors are measured to four";
        return std::nullopt;
    }
    return value;
}

// Returns nothing when the program should go on with the options, else the status to exit with: 0
// after --help or --version, 2 after a usage error. When a status is returned, some fields may
// already hold values from the command line, so the options are not to be used.
std::optional<int> ParseToolOptions(int argc, const char* const* argv, int cores, std::ostream& out,
                                    std::ostream& err, ToolOptions& options) {
    // The defaults have to be in place before the parse, which writes only the options that were
    // given. The reset keeps values of an earlier call from showing through.
    options = {};
    options.Target = evaluation::SearchTargetError;
    // This default does not pass through WholeAtLeastOne, so the caller must hand in a usable
    // number of cores.
    options.Jobs = cores;
    const std::string program = SearchProgramName;
    CLI::App app{Description, program};
    app.set_version_flag("--version", program + " " + KELVORN_VERSION);
    app.add_option("DATA", options.Data, "the data file")->type_name("FILE")->required();
    AddConverted<double>(app, "--target", options.Target, &ParseTarget,
                         "the error to hit exactly, at most four decimals (default " +
                             engine::ShortestText(evaluation::SearchTargetError) +
                             "); 0 turns the search into a minimisation")
        ->type_name("X");
    AddConverted<std::uint64_t>(app, "--seed", options.Seed, &SeedNumber,
                                "repeat a search exactly (default: a random seed, printed)")
        ->type_name("N");
    AddConverted<int>(app, "--generations", options.Generations, &WholeAtLeastOne, "stop after N generations")
        ->type_name("N");
    AddConverted<std::chrono::duration<double>>(app, "--time-limit", options.TimeLimit, &PositiveSeconds,
                                                "stop once SECONDS have passed")
        ->type_name("SECONDS");
    AddConverted<int>(app, "--jobs", options.Jobs, &WholeAtLeastOne, "training threads (default: the number of cores)")
        ->type_name("N");
    AddConverted<std::string>(app, "--log", options.Log, &OutputPath,
                              "one CSV row per evaluated candidate; - for standard output")
        ->type_name("FILE");
    AddConverted<std::string>(app, "--json", options.Json, &OutputPath, "the result as JSON; - for standard output")
        ->type_name("FILE");
    AddConverted<std::string>(app, "--save-network", options.Network, &OutputPath,
                              "the best candidate's trained network as JSON; - for standard output")
        ->type_name("FILE");
    app.add_flag("--quiet", options.Quiet, "no progress and no summary, only errors and a chosen seed");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports --help and --version as exceptions too, with exit code 0; app.exit prints
        // their text and returns that 0.
        if (e.get_exit_code() == 0) return app.exit(e, out, err);
        // CLI11 has its own code for each kind of error; they all become 2 here, the status the
        // help text promises for bad usage. With "--jobs 0" the message names --jobs and quotes
        // '0'.
        err << program << ": " << e.what() << "\nRun '" << program << " --help' for the options.\n";
        return 2;
    }
    return std::nullopt;
}

}  // namespace kelvorn::tool
