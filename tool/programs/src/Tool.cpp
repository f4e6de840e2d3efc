#include "kelvorn/tool/Tool.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <functional>
#include <sys/stat.h>

#include "kelvorn/engine/NumberText.h"
#include "kelvorn/evaluation/CandidateError.h"
#include "kelvorn/tool/CandidateScorer.h"
#include "kelvorn/tool/DataSet.h"
#include "kelvorn/tool/LiveReport.h"
#include "kelvorn/tool/NetworkFile.h"
#include "kelvorn/tool/ExhaustiveSearch.h"
#include "kelvorn/tool/HalvingSearch.h"
#include "kelvorn/tool/MapParts.h"
#include "kelvorn/tool/Outputs.h"
#include "kelvorn/tool/ProgramName.h"
#include "kelvorn/tool/ProgressDisplay.h"
#include "kelvorn/tool/ResultFiles.h"
#include "kelvorn/tool/RunJournal.h"
#include "kelvorn/tool/ScoringRows.h"
#include "kelvorn/tool/Search.h"
#include "kelvorn/tool/ToolOptions.h"
#include "kelvorn/tool/WorkerPool.h"
#include "kelvorn/tool/ExpectedError.h"
#include "RunReport.h"
#include "RunSteps.h"
#include "kelvorn/tool/ReportHtml.h"

namespace kelvorn::tool {
namespace {

// Everything a search of either kind starts from.
struct Run {
    const ToolOptions& Options;
    const ToolContext& Context;
    const DataSet& Data;
    const ScoringRows& Rows;
    Outputs& Files;
    Messages& Say;
    RunDescription Description;
    std::optional<Predictions> Network;  // the best settings' networks, once trained again
    std::optional<evaluation::FourDecimal> Refit;  // the refit network's error on all rows, when saved
    std::string Warning;  // added to the summary: a refit whose training went elsewhere
    const loader::TrainingTable* TestRows = nullptr;  // kept out of the search (--test), else none
    std::optional<evaluation::FourDecimal> BestError;  // the best settings' error, once they are known
    // With --resume: what the journal gave, and the journal this run appends to.
    const ResumedJournal* Resumed = nullptr;
    RunJournal* Journal = nullptr;
    const SettingsMap* Compared = nullptr;  // a complete map to rank the halving's best in (--compare)
};

// Streams the log rows into its file and shows progress. A row that cannot be written is reported
// when the log is completed.
class GeneticObserver final : public ISearchObserver {
public:
    GeneticObserver(OutputFile* log, bool heldOut, bool population, ProgressDisplay* progress, bool keep)
        : Log_(log), HeldOut_(heldOut), Population_(population), Progress_(progress), Keep_(keep) {}
    void Recorded(const EvaluationRecord& record) override {
        if (Log_) Log_->Write(CsvRow(record, HeldOut_, Population_));
        if (Keep_) Records.push_back(record);
    }
    void Progress(const SearchResult& soFar, int generation) override {
        if (Progress_) Progress_->Update(soFar, generation);
        if (Watch) Watch(soFar, generation);
    }
    void Reported(const ReportedCandidate& reported) override {
        if (Keep_) ReportedValues.push_back(reported);
    }

    std::function<void(const SearchResult&, int)> Watch;  // the running report
    // Kept for the report only.
    std::vector<EvaluationRecord> Records;
    std::vector<ReportedCandidate> ReportedValues;

private:
    OutputFile* Log_;
    bool HeldOut_;
    bool Population_;  // the log has a population column
    ProgressDisplay* Progress_;
    bool Keep_;
};

class ExhaustiveObserver final : public IExhaustiveObserver {
public:
    explicit ExhaustiveObserver(ProgressDisplay* progress) : Progress_(progress) {}
    void Progress(const ExhaustiveProgress& progress) override {
        if (Progress_) Progress_->Update(progress);
        if (Watch) Watch(progress);
    }
    std::function<void(const ExhaustiveProgress&)> Watch;  // the running report

private:
    ProgressDisplay* Progress_;
};

std::uint64_t RandomSeed() {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

// The search's results decide nothing by the seed: an exhaustive map or a halving on all rows.
bool SeedDecidesNothing(const ToolOptions& options) {
    return options.Search != SearchKind::Genetic && !options.Validation && !options.Folds && !options.Test;
}

// With --test, the rows left must still hold what --folds or --validation takes from them; the
// sentence that says they do not, else empty.
std::string TooFewLeft(const ToolOptions& options, std::int32_t rows, std::int32_t left) {
    const std::string leaves = "--test " + engine::ShortestText(*options.Test) + " leaves " + std::to_string(left) +
                               " of the data's " + std::to_string(rows) + " rows, fewer than ";
    if (options.Folds && *options.Folds > left) return leaves + "--folds " + std::to_string(*options.Folds) + " needs";
    if (options.Validation && left < 2)
        return leaves + "the 2 --validation needs, one to train on and one to hold out";
    return {};
}

// A run with --resume: where its journal is, what it must share with the run journaled there, and
// what that run left.
struct Resumption {
    std::string Path;
    JournalKey Key;
    ResumedJournal Journal;
};

// Whether an output's path names a file a journal can lie beside: not standard output, nor a device,
// a FIFO or a socket.
bool NamesFile(const std::string& path) {
    if (path.empty() || path == "-") return false;
    struct stat status {};
    return ::stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode);
}

// The journal is kept beside the log, else beside the result: "<output>.journal".
std::optional<Resumption> ReadResumption(const ToolOptions& options, const DataSet& data, const ToolContext& context,
                                         std::string& message) {
    Resumption resumption;
    if (NamesFile(options.Log)) {
        resumption.Path = options.Log + ".journal";
    } else if (NamesFile(options.Json)) {
        resumption.Path = options.Json + ".journal";
    } else {
        message = "--resume: the journal is kept beside the log or the result, and neither --log nor --json names "
                  "a file";
        return std::nullopt;
    }
    // The journal is a file of its own: no output of the run, not its data file.
    struct stat journalFile {};
    const bool exists = ::stat(resumption.Path.c_str(), &journalFile) == 0;
    const auto sameFile = [&](const std::string& path) {
        struct stat other {};
        return path == resumption.Path || (exists && ::stat(path.c_str(), &other) == 0 &&
                                           other.st_dev == journalFile.st_dev && other.st_ino == journalFile.st_ino);
    };
    const std::pair<const char*, const std::string*> outputs[] = {
        {"--log", &options.Log}, {"--json", &options.Json}, {"--save-network", &options.Network}, {"--report", &options.Report}};
    for (const auto& [option, path] : outputs) {
        if (path->empty() || !sameFile(*path)) continue;
        message = "--resume: the journal " + resumption.Path + " would be the file of " + option + " too";
        return std::nullopt;
    }
    if (exists && journalFile.st_dev == data.File.Device && journalFile.st_ino == data.File.Inode) {
        message = "--resume: the journal " + resumption.Path + " is the data file";
        return std::nullopt;
    }
    JournalKey& key = resumption.Key;
    key.Version = ToolVersion();
    key.Kernel = context.Trainers->Kernel();
    key.Data = &data;
    key.Reading = options.Reading;
    key.Search = options.Search == SearchKind::Exhaustive ? "exhaustive"
                 : options.Search == SearchKind::Halving  ? "halving"
                                                          : "genetic";
    if (options.Search == SearchKind::Halving) {
        key.Eta = options.Eta.value_or(HalvingRungs{}.Eta);
        key.MinEpochs = options.MinEpochs.value_or(HalvingRungs{}.MinEpochs);
    }
    key.Target = options.Target;
    key.Seed = options.Seed;
    key.Validation = options.Validation;
    key.Folds = options.Folds;
    key.Test = options.Test;
    key.Populations = options.Populations.value_or(1);
    key.Part = options.Shard;
    std::optional<ResumedJournal> journal = ReadRunJournal(resumption.Path, key, message);
    if (!journal) {
        message = "--resume: " + message;
        return std::nullopt;
    }
    resumption.Journal = std::move(*journal);
    return resumption;
}

int SignalStatus(const ToolContext& context) {
    const int signal = context.Interrupt ? context.Interrupt->load() : 0;
    return signal > 0 ? 128 + signal : Interrupted;
}

// The genetic search: the target hit, or a minimisation run to the limit it was given, is a success.
int ExitStatusOf(const SearchResult& result, double target, const ToolContext& context) {
    switch (result.Reason) {
        case StopReason::Solved: return TargetHit;
        case StopReason::GenerationLimit:
        case StopReason::TimeLimit: return target == 0 ? TargetHit : LimitReached;
        case StopReason::Interrupted: return SignalStatus(context);
        case StopReason::Quit:
        case StopReason::Abandoned:
        case StopReason::Restarted:
        case StopReason::Failed: return Failure;
    }
    return Failure;
}

// A network of `key` trained from the start on `rows`, with the prepared rows it was created on
// (they must outlive it); no network when the library refused or failed.
struct TrainedAfresh {
    std::shared_ptr<const ITrainingRows> Rows;
    std::unique_ptr<ITrainer> Network;
};

TrainedAfresh TrainAfresh(ITrainerFactory& trainers, const tavro_table& rows, const SettingsKey& key) {
    TrainedAfresh trained;
    trained.Rows = trainers.Prepare(rows);
    if (trained.Rows) trained.Network = trainers.Create(*trained.Rows, key.Lineage);
    const std::atomic<bool> never{false};
    if (trained.Network && trained.Network->Train(key.Epochs, never) != ITrainer::Status::Done) trained.Network.reset();
    return trained;
}

// The best settings as the search scored them.
struct Scored {
    evaluation::NetworkParameters Settings;
    evaluation::FourDecimal Error;                         // what the search ranks by
    std::optional<evaluation::FourDecimal> TrainingError;  // the fold networks' own, with held-out rows
};

// Trains the settings again from the start on all rows and describes the network, with its error on
// all rows. Without held-out rows that error must come out as in the search.
bool TrainedNetwork(const Run& run, const Scored& best, NetworkDescription& network, evaluation::FourDecimal& error,
                    std::vector<double>& outputs, std::string& why) {
    const ScoringRows all = ScoringRows::All(run.Data.Table);
    const Fold& rows = all.Folds().front();
    const TrainedAfresh trained = TrainAfresh(*run.Context.Trainers, rows.Training, KeyOf(best.Settings));
    outputs.assign(static_cast<std::size_t>(rows.HeldOut.rows), 0.0);
    FoldMeasure measure;
    if (!trained.Network || !MeasureFold(*trained.Network, rows, false, outputs, measure) ||
        !trained.Network->Describe(network)) {
        why = "the library could not train the best settings again (" + DescribeSettings(best.Settings) + ")";
        return false;
    }
    error = all.Combine(std::span(&measure, 1)).Error;
    if (!run.Rows.HeldOut() && error != best.Error) {
        why = "the best settings trained again gave another error (" + DescribeSettings(best.Settings) + ")";
        return false;
    }
    return true;
}

// The fold networks of the settings, each trained again as the search trained it (the same rows in
// the same order, the same initial weights), so that they are the networks the search measured:
// their held-out rows must give the search's error back. With them, each one's outputs on all rows
// and, for each row, the output of the network that did not train on it.
bool FoldNetworks(const Run& run, const Scored& best, std::vector<NetworkDescription>& members,
                  std::vector<std::vector<double>>& allRows, std::vector<std::optional<double>>& heldOut,
                  std::string& why) {
    const SettingsKey key = KeyOf(best.Settings);
    const ScoringRows all = ScoringRows::All(run.Data.Table);
    const tavro_table& everyRow = all.Folds().front().HeldOut;
    heldOut.assign(static_cast<std::size_t>(run.Data.Rows), std::nullopt);
    std::vector<FoldMeasure> measures;
    std::vector<double> scratch(static_cast<std::size_t>(run.Data.Rows));
    for (const Fold& fold : run.Rows.Folds()) {
        const TrainedAfresh trained = TrainAfresh(*run.Context.Trainers, fold.Training, key);
        NetworkDescription member;
        std::vector<double> outputs(static_cast<std::size_t>(run.Data.Rows));
        FoldMeasure measure;
        if (!trained.Network || !MeasureFold(*trained.Network, fold, true, scratch, measure) ||
            !trained.Network->Describe(member) || !trained.Network->Outputs(everyRow, outputs)) {
            why = "the library could not train the best settings' fold networks again (" +
                  DescribeSettings(best.Settings) + ")";
            return false;
        }
        for (std::size_t i = 0; i < fold.HeldOutRows.size(); ++i) {
            const auto row = static_cast<std::size_t>(fold.HeldOutRows[i] - 1);
            heldOut[row] = outputs[row];
        }
        measures.push_back(measure);
        members.push_back(std::move(member));
        allRows.push_back(std::move(outputs));
    }
    if (run.Rows.Combine(measures).Error != best.Error) {
        why = "the best settings' fold networks trained again gave another error (" +
              DescribeSettings(best.Settings) + ")";
        return false;
    }
    return true;
}

// "all rows", or with --test "all rows but the test rows": what a network trained on every row had.
std::string AllRows(const Run& run) { return run.TestRows ? "all rows but the test rows" : "all rows"; }

// The network handed over (a committee by its members' mean) measured once on the test rows, rebuilt
// from what is saved as kelvorn-predict rebuilds it, so that the error is the one the saved file
// gives on those rows. An output that is not a number leaves the error empty (cannot be measured).
void MeasureOnTestRows(Run& run, const std::vector<NetworkDescription>& members) {
    if (!run.TestRows || !run.Description.Test) return;
    const loader::TrainingTable& table = *run.TestRows;
    const tavro_table rows{const_cast<double*>(table.Elements().data()), table.Columns(), table.Rows()};
    std::vector<std::vector<double>> outputs;
    for (const NetworkDescription& member : members) {
        const std::unique_ptr<ITrainer> network = run.Context.Trainers->Rebuild(member);
        outputs.emplace_back(static_cast<std::size_t>(table.Rows()));
        if (!network || !network->Outputs(rows, outputs.back())) {
            run.Description.Test->Error = evaluation::FourDecimal();
            return;
        }
    }
    run.Description.Test->Error = evaluation::FourDecimal::FromMean(
        evaluation::AbsoluteErrorSum(rows, MeanOutputs(outputs)) / table.Rows());
}

// The document of the best settings' network (or fold networks), and what it predicts for the
// report; false when that failed (said): the network's output is then given up, leaving nothing
// behind, and the report goes without the network. The result then tells the saved network's error
// on all rows.
bool TrainNetwork(Run& run, const std::optional<Scored>& best, std::string& document) {
    if (!run.Files.Network && !run.Files.Report && !run.TestRows) return true;
    std::string message;
    if (!best) {
        message = "no candidate was scored, so there is no network to save";
    } else {
        Predictions predictions;
        predictions.Settings = best->Settings;
        std::vector<NetworkDescription> members;
        NetworkKind kind = NetworkKind::AllRows;
        bool trained = false;
        if (!run.Rows.HeldOut() || run.Options.Refit) {
            kind = run.Rows.HeldOut() ? NetworkKind::Refit : NetworkKind::AllRows;
            members.emplace_back();
            trained = TrainedNetwork(run, *best, members.back(), predictions.Error, predictions.AllRows, message);
            if (trained && run.Files.Report && run.Rows.HeldOut()) {
                // Each row's output by the fold network that did not train on it; none when that failed.
                std::vector<NetworkDescription> folds;
                std::vector<std::vector<double>> outputs;
                std::string unused;
                if (!FoldNetworks(run, *best, folds, outputs, predictions.HeldOut, unused)) predictions.HeldOut.clear();
            }
            if (trained && kind == NetworkKind::Refit) run.Warning = RefitWarning(predictions.Error, best->TrainingError);
        } else {
            kind = run.Rows.Folds().size() > 1 ? NetworkKind::Committee : NetworkKind::Validation;
            std::vector<std::vector<double>> outputs;
            trained = FoldNetworks(run, *best, members, outputs, predictions.HeldOut, message);
            if (trained) {
                predictions.AllRows = MeanOutputs(outputs);
                const ScoringRows all = ScoringRows::All(run.Data.Table);
                predictions.Error = evaluation::FourDecimal::FromMean(
                    evaluation::AbsoluteErrorSum(all.Folds().front().HeldOut, predictions.AllRows) / run.Data.Rows);
            }
        }
        if (trained) {
            run.BestError = best->Error;
            MeasureOnTestRows(run, members);
            if (run.Rows.HeldOut()) predictions.Estimate = best->Error;
            const std::size_t folds = run.Rows.Folds().size();
            predictions.TrainedOn = kind == NetworkKind::Refit      ? "afresh on " + AllRows(run) + " (--refit)"
                                    : kind == NetworkKind::Committee ? "as " + std::to_string(folds) +
                                                                           " fold networks, each on its fold's training "
                                                                           "rows, predicting their mean"
                                    : kind == NetworkKind::Validation ? std::string("on the rows not held out")
                                                                      : "on " + AllRows(run);
            document = NetworkJson(kind, members, best->Settings, best->Error,
                                   run.Rows.HeldOut() ? std::optional(predictions.Error) : std::nullopt, run.Data);
            if (run.Files.Network) {
                run.Description.NetworkError = predictions.Error;
                run.Description.NetworkKind = NetworkKindName(kind);
                if (kind == NetworkKind::Refit) run.Refit = predictions.Error;
            }
            run.Network = std::move(predictions);
            return true;
        }
    }
    // The report goes without the network when no candidate was scored.
    if (!best && !run.Files.Network) return true;
    run.Say.Say(std::string(run.Files.Network ? "--save-network: " : run.Files.Report ? "--report: " : "--test: ") +
                message);
    run.Files.Network.reset();
    return false;
}

// Puts the network, the log and the result in place; false when one could not be written (said).
// All that takes time is done before: Context.OnWriting marks the start of the writing.
bool WriteFiles(Run& run, const std::string& network, const std::string& logRest, const std::string& result,
                const std::string& report) {
    if (run.Context.OnWriting) run.Context.OnWriting();
    bool written = CompleteNamedOutput(run.Files.Network, "--save-network", network, run.Say);
    written = CompleteNamedOutput(run.Files.Log, "--log", logRest, run.Say) && written;
    written = CompleteNamedOutput(run.Files.Json, "--json", result, run.Say) && written;
    written = CompleteNamedOutput(run.Files.Report, "--report", report, run.Say) && written;
    return written;
}

// "; held-out estimate 0.0495, test 0.0383 on 101 rows": the handed-over network's error on the test
// rows beside what the search expected of it; empty without --test or without a network.
std::string TestSummary(const Run& run) {
    if (!run.Description.Test || !run.Description.Test->Error || !run.BestError) return {};
    const TestDescription& test = *run.Description.Test;
    const std::string error = test.Error->IsEmpty() ? std::string("(cannot be measured)") : test.Error->Text();
    return std::string("; ") + (run.Rows.HeldOut() ? "held-out estimate " : "error on the rows trained on ") +
           run.BestError->Text() + ", test " + error + " on " + Plural(test.Rows, "row", "rows");
}

// What a search leaves to write once it has ended.
struct Ending {
    std::string Network;  // the saved network's document
    std::string Log;      // the rest of the log
    std::string Result;
    std::string Summary;
    bool Written = true;  // false once an output has failed
    bool Interrupted = false;
    bool Stopped = false;  // a signal or the time limit ended the search: a resume may go on from it
};

// The end both searches share: the page drawn (`page` fills in the search's own parts), the files
// put in place and the summary said. A failed output fails the program, unless a signal ended it.
int Finish(Run& run, const std::function<void(ReportData&)>& page, const Ending& ending, int status) {
    std::string report;
    if (run.Files.Report) {
        ReportData data;
        page(data);
        if (run.Network) data.Network = ReportNetworkOf(*run.Network, run.Data.Table);
        if (data.Network && run.Description.Test) AddTestToReport(*run.Description.Test, *data.Network);
        if (data.Network && run.Description.Expected) AddExpectedToReport(*run.Description.Expected, *data.Network);
        if (!run.Rows.HeldOut()) data.Run.ErrorNote = TrainedRowsNote();
        report = ReportHtml(data);
    }
    const bool written = WriteFiles(run, ending.Network, ending.Log, ending.Result, report) && ending.Written;
    if (!written && !ending.Interrupted) status = Failure;
    if (run.Journal) {
        // The journal has done its work once the outputs of a search that ended by itself are in
        // place; after a stop it stays for the next run to go on from.
        std::string message = run.Journal->Error();
        if (!message.empty()) run.Say.Say("--resume: " + message + "; the trainings after it were not journaled");
        if (written && !ending.Stopped && !run.Journal->Remove(message)) run.Say.Say("--resume: " + message);
    }
    if (!run.Options.Quiet) {
        std::string summary = ending.Summary;
        summary += TestSummary(run);
        if (run.Refit) summary += "; the refit network's error on " + AllRows(run) + " " + run.Refit->Text();
        if (run.Description.ResumedTrainings)
            summary += "; " + Plural(*run.Description.ResumedTrainings, "training", "trainings") + " from the journal";
        if (run.Description.Expected) summary += ExpectedSummary(*run.Description.Expected, run.Options.Refit);
        if (run.Data.DropMissing)
            summary += "; " + std::to_string(run.Data.DroppedRows) +
                       (run.Data.DroppedRows == 1 ? " row" : " rows") + " with a missing value left out";
        run.Say.Say(summary + run.Warning);
    }
    return status;
}

// How the search ended, with the generations it ran unless it hit the target.
std::string StopText(const SearchResult& result) {
    std::string text;
    switch (result.Reason) {
        case StopReason::Solved:
            text = "target hit in generation " + std::to_string(result.Generations);
            if (result.Populations > 1 && result.Solving)
                text += " by population " + std::to_string(result.Solving->Population) + " of " +
                        std::to_string(result.Populations);
            break;
        case StopReason::GenerationLimit: text = "generation limit reached"; break;
        case StopReason::TimeLimit: text = "time limit reached"; break;
        case StopReason::Interrupted: text = "interrupted"; break;
        case StopReason::Quit:
        case StopReason::Abandoned:
        case StopReason::Restarted:
        case StopReason::Failed:
            text = result.Failed == FailureKind::Unmeasurable ? "stopped by an error that cannot be measured"
                                                               : "stopped by a library failure";
            break;
    }
    if (result.Reason != StopReason::Solved) text += " after " + Plural(result.Generations, "generation", "generations");
    return text;
}

// `heldOut`: the error was measured on rows held out of the training.
std::string Summary(const SearchResult& result, bool heldOut) {
    std::string text = StopText(result);
    text += ": " + Plural(result.Evaluations, "evaluation", "evaluations") + " (" + std::to_string(result.Trainings) +
            " trained, " + std::to_string(result.CacheHits) + " from the cache) in " +
            SecondsText(result.Elapsed.count()) + " s";
    const std::optional<EvaluationRecord>& shown = result.Solving ? result.Solving : result.Best;
    if (shown) {
        const std::string error = shown->Error.Text();
        text += "; " + std::string(result.Solving ? "solving" : "best") + " error " +
                (error.empty() ? std::string("(none)") : error) + " with " + DescribeSettings(shown->Parameters);
        if (!heldOut) text += "; " + TrainedRowsNote();
    }
    return text;
}

// The report's running pages, whose one possible message clears the progress line first.
LiveReport WatchedReport(Run& run, ProgressDisplay& progress) {
    return LiveReport(run.Files.Report.get(), run.Context, [&run, &progress](const std::string& text) {
        progress.Finish();
        run.Say.Say(text);
    });
}

// Runs a search under its progress line, which vanishes at the end; nothing after an unexpected
// failure, which is said.
template <typename Search>
auto Searched(ProgressDisplay& progress, Messages& say, Search search) -> std::optional<decltype(search())> {
    try {
        auto result = search();
        progress.Finish();
        return result;
    } catch (const std::exception& e) {
        progress.Finish();
        say.Say(std::string("the search failed: ") + e.what());
        return std::nullopt;
    }
}

// What the page says of how the search ended, besides its best.
std::vector<ReportField> GeneticOutcome(const SearchResult& result) {
    return {{"Stopped by", StopText(result)},
            {"Generations", std::to_string(result.Generations)},
            {"Evaluations", std::to_string(result.Evaluations)},
            {"Trainings", std::to_string(result.Trainings)},
            {"From the cache", std::to_string(result.CacheHits)}};
}

std::vector<ReportField> ExhaustiveOutcome(const ExhaustiveResult& result) {
    std::vector<ReportField> outcome{
        {"Stopped by", result.Complete ? "complete" : result.Stop == StopReason::TimeLimit ? "time limit" : "signal"},
        {"Settings", std::to_string(result.Settings) + " of " + std::to_string(result.SettingsTotal)},
        {"Trainings", std::to_string(result.Trainings) + " of " + std::to_string(result.TrainingsTotal)}};
    if (result.FailedSettings > 0) outcome.push_back({"Failed settings", std::to_string(result.FailedSettings)});
    if (!result.Hits.empty()) outcome.push_back({"Settings hitting the target", std::to_string(result.Hits.size())});
    return outcome;
}

// The error to expect on new rows among the settings the search scored; none for a search cut short
// by a failure or a signal.
ExpectedError ExpectedOfSearch(const Run& run, const SearchResult& result) {
    if (result.Failed != FailureKind::None) return NoExpectedError("the search failed");
    if (result.Reason == StopReason::Interrupted) return NoExpectedError("the search was interrupted");
    return ExpectedFromSearch(result.Scored, run.Rows, run.Data.Table, run.Options.Target, *run.Context.Trainers,
                              std::min(run.Options.Jobs, Cores()));
}

int RunGenetic(Run& run, std::uint64_t seed) {
    const ToolOptions& options = run.Options;
    const ToolContext& context = run.Context;
    const int populations = options.Populations.value_or(1);
    if (run.Files.Log && !run.Files.Log->Write(CsvHeader(run.Rows.HeldOut(), populations > 1))) {
        std::string message;
        run.Files.Log->Commit(message);  // says why the write failed, and puts nothing in place
        run.Say.Say("--log: " + message);
        return Failure;
    }
    SearchConfig config;
    config.Target = options.Target;
    config.Seed = seed;
    config.Populations = populations;
    config.Generations = options.Generations;
    config.TimeLimit = options.TimeLimit;
    config.Scoring.Jobs = options.Jobs;
    config.Scoring.Cache = context.Cache;
    config.Scoring.SharedEpochs = context.SharedEpochs;
    config.Interrupt = context.Interrupt;
    if (run.Resumed) config.Resumed = &run.Resumed->Records;
    config.Scoring.Journal = run.Journal;

    ProgressDisplay progress(*context.Err, context.ErrIsTerminal, context.TerminalWidth, context.PlainProgressPeriod);
    GeneticObserver observer(run.Files.Log.get(), run.Rows.HeldOut(), populations > 1, options.Quiet ? nullptr : &progress,
                             run.Files.Report != nullptr);
    LiveReport live = WatchedReport(run, progress);
    observer.Watch = [&](const SearchResult& soFar, int generation) {
        live.Progress([&] {
            return RunningGeneticPage(run.Description, options, &soFar, generation, observer.Records, observer.ReportedValues);
        });
    };
    live.Start([&] { return RunningGeneticPage(run.Description, options, nullptr, 0, {}, {}); });
    const std::optional<SearchResult> searched =
        Searched(progress, run.Say, [&] { return RunSearch(run.Rows, config, *context.Trainers, observer); });
    if (!searched) return Failure;
    const SearchResult& result = *searched;

    int status = ExitStatusOf(result, options.Target, context);
    if (result.Reason == StopReason::Failed) run.Say.Say(result.Failure);
    run.Description.Expected = ExpectedOfSearch(run, result);
    std::string network;
    const std::optional<Scored> best =
        result.Best ? std::optional(Scored{result.Best->Parameters, result.Best->Error, result.Best->TrainingError})
                    : std::nullopt;
    bool written = TrainNetwork(run, best, network);
    const auto page = [&](ReportData& data) {
        std::vector<ReportField> outcome = GeneticOutcome(result);
        outcome.push_back(ExpectedField(*run.Description.Expected));
        data.Run = ReportRunOf(run.Description, options, "genetic", outcome, result.Elapsed.count());
        data.Genetic = ReportGeneticOf(observer.Records, observer.ReportedValues);
    };
    if (run.Journal) run.Description.ResumedTrainings = result.ResumedTrainings;
    const Ending ending{std::move(network), {}, ResultJson(run.Description, result),
                        Summary(result, run.Rows.HeldOut()), written,
                        result.Reason == StopReason::Interrupted,
                        result.Reason == StopReason::Interrupted || result.Reason == StopReason::TimeLimit};
    return Finish(run, page, ending, status);
}

// The error to expect on new rows from the map (a part's from its own settings, among which it chose
// its best); none for a map cut short by a failure.
ExpectedError ExpectedOfMap(const Run& run, const ExhaustiveResult& result) {
    if (result.Failed != FailureKind::None) return NoExpectedError("the search failed");
    if (result.Stop == StopReason::Interrupted) return NoExpectedError("the search was interrupted");
    return ExpectedFromMap(result.Map, run.Rows, run.Data.Table, run.Options.Target, *run.Context.Trainers,
                           std::min(run.Options.Jobs, Cores()));
}

// What the map and the halving take from the run alike: the target, the threads, the limits, the
// part, and the journal to go on from and to write.
template <typename Config>
void SetMapConfig(const Run& run, Config& config) {
    config.Target = run.Options.Target;
    config.Jobs = run.Options.Jobs;
    config.TimeLimit = run.Options.TimeLimit;
    config.Interrupt = run.Context.Interrupt;
    config.Part = run.Options.Shard;
    if (run.Resumed) config.Resumed = &run.Resumed->Records;
    config.Journal = run.Journal;
}

// The running page of a map or a halving: written at the start and again as the search reports.
void WatchMap(const Run& run, LiveReport& live, ExhaustiveObserver& observer) {
    observer.Watch = [&run, &live](const ExhaustiveProgress& soFar) {
        live.Progress([&] { return RunningExhaustivePage(run.Description, run.Options, &soFar); });
    };
    live.Start([&run] { return RunningExhaustivePage(run.Description, run.Options, nullptr); });
}

// The best setting of a map, or of what a halving measured, as the search scored it.
std::optional<Scored> BestOfMap(const ExhaustiveResult& result) {
    if (!result.Best) return std::nullopt;
    const std::size_t index = space::IndexOf(*result.Best);
    return Scored{space::ParametersOf(*result.Best), result.Map.Errors[index],
                  result.Map.TrainingErrors.empty() ? std::nullopt : std::optional(result.Map.TrainingErrors[index])};
}

// The final page's parts of a map or a halving: the run with its outcome and estimate, and the map.
void MapPage(const Run& run, const ExhaustiveResult& result, const char* search, ReportData& data) {
    std::vector<ReportField> outcome = ExhaustiveOutcome(result);
    if (run.Description.Expected) outcome.push_back(ExpectedField(*run.Description.Expected));
    data.Run = ReportRunOf(run.Description, run.Options, search, outcome, result.Elapsed.count());
    data.Exhaustive = ReportExhaustiveOf(result.Map);
}

int RunExhaustive(Run& run) {
    const ToolOptions& options = run.Options;
    const ToolContext& context = run.Context;
    ExhaustiveConfig config;
    SetMapConfig(run, config);

    ProgressDisplay progress(*context.Err, context.ErrIsTerminal, context.TerminalWidth, context.PlainProgressPeriod);
    ExhaustiveObserver observer(options.Quiet ? nullptr : &progress);
    LiveReport live = WatchedReport(run, progress);
    WatchMap(run, live, observer);
    const std::optional<ExhaustiveResult> searched =
        Searched(progress, run.Say, [&] { return RunExhaustiveSearch(run.Rows, config, *context.Trainers, observer); });
    if (!searched) return Failure;
    const ExhaustiveResult& result = *searched;

    int status = ExhaustiveExitStatus(result, options.Target, SignalStatus(context));
    if (result.Failed != FailureKind::None) run.Say.Say(result.Failure);
    const std::string log = run.Files.Log ? MapLog(result.Map, run.Rows.HeldOut(), run.Description) : std::string();
    run.Description.Expected = ExpectedOfMap(run, result);
    const std::optional<Scored> best = BestOfMap(result);
    std::string network;
    bool written = TrainNetwork(run, best, network);
    const auto page = [&](ReportData& data) { MapPage(run, result, "exhaustive", data); };
    if (run.Journal) run.Description.ResumedTrainings = result.ResumedTrainings;
    const Ending ending{std::move(network), log, ExhaustiveJson(run.Description, result),
                        ExhaustiveSummary(result, options.Target), written, result.Stop == StopReason::Interrupted,
                        result.Stop.has_value()};
    return Finish(run, page, ending, status);
}

int RunHalving(Run& run) {
    const ToolOptions& options = run.Options;
    const ToolContext& context = run.Context;
    HalvingConfig config;
    SetMapConfig(run, config);
    config.Rungs = {options.MinEpochs.value_or(HalvingRungs{}.MinEpochs), options.Eta.value_or(HalvingRungs{}.Eta)};

    ProgressDisplay progress(*context.Err, context.ErrIsTerminal, context.TerminalWidth, context.PlainProgressPeriod);
    ExhaustiveObserver observer(options.Quiet ? nullptr : &progress);
    LiveReport live = WatchedReport(run, progress);
    WatchMap(run, live, observer);
    const std::optional<HalvingResult> searched =
        Searched(progress, run.Say, [&] { return RunHalvingSearch(run.Rows, config, *context.Trainers, observer); });
    if (!searched) return Failure;
    const ExhaustiveResult& result = searched->Search;

    int status = ExhaustiveExitStatus(result, options.Target, SignalStatus(context));
    if (result.Failed != FailureKind::None) run.Say.Say(result.Failure);
    const std::string log = run.Files.Log ? MapLog(result.Map, run.Rows.HeldOut(), run.Description) : std::string();
    HalvingSummary halving = SummaryOf(*searched, config.Rungs, options.Shard.has_value());
    const std::optional<Scored> best = BestOfMap(result);
    if (best && run.Compared) {
        halving.MapRank = RankInMap(*run.Compared, options.Target, *result.Best, best->Error);
        halving.MapSettings = std::count(run.Compared->States.begin(), run.Compared->States.end(),
                                         SettingsMap::State::Scored);
    }
    run.Description.Expected = ExpectedOfMap(run, result);
    std::string network;
    bool written = TrainNetwork(run, best, network);
    const auto page = [&](ReportData& data) { MapPage(run, result, "halving", data); };
    if (run.Journal) run.Description.ResumedTrainings = result.ResumedTrainings;
    std::string summary = ExhaustiveSummary(result, options.Target, "halving complete");
    summary += "; " + engine::FixedText(100.0 * result.EpochsTrained / std::max<std::int64_t>(1, halving.MapEpochs), 1) +
               " % of the map's training";
    if (halving.MapRank) summary += ", the best setting's rank in the map " + std::to_string(*halving.MapRank);
    const Ending ending{std::move(network), log, HalvingJson(run.Description, result, halving), summary, written,
                        result.Stop == StopReason::Interrupted, result.Stop.has_value()};
    return Finish(run, page, ending, status);
}

// The seed of a run: the one given, else the journal's when going on from one, else one chosen when
// the search depends on a seed (`chosen` says so, to be told).
std::optional<std::uint64_t> SeedOf(const ToolOptions& options, const ToolContext& context,
                                    const std::optional<Resumption>& resumption, bool& chosen) {
    const std::optional<std::uint64_t> resumedSeed =
        resumption && !options.Seed ? resumption->Journal.Seed : std::nullopt;
    chosen = !options.Seed && !resumedSeed && !SeedDecidesNothing(options);
    if (options.Seed) return options.Seed;
    if (resumedSeed) return resumedSeed;
    if (chosen) return context.ChooseSeed ? context.ChooseSeed() : RandomSeed();
    return std::nullopt;
}

// The rows the search is given: with --test, the test rows are taken out first and the search goes
// on as if the file held only the others.
struct SearchedRows {
    std::optional<TestSplit> Test;
    std::optional<DataSet> Rest;
    std::optional<ScoringRows> Rows;
    const DataSet* Searched = nullptr;
};

bool PlanRows(const ToolOptions& options, const DataSet& data, const std::optional<std::uint64_t>& seed,
              SearchedRows& planned, std::string& message) {
    if (options.Test) {
        planned.Test = SplitTestRows(data.Table, *options.Test, *seed, message);
        if (planned.Test) message = TooFewLeft(options, data.Rows, planned.Test->Rest.Rows());
        if (!planned.Test || !message.empty()) return false;
        planned.Rest = data;
        planned.Rest->Table = std::move(planned.Test->Rest);
        planned.Rest->Rows = planned.Rest->Table.Rows();
    }
    planned.Searched = planned.Rest ? &*planned.Rest : &data;
    planned.Rows = ScoringRows::Plan(planned.Searched->Table, {options.Validation, options.Folds, seed.value_or(0)}, message);
    return planned.Rows.has_value();
}

RunDescription DescribeRun(const ToolOptions& options, const ToolContext& context, const DataSet& data,
                           const std::optional<std::uint64_t>& seed, const SearchedRows& planned, int cores) {
    RunDescription description;
    description.Version = ToolVersion();
    description.Data = &data;
    description.Target = options.Target;
    description.Seed = seed;
    description.Jobs = std::min(options.Jobs, cores);
    description.JobsRequested = options.Jobs;
    if (planned.Rows->HeldOut())
        for (const Fold& fold : planned.Rows->Folds()) description.HeldOutRows.push_back(fold.HeldOut.rows);
    description.Kernel = context.Trainers->Kernel();
    description.Validation = options.Validation;
    description.Folds = options.Folds;
    description.Part = options.Shard;
    if (planned.Test) {
        description.Test =
            TestDescription{*options.Test, planned.Test->Test.Rows(), RowNumbersSha256(planned.Test->TestRows), {}};
    }
    return description;
}

// Tells, even with --quiet, the seed chosen and whether a run goes on from a journal: a requeued
// job's log says whether it went on.
void TellStart(std::ostream& err, Messages& messages, const std::optional<std::uint64_t>& seed, bool chosen,
               const std::optional<Resumption>& resumption) {
    if (chosen) {
        err << SearchProgramName << ": seed " << *seed << " (repeat this search with --seed " << *seed << ")\n"
            << std::flush;
    }
    if (resumption) {
        messages.Say(resumption->Journal.Found
                         ? "--resume: going on from the unfinished run journaled in " + resumption->Path
                         : "--resume: no unfinished run is journaled in " + resumption->Path + ", so this one starts afresh");
    }
}

}  // namespace

std::string RefitWarning(const evaluation::FourDecimal& refit, const std::optional<evaluation::FourDecimal>& folds) {
    if (!folds || folds->IsEmpty() || refit.IsEmpty()) return {};
    // In ten-thousandths, so that the margin is exact: above by more than half and by more than 0.001.
    const std::int64_t above = refit.TenThousandths() - folds->TenThousandths();
    if (2 * above <= folds->TenThousandths() || above <= 10) return {};
    return "; warning: the refit network's error on the rows it trained on, " + refit.Text() +
           ", is more than half above its fold networks' training error, " + folds->Text() +
           ", so its training went another way (without --refit the fold networks are saved)";
}

int ExhaustiveExitStatus(const ExhaustiveResult& result, double target, int signalStatus) {
    if (result.Failed != FailureKind::None) return Failure;
    if (result.Stop == StopReason::Interrupted) return signalStatus;
    if (!result.Complete) return LimitReached;
    return target == 0 || !result.Hits.empty() ? TargetHit : LimitReached;
}

int RunTool(int argc, const char* const* argv, const ToolContext& context) {
    std::ostream& err = *context.Err;
    Messages messages(err);
    const int cores = Cores();

    ToolOptions options;
    if (const std::optional<int> status = ParseToolOptions(argc, argv, cores, *context.Out, err, options))
        return *status;
    if (options.Merge) return RunMerge(options, context);

    std::string message;
    const std::optional<DataSet> data = LoadDataSet(options.Data, options.Reading, message);
    if (!data) {
        messages.Say(message);
        return Failure;
    }
    // With --resume, the journal of an unfinished run of the same search is read first: it is refused
    // before anything is written when it belongs to another run, and its seed is the run's.
    std::optional<Resumption> resumption;
    if (options.Resume) {
        resumption = ReadResumption(options, *data, context, message);
        if (!resumption) {
            messages.Say(message);
            return Failure;
        }
    }
    // The seed is chosen now, as the held-out rows depend on it, and told once the search starts.
    bool chosen = false;
    const std::optional<std::uint64_t> seed = SeedOf(options, context, resumption, chosen);
    SearchedRows planned;
    if (!PlanRows(options, *data, seed, planned, message)) {
        messages.Say(message);
        return Failure;
    }
    RunDescription description = DescribeRun(options, context, *data, seed, planned, cores);
    // The map to compare with is read and checked before anything is opened, so that a refused map
    // leaves nothing behind.
    std::optional<SettingsMap> compared;
    if (!options.Compare.empty()) {
        compared.emplace();
        if (!ReadComparedMap(options.Compare[0], options.Compare[1], description, *compared, message)) {
            messages.Say("--compare: " + message);
            return Failure;
        }
    }
    // Every output is opened before the search, so that a path that cannot be written costs nothing.
    OutputOptions where;
    where.StandardOutput = context.StandardOutput;
    std::optional<Outputs> outputs = OpenOutputs(options, *data, where, err);
    if (!outputs) return Failure;
    std::unique_ptr<RunJournal> journal;
    if (resumption) {
        resumption->Key.Seed = seed;
        journal = RunJournal::Open(resumption->Path, resumption->Key, resumption->Journal, message);
        if (!journal) {
            messages.Say("--resume: " + message);
            return Failure;
        }
    }
    TellStart(err, messages, seed, chosen, resumption);
    Run run{options,      context,      *planned.Searched, *planned.Rows, *outputs, messages, description,
            std::nullopt, std::nullopt, {},       planned.Test ? &planned.Test->Test : nullptr, std::nullopt,
            resumption ? &resumption->Journal : nullptr, journal.get(), compared ? &*compared : nullptr};
    switch (options.Search) {
        case SearchKind::Exhaustive: return RunExhaustive(run);
        case SearchKind::Halving: return RunHalving(run);
        case SearchKind::Genetic: break;
    }
    return RunGenetic(run, *seed);
}

}  // namespace kelvorn::tool
