/*
 * Turns search events into window output: a new best candidate is decoded, evaluated, shown as
 * text and charted, while a solved search ends with a final text and a message. Both paths decode
 * into the window's own parameters and build the text from them.
 */
#include "kelvorn/ui/SearchProgress.h"

#include <optional>

#include "kelvorn/ui/ProgressTexts.h"

namespace kelvorn::ui {

SearchProgress::SearchProgress(ProgressState& state, IProgressWindow& window, const INumberFormat& format)
    : State_(state), Window_(window), Format_(format) {}

void SearchProgress::GA_BestSolution(std::string& Chromosome, double& Fitness, engine::GeneValues& Values) {
    // Counting from 0, the second call reaches 2, resets the count and empties the box.
    if (++State_.DisplayCount == 2) {
        State_.DisplayCount = 0;
        Window_.SetChromosomesText({});
    }

    // Fitness is a reference, so the caller sees the difference too: target 0.1 and fitness 0.02
    // give 0.08.
    Fitness = State_.TargetError - Fitness;
    const double f = Fitness;

    evaluation::DecodeParameters(Values, Window_.Parameters());
    const std::string parameters = ParametersText(Window_.Parameters(), Format_);

    const evaluation::FourDecimal error = Window_.EvaluateCandidate(Values);
    // The entry replaces the box's text, so the box always shows the latest candidate alone.
    Window_.SetChromosomesText(ProgressEntryText(Chromosome, Format_.Error(error), parameters));

    ChartStep(State_.Chart, f, Window_.WindowSurface());
}

void SearchProgress::GA_Solved(std::string& Chromosome, double& Fitness, engine::GeneValues& Values) {
    evaluation::DecodeParameters(Values, Window_.Parameters());
    const std::string parameters = ParametersText(Window_.Parameters(), Format_);
    // Fitness is shown as received, without the subtraction made in GA_BestSolution.
    Window_.SetChromosomesText(FinalText(Chromosome, Format_.Number(Fitness), parameters));
    Window_.ShowMessage(SolvedMessage, std::nullopt, loader::MessageIcon::Information);
}

}  // namespace kelvorn::ui
