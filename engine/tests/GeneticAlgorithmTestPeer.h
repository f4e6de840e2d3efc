/*
 * Gives tests a way past the engine's access control: they can plant state, run a single stage
 * such as Reproduce, and read what it left behind. The state accessors return references into the
 * engine, so a write through them changes the engine itself and the reference is good only while
 * that engine lives. Uniform builds its text with the engine's own encoder, so it follows the
 * engine's digit format.
 */
#pragma once
// The peer that reaches the engine's private parts, for the engine's white-box tests.

#include <cstdint>
#include <string>

#include "kelvorn/engine/GeneticAlgorithm.h"

namespace kelvorn::engine {

class GeneticAlgorithmTestPeer {
public:
    // A test that stores the result as plain auto gets a snapshot copy, while auto& keeps
    // following the engine's own storage.
    static auto& Population(GeneticAlgorithm& ga) { return ga.Population; }
    static auto& GeneTable(GeneticAlgorithm& ga) { return ga.GeneTable; }
    static std::string& BestChromosome(GeneticAlgorithm& ga) { return ga.BestChromosome; }
    static double& BestFitness(GeneticAlgorithm& ga) { return ga.BestFitness; }
    static GeneValues& BestValues(GeneticAlgorithm& ga) { return ga.BestValues; }
    static std::int16_t& SolvedIndex(GeneticAlgorithm& ga) { return ga.SolvedIndex; }
    static bool& QuitRequested(GeneticAlgorithm& ga) { return ga.QuitRequested; }
    static std::int16_t& MaxGeneValue(GeneticAlgorithm& ga) { return ga.MaxGeneValue; }

    static void InitPopulation(GeneticAlgorithm& ga) { ga.InitPopulation(); }
    static bool EvaluatePopulation(GeneticAlgorithm& ga) { return ga.EvaluatePopulation(); }
    static void Reproduce(GeneticAlgorithm& ga) { ga.Reproduce(); }
    static std::string DecToBin(std::int32_t value) { return GeneticAlgorithm::DecToBin(value); }
    // The parameter is a non-const reference, so a temporary such as the result of substr() must
    // be put in a named string first.
    static std::int16_t BinToDec(std::string& text) { return GeneticAlgorithm::BinToDec(text); }

    static std::int16_t CrossoverPoint(double r) { return GeneticAlgorithm::CrossoverPoint(r); }
    static std::int16_t RandomIndividual(double r) { return GeneticAlgorithm::RandomIndividual(r); }
    static std::int16_t MutationPosition(double r) { return GeneticAlgorithm::MutationPosition(r); }
};

using Peer = GeneticAlgorithmTestPeer;

// A chromosome whose eight genes all hold value (0..15).
inline std::string Uniform(int value) {
    std::string text;
    for (int g = 0; g < GeneCount; ++g) text += Peer::DecToBin(value);
    return text;
}

}  // namespace kelvorn::engine

