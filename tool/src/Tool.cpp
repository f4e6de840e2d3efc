/*
 * Runs the command line tool from its arguments to its exit status. RunTool parses the options,
 * loads the data, settles the seed and the held-out rows, opens the outputs and then hands a Run
 * to RunGenetic or RunExhaustive. Both follow the same path: search, work out the status, train
 * the best settings again if the network is wanted, write the files and print a summary. The order
 * matters, because steps after the search add to the Run's description, which the JSON result is
 * made from. The "merge" command branches off before all this.
 */
#include "kelvorn/tool/Tool.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include "kelvorn/tool/CandidateScorer.h"
#include "kelvorn/tool/DataSet.h"
#include "kelvorn/tool/ExhaustiveSearch.h"
#include "kelvorn/tool/Outputs.h"
#include "kelvorn/tool/ProgramName.h"
#include "kelvorn/tool/ProgressDisplay.h"
#include "kelvorn/tool/ResultFiles.h"
#include "kelvorn/tool/ScoringRows.h"
#include "kelvorn/tool/Search.h"
#include "kelvorn/tool/Sha256.h"
#include "kelvorn/tool/ToolOptions.h"
#include "RunSteps.h"

#ifndef KELVORN_VERSION
// Used only when the build does not define a version.
#define KELVORN_VERSION "unknown"
#endif

namespace kelvorn::tool {
namespace {

// Everything a search of either kind starts from.
struct Run {
    // The references point to objects owned by RunTool and its caller, which must outlive the Run.
    const ToolOptions& Options;
    const ToolContext& Context;
    const DataSet& Data;
    const ScoringRows& Rows;
    Outputs& Files;
    Messages& Say;
    // A copy of its own, completed after the search with the network's error and, for an
    // exhaustive search, the log's digest and row count.
    RunDescription Description;
};

// Streams the log rows into its file and shows progress. A row that cannot be written is reported
// when the log is completed.
class GeneticObserver final : public ISearchObserver {
public:
    // Either pointer may be null: without a log no rows are written, and without a display no
    // progress is shown.
    GeneticObserver(OutputFile* log, bool heldOut, ProgressDisplay* progress)
        : Log_(log), HeldOut_(heldOut), Progress_(progress) {}
    void Recorded(const EvaluationRecord& record) override {
        if (Log_) Log_->Write(CsvRow(record, HeldOut_));
    }
    void Progress(const SearchResult& soFar, int generation) override {
        if (Progress_) Progress_->Update(soFar, generation);
    }

private:
    OutputFile* Log_;
    bool HeldOut_;
    ProgressDisplay* Progress_;
};

class ExhaustiveObserver final : public IExhaustiveObserver {
public:
    explicit ExhaustiveObserver(ProgressDisplay* progress) : Progress_(progress) {}
    void Progress(const ExhaustiveProgress& progress) override {
        if (Progress_) Progress_->Update(progress);
    }

private:
    ProgressDisplay* Progress_;
};

std::uint64_t RandomSeed() {
    std::random_device device;
    // std::random_device gives an unsigned int, so two draws are put together to fill the upper
    // and the lower half of the seed.
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

// The search's results decide nothing by the seed: an exhaustive map on all rows.
bool SeedDecidesNothing(const ToolOptions& options) {
    // With a validation share or folds the seed does matter, since ScoringRows::Plan takes it for
    // choosing the held-out rows.
    return options.Search == SearchKind::Exhaustive && !options.Validation && !options.Folds;
}

int SignalStatus(const ToolContext& context) {
    const int signal = context.Interrupt ? context.Interrupt->load() : 0;
    // Follows the shell's convention of 128 plus the signal number, so signal 2 gives 130. Without
    // a positive number the plain Interrupted status is used.
    return signal > 0 ? 128 + signal : Interrupted;
}

// The genetic search: the target hit, or a minimisation run to the limit it was given, is a success.
int ExitStatusOf(const SearchResult& result, double target, const ToolContext& context) {
    switch (result.Reason) {
        case StopReason::Solved: return TargetHit;
        case StopReason::GenerationLimit:
        // A target of 0 means minimising, where using up the limit is the expected end. With
        // another target the same end means that it was not hit.
        case StopReason::TimeLimit: return target == 0 ? TargetHit : LimitReached;
        case StopReason::Interrupted: return SignalStatus(context);
        case StopReason::Quit:
        case StopReason::Abandoned:
        case StopReason::Failed: return Failure;
    }
    return Failure;
}

// Trains the settings again from the start on all rows and describes the network, with its error on
// all rows. Without held-out rows that error must come out as in the search.
bool TrainedNetwork(const Run& run, const evaluation::NetworkParameters& settings,
                    const evaluation::FourDecimal& searched, NetworkDescription& network,
                    evaluation::FourDecimal& error, std::string& why) {
    // Must live as long as the rows reference below, which points into it.
    const ScoringRows all = ScoringRows::All(run.Data.Table);
    const Fold& rows = all.Folds().front();
    const SettingsKey key = KeyOf(settings);
    ITrainerFactory& trainers = *run.Context.Trainers;
    const std::shared_ptr<const ITrainingRows> prepared = trainers.Prepare(rows.Training);
    // When the rows could not be prepared no trainer is created, and the null pointer is caught in
    // the chain below.
    const std::unique_ptr<ITrainer> trainer = prepared ? trainers.Create(*prepared, key.Lineage) : nullptr;
    const std::atomic<bool> never{false};
    std::vector<double> outputs(static_cast<std::size_t>(rows.HeldOut.rows));
    FoldMeasure measure;
    // The order counts, as || stops at the first failure: the network is trained, then measured,
    // then described. The flag never is not set, so this training cannot be stopped halfway by an
    // interrupt or a time limit.
    if (!trainer || trainer->Train(key.Epochs, never) != ITrainer::Status::Done ||
        !MeasureFold(*trainer, rows, false, outputs, measure) || !trainer->Describe(network)) {
        why = "the library could not train the best settings again (" + DescribeSettings(settings) + ")";
        return false;
    }
    // All rows form a single fold here, so its one measure is combined alone.
    error = all.Combine(std::span(&measure, 1)).Error;
    // With held-out rows the search's error was measured on other rows than this one, so the two
    // may differ and are not compared.
    if (!run.Rows.HeldOut() && error != searched) {
        why = "the best settings trained again gave another error (" + DescribeSettings(settings) + ")";
        return false;
    }
    return true;
}

// The document of the best settings' network, trained again; false when that failed (said), and the
// network's output is then given up, leaving nothing behind. The result then tells the network's
// error on all rows.
bool TrainNetwork(Run& run, const std::optional<evaluation::NetworkParameters>& best,
                  const evaluation::FourDecimal& searched, std::string& document) {
    // No network was asked for, which counts as success and leaves the document empty.
    if (!run.Files.Network) return true;
    std::string message;
    NetworkDescription trained;
    evaluation::FourDecimal error;
    if (!best) {
        message = "no candidate was scored, so there is no network to save";
    } else if (TrainedNetwork(run, *best, searched, trained, error, message)) {
        document = NetworkJson(trained, *best, searched, run.Rows.HeldOut() ? std::optional(error) : std::nullopt,
                               run.Data);
        // Must be set before the caller builds the JSON result, which takes it from the
        // description.
        run.Description.NetworkError = error;
        return true;
    }
    run.Say.Say("--save-network: " + message);
    run.Files.Network.reset();
    return false;
}

// Puts the network, the log and the result in place; false when one could not be written (said).
// All that takes time is done before: Context.OnWriting marks the start of the writing.
bool WriteFiles(Run& run, const std::string& network, const std::string& logRest, const std::string& result) {
    // The callback is optional and is called before the first file is touched.
    if (run.Context.OnWriting) run.Context.OnWriting();
    bool written = true;
    const auto complete = [&](std::unique_ptr<OutputFile>& file, const char* option, const std::string& text) {
        std::string message;
        // An output that was not asked for, or was given up by TrainNetwork, is null and is passed
        // over. A failure is noted but does not keep the other files from being completed.
        if (!file || CompleteOutput(*file, text, message)) return;
        run.Say.Say(option + (": " + message));
        written = false;
    };
    complete(run.Files.Network, "--save-network", network);
    complete(run.Files.Log, "--log", logRest);
    complete(run.Files.Json, "--json", result);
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
    // A solved search has already named its generation above; the other endings get their count
    // here.
    if (result.Reason != StopReason::Solved) text += " after " + Plural(result.Generations, "generation", "generations");
    text += ": " + Plural(result.Evaluations, "evaluation", "evaluations") + " (" + std::to_string(result.Trainings) +
            " trained, " + std::to_string(result.CacheHits) + " from the cache) in " +
            SecondsText(result.Elapsed.count()) + " s";
    // The candidate that hit the target is preferred; the best one stands in when there was no
    // hit.
    const std::optional<EvaluationRecord>& shown = result.Solving ? result.Solving : result.Best;
    if (shown) {
        const std::string error = shown->Error.Text();
        text += "; " + std::string(result.Solving ? "solving" : "best") + " error " +
                (error.empty() ? std::string("(none)") : error) + " with " + DescribeSettings(shown->Parameters);
    }
    return text;
}

int RunGenetic(Run& run, std::uint64_t seed) {
    const ToolOptions& options = run.Options;
    const ToolContext& context = run.Context;
    // The header goes out before the search, as the observer adds rows while it runs. A log that
    // cannot even take its header ends the run before time is spent on training.
    if (run.Files.Log && !run.Files.Log->Write(CsvHeader(run.Rows.HeldOut()))) {
        std::string message;
        run.Files.Log->Commit(message);  // says why the write failed, and puts nothing in place
        run.Say.Say("--log: " + message);
        return Failure;
    }
    SearchConfig config;
    config.Target = options.Target;
    config.Seed = seed;
    config.Generations = options.Generations;
    config.TimeLimit = options.TimeLimit;
    config.Scoring.Jobs = options.Jobs;
    config.Scoring.Cache = context.Cache;
    config.Scoring.SharedEpochs = context.SharedEpochs;
    config.Interrupt = context.Interrupt;

    ProgressDisplay progress(*context.Err, context.ErrIsTerminal, context.TerminalWidth, context.PlainProgressPeriod);
    // In quiet mode the observer gets no display, so nothing is drawn and the calls to Finish
    // below have no line to clear.
    GeneticObserver observer(run.Files.Log.get(), run.Rows.HeldOut(), options.Quiet ? nullptr : &progress);
    SearchResult result;
    try {
        result = RunSearch(run.Rows, config, *context.Trainers, observer);
    } catch (const std::exception& e) {
        // Clears the progress line first, so that the message does not land behind it. Returning
        // here skips WriteFiles, so no output is completed.
        progress.Finish();
        run.Say.Say(std::string("the search failed: ") + e.what());
        return Failure;
    }
    progress.Finish();

    int status = ExitStatusOf(result, options.Target, context);
    if (result.Reason == StopReason::Failed) run.Say.Say(result.Failure);
    std::string network;
    // Comes before ResultJson because it may add the network's error to the description. With no
    // best candidate the empty error is just a placeholder, as TrainNetwork fails before using it.
    bool written = TrainNetwork(run, result.Best ? std::optional(result.Best->Parameters) : std::nullopt,
                                result.Best ? result.Best->Error : evaluation::FourDecimal(), network);
    // WriteFiles stands to the left of && so that it runs even when the network could not be
    // trained. The rest of the log is empty here, since its rows were streamed during the search.
    written = WriteFiles(run, network, {}, ResultJson(run.Description, result)) && written;
    // After an interrupt the signal's status is kept, even if a file could not be written.
    if (!written && result.Reason != StopReason::Interrupted) status = Failure;
    if (!options.Quiet) run.Say.Say(Summary(result));
    return status;
}

int RunExhaustive(Run& run) {
    const ToolOptions& options = run.Options;
    const ToolContext& context = run.Context;
    ExhaustiveConfig config;
    config.Target = options.Target;
    config.Jobs = options.Jobs;
    config.TimeLimit = options.TimeLimit;
    config.Interrupt = context.Interrupt;
    if (options.Shard) config.Part = Shard{options.Shard->Index, options.Shard->Count};

    ProgressDisplay progress(*context.Err, context.ErrIsTerminal, context.TerminalWidth, context.PlainProgressPeriod);
    ExhaustiveObserver observer(options.Quiet ? nullptr : &progress);
    ExhaustiveResult result;
    try {
        result = RunExhaustiveSearch(run.Rows, config, *context.Trainers, observer);
    } catch (const std::exception& e) {
        progress.Finish();
        run.Say.Say(std::string("the search failed: ") + e.what());
        return Failure;
    }
    progress.Finish();

    int status = ExhaustiveExitStatus(result, options.Target, SignalStatus(context));
    if (result.Failed != FailureKind::None) run.Say.Say(result.Failure);
    // Unlike in the genetic search the log is built as one text after the search, which lets its
    // digest be taken before anything is written.
    std::string log;
    if (run.Files.Log) {
        log = MapCsvHeader(run.Rows.HeldOut()) + MapCsvRows(result.Map, run.Rows.HeldOut());
        Sha256 digest;
        digest.Add(log);
        run.Description.LogSha256 = digest.Hex();
        // The header's line is not a row: a header and 3 rows make 4 line ends, so 3 is stored.
        run.Description.LogRows = std::count(log.begin(), log.end(), '\n') - 1;
    }
    const std::optional<evaluation::NetworkParameters> best =
        result.Best ? std::optional(space::ParametersOf(*result.Best)) : std::nullopt;
    std::string network;
    // The map holds an error for each settings index, so the best settings' error is looked up
    // there for the check after training again.
    bool written = TrainNetwork(run, best, result.Best ? result.Map.Errors[space::IndexOf(*result.Best)]
                                                       : evaluation::FourDecimal(),
                                network);
    // The JSON text is made only now, when the description has the log's digest and the network's
    // error.
    written = WriteFiles(run, network, log, ExhaustiveJson(run.Description, result)) && written;
    if (!written && result.Stop != StopReason::Interrupted) status = Failure;
    if (!options.Quiet) run.Say.Say(ExhaustiveSummary(result, options.Target));
    return status;
}

}  // namespace

int ExhaustiveExitStatus(const ExhaustiveResult& result, double target, int signalStatus) {
    // The order sets the priority: a failure outweighs an interrupt, and both outweigh an
    // unfinished map. Only a complete map can count as success, either with target 0, where no hit
    // is needed, or with at least one hit.
    if (result.Failed != FailureKind::None) return Failure;
    if (result.Stop == StopReason::Interrupted) return signalStatus;
    if (!result.Complete) return LimitReached;
    return target == 0 || !result.Hits.empty() ? TargetHit : LimitReached;
}

int RunTool(int argc, const char* const* argv, const ToolContext& context) {
    // Shifting by one makes "merge" the first argument, in the place where a program name normally
    // stands.
    if (argc >= 2 && std::string_view(argv[1]) == "merge") return RunMerge(argc - 1, argv + 1, context);
    std::ostream& err = *context.Err;
    Messages messages(err);
    // hardware_concurrency may return 0 when the count is unknown, so at least one core is
    // assumed.
    const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));

    ToolOptions options;
    // A status from the parser means that the run ends here with it; without one the options are
    // filled in.
    if (const std::optional<int> status = ParseToolOptions(argc, argv, cores, *context.Out, err, options))
        return *status;

    std::string message;
    const std::optional<DataSet> data = LoadDataSet(options.Data, message);
    if (!data) {
        messages.Say(message);
        return Failure;
    }
    // The seed is chosen now, as the held-out rows depend on it, and told once the search starts.
    const bool chosen = !options.Seed && !SeedDecidesNothing(options);
    // A given seed wins, then the context's own chooser, then a random one. The value stays empty
    // only when none was given and the seed decides nothing.
    const std::optional<std::uint64_t> seed =
        options.Seed ? options.Seed
        : chosen     ? std::optional(context.ChooseSeed ? context.ChooseSeed() : RandomSeed())
                     : std::nullopt;
    // The 0 stands in only when there is no seed, and then no rows are held out either.
    const std::optional<ScoringRows> rows =
        ScoringRows::Plan(data->Table, {options.Validation, options.Folds, seed.value_or(0)}, message);
    if (!rows) {
        messages.Say(message);
        return Failure;
    }
    // Every output is opened before the search, so that a path that cannot be written costs nothing.
    OutputOptions where;
    where.StandardOutput = context.StandardOutput;
    std::optional<Outputs> outputs = OpenOutputs(options, *data, where, err);
    if (!outputs) return Failure;
    // Only a seed chosen here is announced, since the user could not otherwise repeat the search.
    // It is flushed at once, ahead of the long work.
    if (chosen) {
        err << SearchProgramName << ": seed " << *seed << " (repeat this search with --seed " << *seed << ")\n"
            << std::flush;
    }

    RunDescription description;
    description.Version = KELVORN_VERSION;
    description.Data = &*data;
    description.Target = options.Target;
    description.Seed = seed;
    // The description tells the jobs capped at the core count, next to the number asked for: 16
    // jobs on 8 cores are described as 8 and 16. The searches themselves are given options.Jobs.
    description.Jobs = std::min(options.Jobs, cores);
    description.JobsRequested = options.Jobs;
    if (rows->HeldOut())
        for (const Fold& fold : rows->Folds()) description.HeldOutRows.push_back(fold.HeldOut.rows);
    description.Kernel = context.Trainers->Kernel();
    description.Validation = options.Validation;
    description.Folds = options.Folds;
    if (options.Shard) description.Part = Shard{options.Shard->Index, options.Shard->Count};
    Run run{options, context, *data, *rows, *outputs, messages, description};
    // Reading the seed is valid here: for a genetic search SeedDecidesNothing is false, so a seed
    // was either given or chosen.
    return options.Search == SearchKind::Exhaustive ? RunExhaustive(run) : RunGenetic(run, *seed);
}

}  // namespace kelvorn::tool
