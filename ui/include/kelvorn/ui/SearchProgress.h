#pragma once
// The search progress display without a toolkit: the texts shown in the chromosome box, the two-line
// progress chart on the window's own surface, and the window's answers to the engine's BestSolution
// and Solved events built from them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kelvorn/engine/GeneticAlgorithm.h"
#include "kelvorn/evaluation/CandidateEvaluation.h"
#include "kelvorn/evaluation/WindowServices.h"

namespace kelvorn::ui {

// Every number the window shows goes through one of these, so all of them share one form.
class INumberFormat {
public:
    virtual ~INumberFormat() = default;
    // At most 15 significant digits, no trailing zeros, no group separators.
    virtual std::string Number(double value) const = 0;
    // Plain decimal digits.
    virtual std::string Integer(std::int64_t value) const = 0;
    // A candidate's error with its trailing zeros dropped (0.05 for 0.0500); empty text when empty.
    virtual std::string Error(const evaluation::FourDecimal& error) const = 0;
};

// The error's exact digits from its count of ten-thousandths: no exponent, trailing fraction zeros
// and a bare decimal point dropped; the empty text for an empty error.
std::string FourDecimalText(const evaluation::FourDecimal& error, std::string_view decimalPoint = ".",
                            std::string_view minusSign = "-");

inline constexpr std::string_view CrLf = "\r\n";

// "Learning Rate: ..." CRLF "Momentum: ..." CRLF "Neurons: ..." CRLF "Epochs: ...", no final break.
std::string ParametersText(const evaluation::NetworkParameters& parameters, const INumberFormat& format);
// The progress entry: an empty first line, the chromosome, the error, an empty line, the parameters.
std::string ProgressEntryText(std::string_view chromosome, std::string_view errorText,
                              std::string_view parametersText);
// The summary of a solved search.
std::string FinalText(std::string_view chromosome, std::string_view fitnessText,
                      std::string_view parametersText);

inline constexpr std::string_view SolvedMessage = "Fittest Neural Network Found!";

// The window's members that the display reads and writes. The chart fields and TargetError are set
// by every Run; DisplayCount lives as long as the window.
struct ProgressState {
    double TargetError = 0.0;
    std::int32_t ChartX = 0;      // x of the chart's latest point, in twips
    double LastFitness = 0.0;     // the value plotted by the previous step
    double MaxDelta = 0.0;        // largest change between two consecutive plotted values this run
    double LastMaxDelta = 0.0;    // MaxDelta as it stood after the previous step
    std::int16_t DisplayCount = 0;
};

// Chart geometry in twips.
inline constexpr std::int32_t ChartStepWidth = 50;
inline constexpr std::int32_t ChartClearBeyond = 7000;  // a step ending past this x clears the chart

// One chart step for the plotted value f: a blue segment for f, a red one for the largest change so
// far, and the clear once ChartX passes ChartClearBeyond.
void ChartStep(ProgressState& state, double f, evaluation::IDrawingSurface& surface);

// The window as the display sees it.
class IProgressWindow {
public:
    virtual ~IProgressWindow() = default;
    // Replaces the whole text of the chromosome box; line breaks arrive as CRLF.
    virtual void SetChromosomesText(std::string_view text) = 0;
    // The window's own drawing surface, under its controls.
    virtual evaluation::IDrawingSurface& WindowSurface() = 0;
    virtual void ShowMessage(std::string_view text, std::optional<std::string_view> title,
                             evaluation::MessageIcon icon) = 0;
    // The network settings shared with the evaluation.
    virtual evaluation::NetworkParameters& Parameters() = 0;
    // A full training and test run of the candidate (may throw evaluation::SearchAborted).
    virtual evaluation::FourDecimal EvaluateCandidate(const engine::GeneValues& values) = 0;
};

// The handlers of BestSolution and Solved over the window's state.
class SearchProgress {
public:
    // All three must outlive this object.
    SearchProgress(ProgressState& state, IProgressWindow& window, const INumberFormat& format);

    // Empties the box on every second call, turns Fitness into TargetError - Fitness (written back to
    // the engine), shows the candidate with an error measured afresh and advances the chart.
    void GA_BestSolution(std::string& Chromosome, double& Fitness, engine::GeneValues& Values);
    // Shows the summary with Fitness as given and announces it in an information box.
    void GA_Solved(std::string& Chromosome, double& Fitness, engine::GeneValues& Values);

private:
    ProgressState& State_;
    IProgressWindow& Window_;
    const INumberFormat& Format_;
};

}  // namespace kelvorn::ui
