#pragma once
// A window-less owner of one search: answers the engine's events with a CandidateEvaluator and
// records the solved candidate; the search itself is a SearchRun.

#include <memory>
#include <string>
#include <utility>

#include "kelvorn/engine/GeneticAlgorithm.h"
#include "kelvorn/engine/SearchRun.h"
#include "kelvorn/evaluation/CandidateEvaluator.h"

namespace kelvorn::testsupport {

class HeadlessSearch : public engine::IGeneticAlgorithmListener {
public:
    // The search stops by the rules of `limits` (and by its own end).
    explicit HeadlessSearch(evaluation::CandidateEvaluator& evaluator, engine::EngineServices services = {},
                            engine::SearchLimits limits = {})
        : Evaluator(evaluator), Services(services), Limits(std::move(limits)) {}

    // Runs one search on a new engine with the given target, to its end, and says how it ended.
    engine::StopReason Run(double target = evaluation::SearchTargetError) {
        engine::SearchRun run(Services, *this, Limits);
        GA = run.Engine();
        const engine::StopReason reason = run.Run(target);
        AbortReason = run.StopText();
        Generations = run.Generations();
        GA.reset();
        return reason;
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
    void BestSolution(std::string&, double&, engine::GeneValues&) override {}

    evaluation::CandidateEvaluator& Evaluator;
    engine::EngineServices Services;
    engine::SearchLimits Limits;
    std::shared_ptr<engine::GeneticAlgorithm> GA;

    int Evaluations = 0;
    int Generations = 0;  // complete generations of the last Run, the solving one included
    int SolvedCount = 0;
    std::string SolvedChromosome;
    double SolvedFitness = 0.0;
    engine::GeneValues SolvedValues{};
    std::string AbortReason;
};

}  // namespace kelvorn::testsupport
