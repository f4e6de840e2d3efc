#include "kelvorn/ui/SearchProgress.h"

#include <cmath>
#include <cstdio>

namespace kelvorn::ui {

std::string FourDecimalText(const evaluation::FourDecimal& error, std::string_view decimalPoint,
                            std::string_view minusSign) {
    if (error.IsEmpty()) return {};
    const std::int64_t count = error.TenThousandths();
    // Unsigned magnitude so that the most negative count does not overflow.
    const std::uint64_t magnitude =
        count < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
    std::string text;
    if (count < 0) text += minusSign;
    text += std::to_string(magnitude / 10000);
    std::uint64_t fraction = magnitude % 10000;
    if (fraction != 0) {
        char digits[5];
        std::snprintf(digits, sizeof digits, "%04u", static_cast<unsigned>(fraction));
        std::string_view kept(digits, 4);
        while (kept.back() == '0') kept.remove_suffix(1);
        text += decimalPoint;
        text += kept;
    }
    return text;
}

std::string ParametersText(const evaluation::NetworkParameters& parameters, const INumberFormat& format) {
    std::string text = "Learning Rate: " + format.Number(parameters.LearningRate);
    text += CrLf;
    text += "Momentum: " + format.Number(parameters.Momentum);
    text += CrLf;
    text += "Neurons: " + format.Integer(parameters.Neurons);
    text += CrLf;
    text += "Epochs: " + format.Integer(parameters.Epochs);
    return text;
}

std::string ProgressEntryText(std::string_view chromosome, std::string_view errorText,
                              std::string_view parametersText) {
    std::string text(CrLf);
    text += "Chromosome: ";
    text += chromosome;
    text += CrLf;
    text += "Error: ";
    text += errorText;
    text += CrLf;
    text += CrLf;
    text += parametersText;
    return text;
}

std::string FinalText(std::string_view chromosome, std::string_view fitnessText,
                      std::string_view parametersText) {
    std::string text = "Best Neural Network";
    text += CrLf;
    text += CrLf;
    text += "Chromosome: ";
    text += chromosome;
    text += CrLf;
    text += "Fitness: ";
    text += fitnessText;
    text += CrLf;
    text += CrLf;
    text += parametersText;
    return text;
}

void ChartStep(ProgressState& state, double f, evaluation::IDrawingSurface& surface) {
    state.ChartX += ChartStepWidth;
    const double x2 = state.ChartX;
    const double x1 = x2 - ChartStepWidth;
    surface.DrawLine(static_cast<float>(x1), static_cast<float>(state.LastFitness * 10 + 1000),
                     static_cast<float>(x2), static_cast<float>(f * 10 + 1000), evaluation::PureBlue);

    const double delta = std::fabs(f - state.LastFitness);
    if (delta > state.MaxDelta) state.MaxDelta = delta;
    state.LastFitness = f;
    surface.DrawLine(static_cast<float>(x1), static_cast<float>((150 - state.LastMaxDelta * 10) + 1500),
                     static_cast<float>(x2), static_cast<float>((150 - state.MaxDelta * 10) + 1500),
                     evaluation::PureRed);
    state.LastMaxDelta = state.MaxDelta;

    if (state.ChartX > ChartClearBeyond) {
        surface.Clear();
        state.ChartX = 0;
    }
}

SearchProgress::SearchProgress(ProgressState& state, IProgressWindow& window, const INumberFormat& format)
    : State_(state), Window_(window), Format_(format) {}

void SearchProgress::GA_BestSolution(std::string& Chromosome, double& Fitness, engine::GeneValues& Values) {
    if (++State_.DisplayCount == 2) {
        State_.DisplayCount = 0;
        Window_.SetChromosomesText({});
    }

    Fitness = State_.TargetError - Fitness;
    const double f = Fitness;

    evaluation::DecodeParameters(Values, Window_.Parameters());
    const std::string parameters = ParametersText(Window_.Parameters(), Format_);

    const evaluation::FourDecimal error = Window_.EvaluateCandidate(Values);
    // The entry replaces the box's text, so the box always shows the latest candidate alone.
    Window_.SetChromosomesText(ProgressEntryText(Chromosome, Format_.Error(error), parameters));

    ChartStep(State_, f, Window_.WindowSurface());
}

void SearchProgress::GA_Solved(std::string& Chromosome, double& Fitness, engine::GeneValues& Values) {
    evaluation::DecodeParameters(Values, Window_.Parameters());
    const std::string parameters = ParametersText(Window_.Parameters(), Format_);
    Window_.SetChromosomesText(FinalText(Chromosome, Format_.Number(Fitness), parameters));
    Window_.ShowMessage(SolvedMessage, std::nullopt, evaluation::MessageIcon::Information);
}

}  // namespace kelvorn::ui
