#pragma once
// The window as the search progress display sees it.

#include <optional>
#include <string_view>

#include "kelvorn/engine/GeneticAlgorithm.h"
#include "kelvorn/evaluation/CandidateEvaluator.h"
#include "kelvorn/evaluation/WindowServices.h"

namespace kelvorn::ui {

class IProgressWindow {
public:
    virtual ~IProgressWindow() = default;
    // Replaces the whole text of the chromosome box; line breaks arrive as CRLF.
    virtual void SetChromosomesText(std::string_view text) = 0;
    // The window's own drawing surface, under its controls.
    virtual evaluation::IDrawingSurface& WindowSurface() = 0;
    virtual void ShowMessage(std::string_view text, std::optional<std::string_view> title,
                             loader::MessageIcon icon) = 0;
    // The network settings shared with the evaluation.
    virtual evaluation::NetworkParameters& Parameters() = 0;
    // A full training and test run of the candidate (may throw engine::SearchStopped).
    virtual evaluation::FourDecimal EvaluateCandidate(const engine::GeneValues& values) = 0;
};

}  // namespace kelvorn::ui
