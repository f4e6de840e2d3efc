/*
 * Checks how draws become chromosome text and how that text becomes numbers again, along with the
 * null checks in Create. The tests call the engine's inner steps directly through Peer, and
 * scripted draws make each result exact.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "GeneticAlgorithmTestPeer.h"
#include "kelvorn/testing/ScriptedRandomSource.h"

namespace kelvorn::engine {
namespace {

using testsupport::ScriptedRandomSource;

TEST(DecToBin, FourDigitsMostSignificantFirst) {
    // Only the low four bits survive: 21 is 10101 in binary and gives "0101", and -1 has all bits
    // set.
    const struct {
        std::int32_t Value;
        const char* Expected;
    } cases[] = {{0, "0000"}, {5, "0101"}, {15, "1111"}, {8, "1000"}, {21, "0101"}, {-1, "1111"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Value);
        EXPECT_EQ(Peer::DecToBin(c.Value), c.Expected);
    }
}

TEST(BinToDec, ValueAndTheCallersTextWithoutLeadingZeros) {
    // TextAfter records what is left in the caller's string. Weights follow the whole length after
    // stripping, so "11111" yields 16 + 8 + 4 + 2 = 30.
    const struct {
        const char* Text;
        std::int16_t Expected;
        const char* TextAfter;
    } cases[] = {
        {"0101", 5, "101"},
        {"0000", 0, ""},
        {"", 0, ""},
        {"1", 1, "1"},
        {"10", 2, "10"},
        {"1111", 15, "1111"},
        {"0011", 3, "11"},
        {"11111", 30, "11111"},             // the fifth digit is not looked at
        {"1x1", 5, "1x1"},                  // an unknown character weighs 0
        {"111111111111111", 30720, "111111111111111"},  // 15 digits: 2^14 + 2^13 + 2^12 + 2^11
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        std::string text = c.Text;
        EXPECT_EQ(Peer::BinToDec(text), c.Expected);
        EXPECT_EQ(text, c.TextAfter);
    }
}

TEST(BinToDec, SixteenSignificantDigitsDoNotFit) {
    // The leading 1 weighs 2^15 = 32768, one more than a 16-bit signed integer can hold.
    std::string text = "1" + std::string(15, '0');
    EXPECT_THROW(Peer::BinToDec(text), std::range_error);
}

TEST(InitPopulation, DrawsEveryGeneInOrderWithTiesToEven) {
    // Individual 1 takes the hand-picked draws, everyone else draws 0; genes are MaxGeneValue * r.
    ScriptedRandomSource random({0.5f,      // 7.5 -> 8
                                 0.0f,      // 0
                                 0.999f,    // 14.985 -> 15
                                 0.0333f,   // 0.4995 -> 0
                                 0.034f,    // 0.51 -> 1
                                 0.1f,      // 1.5000000223 -> 2
                                 0.7f,      // 0.7f lies below 0.7: 10.4999998 -> 10
                                 0.4f});    // 6.0000000894 -> 6
    // The other fifteen individuals need 15 * 8 = 120 draws.
    random.Append((PopulationSize - 1) * GeneCount, 0.0f);
    auto ga = GeneticAlgorithm::Create({&random});
    // Run normally sets this before InitPopulation; called alone, the step needs it set by hand.
    Peer::MaxGeneValue(*ga) = 15;
    Peer::InitPopulation(*ga);

    // Nothing left over means exactly one draw per gene, 128 in all, and the next check shows that
    // filling the population does not reseed.
    EXPECT_EQ(random.Unused(), 0u);
    EXPECT_TRUE(random.Reseeds.empty());
    auto& population = Peer::Population(*ga);
    // One literal per gene, in the order of the draws above.
    EXPECT_EQ(population[0].Chromosome, "1000" "0000" "1111" "0000" "0001" "0010" "1010" "0110");
    for (int i = 2; i <= PopulationSize; ++i) EXPECT_EQ(population[i - 1].Chromosome, std::string(32, '0'));
    for (const auto& individual : population) EXPECT_EQ(individual.Fitness, 0.0);
}

TEST(InitPopulation, ADrawOutsideTheUnitIntervalIsReported) {
    // The first draw is valid and the second is 1, the excluded end of the range, so the error
    // arises at the second gene.
    ScriptedRandomSource random({0.25f, 1.0f});
    auto ga = GeneticAlgorithm::Create({&random});
    Peer::MaxGeneValue(*ga) = 15;
    try {
        Peer::InitPopulation(*ga);
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        // The float 1.0f prints as "1" in its shortest form.
        EXPECT_NE(std::string(e.what()).find("random source gave 1"), std::string::npos) << e.what();
    }
}

TEST(Create, RejectsNullServices) {
    EXPECT_THROW(GeneticAlgorithm::Create({nullptr}), std::invalid_argument);
    // The other services keep their defaults, so the null pump is the one changed here.
    EngineServices noPump;
    noPump.Pump = nullptr;
    EXPECT_THROW(GeneticAlgorithm::Create(noPump), std::invalid_argument);
}

}  // namespace
}  // namespace kelvorn::engine
