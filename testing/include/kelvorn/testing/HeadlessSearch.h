#pragma once
// A window-less owner of one search: answers the engine's events with a CandidateEvaluator and
// records the solved candidate; the search itself is a SearchRun.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvorn/engine/GeneticAlgorithm.h"
#include "kelvorn/engine/SearchRun.h"
#include "kelvorn/evaluation/CandidateEvaluator.h"

namespace kelvorn::testsupport {

class HeadlessSearch : public engine::IGeneticAlgorithmListener {
public:
    enum class Outcome { Solved, Stopped, Aborted };

    // `generationLimit` > 0 stops the search at the end of that many generations.
    explicit HeadlessSearch(evaluation::CandidateEvaluator& evaluator, engine::EngineServices services = {},
                            int generationLimit = 0)
        : Evaluator(evaluator), Services(services), GenerationLimit(generationLimit) {}

    // Runs one search on a new engine with the given target, to its end.
    Outcome Run(double target = evaluation::SearchTargetError) {
        std::optional<engine::GenerationLimit> limit;
        std::vector<engine::StopRule*> rules;
        if (GenerationLimit > 0) rules.push_back(&limit.emplace(GenerationLimit));
        engine::SearchRun run(Services, *this, rules);
        GA = run.Engine();
        const engine::StopReason reason = run.Run(target);
        AbortReason = run.StopText();
        GA.reset();
        switch (reason) {
            case engine::StopReason::Solved: return Outcome::Solved;
            case engine::StopReason::Failed:
            case engine::StopReason::Abandoned: return Outcome::Aborted;
            default: return Outcome::Stopped;
        }
    }

    void Evaluate(engine::GeneValues& Values) override {
        ++Evaluations;
        Evaluator.GA_Evaluate(GA, Values);
    }
    void Solved(std::string& Chromosome, double& Fitness, engine::GeneValues& Values) override {
        ++SolvedCount;
        SolvedChromosome = Chromosome;
        SolvedFitness = Fitness;
        SolvedValues = Values;
    }
    void BestSolution(std::string&, double&, engine::GeneValues&) override { ++Generations; }

    evaluation::CandidateEvaluator& Evaluator;
    engine::EngineServices Services;
    int GenerationLimit = 0;
    std::shared_ptr<engine::GeneticAlgorithm> GA;

    int Evaluations = 0;
    int Generations = 0;  // BestSolution events
    int SolvedCount = 0;
    std::string SolvedChromosome;
    double SolvedFitness = 0.0;
    engine::GeneValues SolvedValues{};
    std::string AbortReason;
};

}  // namespace kelvorn::testsupport
