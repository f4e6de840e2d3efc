#pragma once
// An engine listener that logs every event and runs the test's hooks.

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "kelvorn/engine/GeneticAlgorithm.h"

namespace kelvorn::testsupport {

// Logs "E", "B", "S" per event and runs the optional hooks. OnEvaluate receives the candidate's
// index, counting 1..16 within the current pass. PassStarting and PassFinished are not logged; their
// hooks run when set.
class RecordingListener final : public engine::IGeneticAlgorithmListener {
public:
    void Evaluate(engine::GeneValues& Values) override {
        Log.push_back("E");
        EvaluateIndex = EvaluateIndex % engine::PopulationSize + 1;
        if (OnEvaluate) OnEvaluate(EvaluateIndex, Values);
    }
    void Solved(std::string& Chromosome, double& Fitness, engine::GeneValues& Values) override {
        Log.push_back("S");
        if (OnSolved) OnSolved(Chromosome, Fitness, Values);
    }
    void BestSolution(std::string& Chromosome, double& Fitness, engine::GeneValues& Values) override {
        Log.push_back("B");
        if (OnBestSolution) OnBestSolution(Chromosome, Fitness, Values);
    }

    void PassStarting(const std::array<engine::GeneValues, engine::PopulationSize>& Values) override {
        if (OnPassStarting) OnPassStarting(Values);
    }
    void PassFinished(const engine::PassResult& Pass) override {
        if (OnPassFinished) OnPassFinished(Pass);
    }

    std::function<void(const std::array<engine::GeneValues, engine::PopulationSize>&)> OnPassStarting;
    std::function<void(const engine::PassResult&)> OnPassFinished;
    std::function<void(int, engine::GeneValues&)> OnEvaluate;
    std::function<void(std::string&, double&, engine::GeneValues&)> OnSolved;
    std::function<void(std::string&, double&, engine::GeneValues&)> OnBestSolution;
    std::vector<std::string> Log;
    int EvaluateIndex = 0;
};

}  // namespace kelvorn::testsupport
