#pragma once
// The genetic search engine: 16 chromosomes of 8 four-digit base-2 genes, scored by the owner through
// the Evaluate event and the Fitness property, bred one child per generation until a score equals the
// Target exactly or the owner asks the engine to stop.
//
// Numbering is 1-based at every observable place (individuals 1..16, genes 1..8, characters 1..32);
// the index helpers below translate to the 0-based storage in one place.

#include <array>
#include <cmath>
#include <cstddef>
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

// What one complete evaluation pass gave, as the engine works with it.
struct PassResult {
    std::array<double, PopulationSize> Errors{};   // |Target - score| of individuals 1..16
    std::array<double, PopulationSize> Fitness{};  // the largest error of the pass minus the own, plus 1
    int Hit = 0;  // the highest-numbered individual whose error is 0 (the one Solved reports), or 0
};

// The distance from a score to the target, the engine's measure of a candidate.
inline double DistanceToTarget(double target, double score) { return std::fabs(target - score); }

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
    // Raised once per evaluation pass, after all 16 chromosomes are decoded and before the pass's
    // first Evaluate, with the gene values of individuals 1..16 in order. An owner that scores
    // candidates ahead (on other threads) takes them here; the default does nothing.
    virtual void PassStarting(const std::array<GeneValues, PopulationSize>& /*Values*/) {}
    // Raised once per complete evaluation pass, after its fitness values are known and before
    // Solved or the reproduction that leads to BestSolution. An owner that keeps a record of every
    // candidate takes the fitness and the hit here; the default does nothing.
    virtual void PassFinished(const PassResult& /*Pass*/) {}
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
    // A new idle engine; every member zero, empty or false. The services must outlive the engine;
    // a null service throws std::invalid_argument.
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
    // handshake (after the Evaluate handler returns, or in the wait for a score), right after the
    // BestSolution handler returns, or after its window-event step, and a later Run returns at once.
    // Safe to call from inside a handler.
    //
    // The wait for a score also ends, and Run returns, when no listener is subscribed: nobody was told
    // about the candidate, so no answer can come. Such a Run raises no further event either.
    void Abandon();
    bool Abandoned() const;

private:
    explicit GeneticAlgorithm(EngineServices services);
    friend class GeneticAlgorithmTestPeer;

    // Fills all 16 chromosomes with random gene values 0..MaxGeneValue.
    void InitPopulation();
    // Decodes every chromosome into GeneTable, asks the owner for each candidate's score, scales the
    // errors into Fitness and records an exact hit in SolvedIndex and the Best members. Returns false
    // when it stopped waiting for a score (abandoned, or nobody listening); the pass is then incomplete.
    [[nodiscard]] bool EvaluatePopulation();
    // The four base-2 digits of value (most significant first); higher digits are dropped.
    static std::string DecToBin(const std::int32_t& value);
    // The base-2 value of text; strips the leading "0" characters from the caller's text. Throws
    // std::range_error when the value does not fit 16 bits.
    static std::int16_t BinToDec(std::string& text);
    // Breeds one child over the weakest individual, mutates, and records the first parent as best.
    void Reproduce();

    // The handshake's wait: true once a score is ready and the engine may go on.
    [[nodiscard]] bool AwaitScore();
    // The next draw of the random source, widened exactly; throws std::out_of_range outside [0, 1).
    double Draw();

    // Draw-to-value rules of reproduction, each through the ties-to-even conversion.
    static std::int16_t CrossoverPoint(double r);    // 0, 4, ..., 28
    static std::int16_t RandomIndividual(double r);  // 1..16
    static std::int16_t MutationDigit(double r);     // 0 or 1
    static std::int16_t MutationPosition(double r);  // 1..32

    // 1-based views of the 0-based tables.
    Individual& Member(int i) { return Population.at(static_cast<std::size_t>(i - 1)); }
    std::int16_t& GeneAt(int i, int g) {
        return GeneTable.at(static_cast<std::size_t>(i - 1)).at(static_cast<std::size_t>(g - 1));
    }
    static char& CharacterAt(std::string& text, int p) { return text.at(static_cast<std::size_t>(p - 1)); }

    EngineServices Services;
    IGeneticAlgorithmListener* Listener = nullptr;

    double TargetValue = 0.0;
    std::int16_t MaxGeneValue = 0;
    std::array<Individual, PopulationSize> Population{};
    std::array<std::array<std::int16_t, GeneCount>, PopulationSize> GeneTable{};
    std::int16_t SolvedIndex = 0;
    std::string BestChromosome;
    double BestFitness = 0.0;
    GeneValues BestValues{};
    bool QuitRequested = false;
    double FitnessValue = 0.0;
    bool FitnessReady = false;
    bool AbandonedFlag = false;
};

}  // namespace kelvorn::engine
