// The side-by-side form of every vector kernel this machine can run (generic, AVX2/FMA, and AVX2/FMA
// with the AVX-512 form) against the same kernel training each network alone: the same weights for
// every hidden count it takes, on a table whose inputs and bias make an odd count. And the epoch
// count's limit, which only a trainer made part way can reach in a test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "KernelTestName.h"
#include "ScaledTable.h"
#include "SideBySide.h"
#include "SideBySideLayout.h"
#include "TestTable.h"
#include "Trainer.h"
#include "kernels/Kernel.h"

namespace tavro::detail {
namespace {

class SideBySideKernelTest : public ::testing::TestWithParam<const KernelVariant*> {
protected:
    const Kernel& K() const { return GetParam()->Vector; }
};

INSTANTIATE_TEST_SUITE_P(Kernels, SideBySideKernelTest,
                         ::testing::ValuesIn(VariantsCompiling(&Kernel::TrainSideBySide)),
                         [](const auto& info) { return TestName(info.param->Name); });

// 4 inputs and 21 rows of a smooth target.
std::shared_ptr<const ScaledTable> Rows() {
    std::vector<std::vector<double>> rows;
    for (int r = 0; r < 21; ++r) {
        std::vector<double> row;
        double target = 0.0;
        for (int i = 0; i < 4; ++i) {
            row.push_back(std::cos(0.9 * r + 2.1 * i) * (i + 2));
            target += std::sin(row.back());
        }
        row.push_back(target);
        rows.push_back(row);
    }
    tests::Table table(rows);
    return ScaledTable::Of(*table.View());
}

bool SameWeights(const Trainer& a, const Trainer& b) {
    const auto x = a.GetNetwork().Weights();
    const auto y = b.GetNetwork().Weights();
    return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0;
}

TEST_P(SideBySideKernelTest, EachNetworkGetsTheBitsOfTheKernelTrainingItAlone) {
    ASSERT_NE(K().TrainSideBySide, nullptr);
    const std::shared_ptr<const ScaledTable> table = Rows();
    const double rates[] = {0.5, 2.5, 0.1, 6.0, 1.0, 7.5, 3.0, 0.0};
    const double momenta[] = {0.25, 0.5, 0.875, 0.0, 1.0, 1.5, 0.75, 0.125};
    for (std::int32_t hidden = 0; hidden <= SideBySideHidden; ++hidden) {
        SCOPED_TRACE(testing::Message() << hidden << " hidden");
        std::vector<std::unique_ptr<Trainer>> together, alone;
        std::vector<Trainer*> batch;
        for (int k = 0; k < SideBySideLanes; ++k) {
            together.push_back(Trainer::Create(table, hidden, rates[k], momenta[k]));
            alone.push_back(Trainer::Create(table, hidden, rates[k], momenta[k]));
            batch.push_back(together.back().get());
        }
        for (int call = 0; call < 2; ++call) ASSERT_TRUE(SideBySide::Train(batch, 15, nullptr, nullptr, K()));
        for (int k = 0; k < SideBySideLanes; ++k) {
            Trainer* one = alone[k].get();
            ASSERT_TRUE(SideBySide::Train(std::span<Trainer* const>(&one, 1), 30, nullptr, nullptr, K()));
            EXPECT_EQ(together[k]->EpochsDone(), alone[k]->EpochsDone()) << "network " << k;
            EXPECT_EQ(together[k]->Diverged(), alone[k]->Diverged()) << "network " << k;
            EXPECT_TRUE(SameWeights(*together[k], *alone[k])) << "network " << k;
        }
    }
}

// A shape past the most hidden units the side-by-side state holds is refused by its layout, before
// the kernel touches the rows, the state or the scratch: they point nowhere.
TEST_P(SideBySideKernelTest, AShapeWithTooManyHiddenUnitsIsRefused) {
    EXPECT_NO_THROW(SideBySideLayout::Of(Shape::Of(4, SideBySideHidden)));
    const std::vector<float> settings(SideBySideLanes, 0.5f);
    SideBySideArgs args;
    args.Shape = Shape::Of(4, SideBySideHidden + 1);
    args.Rows = 3;
    args.Rates = settings.data();
    args.Momenta = settings.data();
    EXPECT_THROW(SideBySideLayout::Of(args.Shape), std::length_error);
    EXPECT_THROW(K().TrainSideBySide(args), std::length_error);
}

// A trainer near the largest epoch count stops there; the others of its batch go on.
TEST(SideBySideLimit, ATrainerStopsAtTheLargestEpochCountAndTheOthersGoOn) {
    constexpr std::int32_t max = std::numeric_limits<std::int32_t>::max();
    const std::shared_ptr<const ScaledTable> table = Rows();
    std::vector<std::unique_ptr<Trainer>> trainers;
    std::vector<Trainer*> batch;
    for (int k = 0; k < 3; ++k) {
        trainers.push_back(Trainer::Create(table, 4, 0.5, 0.25, k == 1 ? max - 2 : 0));
        batch.push_back(trainers.back().get());
    }
    ASSERT_TRUE(SideBySide::Train(batch, 10, nullptr, nullptr, ActiveKernel()));
    EXPECT_EQ(trainers[0]->EpochsDone(), 10);
    EXPECT_EQ(trainers[1]->EpochsDone(), max);
    EXPECT_EQ(trainers[2]->EpochsDone(), 10);
    // The one stopped at the limit has the weights of two epochs.
    const std::unique_ptr<Trainer> two = Trainer::Create(table, 4, 0.5, 0.25);
    ASSERT_TRUE(two->Train(2, {}));
    EXPECT_TRUE(SameWeights(*trainers[1], *two));
}

}  // namespace
}  // namespace tavro::detail
