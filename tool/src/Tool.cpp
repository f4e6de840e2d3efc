#include "kelvorn/tool/Tool.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "kelvorn/evaluation/CandidateEvaluation.h"
#include "kelvorn/evaluation/NetworkLibrary.h"
#include "kelvorn/tool/AtomicFile.h"
#include "kelvorn/tool/DataSet.h"
#include "kelvorn/tool/ResultFiles.h"
#include "kelvorn/tool/ProgressDisplay.h"
#include "kelvorn/tool/Search.h"

#ifndef KELVORN_VERSION
#define KELVORN_VERSION "unknown"
#endif

namespace kelvorn::tool {
namespace {

constexpr const char* Program = "kelvorn-search";

// Whole text as a number with "." as decimal point, whatever the locale.
template <typename Number>
std::optional<Number> ParseNumber(const std::string& text) {
    Number value{};
    const char* const end = text.data() + text.size();
    const auto [stop, status] = std::from_chars(text.data(), end, value);
    if (text.empty() || stop != end || status != std::errc()) return std::nullopt;
    return value;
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

CLI::Validator Check(std::function<std::string(const std::string&)> test) {
    return CLI::Validator([test = std::move(test)](std::string& text) { return test(text); }, "");
}

std::string WholeAtLeastOne(const std::string& text) {
    const std::optional<int> value = ParseNumber<int>(text);
    if (!value || *value < 1) return "'" + text + "' is not a whole number of at least 1";
    return {};
}

std::string PositiveSeconds(const std::string& text) {
    const std::optional<double> value = ParseNumber<double>(text);
    if (!value || !std::isfinite(*value) || *value <= 0) return "'" + text + "' is not a number of seconds above 0";
    return {};
}

std::string SeedText(const std::string& text) {
    if (!ParseNumber<std::uint64_t>(text))
        return "'" + text + "' is not a whole number from 0 to 18446744073709551615";
    return {};
}

std::string TargetText(const std::string& text) {
    std::string why;
    return ParseTarget(text, why) ? std::string() : why;
}

// An output file's folder must exist; "-" (standard output) is allowed where `dash` says so.
CLI::Validator OutputPath(bool dash) {
    return Check(
        [dash](const std::string& text) -> std::string {
            if (dash && text == "-") return {};
            namespace fs = std::filesystem;
            const fs::path path(text);
            std::error_code code;
            if (text.empty() || fs::is_directory(path, code)) return "'" + text + "' is a folder, not a file";
            const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
            if (!fs::is_directory(folder, code)) return "the folder " + folder.string() + " does not exist";
            return {};
        });
}

std::string Indented(const std::string& message) {
    std::string text;
    for (const char c : message) {
        text += c;
        if (c == '\n') text += "  ";
    }
    return text;
}

struct Options {
    std::string Data;
    std::string TargetText = NumberText(evaluation::SearchTargetError);
    std::string SeedText;
    std::string GenerationsText;
    std::string TimeLimitText;
    int Jobs = 1;
    std::string Log;
    std::string Json;
    std::string Network;
    bool Quiet = false;
};

// Streams the log rows into its file and shows progress.
class ToolObserver final : public ISearchObserver {
public:
    ToolObserver(AtomicFile* log, ProgressDisplay* progress) : Log_(log), Progress_(progress) {}
    void Recorded(const EvaluationRecord& record) override {
        if (Log_ && !Log_->Write(CsvRow(record))) LogFailed = true;
    }
    void Progress(const SearchResult& soFar, int generation) override {
        if (Progress_) Progress_->Update(soFar, generation);
    }
    bool LogFailed = false;

private:
    AtomicFile* Log_;
    ProgressDisplay* Progress_;
};

std::uint64_t RandomSeed() {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

// Retrains the candidate from the start and describes its network; the error must come out as in
// the search.
bool TrainedNetwork(const DataSet& data, const EvaluationRecord& best, ITrainerFactory& trainers,
                    NetworkDescription& network, std::string& why) {
    loader::TrainingTable table = data.Table;
    tavro_table view = evaluation::LibraryTable(table);
    const SettingsKey key = KeyOf(best.Parameters);
    const std::unique_ptr<ITrainer> trainer = trainers.Create(view, key.Lineage);
    const std::atomic<bool> never{false};
    if (!trainer || trainer->Train(key.Epochs, never) != ITrainer::Status::Done || !trainer->Run(view) ||
        !trainer->Describe(network)) {
        why = "the library could not train the best candidate again (" + DescribeSettings(best.Parameters) + ")";
        return false;
    }
    if (OutputError(view) != best.Error) {
        why = "the best candidate trained again gave another error (" + DescribeSettings(best.Parameters) + ")";
        return false;
    }
    return true;
}

std::string Summary(const SearchResult& result) {
    std::string text;
    switch (result.Reason) {
        case StopReason::Solved: text = "target hit in generation " + std::to_string(result.Generations); break;
        case StopReason::GenerationLimit: text = "generation limit reached"; break;
        case StopReason::TimeLimit: text = "time limit reached"; break;
        case StopReason::Interrupted: text = "interrupted"; break;
        case StopReason::LibraryFailure: text = "stopped by a library failure"; break;
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", result.Elapsed.count());
    if (result.Reason != StopReason::Solved) text += " after " + std::to_string(result.Generations) + " generations";
    text += ": " + std::to_string(result.Evaluations) + " evaluations (" + std::to_string(result.Trainings) +
            " trained, " + std::to_string(result.CacheHits) + " from the cache) in " + seconds + " s";
    const std::optional<EvaluationRecord>& shown = result.Solving ? result.Solving : result.Best;
    if (shown) {
        const std::string error = ErrorText(shown->Error);
        text += "; " + std::string(result.Solving ? "solving" : "best") + " error " +
                (error.empty() ? std::string("(none)") : error) + " with " + DescribeSettings(shown->Parameters);
    }
    return text;
}

}  // namespace

int RunTool(int argc, const char* const* argv, const ToolContext& context) {
    std::ostream& out = *context.Out;
    std::ostream& err = *context.Err;
    const unsigned cores = std::thread::hardware_concurrency();

    Options options;
    options.Jobs = cores > 0 ? static_cast<int>(cores) : 1;
    CLI::App app{
        "Searches for training settings of a small neural network (learning rate, momentum, hidden\n"
        "neurons, epochs) with the genetic search of the Kelvorn window, headless, on every core.\n"
        "DATA is a comma-separated table like TRAIN.TXT: one row per line, no header, the last\n"
        "column the value to learn. Numbers in DATA and in the options are always written with \".\"\n"
        "as the decimal point, whatever the locale.\n"
        "Exit status: 0 target hit, 1 a limit stopped the search, 2 bad usage, bad data or a library\n"
        "failure, 130 interrupted (SIGINT/SIGTERM; the results so far are written).\n",
        Program};
    app.set_version_flag("--version", std::string(Program) + " " + KELVORN_VERSION);
    app.add_option("DATA", options.Data, "the data file")->type_name("FILE")->required();
    app.add_option("--target", options.TargetText,
                   "the error to hit exactly, at most four decimals (default " +
                       NumberText(evaluation::SearchTargetError) + "); 0 turns the search into a minimisation")
        ->type_name("X")->check(Check(TargetText));
    app.add_option("--seed", options.SeedText, "repeat a search exactly (default: a random seed, printed)")
        ->type_name("N")->check(Check(SeedText));
    app.add_option("--generations", options.GenerationsText, "stop after N generations")
        ->type_name("N")->check(Check(WholeAtLeastOne));
    app.add_option("--time-limit", options.TimeLimitText, "stop once SECONDS have passed")
        ->type_name("SECONDS")->check(Check(PositiveSeconds));
    app.add_option("--jobs", options.Jobs, "training threads (default: the number of cores)")
        ->type_name("N")->check(Check(WholeAtLeastOne));
    app.add_option("--log", options.Log, "one CSV row per evaluated candidate")
        ->type_name("FILE")->check(OutputPath(false));
    app.add_option("--json", options.Json, "the result as JSON; - for standard output")
        ->type_name("FILE")->check(OutputPath(true));
    app.add_option("--save-network", options.Network, "the best candidate's trained network as JSON")
        ->type_name("FILE")->check(OutputPath(false));
    app.add_flag("--quiet", options.Quiet, "no progress and no summary, only errors and a chosen seed");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e, out, err);
        err << Program << ": " << e.what() << "\nRun '" << Program << " --help' for the options.\n";
        return Failure;
    }

    std::string why;
    const double target = *ParseTarget(options.TargetText, why);
    std::optional<std::uint64_t> seed;
    if (!options.SeedText.empty()) seed = ParseNumber<std::uint64_t>(options.SeedText);

    std::string message;
    std::optional<DataSet> data = LoadDataSet(options.Data, message);
    if (!data) {
        err << Program << ": " << Indented(message) << '\n';
        return Failure;
    }

    // Every output is opened before the search, so that a path that cannot be written costs nothing.
    const auto open = [&](const std::string& path, const char* option) -> std::unique_ptr<AtomicFile> {
        if (path.empty() || path == "-") return nullptr;
        std::unique_ptr<AtomicFile> file = AtomicFile::Open(path, message);
        if (!file) err << Program << ": " << option << ": " << message << '\n';
        return file;
    };
    const std::unique_ptr<AtomicFile> log = open(options.Log, "--log");
    if (!options.Log.empty() && !log) return Failure;
    const std::unique_ptr<AtomicFile> json = open(options.Json, "--json");
    if (!options.Json.empty() && options.Json != "-" && !json) return Failure;
    const std::unique_ptr<AtomicFile> network = open(options.Network, "--save-network");
    if (!options.Network.empty() && !network) return Failure;
    if (log && !log->Write(CsvHeader())) {
        err << Program << ": --log: cannot write " << options.Log << '\n';
        return Failure;
    }

    if (!seed) {
        seed = context.ChooseSeed ? context.ChooseSeed() : RandomSeed();
        err << Program << ": seed " << *seed << " (repeat this search with --seed " << *seed << ")\n" << std::flush;
    }

    SearchConfig config;
    config.Target = target;
    config.Seed = *seed;
    if (!options.GenerationsText.empty()) config.Generations = ParseNumber<int>(options.GenerationsText);
    if (!options.TimeLimitText.empty())
        config.TimeLimit = std::chrono::duration<double>(*ParseNumber<double>(options.TimeLimitText));
    config.Scoring.Jobs = options.Jobs;
    config.Scoring.Cache = context.Cache;
    config.Scoring.SharedEpochs = context.SharedEpochs;
    config.Interrupt = context.Interrupt;

    ProgressDisplay progress(err, context.ErrIsTerminal, context.TerminalWidth, context.PlainProgressPeriod);
    ToolObserver observer(log.get(), options.Quiet ? nullptr : &progress);
    SearchResult result;
    try {
        result = RunSearch(data->Table, config, *context.Trainers, observer);
    } catch (const std::exception& e) {
        progress.Finish();
        err << Program << ": the search failed: " << e.what() << '\n';
        return Failure;
    }
    progress.Finish();

    int status = TargetHit;
    switch (result.Reason) {
        case StopReason::Solved: status = TargetHit; break;
        case StopReason::GenerationLimit:
        case StopReason::TimeLimit: status = LimitReached; break;
        case StopReason::Interrupted: status = Interrupted; break;
        case StopReason::LibraryFailure:
            status = Failure;
            err << Program << ": " << result.Failure << '\n';
            break;
    }

    const auto fail = [&](const std::string& text) {
        err << Program << ": " << text << '\n';
        if (status != Interrupted) status = Failure;
    };
    // Writes the rest of a file and puts it in place; false with `message` set when that fails.
    const auto complete = [&](AtomicFile& file, const std::string& text) {
        if (!file.Write(text)) {
            message = "cannot write " + file.Path();
            return false;
        }
        return file.Commit(message);
    };
    if (log && observer.LogFailed) fail("--log: cannot write " + options.Log);
    else if (log && !complete(*log, {})) fail("--log: " + message);
    RunDescription run{KELVORN_VERSION, &*data, target, *seed, options.Jobs};
    const std::string document = ResultJson(run, result);
    if (options.Json == "-") {
        out << document << std::flush;
    } else if (json && !complete(*json, document)) {
        fail("--json: " + message);
    }
    if (network) {
        NetworkDescription trained;
        if (!result.Best) {
            fail("--save-network: no candidate was scored, so there is no network to save");
        } else if (!TrainedNetwork(*data, *result.Best, *context.Trainers, trained, message)) {
            fail("--save-network: " + message);
        } else if (!complete(*network, NetworkJson(trained, *result.Best, *data))) {
            fail("--save-network: " + message);
        }
    }
    if (!options.Quiet) err << Program << ": " << Summary(result) << '\n';
    return status;
}

}  // namespace kelvorn::tool
