/*
 * Builds the sentence that sums up a map and puts finished text into output files.
 * ExhaustiveSummary joins its clauses in a fixed order and adds those on failures, target hits and
 * the best setting only where they apply. CompleteNamedOutput tells of a failed write itself, so
 * its callers need only the result.
 */
#include "RunSteps.h"

#include <algorithm>

#include "kelvorn/engine/NumberText.h"
#include "kelvorn/tool/Outputs.h"
#include "kelvorn/tool/Search.h"

namespace kelvorn::tool {

std::string SecondsText(double seconds) { return engine::FixedText(seconds, 2); }

std::string Plural(long long count, const std::string& one, const std::string& many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string ExhaustiveSummary(const ExhaustiveResult& result, double target) {
    std::string text = result.Complete ? "map complete" : result.Stop == StopReason::TimeLimit ? "time limit reached"
                                                                                                : "interrupted";
    text += ": " + Plural(result.Settings, "setting", "settings") + " of " + std::to_string(result.SettingsTotal) +
            " scored (" + std::to_string(result.Trainings) + " of " + std::to_string(result.TrainingsTotal) +
            " trainings) in " + SecondsText(result.Elapsed.count()) + " s";
    if (result.FailedSettings > 0) text += ", " + Plural(result.FailedSettings, "setting", "settings") + " failed";
    // A target of 0 asks for the smallest error, so there are no hits to count.
    if (target > 0) text += ", " + Plural(static_cast<long long>(result.Hits.size()), "setting hits", "settings hit") + " the target";
    if (result.Best) {
        const std::size_t index = space::IndexOf(*result.Best);
        // "nearest" says that a target was given but no setting hit it.
        text += "; " + std::string(target > 0 && result.Hits.empty() ? "nearest" : "best") + " error " +
                result.Map.Errors[index].Text() + " with " + DescribeSettings(space::ParametersOf(*result.Best));
        // No training errors means that no rows were held out, so the error needs the note.
        if (result.Map.TrainingErrors.empty()) text += "; " + TrainedRowsNote();
    }
    return text;
}

std::string TrainedRowsNote() {
    return "this error is on the rows the networks trained on, which says little of rows they have not seen "
           "(--folds 5 measures each row by a network that did not train on it)";
}

// An output that was not asked for counts as written, so callers can pass each file without
// checking for null.
bool CompleteNamedOutput(std::unique_ptr<OutputFile>& file, const char* option, const std::string& text, Messages& say) {
    std::string message;
    if (!file || CompleteOutput(*file, text, message)) return true;
    say.Say(option + (": " + message));
    return false;
}

}  // namespace kelvorn::tool
