#pragma once
// Shared test doubles for the engine: a scripted random source, a fixed clock, a pump with a hook,
// a listener that logs and delegates, and the peer that reaches the engine's private parts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kelvorn/engine/GeneticAlgorithm.h"

namespace kelvorn::engine {

class GeneticAlgorithmTestPeer {
public:
    static auto& Population(GeneticAlgorithm& ga) { return ga.Population; }
    static auto& GeneTable(GeneticAlgorithm& ga) { return ga.GeneTable; }
    static std::string& BestChromosome(GeneticAlgorithm& ga) { return ga.BestChromosome; }
    static double& BestFitness(GeneticAlgorithm& ga) { return ga.BestFitness; }
    static GeneValues& BestValues(GeneticAlgorithm& ga) { return ga.BestValues; }
    static std::int16_t& SolvedIndex(GeneticAlgorithm& ga) { return ga.SolvedIndex; }
    static bool& QuitRequested(GeneticAlgorithm& ga) { return ga.QuitRequested; }
    static bool& FitnessReady(GeneticAlgorithm& ga) { return ga.FitnessReady; }
    static std::int16_t& MaxGeneValue(GeneticAlgorithm& ga) { return ga.MaxGeneValue; }

    static void InitPopulation(GeneticAlgorithm& ga) { ga.InitPopulation(); }
    static bool EvaluatePopulation(GeneticAlgorithm& ga) { return ga.EvaluatePopulation(); }
    static void Reproduce(GeneticAlgorithm& ga) { ga.Reproduce(); }
    static std::string DecToBin(std::int32_t value) { return GeneticAlgorithm::DecToBin(value); }
    static std::int16_t BinToDec(std::string& text) { return GeneticAlgorithm::BinToDec(text); }

    static std::int16_t CrossoverPoint(double r) { return GeneticAlgorithm::CrossoverPoint(r); }
    static std::int16_t RandomIndividual(double r) { return GeneticAlgorithm::RandomIndividual(r); }
    static std::int16_t MutationPosition(double r) { return GeneticAlgorithm::MutationPosition(r); }
};

using Peer = GeneticAlgorithmTestPeer;

}  // namespace kelvorn::engine

namespace kelvorn::engine::testing {

// Replays a fixed list of draws. Running out fails the test and throws, so a run that draws more than
// its script stops at once; Unused() lets a test check at a checkpoint that nothing was left over.
class ScriptedRandomSource final : public IRandomSource {
public:
    struct ReseedCall {
        std::int32_t Seed;
        std::size_t DrawsBefore;  // draws handed out before the reseed
    };

    explicit ScriptedRandomSource(std::vector<float> draws = {}) { Append(std::move(draws)); }
    void Append(std::vector<float> draws) { Draws.insert(Draws.end(), draws.begin(), draws.end()); }
    void Append(std::size_t count, float draw) { Draws.insert(Draws.end(), count, draw); }

    float Next() override {
        if (Draws.empty()) {
            ADD_FAILURE() << "the script ran out: draw " << Taken + 1 << " was asked for";
            throw std::logic_error("scripted random source exhausted");
        }
        const float r = Draws.front();
        Draws.pop_front();
        ++Taken;
        return r;
    }
    void Reseed(std::int32_t n) override { Reseeds.push_back({n, Taken}); }

    std::size_t Unused() const { return Draws.size(); }
    std::size_t Taken = 0;
    std::vector<ReseedCall> Reseeds;

private:
    std::deque<float> Draws;
};

class FixedClock final : public IClock {
public:
    explicit FixedClock(std::vector<int> readings) : Readings(std::move(readings)) {}
    // Returns the readings in turn, repeating the last one.
    int Seconds() override {
        const int value = Readings.at(std::min(Reads, Readings.size() - 1));
        ++Reads;
        return value;
    }
    std::size_t Reads = 0;

private:
    std::vector<int> Readings;
};

class HookPump final : public IEventPump {
public:
    void ProcessPendingEvents() override {
        ++Calls;
        if (OnPump) OnPump();
    }
    std::function<void()> OnPump;
    int Calls = 0;
};

// Logs "E", "B", "S" per event and runs the optional hooks. Evaluate answers with Score(index, values)
// when set, the index counting 1..16 within the current pass.
class RecordingListener final : public IGeneticAlgorithmListener {
public:
    void Evaluate(GeneValues& Values) override {
        Log.push_back("E");
        EvaluateIndex = EvaluateIndex % PopulationSize + 1;
        if (OnEvaluate) OnEvaluate(EvaluateIndex, Values);
    }
    void Solved(std::string& Chromosome, double& Fitness, GeneValues& Values) override {
        Log.push_back("S");
        if (OnSolved) OnSolved(Chromosome, Fitness, Values);
    }
    void BestSolution(std::string& Chromosome, double& Fitness, GeneValues& Values) override {
        Log.push_back("B");
        if (OnBestSolution) OnBestSolution(Chromosome, Fitness, Values);
    }

    std::function<void(int, GeneValues&)> OnEvaluate;
    std::function<void(std::string&, double&, GeneValues&)> OnSolved;
    std::function<void(std::string&, double&, GeneValues&)> OnBestSolution;
    std::vector<std::string> Log;
    int EvaluateIndex = 0;
};

// A chromosome whose eight genes all hold value (0..15).
inline std::string Uniform(int value) {
    std::string text;
    for (int g = 0; g < GeneCount; ++g) text += Peer::DecToBin(value);
    return text;
}

// The event log a run of the given shape should leave: "E" x16 then the closing event, per generation.
inline std::vector<std::string> Generations(int count, const std::string& last = "B") {
    std::vector<std::string> log;
    for (int n = 1; n <= count; ++n) {
        log.insert(log.end(), PopulationSize, "E");
        log.push_back(n == count ? last : "B");
    }
    return log;
}

}  // namespace kelvorn::engine::testing
