#pragma once
// The genetic search engine: 16 chromosomes of 8 four-digit base-2 genes, scored by the owner through
// the Evaluate event and the Fitness property, bred one child per generation until a score equals the
// Target exactly or the owner asks the engine to stop.
//
// Numbering is 1-based at every observable place (individuals 1..16, genes 1..8, characters 1..32);
// the index helpers below translate to the 0-based storage in one place.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "kelvorn/engine/Services.h"

namespace kelvorn::engine {

inline constexpr int PopulationSize = 16;
inline constexpr int GeneCount = 8;
inline constexpr int DigitsPerGene = 4;
inline constexpr int ChromosomeLength = GeneCount * DigitsPerGene;

// Eight gene values, each a whole number 0..15; gene g is Gene(values, g) with g counted from 1.
using GeneValues = std::array<double, GeneCount>;
inline double& Gene(GeneValues& values, int g) { return values.at(static_cast<std::size_t>(g - 1)); }
inline double Gene(const GeneValues& values, int g) { return values.at(static_cast<std::size_t>(g - 1)); }

struct Individual {
    std::string Chromosome;  // 32 characters "0"/"1" once the population is drawn
    double Fitness = 0.0;    // at least 1 after an evaluation pass, higher is better
};

// The owner's side of the events. Calls are synchronous: the handler runs to its end before the engine
// goes on. Parameters refer to the engine's own members: a change to Chromosome, Fitness or Values in
// Solved or BestSolution stays in BestChromosome, BestFitness and BestValues; a change to the Values
// of Evaluate has no effect. A handler may call Quit, Fitness and Target on the engine. An exception
// thrown by a handler leaves Run at once and propagates to Run's caller.
class IGeneticAlgorithmListener {
public:
    virtual ~IGeneticAlgorithmListener() = default;
    virtual void Evaluate(GeneValues& Values) = 0;
    virtual void Solved(std::string& Chromosome, double& Fitness, GeneValues& Values) = 0;
    virtual void BestSolution(std::string& Chromosome, double& Fitness, GeneValues& Values) = 0;
};

struct EngineServices {
    IRandomSource* Random = &DefaultRandomSource();
    IClock* Clock = &SystemClock();
    IEventPump* Pump = &NoEventPump();
};

class GeneticAlgorithmTestPeer;

// Always held by std::shared_ptr: Run keeps the engine alive until it returns, even when the owner
// drops its last reference from inside a handler.
class GeneticAlgorithm : public std::enable_shared_from_this<GeneticAlgorithm> {
public:
    // A new idle engine; every member zero, empty or false. The services must outlive the engine.
    static std::shared_ptr<GeneticAlgorithm> Create(EngineServices services = {});

    GeneticAlgorithm(const GeneticAlgorithm&) = delete;
    GeneticAlgorithm& operator=(const GeneticAlgorithm&) = delete;

    // The score to reach; read at each candidate's error, right after its score arrives.
    double Target() const;
    void Target(double value);

    // Asks Run to stop at the end of the current generation; returns at once.
    void Quit();

    // Runs the search; returns when a candidate is solved, a stop was requested, or the engine was
    // abandoned.
    void Run();

    // Assigns the score of the candidate of the latest Evaluate (the last assignment counts).
    void Fitness(double Value);
    // The last score assigned.
    double Fitness() const;

    // Subscribes one listener (nullptr unsubscribes). The listener must outlive its subscription.
    void SetListener(IGeneticAlgorithmListener* listener);

    // Gives the engine up for good, for an owner that will never answer it again (a new search
    // replaced it). From then on the engine raises no event: a Run under way returns at its next
    // handshake (after the Evaluate handler returns, or in the wait for a score) or after its
    // window-event step, and a later Run returns at once. Safe to call from inside a handler.
    void Abandon();
    bool Abandoned() const;

private:
    explicit GeneticAlgorithm(EngineServices services);
    friend class GeneticAlgorithmTestPeer;

    // The members and private operations (InitPopulation, EvaluatePopulation, DecToBin, BinToDec,
    // Reproduce) are completed with the engine.
    EngineServices Services;
    IGeneticAlgorithmListener* Listener = nullptr;
};

}  // namespace kelvorn::engine
