/*
 * Checks the seeded random source and the process-wide default services. The stream tests collect
 * draws into vectors and compare them exactly, so one differing float decides equality; each
 * collection also advances its source.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kelvorn/engine/Services.h"

namespace kelvorn::engine {
namespace {

std::vector<float> Take(IRandomSource& source, int count) {
    std::vector<float> draws;
    for (int n = 0; n < count; ++n) draws.push_back(source.Next());
    return draws;
}

TEST(XoshiroRandomSource, FixedSeedGivesTheSameStream) {
    XoshiroRandomSource a;
    XoshiroRandomSource b(XoshiroRandomSource::DefaultSeed);
    EXPECT_EQ(Take(a, 100), Take(b, 100));
    XoshiroRandomSource other(XoshiroRandomSource::DefaultSeed + 1);
    // A new source is needed because a has already moved 100 draws on and would no longer give the
    // default seed's opening stream.
    XoshiroRandomSource fresh;
    EXPECT_NE(Take(other, 100), Take(fresh, 100));
}

TEST(XoshiroRandomSource, ReseedWithTheSameNumberDoesNotReplay) {
    XoshiroRandomSource source;
    source.Reseed(17);
    const auto first = Take(source, 50);
    // The state met here is 50 draws past the first reseed, so 17 leads elsewhere.
    source.Reseed(17);
    const auto second = Take(source, 50);
    EXPECT_NE(first, second);

    // Reseeding depends on the state it meets: two sources in the same state reseeded alike agree.
    XoshiroRandomSource a, b;
    a.Reseed(3);
    b.Reseed(3);
    EXPECT_EQ(Take(a, 50), Take(b, 50));
}

TEST(XoshiroRandomSource, DrawsStayInTheHalfOpenUnitInterval) {
    XoshiroRandomSource source;
    for (int n = 0; n < 200000; ++n) {
        const float r = source.Next();
        ASSERT_GE(r, 0.0f);
        ASSERT_LT(r, 1.0f);
    }
}

TEST(Defaults, AreProcessWideAndSane) {
    // Comparing addresses shows that both calls return one shared object.
    EXPECT_EQ(&DefaultRandomSource(), &DefaultRandomSource());
    const int seconds = SystemClock().Seconds();
    EXPECT_GE(seconds, 0);
    EXPECT_LE(seconds, 59);
    NoEventPump().ProcessPendingEvents();
}

}  // namespace
}  // namespace kelvorn::engine
