#include "kelvorn/tool/Tool.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "kelvorn/evaluation/CandidateError.h"
#include "kelvorn/evaluation/NetworkLibrary.h"
#include "kelvorn/tool/DataSet.h"
#include "kelvorn/tool/Outputs.h"
#include "kelvorn/tool/ProgramName.h"
#include "kelvorn/tool/ProgressDisplay.h"
#include "kelvorn/tool/ResultFiles.h"
#include "kelvorn/tool/Search.h"
#include "kelvorn/tool/ToolOptions.h"

#ifndef KELVORN_VERSION
#define KELVORN_VERSION "unknown"
#endif

namespace kelvorn::tool {
namespace {

// The program's messages on standard error, each a line of its own.
class Messages {
public:
    explicit Messages(std::ostream& err) : Err_(err) {}
    void Say(const std::string& text) { Err_ << SearchProgramName << ": " << Indented(text) << '\n'; }

private:
    // Later lines of a message are indented under its first.
    static std::string Indented(const std::string& message) {
        std::string text;
        for (const char c : message) {
            text += c;
            if (c == '\n') text += "  ";
        }
        return text;
    }
    std::ostream& Err_;
};

// Streams the log rows into its file and shows progress. A row that cannot be written is reported
// when the log is completed.
class ToolObserver final : public ISearchObserver {
public:
    ToolObserver(OutputFile* log, ProgressDisplay* progress) : Log_(log), Progress_(progress) {}
    void Recorded(const EvaluationRecord& record) override {
        if (Log_) Log_->Write(CsvRow(record));
    }
    void Progress(const SearchResult& soFar, int generation) override {
        if (Progress_) Progress_->Update(soFar, generation);
    }

private:
    OutputFile* Log_;
    ProgressDisplay* Progress_;
};

std::uint64_t RandomSeed() {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

// The seed given, or one chosen and printed so that the search can be repeated.
std::uint64_t SeedOf(const ToolOptions& options, const ToolContext& context) {
    if (options.Seed) return *options.Seed;
    const std::uint64_t seed = context.ChooseSeed ? context.ChooseSeed() : RandomSeed();
    *context.Err << SearchProgramName << ": seed " << seed << " (repeat this search with --seed " << seed << ")\n"
                 << std::flush;
    return seed;
}

SearchConfig ConfigOf(const ToolOptions& options, std::uint64_t seed, const ToolContext& context) {
    SearchConfig config;
    config.Target = options.Target;
    config.Seed = seed;
    config.Generations = options.Generations;
    config.TimeLimit = options.TimeLimit;
    config.Scoring.Jobs = options.Jobs;
    config.Scoring.Cache = context.Cache;
    config.Scoring.SharedEpochs = context.SharedEpochs;
    config.Interrupt = context.Interrupt;
    return config;
}

int ExitStatusOf(const SearchResult& result, const ToolContext& context) {
    switch (result.Reason) {
        case StopReason::Solved: return TargetHit;
        case StopReason::GenerationLimit:
        case StopReason::TimeLimit: return LimitReached;
        case StopReason::Interrupted: {
            const int signal = context.Interrupt ? context.Interrupt->load() : 0;
            return signal > 0 ? 128 + signal : Interrupted;
        }
        case StopReason::Quit:
        case StopReason::Abandoned:
        case StopReason::Failed: return Failure;
    }
    return Failure;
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
    if (evaluation::FourDecimal::FromMean(evaluation::MeanAbsoluteError(view)) != best.Error) {
        why = "the best candidate trained again gave another error (" + DescribeSettings(best.Parameters) + ")";
        return false;
    }
    return true;
}

// Completes every output with the search's results; false when one of them could not be written
// (each failure is said). The network is trained again first, so that the writing itself is short:
// context.OnWriting marks its start.
bool WriteOutputs(Outputs& outputs, const RunDescription& run, const SearchResult& result,
                  const ToolContext& context, Messages& messages) {
    bool written = true;
    std::string message;
    const auto fail = [&](const std::string& text) {
        messages.Say(text);
        written = false;
    };
    std::string network;
    if (outputs.Network) {
        NetworkDescription trained;
        if (!result.Best) {
            fail("--save-network: no candidate was scored, so there is no network to save");
        } else if (!TrainedNetwork(*run.Data, *result.Best, *context.Trainers, trained, message)) {
            fail("--save-network: " + message);
        } else {
            network = NetworkJson(trained, *result.Best, *run.Data);
        }
        if (network.empty()) outputs.Network.reset();  // leaves nothing behind
    }

    if (context.OnWriting) context.OnWriting();
    const auto complete = [&](std::unique_ptr<OutputFile>& file, const char* option, const std::string& text) {
        if (file && !CompleteOutput(*file, text, message)) fail(option + (": " + message));
    };
    complete(outputs.Log, "--log", {});
    complete(outputs.Json, "--json", ResultJson(run, result));
    complete(outputs.Network, "--save-network", network);
    return written;
}

std::string Summary(const SearchResult& result) {
    std::string text;
    switch (result.Reason) {
        case StopReason::Solved: text = "target hit in generation " + std::to_string(result.Generations); break;
        case StopReason::GenerationLimit: text = "generation limit reached"; break;
        case StopReason::TimeLimit: text = "time limit reached"; break;
        case StopReason::Interrupted: text = "interrupted"; break;
        case StopReason::Quit:
        case StopReason::Abandoned:
        case StopReason::Failed:
            text = result.Failed == FailureKind::Unmeasurable ? "stopped by an error that cannot be measured"
                                                               : "stopped by a library failure";
            break;
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", result.Elapsed.count());
    if (result.Reason != StopReason::Solved) text += " after " + std::to_string(result.Generations) + " generations";
    text += ": " + std::to_string(result.Evaluations) + " evaluations (" + std::to_string(result.Trainings) +
            " trained, " + std::to_string(result.CacheHits) + " from the cache) in " + seconds + " s";
    const std::optional<EvaluationRecord>& shown = result.Solving ? result.Solving : result.Best;
    if (shown) {
        const std::string error = shown->Error.Text();
        text += "; " + std::string(result.Solving ? "solving" : "best") + " error " +
                (error.empty() ? std::string("(none)") : error) + " with " + DescribeSettings(shown->Parameters);
    }
    return text;
}

}  // namespace

int RunTool(int argc, const char* const* argv, const ToolContext& context) {
    std::ostream& err = *context.Err;
    Messages messages(err);
    const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));

    ToolOptions options;
    if (const std::optional<int> status = ParseToolOptions(argc, argv, cores, *context.Out, err, options))
        return *status;

    std::string message;
    const std::optional<DataSet> data = LoadDataSet(options.Data, message);
    if (!data) {
        messages.Say(message);
        return Failure;
    }
    // Every output is opened before the search, so that a path that cannot be written costs nothing.
    OutputOptions where;
    where.StandardOutput = context.StandardOutput;
    std::optional<Outputs> outputs = OpenOutputs(options, *data, where, err);
    if (!outputs) return Failure;
    const std::uint64_t seed = SeedOf(options, context);

    ProgressDisplay progress(err, context.ErrIsTerminal, context.TerminalWidth, context.PlainProgressPeriod);
    ToolObserver observer(outputs->Log.get(), options.Quiet ? nullptr : &progress);
    SearchResult result;
    try {
        result = RunSearch(data->Table, ConfigOf(options, seed, context), *context.Trainers, observer);
    } catch (const std::exception& e) {
        progress.Finish();
        messages.Say(std::string("the search failed: ") + e.what());
        return Failure;
    }
    progress.Finish();

    int status = ExitStatusOf(result, context);
    if (result.Reason == StopReason::Failed) messages.Say(result.Failure);
    const RunDescription run{KELVORN_VERSION, &*data, options.Target, seed, std::min(options.Jobs, cores),
                             options.Jobs};
    if (!WriteOutputs(*outputs, run, result, context, messages) &&
        result.Reason != StopReason::Interrupted)
        status = Failure;
    if (!options.Quiet) messages.Say(Summary(result));
    return status;
}

}  // namespace kelvorn::tool
