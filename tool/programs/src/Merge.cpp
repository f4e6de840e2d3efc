// kelvorn-search merge: the parts of an exhaustive map, or of a halving, made one.

#include <string>
#include <vector>

#include "RunSteps.h"
#include "kelvorn/tool/ExpectedError.h"
#include "kelvorn/tool/MapParts.h"
#include "kelvorn/tool/Outputs.h"
#include "kelvorn/tool/ResultFiles.h"
#include "kelvorn/tool/Tool.h"

namespace kelvorn::tool {
namespace {

// Puts the merged log and result in place; false when one could not be written (said).
bool WriteMerged(Outputs& outputs, RunDescription& run, const MergedMap& merged, bool heldOut, Messages& messages) {
    const ExhaustiveResult& result = merged.Result;
    // The log text is built only when a log was asked for.
    const std::string log = outputs.Log ? MapLog(result.Map, heldOut, run) : std::string();
    const bool written = CompleteNamedOutput(outputs.Log, "--log", log, messages);
    const std::string document =
        merged.Halving ? HalvingJson(run, result, *merged.Halving) : ExhaustiveJson(run, result);
    // The call stands before the earlier outcome, so the result is still written when the log
    // failed; the other order would skip it.
    return CompleteNamedOutput(outputs.Json, "--json", document, messages) && written;
}

}  // namespace

int RunMerge(const ToolOptions& options, const ToolContext& context) {
    std::ostream& err = *context.Err;
    Messages messages(err);
    const std::vector<std::string>& files = options.Parts;
    MergedMap merged;
    std::string why;
    // Merging comes before the outputs are opened, so parts that do not fit together end the run
    // without touching them.
    if (!MergeParts(files, merged, why)) {
        messages.Say("merge: " + why);
        return Failure;
    }
    OutputOptions where;
    where.StandardOutput = context.StandardOutput;
    // A merge reads no data file, so an empty data set is passed.
    std::optional<Outputs> outputs = OpenOutputs(options, DataSet{}, where, err);
    if (!outputs) return Failure;

    const ExhaustiveResult& result = merged.Result;
    RunDescription& run = merged.Run;
    // Must be set before writing, as the result documents are made from this description, and the
    // summary below reads it too.
    run.Expected = MergedExpectedError(!run.HeldOutRows.empty());
    const bool written = WriteMerged(*outputs, run, merged, !run.HeldOutRows.empty(), messages);
    // Said even when an output failed, so the merged result is still seen; the status below then
    // reports the failure. The last argument is false because a merge refits no network.
    if (!options.Quiet) messages.Say("merged " + Plural(static_cast<long long>(merged.Parts), "part", "parts") + ": " +
                                     ExhaustiveSummary(result, run.Target, merged.Halving ? "halving complete" : "map complete") +
                                     ExpectedSummary(*run.Expected, false));
    if (!written) return Failure;
    // No signal handling takes place here, so LimitReached fills the place of the signal's status.
    return ExhaustiveExitStatus(result, run.Target, LimitReached);
}

}  // namespace kelvorn::tool
