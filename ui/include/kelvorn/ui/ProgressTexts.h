#pragma once
// The texts of the chromosome box: a generation's entry and the summary of a solved search.

#include <string>
#include <string_view>

#include "kelvorn/evaluation/CandidateEvaluator.h"
#include "kelvorn/ui/NumberFormat.h"

namespace kelvorn::ui {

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

}  // namespace kelvorn::ui
