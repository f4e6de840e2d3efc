/*
 * Parses the command lines of the search, its merge and the prediction program, and prints the
 * pages made from the same option tables. A table function ties each option to a field through a
 * binder, Build runs the binders on a CLI11 parser, and the parse then converts each text and
 * writes the field. Converters report a bad value as a sentence, which is thrown as a CLI11 error
 * and caught in the two Parse functions, where it becomes one usage message and status 2. Binders
 * keep references to the fields, so the options object must outlive the parse. Rules between
 * options are checked last, once all the fields are set.
 */
#include "kelvorn/tool/ToolOptions.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <functional>
#include <string_view>
#include <system_error>

#include "kelvorn/engine/NumberText.h"
#include "kelvorn/evaluation/FourDecimal.h"
#include "kelvorn/evaluation/SettingsSpace.h"
#include "kelvorn/tool/ProgramName.h"
#include "kelvorn/tool/ToolContext.h"
#include "OptionTable.h"

namespace kelvorn::tool {
namespace {

// The whole text as a number with "." as the decimal point, whatever the locale.
template <typename Number>
std::optional<Number> ParseNumber(const std::string& text) {
    // from_chars skips no spaces, takes no leading "+" and ignores the locale. It must also stop
    // exactly at the end: "5x" and, for an int, "2.5" or "1e3" leave characters over and are
    // refused. A number too large for the type sets the status and is refused too. For a double it
    // does accept "inf" and "nan", so callers must rule those out themselves.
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
    // The field is held by reference and written only after the conversion succeeds. Value and
    // Field are separate types so that one converter can fill a plain field, such as the target's
    // double, or an optional one, such as the seed, which stays empty when the option is not
    // given.
    return app.add_option_function<std::string>(
        name,
        [name, &field, convert = std::move(convert)](const std::string& text) {
            std::string why;
            const std::optional<Value> value = convert(text, why);
            // ValidationError is a CLI::ParseError, so it leaves the parse and ends in UsageError
            // with the option's name and the converter's sentence.
            if (!value) throw CLI::ValidationError(name, why);
            field = *value;
        },
        help);
}

// Serves --generations and --jobs. "0", "-3" and "2.5" all get the same sentence, as the text
// either fails to parse as an int or falls below 1.
std::optional<int> WholeAtLeastOne(const std::string& text, std::string& why) {
    const std::optional<int> value = ParseNumber<int>(text);
    if (value && *value >= 1) return value;
    why = "'" + text + "' is not a whole number of at least 1";
    return std::nullopt;
}

std::optional<int> PopulationCount(const std::string& text, std::string& why) {
    const std::optional<int> value = ParseNumber<int>(text);
    // Both ends are allowed, and the message takes its upper bound from the same constant, so the
    // two cannot drift apart.
    if (value && *value >= 1 && *value <= MaxPopulations) return value;
    why = "'" + text + "' is not a whole number from 1 to " + std::to_string(MaxPopulations);
    return std::nullopt;
}

std::optional<std::chrono::duration<double>> PositiveSeconds(const std::string& text, std::string& why) {
    const std::optional<double> value = ParseNumber<double>(text);
    // Fractions such as 0.5 are allowed. The finite check is needed because "inf" parses as a
    // double and is above 0.
    if (value && std::isfinite(*value) && *value > 0) return std::chrono::duration<double>(*value);
    why = "'" + text + "' is not a number of seconds above 0";
    return std::nullopt;
}

// Serves --folds and --eta, where 1 would mean nothing: a single fold would leave no other rows to
// train on, and a rung that keeps the best 1/1 would drop no setting.
std::optional<int> WholeAtLeastTwo(const std::string& text, std::string& why) {
    const std::optional<int> value = ParseNumber<int>(text);
    if (value && *value >= 2) return value;
    why = "'" + text + "' is not a whole number of at least 2";
    return std::nullopt;
}

std::optional<double> Share(const std::string& text, std::string& why) {
    const std::optional<double> value = ParseNumber<double>(text);
    // Both ends are excluded: a share of 0 would hold no row out, and a share of 1 would leave
    // none to train on. No finite check is needed, since NaN fails both comparisons and infinity
    // fails the second.
    if (value && *value > 0 && *value < 1) return value;
    why = "'" + text + "' is not a share of the rows above 0 and below 1, like 0.2";
    return std::nullopt;
}

// The match is exact, so "Genetic" or a shortened name is refused. A new kind needs its line here,
// its name in the sentence below and in the help of --search, and a look at the rules in Conflict.
std::optional<SearchKind> Kind(const std::string& text, std::string& why) {
    if (text == "genetic") return SearchKind::Genetic;
    if (text == "exhaustive") return SearchKind::Exhaustive;
    if (text == "halving") return SearchKind::Halving;
    why = "'" + text + "' is not a search: genetic, exhaustive or halving";
    return std::nullopt;
}

// "I/N" with 1 <= I <= N.
std::optional<Shard> Part(const std::string& text, std::string& why) {
    // The text is cut at the first slash, and both halves must be whole numbers. "2/4" gives part
    // 2 of 4; "1/2/3" fails because "2/3" is no number, and "0/4" and "5/4" fail the range test.
    // Without a slash neither number is set, which ends in the same sentence.
    const std::size_t slash = text.find('/');
    const std::optional<int> index = slash == std::string::npos ? std::nullopt : ParseNumber<int>(text.substr(0, slash));
    const std::optional<int> count = slash == std::string::npos ? std::nullopt : ParseNumber<int>(text.substr(slash + 1));
    if (index && count && *count >= 1 && *index >= 1 && *index <= *count) return Shard{*index, *count};
    why = "'" + text + "' is not a part I/N with 1 <= I <= N, like 2/4";
    return std::nullopt;
}

// A first rung's epochs: a whole number of steps of 100 epochs, from 100 to 6,000.
std::optional<int> RungEpochs(const std::string& text, std::string& why) {
    const std::optional<int> value = ParseNumber<int>(text);
    // The limits and the step come from the settings space, so a rung's epochs are a value of that
    // space: 250 is refused because it leaves 50. The sentence below spells out 100 and 6000, and
    // has to be changed along with the constants.
    if (value && *value >= evaluation::space::EpochStep && *value <= evaluation::space::MaxEpochs &&
        *value % evaluation::space::EpochStep == 0) return value;
    why = "'" + text + "' is not a number of epochs that is a multiple of 100 from 100 to 6000";
    return std::nullopt;
}

// The options that make sense only together, or only apart; the first conflict in words.
std::optional<std::string> Conflict(const ToolOptions& options) {
    // The checks run in order and the first that fails gives the only message, so a command line
    // with several conflicts is corrected one at a time. Nothing returned means the options fit
    // together. Each check reads only the parsed fields, so the order in which the user wrote the
    // options does not matter.
    const bool exhaustive = options.Search == SearchKind::Exhaustive;
    if (options.Validation && options.Folds) return "--validation and --folds: rows are held out one way or the other";
    const bool halving = options.Search == SearchKind::Halving;
    // This comes before the check that a part has --json and --log, so a genetic search with
    // --shard is told about the search kind first.
    if (options.Shard && !exhaustive && !halving)
        return "--shard: only the exhaustive and the halving search are made of parts (add --search exhaustive)";
    if (!halving) {
        // Names one of the given options, in the order --min-epochs, --eta, --compare, so the
        // message points at something the user wrote. With none of them given it stays null and
        // there is no conflict.
        const char* const halvingOnly = options.MinEpochs ? "--min-epochs" : options.Eta ? "--eta"
                                        : !options.Compare.empty()  ? "--compare"
                                                                    : nullptr;
        if (halvingOnly) return std::string(halvingOnly) + ": only the halving search has rungs (add --search halving)";
    }
    // Both files are needed: merging takes each part's result and its log.
    if (options.Shard && (options.Json.empty() || options.Log.empty()))
        return "--shard: a part needs --json and --log, which the merge reads";
    // Pair lets a single text through the parse so that this sentence, naming both files, can
    // explain what is missing.
    if (options.Compare.size() == 1) return "--compare: give both the map's result and its log (MAP.json MAP.csv)";
    if (options.Generations && (exhaustive || halving))
        return std::string("--generations: the ") + (halving ? "halving" : "exhaustive") + " search has no generations";
    // Either file is enough here, unlike for a part; the conflict is only when both are missing.
    if (options.Resume && options.Json.empty() && options.Log.empty())
        return "--resume: the journal is kept beside the log or the result (add --log or --json)";
    if (options.Populations && options.Search != SearchKind::Genetic)
        return "--populations: only the genetic search has populations";
    if (options.Refit && !options.Validation && !options.Folds)
        return "--refit: without --validation or --folds the network scored already trained on every row, so "
               "there is nothing to refit";
    return std::nullopt;
}

std::optional<char> Delimiter(const std::string& text, std::string& why) { return tables::DelimiterNamed(text, why); }

std::optional<std::vector<std::string>> ColumnNames(const std::string& text, std::string& why) {
    // Only the form of the list is judged here. The data file is not read during the parse, so a
    // name that matches none of its columns passes this point.
    std::vector<std::string> columns = tables::ColumnList(text);
    if (columns.empty()) {
        why = "'" + text + "' names no column: write names or 1-based numbers, separated by commas";
        return std::nullopt;
    }
    return columns;
}

std::optional<std::uint64_t> SeedNumber(const std::string& text, std::string& why) {
    // The unsigned type makes from_chars refuse a minus sign, and 18446744073709551616, one above
    // the largest value, is out of range. Every value from 0 up is a valid seed, so no range test
    // follows.
    const std::optional<std::uint64_t> value = ParseNumber<std::uint64_t>(text);
    if (!value) why = "'" + text + "' is not a whole number from 0 to 18446744073709551615";
    return value;
}

using options::Entry;
using options::Program;

// Binders: the option's text converted once into its typed field.
template <typename Value, typename Field>
std::function<void(CLI::App&, const Entry&)> Converted(Field& field, Converter<Value> convert) {
    // The converter is copied into the binder, but the field is kept by reference. Nothing is
    // parsed yet: Build calls the binder later to add the option, and the conversion runs during
    // the parse after that. The type name is what --help prints as the option's value.
    return [&field, convert](CLI::App& app, const Entry& entry) {
        AddConverted<Value>(app, entry.Names, field, convert, options::HelpLine(entry))->type_name(entry.Value);
    };
}
std::function<void(CLI::App&, const Entry&)> Flag(bool& field) {
    // The field turns true when the flag is given and otherwise keeps the value it had before the
    // parse.
    return [&field](CLI::App& app, const Entry& entry) { app.add_flag(entry.Names, field, options::HelpLine(entry)); };
}
// A plain value; a positional bound so must still be given, which is checked after the parse (see
// Missing).
std::function<void(CLI::App&, const Entry&)> Text(std::string& field) {
    // The same binder serves options and positionals, because CLI11 takes a name without a dash as
    // a positional. The text is stored as given, with no check.
    return [&field](CLI::App& app, const Entry& entry) {
        app.add_option(entry.Names, field, options::HelpLine(entry))->type_name(entry.Value);
    };
}
template <typename Field>
std::function<void(CLI::App&, const Entry&)> Required(Field& field) {
    // Used for the merge's files, where the field is a list and takes one or more of them. CLI11's
    // own check is enough there, since the merge has no subcommand whose name could be mistaken
    // for a file.
    return [&field](CLI::App& app, const Entry& entry) {
        app.add_option(entry.Names, field, options::HelpLine(entry))->type_name(entry.Value)->required();
    };
}
// Two texts, both given at once (a count the option's own check makes, so that the help shows the two).
std::function<void(CLI::App&, const Entry&)> Pair(std::vector<std::string>& field) {
    // A list would otherwise go on taking values; with at most two, "--compare MAP.json MAP.csv
    // TRAIN.TXT" leaves the third text for DATA. One value is let through as well, and Conflict
    // then refuses it.
    return [&field](CLI::App& app, const Entry& entry) {
        app.add_option(entry.Names, field, options::HelpLine(entry))->type_name(entry.Value)->expected(1, 2);
    };
}
// A text checked as it is given, the check's sentence the usage error.
std::function<void(CLI::App&, const Entry&)> Checked(std::string& field, Converter<std::string> check) {
    return [&field, check](CLI::App& app, const Entry& entry) {
        app.add_option(entry.Names, field, options::HelpLine(entry))
            ->type_name(entry.Value)
            ->check(CLI::Validator(
                [check](std::string& text) {
                    // A CLI11 validator returns an empty string to accept and an error text to
                    // refuse, so the converter's answer is turned round here. Its converted value
                    // is not used: the field gets the text itself.
                    std::string why;
                    return check(text, why) ? std::string() : why;
                },
                ""));
    };
}
// A flag that sets the header line one way; given with the flag of the other way, a usage error.
std::function<void(CLI::App&, const Entry&)> Choice(tables::HeaderLine& field, tables::HeaderLine value,
                                                    std::string other) {
    return [&field, value, other](CLI::App& app, const Entry& entry) {
        // The name is copied because the callback runs during the parse, when the entry is already
        // gone: the Parse functions hand Build a temporary table that ends with that statement.
        const std::string name = entry.Names;
        app.add_flag_callback(
            name,
            [&field, value, name, other] {
                // Auto stands for "not chosen yet". With --header and --no-header both given, the
                // callback that runs second finds the other's value and refuses; the same flag
                // given twice finds its own value and passes.
                if (field != tables::HeaderLine::Auto && field != value) throw CLI::ValidationError(name, "not with " + other);
                field = value;
            },
            options::HelpLine(entry));
    };
}
std::function<void(CLI::App&, const Entry&)> HelpFlag() {
    // The help flag has its own setter in CLI11, which makes it end the parse with a request for
    // help instead of writing a field. Its entry is shared by all three tables.
    return [](CLI::App& app, const Entry& entry) { app.set_help_flag(entry.Names, entry.Help); };
}
std::function<void(CLI::App&, const Entry&)> VersionFlag(const std::string& program) {
    return [program](CLI::App& app, const Entry& entry) {
        // The version text is put together while the parser is built; the flag then ends the parse
        // with status 0, like --help.
        app.set_version_flag(entry.Names, program + " " + ToolVersion(), entry.Help);
    };
}

const char* const HeaderDefault = "when text is above numbers";

// How DATA is read, as both programs take it.
std::vector<Entry> HeaderEntries(tables::ReadOptions& reading) {
    // Both flags write the one Header field, and each names the other for its refusal. The default
    // is shown on --header alone, as it describes what happens when neither is given.
    return {
        {"--header", "", "DATA's first line names the columns", Choice(reading.Header, tables::HeaderLine::Yes, "--no-header"),
         HeaderDefault},
        {"--no-header", "", "DATA's first line is a row", Choice(reading.Header, tables::HeaderLine::No, "--header")},
        {"--delimiter", "CHAR", "what separates the fields of DATA: ',', ';' or tab",
         Converted<char>(reading.Delimiter, &Delimiter), ","},
    };
}

const Entry HelpEntry{"-h,--help", "", "Print this help message and exit", HelpFlag()};
const char* const VersionHelp = "Display program version information and exit";

// The order matters beyond the man page: PredictTable takes the saved network's description by its
// position, index 2, so an entry added before it would put the wrong format on that program's
// page.
const std::vector<options::FileFormat> SearchFormats = {
    {"The log (--log)",
     {"A CSV with a header row. The genetic search writes one row per evaluated candidate in the order it met "
      "them: generation, individual (1 to 16), chromosome (32 binary digits), learning_rate, momentum, neurons, "
      "epochs, error (four decimals), training_error (only with held-out rows), fitness, source (trained or "
      "cached) and seconds since the start; with --populations above 1, population first.",
      "The exhaustive search writes one row per setting measured, the learning rate varying slowest and the "
      "epochs fastest: learning_rate, momentum, neurons, epochs, error (empty where the library could not score "
      "the setting), training_error (with held-out rows) and seconds. The halving writes the settings it "
      "measured in the same form."}},
    {"The result (--json)",
     {"One JSON document: program, version, search, data (path, absolute, rows, columns read, sha256, and "
      "column_names in the order of the inputs, the value to learn last, for a file with a header; dropped_rows "
      "with --drop-missing), target, seed, jobs, "
      "jobs_requested (after a merge, the sums of the parts'), kernel, scoring (with held-out rows), stopped_by, solved, elapsed_seconds, failure (after "
      "a failure), resumed_trainings (with --resume: the trainings taken from the journal), and with --save-network saved_network (its kind: all-rows, validation, committee or refit) "
      "and saved_network_error (its error on all rows, the test rows left out), and with --test test (its share, "
      "its rows and the SHA-256 of their numbers), test_error and test_rows (the network's error on them).",
      "A genetic search adds generations, evaluations, trainings, cache_hits, epochs_requested, epochs_trained, "
      "best and solving (with --populations above 1 also populations and hit_population); an exhaustive "
      "search adds shard (for a part), settings, settings_total, "
      "failed_settings, trainings, trainings_total, epochs_trained, complete, best, hit_count, hits and log "
      "(its rows and sha256); a halving adds to those eta, min_epochs, rungs (each one's epochs, trainings "
      "and whether it completed), map_epochs, map_share (epochs_trained over map_epochs), best_rank (in the "
      "--compare map, or among the settings measured) and, for a part, halving_per_part."}},
    {"The saved network (--save-network)",
     {"One JSON document, format kelvorn-network, format_version 2: kind (all-rows, validation, committee or "
      "refit), the data file (and, for one with a header, column_names: the inputs' names, then the value "
      "learned's), the settings, the error the search measured (and all_rows_error, the saved "
      "network's error on all rows, with held-out rows) and members, one network each (a committee has one per "
      "fold): inputs, hidden, activation (logistic), input_scaling (the lists of the input columns' minimums and "
      "maximums) and target_scaling (the last column's minimum and maximum), hidden_layer (each unit's weights and bias) and output_unit. kelvorn-predict applies it, "
      "a committee as the mean of its members; it reads format_version 1 files (one network at the top) too."}},
    {"The report (--report)",
     {"One self-contained HTML page of the run: its options and outcome, the search's figures, and with a "
      "network what it predicts for each row. A regular file is written when the search starts and again at "
      "most every 10 s while it runs; such a page reloads itself in a browser and says \"running, updated at\" "
      "its time, until the final page replaces it."}},
};

// The search's own options, in the order --help lists them after the data file's.
std::vector<Entry> SearchEntries(ToolOptions& o) {
    // The last text of an entry is only what the pages show as its default; binding does not set
    // it. The values that really hold come from the fields' initialisers and from
    // ParseToolOptions, so a changed default has to be changed in both places. The target avoids
    // this by making its text from the constant itself. An entry without such a text shows no
    // default.
    return {
        {"--label", "COLUMN", "the value to learn: a column name or number (from 1)", Text(o.Reading.Label),
         "the last column"},
        {"--ignore", "COLUMNS", "columns that are no input (an id, a date): names or numbers, comma-separated",
         Converted<std::vector<std::string>>(o.Reading.Ignore, &ColumnNames)},
        {"--drop-missing", "", "leave out the rows with a missing value (empty, NA, NaN) and say how many",
         Flag(o.Reading.DropMissing)},
        {"--search", "KIND", "genetic (the window's), exhaustive (every setting), halving",
         Converted<SearchKind>(o.Search, &Kind), "genetic"},
        {"--target", "X", "the error to hit, at most four decimals (0: the least error)",
         Converted<double>(o.Target, &ParseTarget), engine::ShortestText(evaluation::SearchTargetError)},
        {"-s,--seed", "N", "repeat a search exactly", Converted<std::uint64_t>(o.Seed, &SeedNumber),
         "a random seed, printed"},
        {"-g,--generations", "N", "stop after N generations (genetic search)",
         Converted<int>(o.Generations, &WholeAtLeastOne)},
        {"--populations", "P", "P populations of 16 at once, each its own seed (genetic search)",
         Converted<int>(o.Populations, &PopulationCount), "1"},
        {"--time-limit", "SECONDS", "stop once SECONDS have passed",
         Converted<std::chrono::duration<double>>(o.TimeLimit, &PositiveSeconds)},
        {"-j,--jobs", "N", "training threads (at most the number of cores)", Converted<int>(o.Jobs, &WholeAtLeastOne),
         "the number of cores"},
        {"--validation", "SHARE", "hold this share of the rows out, and score on them",
         Converted<double>(o.Validation, &Share)},
        {"--folds", "K", "score on each row by a network of K that did not train on it",
         Converted<int>(o.Folds, &WholeAtLeastTwo)},
        {"--test", "SHARE", "keep this share of the rows from the search, to test its network on once",
         Converted<double>(o.Test, &Share)},
        {"--shard", "I/N", "compute part I of N of the exhaustive map or the halving (see merge)",
         Converted<Shard>(o.Shard, &Part)},
        {"--min-epochs", "E", "halving: the first rung's epochs, a multiple of 100",
         Converted<int>(o.MinEpochs, &RungEpochs), "100"},
        {"--eta", "N", "halving: each rung keeps the best 1/N, trained N times as long",
         Converted<int>(o.Eta, &WholeAtLeastTwo), "3"},
        {"--compare", "MAP.json MAP.csv", "halving: rank the best in this complete map of the same data",
         Pair(o.Compare)},
        {"--log", "FILE", "a CSV row per candidate (genetic) or setting (exhaustive); - for stdout",
         Converted<std::string>(o.Log, &OutputPath)},
        {"--json", "FILE", "the result as JSON; - for stdout", Converted<std::string>(o.Json, &OutputPath)},
        {"--save-network", "FILE", "the best settings' networks as scored (see --refit), as JSON; - for stdout",
         Converted<std::string>(o.Network, &OutputPath)},
        {"--refit", "", "with held-out rows, save one network trained afresh on all rows", Flag(o.Refit)},
        {"--report", "FILE.html", "a page of the search to open in a browser (HTML, self-contained)",
         Converted<std::string>(o.Report, &OutputPath)},
        {"-q,--quiet", "", "no progress and no summary, only errors, a chosen seed and a resume's start",
         Flag(o.Quiet)},
        {"--resume", "", "journal the trainings beside the log (or result); go on from an unfinished run",
         Flag(o.Resume)},
    };
}

Program SearchTable(ToolOptions& o) {
    // The name is used for the table and again for the version flag, so --version and the pages
    // agree.
    const std::string program = SearchProgramName;
    Program table;
    table.Name = program;
    table.Summary = "search for training settings of a small neural network";
    table.Usage = "[OPTIONS] DATA";
    table.Description =
        "Searches for training settings of a small neural network (learning rate, momentum, hidden\n"
        "neurons, epochs), headless, on every core: the genetic search of the Kelvorn window, every\n"
        "setting of the space, or a successive halving of the space. DATA is a table like TRAIN.TXT\n"
        "(comma-separated, one row per line, no header, the last column the value to learn) or as a\n"
        "spreadsheet or a data frame exports it: a header line, quoted fields, ';' or tab between\n"
        "fields, the value to learn in any column (--label), columns that are no input (--ignore).\n"
        "Numbers in DATA and in the options are always written with \".\" as the decimal point,\n"
        "whatever the locale.\n";
    table.Examples = {"kelvorn-search TRAIN.TXT --seed 3 --json result.json --log search.csv",
                      "kelvorn-search TRAIN.TXT --search exhaustive --target 0 --folds 5 --json map.json",
                      "kelvorn-search TRAIN.TXT --search halving --target 0 --folds 5 --seed 1 --json halving.json",
                      "kelvorn-search export.csv --label price --ignore id --json result.json",
                      "kelvorn-search merge part-*.json part-*.csv --json map.json --log map.csv"};
    // This order is the one the help, the man page and the guide's table follow. DATA is the only
    // positional, and it is bound without CLI11's required mark: "required" here is text for the
    // guide, while Missing does the check.
    table.Options = {
        {"DATA", "FILE", "the data file", Text(o.Data), "required"},
        HelpEntry,
        {"--version", "", VersionHelp, VersionFlag(program)},
    };
    // The temporary list lives until its loop ends, so its entries can be moved out instead of
    // copied.
    for (Entry& entry : HeaderEntries(o.Reading)) table.Options.push_back(std::move(entry));
    for (Entry& entry : SearchEntries(o)) table.Options.push_back(std::move(entry));
    // These texts describe the values of the ExitStatus enum for the user, and must follow it when
    // it changes. For the two signals the sums are 128 + 2 and 128 + 15.
    table.ExitStatuses = {
        {"0", "the target hit, a minimisation (--target 0) run to its limit, or a complete map (with a target, "
              "one that hits it)"},
        {"1", "a limit stopped the search first, or the complete map has no hit; the results so far are written"},
        {"2", "bad usage, bad data, an output that cannot be written, or a library failure"},
        {"130, 143", "SIGINT, SIGTERM (128 + the signal): the search stopped and the results so far are written"},
    };
    table.Formats = SearchFormats;
    return table;
}

// Binds to the same ToolOptions as the search: Json, Log and Quiet are shared fields, and Parts is
// the merge's own. This works because a run uses either the search's options or the merge's, which
// Merge tells afterwards.
Program MergeTable(ToolOptions& o) {
    Program table;
    table.Name = std::string(SearchProgramName) + " merge";
    table.Summary = "make the parts of an exhaustive map, or of a halving, one";
    table.Usage = "FILE... [OPTIONS]";
    table.Description =
        "Makes the parts of an exhaustive map (kelvorn-search --search exhaustive --shard I/N, each\n"
        "with --json and --log) one result and one log, as one run without parts would have\n"
        "written them but for the timing fields and the threads (jobs and jobs_requested are the\n"
        "parts' sums). FILE: every part's result and log, in any order, each once.\n"
        "The parts of a halving (--search halving --shard I/N) merge into one halving per part: every\n"
        "setting the parts measured, and the best of them.\n";
    table.Examples = {"kelvorn-search merge part-*.json part-*.csv --json map.json --log map.csv"};
    // The positional is "FILE" to CLI11 and "FILE..." on the pages, through the entry's last
    // field. --help and --help-man stay available after "merge", as Build adds the table and the
    // hidden options to this parser too.
    table.Options = {
        {"FILE", "FILE", "the parts' result files and logs", Required(o.Parts), "required", "FILE..."},
        HelpEntry,
        {"--json", "FILE", "the merged result; - for standard output", Text(o.Json)},
        {"--log", "FILE", "the merged log", Text(o.Log)},
        {"-q,--quiet", "", "no summary", Flag(o.Quiet)},
    };
    table.ExitStatuses = {
        {"0", "the merged map is complete and, with a target, one of its settings hits it"},
        {"1", "the merged map is not complete, or has no hit"},
        {"2", "bad usage, parts that do not make one map (said), a setting that failed, or an output that cannot "
              "be written"},
    };
    return table;
}

// The counterpart of SearchTable for the prediction program. It shares the header and delimiter
// entries, so DATA is described and parsed in the same way by both.
Program PredictTable(PredictOptions& o) {
    const std::string program = PredictProgramName;
    Program table;
    table.Name = program;
    table.Summary = "apply a network saved by kelvorn-search to a data file";
    table.Usage = "[OPTIONS] NETWORK DATA";
    table.Description =
        "Applies a network saved by kelvorn-search --save-network to a data file: one prediction per row,\n"
        "in the units of the target column, as CSV (a header line \"prediction\", then one number a line;\n"
        "the inputs are not repeated). DATA is read as kelvorn-search reads it (\".\" as the decimal\n"
        "point, a header line if it has one). A network that knows its inputs' names (saved from data\n"
        "with a header) finds them by name in DATA with a header, in any order among other columns;\n"
        "otherwise the inputs are DATA's first columns in the order the network was trained on, with\n"
        "or without the target column last. With the target, the mean absolute error of the\n"
        "predictions is printed at four decimals on standard error. A committee (kelvorn-search\n"
        "--folds K) predicts the mean of its K networks.\n";
    table.Examples = {"kelvorn-predict network.json TRAIN.TXT --output predictions.csv"};
    // NETWORK is bound before DATA, and CLI11 fills positionals in that order: a single argument
    // is taken as the network, and DATA is then reported as missing.
    table.Options = {
        {"NETWORK", "FILE", "the saved network (JSON)", Text(o.Network), "required"},
        {"DATA", "FILE", "the data file", Text(o.Data), "required"},
        HelpEntry,
        {"--version", "", VersionHelp, VersionFlag(program)},
    };
    for (Entry& entry : HeaderEntries(o.Reading)) table.Options.push_back(std::move(entry));
    // The default text matches the initial "-" of the Output field. Checked keeps the path as
    // written and refuses one that looks like an option.
    table.Options.push_back(
        {"-o,--output", "FILE", "the predictions", Checked(o.Output, &OutputPath), "- (standard output)"});
    table.Options.push_back({"--members", "", "each committee member's prediction too, after the committee's", Flag(o.Members)});
    table.ExitStatuses = {
        {"0", "the predictions written"},
        {"2", "bad usage, a bad network file, bad data or an output that cannot be written"},
    };
    // The network's format is the text the search's man page uses, so what one program writes and
    // the other reads is described once.
    table.Formats = {
        {"The predictions (--output)",
         {"A CSV: a header line \"prediction\", then one prediction per row of DATA in the target's units, in "
          "the rows' order. With --members the columns member_1 ... member_K follow, each member's own."}},
        SearchFormats[2],
    };
    return table;
}

// The table of `page`, bound to throwaway fields.
Program TableOf(ProgramPage page) {
    // The entries refer to these fields, so they are static and still exist after the table has
    // been returned. The pages read only the table's texts and never run its binders, so the
    // fields keep their defaults.
    static ToolOptions search;
    static PredictOptions predict;
    switch (page) {
        case ProgramPage::Search: return SearchTable(search);
        case ProgramPage::Merge: return MergeTable(search);
        case ProgramPage::Predict: return PredictTable(predict);
    }
    // Reached only by a value outside the enumerators; the switch returns for each of the three.
    return SearchTable(search);
}

// The parser of a table, with the hidden options that print its other pages.
void Build(CLI::App& app, const Program& table, ProgramPage page, std::ostream& out) {
    // A subcommand is listed in its program's help by its description: there its summary, with the
    // rest of its help after its options.
    if (page == ProgramPage::Merge) {
        app.description(table.Summary);
        app.footer(options::HelpText(table));
    } else {
        app.description(options::HelpText(table));
    }
    // Sets the width of the column that holds the option names, which leaves the rest of each line
    // for the help.
    app.get_formatter()->column_width(22);
    // CLI11 gives every parser a help flag of its own. It is removed before the table's entry adds
    // one with the table's wording.
    app.set_help_flag();
    for (const Entry& entry : table.Options) entry.Bind(app, entry);
    // Makes a callback that owns its page's text, writes it and throws Success. That is a
    // ParseError with exit code 0, so the parse ends there and the Parse function returns 0 as it
    // does after --help.
    const auto print = [&out](std::string text) {
        return [&out, text = std::move(text)] {
            out << text;
            throw CLI::Success();
        };
    };
    // The merge prints the search's page, because one man page covers both. The text is built here
    // on every start, whether asked for or not. The empty group hides the option from --help, and
    // trigger_on_parse runs the callback as soon as the flag is met, so a missing DATA does not
    // get in the way.
    app.add_flag_callback("--help-man", print(ManPage(page == ProgramPage::Merge ? ProgramPage::Search : page)))
        ->group("")
        ->trigger_on_parse();
    // Here the merge has a table of its own, unlike for the man page, because the guide keeps each
    // program's options between separate markers.
    app.add_flag_callback("--help-options", print(GuideOptionTable(page)))->group("")->trigger_on_parse();
}

// The positionals that must be given, checked once the parse is done, so that a subcommand's name
// is not taken for one: CLI11's own check would fill them first.
void Missing(const std::vector<std::pair<const char*, const std::string*>>& positionals, const CLI::App& app) {
    // An empty field counts as not given, so an argument of "" is reported as missing too. The
    // first empty one in the list is the one named.
    for (const auto& [name, field] : positionals)
        if (field->empty()) throw CLI::RequiredError(name);
    // The callers let extra arguments through the parse so that they are refused only here, after
    // a missing positional: in "kelvorn-search a.txt b.txt" the second file is the extra one.
    if (!app.remaining().empty()) throw CLI::ExtrasError(app.remaining());
}

// The usage error as every program says it.
int UsageError(std::ostream& err, const std::string& program, const std::string& what) {
    // The program is passed in with its subcommand, so the hint leads to the help that lists the
    // option in question.
    err << program << ": " << what << "\nRun '" << program << " --help' for the options.\n";
    return Failure;
}

}  // namespace

// An output file: "-" for standard output, or a path, which is judged when the outputs are opened. A
// value that starts with "-" is taken for an option the user meant, not a file name.
std::optional<std::string> OutputPath(const std::string& text, std::string& why) {
    // "-" alone passes as standard output, and an empty text passes because it means the output is
    // not asked for. In "--json --quiet" the user most likely forgot the file name, so it is
    // refused. "./--quiet" starts with a dot and is accepted.
    if (text != "-" && !text.empty() && text.front() == '-') {
        why = "'" + text + "' looks like an option, not a file (for a file of that name write ./" + text + ")";
        return std::nullopt;
    }
    return text;
}

std::optional<double> ParseTarget(const std::string& text, std::string& why) {
    const std::optional<double> value = ParseNumber<double>(text);
    // "inf" and "nan" parse as numbers and get as far as the finite check; "0,05" stops at the
    // comma and is no number at all.
    if (!value || !std::isfinite(*value)) {
        why = "'" + text + "' is not a number (write it with a \".\", like 0.05)";
        return std::nullopt;
    }
    // Zero passes: it asks for the least error instead of a limit to reach.
    if (*value < 0) {
        why = text + " is negative; an error is never below 0";
        return std::nullopt;
    }
    // Errors have four decimals, so only a target with four decimals at most can be hit exactly.
    const evaluation::FourDecimal rounded = evaluation::FourDecimal::FromMean(*value);
    // A target passes only if rounding leaves it unchanged: 0.05 comes back as the same double,
    // while 0.12345 becomes a different one. A value that gives no four-decimal number is refused
    // by the same test.
    if (rounded.IsEmpty() || rounded.ToDouble() != *value) {
        why = text + " has more than four decimals; errors are measured to four";
        return std::nullopt;
    }
    return value;
}

std::optional<int> ParseToolOptions(int argc, const char* const* argv, int cores, std::ostream& out,
                                    std::ostream& err, ToolOptions& options) {
    // The reset has to come before the tables are built, since their binders point into this
    // object and some callbacks look at the value a field already has. After a returned status the
    // fields may be partly filled.
    options = {};
    // --jobs overwrites this when given. No upper limit is applied here.
    options.Jobs = cores;
    const std::string program = SearchProgramName;
    CLI::App app{"", program};
    // The table itself is a temporary; the parser keeps only copies of its texts and references to
    // the options.
    Build(app, SearchTable(options), ProgramPage::Search, out);
    CLI::App* merge = app.add_subcommand("merge");
    Build(*merge, MergeTable(options), ProgramPage::Merge, out);
    // The merge is the first argument or none: elsewhere "merge" is the data file or an extra argument.
    merge->disabled(argc < 2 || std::string_view(argv[1]) != "merge");
    // The search accepts extra arguments for now, and Missing refuses them later. The merge
    // refuses them during the parse, because its required files are checked by CLI11 as well.
    app.allow_extras();
    merge->allow_extras(false);
    try {
        app.parse(argc, argv);
        // A merge has no DATA, so the check would wrongly refuse it. It stands inside the try
        // block because Missing reports by throwing the same kind of error as the parse.
        if (!merge->parsed()) Missing({{"DATA", &options.Data}}, app);
    } catch (const CLI::ParseError& e) {
        // Code 0 covers help, version and the hidden pages. For the first two, exit prints the
        // text to out; a hidden page has already been written by its callback, and nothing is
        // added.
        if (e.get_exit_code() == 0) return app.exit(e, out, err);
        // The merge is named in full, so the hint reads "Run 'kelvorn-search merge --help'".
        if (merge->parsed()) return UsageError(err, program + " merge", e.what());
        return UsageError(err, program, e.what());
    }
    options.Merge = merge->parsed();
    // The rules in Conflict concern the search alone, so a merge returns before them.
    if (options.Merge) return std::nullopt;
    if (const std::optional<std::string> conflict = Conflict(options)) return UsageError(err, program, *conflict);
    return std::nullopt;
}

// Works like ParseToolOptions, but without a subcommand or rules between options. The options are
// not reset here, so the caller passes a fresh object: a path already in Network or Data would
// count as given.
std::optional<int> ParsePredictOptions(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                                       PredictOptions& options) {
    const std::string program = PredictProgramName;
    CLI::App app{"", program};
    Build(app, PredictTable(options), ProgramPage::Predict, out);
    // As in the search, extra arguments are left for Missing, which names an absent NETWORK or
    // DATA first.
    app.allow_extras();
    try {
        app.parse(argc, argv);
        Missing({{"NETWORK", &options.Network}, {"DATA", &options.Data}}, app);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e, out, err);
        return UsageError(err, program, e.what());
    }
    return std::nullopt;
}

std::string ManPage(ProgramPage program) {
    // The prediction program has a page to itself. The other two values both give the shared page,
    // with the search first, as ManPageOf takes its title and file formats from the first program.
    if (program == ProgramPage::Predict) return options::ManPageOf({TableOf(program)}, ToolVersion());
    return options::ManPageOf({TableOf(ProgramPage::Search), TableOf(ProgramPage::Merge)}, ToolVersion());
}

std::string GuideOptionTable(ProgramPage program) { return options::GuideTableOf(TableOf(program)); }

}  // namespace kelvorn::tool
