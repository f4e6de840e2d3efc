/*
 * Evolves sixteen chromosomes of 32 '0' and '1' characters until one scores exactly the target.
 * Run draws a population, then repeats two steps: EvaluatePopulation decodes and scores it, and
 * Reproduce breeds from the fitness that pass left behind. Scores come from outside: the listener
 * gets a candidate's gene values, and the engine pumps events until Fitness is assigned.
 * SolvedIndex carries a hit from the pass to Run, with 0 meaning none. Random numbers enter
 * through Draw, so the order of draws decides the outcome.
 */
#include "kelvorn/engine/GeneticAlgorithm.h"

#include <cmath>
#include <stdexcept>

#include "kelvorn/engine/NumberText.h"
#include "kelvorn/engine/Rounding.h"

namespace kelvorn::engine {
namespace {

// Probability threshold shared by the selection walk and the mutation test, compared in double.
constexpr double PassProbability = 0.55;
// The selection walk's first threshold is a draw times this share of the largest fitness.
constexpr double ThresholdShare = 0.05;
// Scales of the draw-to-value rules, whose products round to the nearest whole number: the gene
// boundary and the position come up half as often at both ends, the individual only at 1.
constexpr double CrossoverScale = 7.0;    // the gene boundary 0..7 where the cut falls
constexpr double IndividualScale = 15.5;  // the individual 1..16, after adding 1
constexpr double PositionScale = 31.0;    // the chromosome position 1..32, after adding 1
// Ties the scales to the sizes they were worked out from, so changing a size stops the build until
// its scale follows.
static_assert(CrossoverScale == GeneCount - 1 && PositionScale == ChromosomeLength - 1);
static_assert(IndividualScale == PopulationSize - 0.5);

}  // namespace

// Null services are refused here because the rest of the engine dereferences them unchecked. The
// engine has to be owned by a shared_ptr, since Run calls shared_from_this.
std::shared_ptr<GeneticAlgorithm> GeneticAlgorithm::Create(EngineServices services) {
    if (services.Random == nullptr) throw std::invalid_argument("GeneticAlgorithm::Create: the random source is null");
    if (services.Clock == nullptr) throw std::invalid_argument("GeneticAlgorithm::Create: the clock is null");
    if (services.Pump == nullptr) throw std::invalid_argument("GeneticAlgorithm::Create: the event pump is null");
    return std::shared_ptr<GeneticAlgorithm>(new GeneticAlgorithm(services));
}

GeneticAlgorithm::GeneticAlgorithm(EngineServices services) : Services(services) {}

double GeneticAlgorithm::Target() const { return TargetValue; }
void GeneticAlgorithm::Target(double value) { TargetValue = value; }

// Only leaves a request; Run reads it after a generation has been scored, bred and reported, and
// clears it when it acts on it.
void GeneticAlgorithm::Quit() { QuitRequested = true; }

// May be called inside Evaluate or later from a pumped handler. If it is called more than once
// before the wait ends, the last value counts.
void GeneticAlgorithm::Fitness(double Value) {
    FitnessValue = Value;
    FitnessReady = true;
}

double GeneticAlgorithm::Fitness() const { return FitnessValue; }

void GeneticAlgorithm::SetListener(IGeneticAlgorithmListener* listener) { Listener = listener; }

// Run does not clear this flag, so a later Run returns at once.
void GeneticAlgorithm::Abandon() { AbandonedFlag = true; }
bool GeneticAlgorithm::Abandoned() const { return AbandonedFlag; }

void GeneticAlgorithm::Run() {
    // The owner may drop its last reference from inside a handler; this one keeps the engine alive.
    const std::shared_ptr<GeneticAlgorithm> self = shared_from_this();
    if (AbandonedFlag) return;
    try {
        // Four ones decode to 15, the largest gene value. BinToDec edits its argument, hence the
        // named string.
        std::string allOnes(DigitsPerGene, '1');
        MaxGeneValue = BinToDec(allOnes);
        InitPopulation();
        for (;;) {
            if (!EvaluatePopulation()) {
                // An unfinished pass may already have met a hit; forgetting it keeps the next Run
                // from reporting it.
                SolvedIndex = 0;
                return;
            }
            // Checked before breeding, which would overwrite the Best fields that the pass filled
            // from the winner.
            if (SolvedIndex != 0) {
                SolvedIndex = 0;
                if (Listener != nullptr) Listener->Solved(BestChromosome, BestFitness, BestValues);
                return;
            }
            Reproduce();
            if (Listener != nullptr) Listener->BestSolution(BestChromosome, BestFitness, BestValues);
            // The BestSolution handler and the pumped events can each abandon the engine, so the
            // flag is read after both.
            if (AbandonedFlag) return;
            Services.Pump->ProcessPendingEvents();
            if (AbandonedFlag) return;
            if (QuitRequested) {
                QuitRequested = false;
                return;
            }
        }
    } catch (...) {
        // A failed pass must not leave a hit behind for the next Run to report.
        SolvedIndex = 0;
        throw;
    }
}

double GeneticAlgorithm::Draw() {
    const float r = Services.Random->Next();
    // Written as a negated range test so that NaN is refused too.
    if (!(r >= 0.0f && r < 1.0f)) {
        throw std::out_of_range("random source gave " + ShortestText(r) + ", outside 0 <= r < 1");
    }
    return static_cast<double>(r);
}

// Bit i - 1 lands i places from the right: for 5, bits 0 and 2 set characters 4 and 2, giving
// "0101".
std::string GeneticAlgorithm::DecToBin(const std::int32_t& value) {
    // Two's complement bits, so the result is the value modulo 16 for negative values too.
    const auto bits = static_cast<std::uint32_t>(value);
    std::string text(DigitsPerGene, '0');
    for (int i = 1; i <= DigitsPerGene; ++i) {
        if ((bits >> (i - 1)) & 1U) CharacterAt(text, DigitsPerGene + 1 - i) = '1';
    }
    return text;
}

// Strips leading zeros from the caller's own text, then adds up weights: "0101" becomes "101", and
// 4 + 1 gives 5. Callers that need the digits afterwards pass a copy.
std::int16_t GeneticAlgorithm::BinToDec(std::string& text) {
    const auto firstNonZero = text.find_first_not_of('0');
    text.erase(0, firstNonZero == std::string::npos ? text.size() : firstNonZero);
    if (text.empty()) return 0;
    // The leading character weighs 2^(n-1); only the first four characters are looked at.
    double weight = std::ldexp(1.0, static_cast<int>(text.size()) - 1);
    double sum = 0.0;
    for (int k = 1; k <= DigitsPerGene; ++k) {
        if (k <= static_cast<int>(text.size()) && CharacterAt(text, k) == '1') sum += weight;
        weight -= weight / 2;
    }
    return NearestInt16(sum);
}

void GeneticAlgorithm::InitPopulation() {
    for (int i = 1; i <= PopulationSize; ++i) {
        std::string chromosome;
        for (int g = 1; g <= GeneCount; ++g) {
            // With a maximum of 15, a draw of 0.5 gives 7.5 and rounds to 8. Only half a rounding
            // interval falls on 0 and on 15, so they come up about half as often as 1 to 14.
            const std::int32_t value = NearestInt32(static_cast<double>(MaxGeneValue) * Draw());
            chromosome += DecToBin(value);
        }
        Member(i).Chromosome = chromosome;
    }
}

// Returns true once a score is there, without pumping if Evaluate already supplied it. False means
// the pass cannot go on: the engine was abandoned or has no listener to score it.
bool GeneticAlgorithm::AwaitScore() {
    if (AbandonedFlag) return false;
    while (!FitnessReady) {
        // Asked on each turn because a pumped handler may remove the listener, and the loop would
        // then wait forever.
        if (Listener == nullptr) return false;
        Services.Pump->ProcessPendingEvents();
        if (AbandonedFlag) return false;
    }
    return true;
}

// Returns false if the pass was cut short, in which case the members' fitness is still that of the
// pass before.
bool GeneticAlgorithm::EvaluatePopulation() {
    for (int i = 1; i <= PopulationSize; ++i) {
        for (int g = 1; g <= GeneCount; ++g) {
            // A copy, because BinToDec strips zeros and the chromosome must keep its 32
            // characters.
            std::string digits = Member(i).Chromosome.substr(static_cast<std::size_t>(DigitsPerGene * (g - 1)),
                                                             DigitsPerGene);
            GeneAt(i, g) = BinToDec(digits);
        }
    }

    if (Listener != nullptr) {
        std::array<GeneValues, PopulationSize> pass{};
        for (int i = 1; i <= PopulationSize; ++i) {
            for (int g = 1; g <= GeneCount; ++g) Gene(pass.at(static_cast<std::size_t>(i - 1)), g) = GeneAt(i, g);
        }
        Listener->PassStarting(pass);
    }

    PassResult pass;
    GeneValues values{};
    for (int i = 1; i <= PopulationSize; ++i) {
        // Refilled for each candidate, so a handler that changes the values it is given does not
        // affect the next one.
        for (int g = 1; g <= GeneCount; ++g) Gene(values, g) = GeneAt(i, g);
        // Cleared before Evaluate, not after: a score left from earlier must not count, while one
        // assigned inside Evaluate must.
        FitnessReady = false;
        if (Listener != nullptr) Listener->Evaluate(values);
        if (!AwaitScore()) return false;
        // The target is read after the wait, so a handler can move it for the candidate it is
        // scoring.
        const double error = DistanceToTarget(TargetValue, Fitness());
        pass.Errors.at(static_cast<std::size_t>(i - 1)) = error;
        // Only an exact match is a hit, and a later hit overwrites an earlier one, so the highest
        // number wins.
        if (error == 0.0) SolvedIndex = static_cast<std::int16_t>(i);
    }

    double largest = 0.0;
    for (const double error : pass.Errors) {
        if (error > largest) largest = error;
    }
    for (int i = 1; i <= PopulationSize; ++i) {
        // Turns small errors into large fitness, with 1 for the worst: errors 0.2, 0.5 and 0.3
        // become 1.3, 1.0 and 1.2.
        Member(i).Fitness = (largest - pass.Errors.at(static_cast<std::size_t>(i - 1))) + 1.0;
        pass.Fitness.at(static_cast<std::size_t>(i - 1)) = Member(i).Fitness;
    }

    if (SolvedIndex != 0) {
        BestChromosome = Member(SolvedIndex).Chromosome;
        BestFitness = Member(SolvedIndex).Fitness;
        for (int g = 1; g <= GeneCount; ++g) Gene(BestValues, g) = GeneAt(SolvedIndex, g);
    }
    pass.Hit = SolvedIndex;
    if (Listener != nullptr) Listener->PassFinished(pass);
    return true;
}

// Gives a multiple of 4 from 0 to 28, so a cut never splits a gene. A draw of 0.5 makes 3.5,
// rounds to 4 and cuts at 16.
std::int16_t GeneticAlgorithm::CrossoverPoint(double r) {
    return static_cast<std::int16_t>((NearestInt16(CrossoverScale * r) + 1) * DigitsPerGene - DigitsPerGene);
}

// The largest draw stays just under 16.5 and rounds to 16, so the result is a valid member number.
std::int16_t GeneticAlgorithm::RandomIndividual(double r) { return NearestInt16(r * IndividualScale + 1.0); }

// A draw of exactly 0.5 ties to even and gives 0.
std::int16_t GeneticAlgorithm::MutationDigit(double r) { return NearestInt16(r); }

std::int16_t GeneticAlgorithm::MutationPosition(double r) {
    return static_cast<std::int16_t>(NearestInt16(r * PositionScale) + 1);
}

// Needs the fitness of a completed pass. One child replaces one member, then mutation may touch
// any of them, the child included; their fitness values stay stale until the next pass.
void GeneticAlgorithm::Reproduce() {
    double largest = 0.0;
    for (int i = 1; i <= PopulationSize; ++i) {
        if (Member(i).Fitness > largest) largest = Member(i).Fitness;
    }

    Services.Random->Reseed(Services.Clock->Seconds());

    const std::int16_t k = CrossoverPoint(Draw());
    // With finite scores fitness is at least 1 and later thresholds are draws below 1, so only
    // this first threshold can skip anyone, and only when the largest fitness exceeds 20.
    double threshold = Draw() * (largest * ThresholdShare);

    // Selection walk: each individual above the current threshold takes a draw, which then becomes the
    // threshold for the rest of the walk.
    double best = 0.0;
    int first = 0;
    int second = 0;
    for (int i = 1; i <= PopulationSize; ++i) {
        const double fitness = Member(i).Fitness;
        if (fitness <= threshold) continue;
        const double r = Draw();
        threshold = r;
        // A new best pushes the former one down to second parent. If fitness 1.0 and then 1.3
        // pass, the second is first parent; in the reverse order no second parent is found.
        if (r > PassProbability && fitness > best) {
            best = fitness;
            second = first;
            first = i;
            BestChromosome = Member(i).Chromosome;
            BestFitness = fitness;
            for (int g = 1; g <= GeneCount; ++g) Gene(BestValues, g) = GeneAt(i, g);
        }
    }
    // Nobody passed, so a random member becomes first parent and the Best fields keep what they
    // held.
    if (first == 0) {
        first = RandomIndividual(Draw());
        best = Member(first).Fitness;
    }
    if (second == 0) second = RandomIndividual(Draw());

    const auto cut = static_cast<std::size_t>(k);
    // A cut at 16 takes genes 1 to 4 from the first parent and 5 to 8 from the second; a cut at 0
    // copies the second whole.
    const std::string child = Member(first).Chromosome.substr(0, cut) + Member(second).Chromosome.substr(cut);

    // The weakest individual strictly below the first parent, lowest number on ties; else any.
    double minimum = best;
    int replaced = 0;
    for (int i = 1; i <= PopulationSize; ++i) {
        if (Member(i).Fitness < minimum) {
            replaced = i;
            minimum = Member(i).Fitness;
        }
    }
    // Reached when nobody is weaker than the first parent. A parent may be overwritten, which is
    // harmless to the child as it is already built.
    if (replaced == 0) replaced = RandomIndividual(Draw());
    Member(replaced).Chromosome = child;

    for (int j = 1; j <= PopulationSize; ++j) {
        if (!(Draw() > PassProbability)) continue;
        const std::int16_t digit = MutationDigit(Draw());
        const std::int16_t position = MutationPosition(Draw());
        // The digit is written rather than flipped, so a mutation can leave the chromosome as it
        // was.
        CharacterAt(Member(j).Chromosome, position) = digit == 0 ? '0' : '1';
    }
}

}  // namespace kelvorn::engine
