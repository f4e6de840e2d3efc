/*
 * Builds the multi-line texts that describe a search's candidates. ParametersText makes the block
 * of network parameters, and callers pass that block to ProgressEntryText or FinalText, which put
 * it last. Numbers are formatted before they reach those two, so they only join strings with CrLf.
 */
#include "kelvorn/ui/ProgressTexts.h"

namespace kelvorn::ui {

std::string ParametersText(const evaluation::NetworkParameters& parameters, const INumberFormat& format) {
    std::string text = "Learning Rate: " + format.Number(parameters.LearningRate);
    text += CrLf;
    text += "Momentum: " + format.Number(parameters.Momentum);
    text += CrLf;
    text += "Neurons: " + format.Integer(parameters.Neurons);
    text += CrLf;
    text += "Epochs: " + format.Integer(parameters.Epochs);
    // No line break follows the last line, because this block ends the texts it is placed in.
    return text;
}

std::string ProgressEntryText(std::string_view chromosome, std::string_view errorText,
                              std::string_view parametersText) {
    // The leading break leaves the entry's first line blank, where FinalText has its heading.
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

}  // namespace kelvorn::ui
