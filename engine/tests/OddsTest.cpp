// The odds the search relies on, measured with the default generator and its fixed seed. Each test
// draws enough that a rounding rule other than nearest-with-ties-to-even (truncation, for one) or a
// wrong scale fails the chi-square bound by a wide margin.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "GeneticAlgorithmTestPeer.h"
#include "kelvorn/testing/Clocks.h"

namespace kelvorn::engine {
namespace {

using testsupport::ScriptedClock;

// Pearson's statistic of observed counts against category probabilities.
double ChiSquare(const std::vector<long>& observed, const std::vector<double>& probability) {
    long total = 0;
    for (const long count : observed) total += count;
    double statistic = 0.0;
    for (std::size_t c = 0; c < observed.size(); ++c) {
        const double expected = probability.at(c) * static_cast<double>(total);
        const double difference = static_cast<double>(observed[c]) - expected;
        statistic += difference * difference / expected;
    }
    return statistic;
}

// Upper 0.1% points of the chi-square distribution.
constexpr double Critical7 = 24.32;
constexpr double Critical15 = 37.70;
constexpr double Critical32 = 62.49;

// Probabilities of n categories where the two outer ones weigh half as much as the others.
std::vector<double> HalfWeightEnds(int n) {
    std::vector<double> p(static_cast<std::size_t>(n), 1.0 / (n - 1));
    p.front() = p.back() = 0.5 / (n - 1);
    return p;
}

TEST(Odds, InitialGeneValues) {
    XoshiroRandomSource random;
    auto ga = GeneticAlgorithm::Create({&random});
    Peer::MaxGeneValue(*ga) = 15;
    std::vector<long> counts(16, 0);
    for (int n = 0; n < 1000; ++n) {
        Peer::InitPopulation(*ga);
        for (const auto& individual : Peer::Population(*ga)) {
            for (int g = 0; g < GeneCount; ++g) {
                std::string digits = individual.Chromosome.substr(static_cast<std::size_t>(g * DigitsPerGene), 4);
                ++counts.at(static_cast<std::size_t>(Peer::BinToDec(digits)));
            }
        }
    }
    EXPECT_LT(ChiSquare(counts, HalfWeightEnds(16)), Critical15);  // 0 and 15 at 1/30, others 1/15
}

TEST(Odds, CrossoverPoints) {
    XoshiroRandomSource random;
    std::vector<long> counts(8, 0);
    for (int n = 0; n < 100000; ++n) {
        const int k = Peer::CrossoverPoint(random.Next());
        ASSERT_EQ(k % 4, 0);
        ++counts.at(static_cast<std::size_t>(k / 4));
    }
    EXPECT_LT(ChiSquare(counts, HalfWeightEnds(8)), Critical7);  // 0 and 28 at 1/14, others 1/7
}

TEST(Odds, ParentFallback) {
    XoshiroRandomSource random;
    std::vector<long> counts(16, 0);
    for (int n = 0; n < 100000; ++n) ++counts.at(static_cast<std::size_t>(Peer::RandomIndividual(random.Next()) - 1));
    std::vector<double> p(16, 2.0 / 31);
    p[0] = 1.0 / 31;
    EXPECT_LT(ChiSquare(counts, p), Critical15);
}

TEST(Odds, MutationThroughReproduce) {
    // An all-zero population shows each mutation that writes "1"; every individual mutates at most
    // once per call. The clock always reads the same second, so every call reseeds with 0.
    XoshiroRandomSource random;
    ScriptedClock clock{{0}};
    auto ga = GeneticAlgorithm::Create({&random, &clock});
    auto& population = Peer::Population(*ga);
    for (auto& individual : population) individual.Fitness = 1.0;

    std::vector<long> counts(ChromosomeLength + 1, 0);  // positions 1..32, then "no visible change"
    for (int n = 0; n < 6000; ++n) {
        for (auto& individual : population) individual.Chromosome.assign(ChromosomeLength, '0');
        Peer::Reproduce(*ga);
        for (const auto& individual : population) {
            const auto one = individual.Chromosome.find('1');
            ++counts.at(one == std::string::npos ? ChromosomeLength : one);
        }
    }
    // A visible change needs the test draw above 0.55 and the digit draw above 0.5.
    const double visible = 0.45 * 0.5;
    std::vector<double> p = HalfWeightEnds(ChromosomeLength);  // 1 and 32 at 1/62, others 1/31
    for (double& probability : p) probability *= visible;
    p.push_back(1.0 - visible);
    EXPECT_LT(ChiSquare(counts, p), Critical32);
}

}  // namespace
}  // namespace kelvorn::engine
