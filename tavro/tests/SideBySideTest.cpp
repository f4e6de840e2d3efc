// Trainers trained together through the handle interface against the same trainers trained one by
// one: the same bits for every trainer (weights, momentum state, epochs, divergence) whether they go
// side by side or fall back, the batch's callback and stop requests, and the calls it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestHandles.h"
#include "TestTable.h"
#include "tavro/tavro.h"

namespace {

using tavro::tests::SameBits;
using tavro::tests::Scale;
using tavro::tests::ScaledPtr;
using tavro::tests::Table;
using tavro::tests::TrainerPtr;

// `rows` rows of `inputs` inputs in different units and a smooth target.
Table Smooth(std::int32_t inputs, std::int32_t rows) {
    std::vector<std::vector<double>> values;
    for (std::int32_t r = 0; r < rows; ++r) {
        std::vector<double> row;
        double target = 10.0;
        for (std::int32_t i = 0; i < inputs; ++i) {
            const double x = std::sin(0.7 * r + 1.3 * i) * (i + 1) + 3.0 * i;
            row.push_back(x);
            target += std::cos(x) / (i + 1);
        }
        row.push_back(target);
        values.push_back(row);
    }
    return Table(values);
}

struct Pair {
    double Rate;
    double Momentum;
};

// Eight settings, one per lane: ordinary ones, no momentum, no rate, and two that diverge at most
// hidden counts (one soon, one later).
const Pair Pairs[] = {{0.5, 0.25}, {0.1, 0.9}, {3.0, 0.0}, {1.5, 0.75},
                      {7.5, 1.875}, {0.0, 0.0}, {15.0, 2.5}, {2.0, 0.5}};

TrainerPtr On(const tavro_scaled_table* table, std::int16_t hidden, Pair pair) {
    return tavro::tests::CreateOn(table, hidden, pair.Rate, pair.Momentum);
}

std::vector<double> Weights(const tavro_trainer* trainer) {
    std::int32_t inputs = 0, hidden = 0, count = 0;
    EXPECT_EQ(tavro_trainer_shape(trainer, &inputs, &hidden, &count), TAVRO_OK);
    std::vector<double> weights(static_cast<std::size_t>(count));
    EXPECT_EQ(tavro_trainer_weights(trainer, weights.data(), count), TAVRO_OK);
    return weights;
}

std::vector<tavro_trainer*> Handles(const std::vector<TrainerPtr>& trainers) {
    std::vector<tavro_trainer*> handles;
    for (const TrainerPtr& t : trainers) handles.push_back(t.get());
    return handles;
}

// Expects each trainer of `together` to equal its twin in `alone` now, and after both train on
// alone a few epochs more (which shows that the momentum state is the same too). Returns how many
// diverged.
int ExpectTwins(const std::vector<TrainerPtr>& together, const std::vector<TrainerPtr>& alone, Table& table) {
    int diverged = 0;
    for (std::size_t k = 0; k < together.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "trainer " << k);
        tavro_trainer* a = together[k].get();
        tavro_trainer* b = alone[k].get();
        EXPECT_EQ(tavro_trainer_epochs(a), tavro_trainer_epochs(b));
        EXPECT_EQ(tavro_trainer_diverged(a), tavro_trainer_diverged(b));
        diverged += tavro_trainer_diverged(b);
        EXPECT_TRUE(SameBits(Weights(a), Weights(b)));
        for (tavro_trainer* t : {a, b}) EXPECT_EQ(tavro_trainer_train(t, 3, nullptr, nullptr, nullptr, nullptr), TAVRO_OK);
        EXPECT_TRUE(SameBits(Weights(a), Weights(b)));
        std::vector<double> outputs[2];
        for (int t = 0; t < 2; ++t) {
            outputs[t].resize(static_cast<std::size_t>(table.Rows()));
            EXPECT_EQ(tavro_trainer_outputs(t == 0 ? a : b, table.View(), outputs[t].data()), TAVRO_OK);
        }
        EXPECT_TRUE(SameBits(outputs[0], outputs[1]));
    }
    return diverged;
}

// The epochs of a training, given in calls of these sizes.
const std::int32_t Calls[] = {40, 1, 59};

void TrainAlone(const std::vector<TrainerPtr>& trainers) {
    for (const TrainerPtr& t : trainers) {
        for (std::int32_t epochs : Calls) {
            EXPECT_EQ(tavro_trainer_train(t.get(), epochs, nullptr, nullptr, nullptr, nullptr), TAVRO_OK);
        }
    }
}

void TrainTogether(const std::vector<TrainerPtr>& trainers) {
    std::vector<tavro_trainer*> handles = Handles(trainers);
    for (std::int32_t epochs : Calls) {
        EXPECT_EQ(tavro_trainers_train(handles.data(), static_cast<std::int32_t>(handles.size()), epochs, nullptr, nullptr),
                  TAVRO_OK);
    }
}

// Every hidden count the exhaustive search uses, on a table whose inputs and bias make an even count
// and on one whose count is odd (the two running sums end differently), eight settings side by side.
TEST(SideBySide, EightNetworksOfEveryHiddenCountEndWithTheBitsEachReachesAlone) {
    int diverged = 0;
    for (const auto& [inputs, rows] : {std::pair{3, 48}, std::pair{4, 37}}) {
        Table table = Smooth(inputs, rows);
        const ScaledPtr scaled = Scale(table);
        for (std::int16_t hidden = 0; hidden <= 30; ++hidden) {
            SCOPED_TRACE(testing::Message() << inputs << " inputs, " << hidden << " hidden");
            std::vector<TrainerPtr> together, alone;
            for (const Pair& pair : Pairs) {
                together.push_back(On(scaled.get(), hidden, pair));
                alone.push_back(On(scaled.get(), hidden, pair));
            }
            TrainTogether(together);
            TrainAlone(alone);
            diverged += ExpectTwins(together, alone, table);
        }
    }
    // The diverging settings did diverge, so the cases above cover networks left behind mid-batch.
    EXPECT_GT(diverged, 20);
}

// Trains `trainers` together in calls of Calls' sizes, and fresh twins of them one by one, and
// expects the same bits of each. `make` creates trainer k.
template <typename Make>
void ExpectSameAsAlone(std::size_t count, Make make, Table& table) {
    std::vector<TrainerPtr> together, alone;
    for (std::size_t k = 0; k < count; ++k) {
        together.push_back(make(k));
        alone.push_back(make(k));
    }
    TrainTogether(together);
    TrainAlone(alone);
    ExpectTwins(together, alone, table);
}

// One shape in batches of every size up to eight and past it (a batch of eight and one of three),
// and batches that mix what cannot go side by side: other hidden counts, more hidden units than the
// side-by-side form takes, trainers on a table of their own.
TEST(SideBySide, BatchesOfAnySizeAndOfMixedTrainersGiveTheBitsOfTrainingAlone) {
    Table table = Smooth(3, 40);
    const ScaledPtr scaled = Scale(table);
    for (std::size_t count = 1; count <= 11; ++count) {
        SCOPED_TRACE(testing::Message() << count << " trainers of 5 hidden units");
        ExpectSameAsAlone(count, [&](std::size_t k) { return On(scaled.get(), 5, Pairs[k % std::size(Pairs)]); }, table);
    }
    const std::int16_t hidden[] = {3, 40, 3, 0, 33, 3, 32, 40, 0, 3};
    SCOPED_TRACE("mixed trainers");
    ExpectSameAsAlone(std::size(hidden) + 1, [&](std::size_t k) {
        if (k == std::size(hidden)) {
            tavro_trainer* own = nullptr;
            EXPECT_EQ(tavro_trainer_create(table.View(), 3, 0.5, 0.25, &own), TAVRO_OK);
            return TrainerPtr(own);
        }
        return On(scaled.get(), hidden[k], Pairs[k % std::size(Pairs)]);
    }, table);
}

// What the batch's callback sees and does.
struct Batch {
    std::vector<std::int32_t> Epochs;
    std::int32_t StopAllAt = 0;       // the callback returns 0 after this epoch
    std::int32_t StopOneAt = 0;       // the callback asks this trainer to stop after this epoch
    tavro_trainer* StopOne = nullptr;
    std::int32_t ThrowAt = 0;
    tavro_trainer* const* Trainers = nullptr;  // trained again from inside, which is refused
    std::int32_t Refused = 0;
};

std::int16_t OnBatchEpoch(void* user, std::int32_t epoch) {
    auto& batch = *static_cast<Batch*>(user);
    batch.Epochs.push_back(epoch);
    if (batch.Trainers != nullptr) {
        batch.Refused += tavro_trainers_train(batch.Trainers, 2, 1, nullptr, nullptr) == TAVRO_FAILURE;
        batch.Refused += tavro_trainer_train(batch.Trainers[0], 1, nullptr, nullptr, nullptr, nullptr) == TAVRO_FAILURE;
    }
    if (epoch == batch.StopOneAt) tavro_trainer_stop(batch.StopOne);
    if (epoch == batch.ThrowAt) throw std::runtime_error("from the batch's callback");
    return epoch == batch.StopAllAt ? 0 : 1;
}

// Eight trainers on one table (one of them diverging at once) with a trainer of another shape.
struct Mixed {
    Table Rows = Smooth(3, 40);
    ScaledPtr Scaled = Scale(Rows);
    std::vector<TrainerPtr> Trainers;
    std::vector<tavro_trainer*> Handles;
    Mixed() {
        for (std::size_t k = 0; k < 8; ++k) Trainers.push_back(On(Scaled.get(), 6, Pairs[k]));
        Trainers.push_back(On(Scaled.get(), 2, Pairs[0]));
        Handles = ::Handles(Trainers);
    }
    std::int16_t Train(std::int32_t epochs, Batch& batch) {
        return tavro_trainers_train(Handles.data(), static_cast<std::int32_t>(Handles.size()), epochs, &OnBatchEpoch,
                                    &batch);
    }
    // Each trainer's twin trained alone for the epochs it reached.
    void ExpectAsAlone() {
        for (std::size_t k = 0; k < Trainers.size(); ++k) {
            TrainerPtr twin = On(Scaled.get(), k < 8 ? 6 : 2, k < 8 ? Pairs[k] : Pairs[0]);
            EXPECT_EQ(tavro_trainer_train(twin.get(), tavro_trainer_epochs(Handles[k]), nullptr, nullptr, nullptr, nullptr),
                      TAVRO_OK);
            EXPECT_TRUE(SameBits(Weights(twin.get()), Weights(Handles[k]))) << "trainer " << k;
        }
    }
};

TEST(SideBySide, TheCallbackSeesEachEpochOnceAndEndsThemAllAndAStopRequestEndsOne) {
    Mixed mixed;
    // A request made before the call is cleared by it.
    tavro_trainer_stop(mixed.Handles[3]);
    Batch batch;
    batch.StopAllAt = 7;
    batch.StopOneAt = 3;
    batch.StopOne = mixed.Handles[1];
    ASSERT_EQ(mixed.Train(50, batch), TAVRO_OK);
    EXPECT_EQ(batch.Epochs, (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7}));
    for (std::size_t k = 0; k < mixed.Handles.size(); ++k) {
        if (tavro_trainer_diverged(mixed.Handles[k]) != 0) continue;
        EXPECT_EQ(tavro_trainer_epochs(mixed.Handles[k]), k == 1 ? 3 : 7) << "trainer " << k;
    }
    EXPECT_EQ(tavro_trainer_diverged(mixed.Handles[6]), 1);  // rate 15, momentum 2.5
    mixed.ExpectAsAlone();
}

TEST(SideBySide, AnExceptionFromTheCallbackFailsTheCallAndKeepsTheEpochsBeforeIt) {
    Mixed mixed;
    Batch batch;
    batch.ThrowAt = 4;
    EXPECT_EQ(mixed.Train(50, batch), TAVRO_FAILURE);
    EXPECT_EQ(tavro_trainer_epochs(mixed.Handles[0]), 4);
    mixed.ExpectAsAlone();
    // The trainers are free again.
    Batch next;
    EXPECT_EQ(mixed.Train(2, next), TAVRO_OK);
    EXPECT_EQ(tavro_trainer_epochs(mixed.Handles[0]), 6);
}

TEST(SideBySide, RefusedCallsTrainNothing) {
    Mixed mixed;
    tavro_trainer* a = mixed.Handles[0];
    tavro_trainer* b = mixed.Handles[1];
    const double weights[] = {0.5, 0.25};
    const double minimums[] = {0.0, 0.0};
    const double maximums[] = {1.0, 1.0};
    tavro_trainer* network = nullptr;
    ASSERT_EQ(tavro_network_create(1, 0, weights, 2, minimums, maximums, &network), TAVRO_OK);
    const TrainerPtr owned(network);
    const struct {
        const char* Name;
        std::vector<tavro_trainer*> Trainers;
        std::int32_t Count;
        std::int32_t Epochs;
    } cases[] = {
        {"a negative count", {a, b}, -1, 5},
        {"negative epochs", {a, b}, 2, -1},
        {"a null trainer", {a, nullptr}, 2, 5},
        {"a trainer given twice", {a, b, a}, 3, 5},
        {"a network without rows", {a, network}, 2, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(tavro_trainers_train(c.Trainers.data(), c.Count, c.Epochs, nullptr, nullptr), TAVRO_FAILURE);
        EXPECT_EQ(tavro_trainer_epochs(a), 0);
    }
    EXPECT_EQ(tavro_trainers_train(nullptr, 2, 5, nullptr, nullptr), TAVRO_FAILURE);
    EXPECT_EQ(tavro_trainers_train(mixed.Handles.data(), 0, 5, nullptr, nullptr), TAVRO_OK);
    // From inside the callback, a batch of its trainers and one of them alone are refused.
    Batch batch;
    batch.Trainers = mixed.Handles.data();
    ASSERT_EQ(mixed.Train(3, batch), TAVRO_OK);
    EXPECT_EQ(batch.Refused, 6);
    EXPECT_EQ(tavro_trainer_epochs(a), 3);
}

}  // namespace
