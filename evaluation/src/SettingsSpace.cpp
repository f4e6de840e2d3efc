/*
 * Maps a setting to genes and on to network parameters, and ranks settings that tie. Many gene
 * sets share the same sums, so one fixed representative is built and decoded.
 */
#include "kelvorn/evaluation/SettingsSpace.h"

#include <algorithm>
#include <tuple>

namespace kelvorn::evaluation::space {
namespace {

constexpr int MaxGene = 15;

// The smallest first gene of `count` genes of 0..15 that sum to `total`, then the rest likewise.
void FirstSplit(int total, int first, int count, engine::GeneValues& genes) {
    for (int g = first; g < first + count; ++g) {
        const int left = first + count - 1 - g;  // genes after this one
        // This gene takes only what the later ones cannot hold at 15 each: 20 over two genes gives
        // 5, then 15.
        const int value = std::max(0, total - left * MaxGene);
        engine::Gene(genes, g) = value;
        total -= value;
    }
}

}  // namespace

evaluation::NetworkParameters ParametersOf(const Setting& s) {
    evaluation::NetworkParameters parameters;
    evaluation::DecodeParameters(FirstGenesOf(s), parameters);
    return parameters;
}

engine::GeneValues FirstGenesOf(const Setting& s) {
    engine::GeneValues genes{};
    engine::Gene(genes, 1) = s.Of.Rate;
    engine::Gene(genes, 2) = s.Of.Momentum;
    FirstSplit(s.Of.Neurons, 3, 2, genes);
    FirstSplit(s.Steps, 5, 4, genes);
    return genes;
}

bool PreferredOnTies(const Setting& a, const Setting& b) {
    // Fewer steps win, then fewer neurons, lower rate and lower momentum; equal settings give
    // false, as a strict ordering needs.
    return std::tuple(a.Steps, a.Of.Neurons, a.Of.Rate, a.Of.Momentum) <
           std::tuple(b.Steps, b.Of.Neurons, b.Of.Rate, b.Of.Momentum);
}

}  // namespace kelvorn::evaluation::space
