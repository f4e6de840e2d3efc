#pragma once
// A window-less owner of one search: answers the engine's events with a CandidateEvaluator, records
// the solved candidate and catches the SearchAborted that ends a failed search.

#include <memory>
#include <string>

#include "kelvorn/engine/GeneticAlgorithm.h"
#include "kelvorn/evaluation/CandidateEvaluation.h"

namespace kelvorn::testsupport {

class HeadlessSearch : public engine::IGeneticAlgorithmListener {
public:
    enum class Outcome { Solved, Stopped, Aborted };

    // `generationLimit` > 0 asks the engine to quit after that many generations.
    explicit HeadlessSearch(evaluation::CandidateEvaluator& evaluator, engine::EngineServices services = {},
                            int generationLimit = 0)
        : Evaluator(evaluator), Services(services), GenerationLimit(generationLimit) {}

    // Runs one search on a new engine with the given target, to its end.
    Outcome Run(double target = evaluation::SearchTargetError) {
        GA = engine::GeneticAlgorithm::Create(Services);
        GA->SetListener(this);
        GA->Target(target);
        Outcome outcome = Outcome::Stopped;
        try {
            GA->Run();
            if (SolvedCount > 0) outcome = Outcome::Solved;
        } catch (const evaluation::SearchAborted& aborted) {
            AbortReason = aborted.what();
            outcome = Outcome::Aborted;
        }
        GA.reset();
        return outcome;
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
    void BestSolution(std::string&, double&, engine::GeneValues&) override {
        ++Generations;
        if (GenerationLimit > 0 && Generations >= GenerationLimit) GA->Quit();
    }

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
