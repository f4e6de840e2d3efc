// The handle interface through the shared library: training on from a kept state, the same bits on
// several threads, stopping from another thread, the weights and scaling it reads out, and failures.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestHandles.h"
#include "TestTable.h"
#include "tavro/tavro.h"

namespace {

using tavro::tests::CreateOn;
using tavro::tests::SameBits;
using tavro::tests::Scale;
using tavro::tests::ScaledPtr;
using tavro::tests::Table;
using tavro::tests::TrainerPtr;

// Three inputs in different units and a smooth target, 48 rows.
Table Wavy() {
    std::vector<std::vector<double>> rows;
    for (int k = 0; k < 48; ++k) {
        // The first input rises with the row, from -2.0 at k = 0 to 2.23 at k = 47.
        // WeightsAndScalingReadOutGiveTheNetworksOutputs relies on this when it looks for the
        // minimum in row 1 and the maximum in the last row.
        const double a = -2.0 + 0.09 * k;
        // Since 5 and 11 share no factor, (k * 5) % 11 visits 0 to 10 in a mixed order: 100, 135,
        // 170, 128 and so on. The second input thus stays within 100 to 170 and does not follow
        // the first.
        const double b = 100.0 + 7.0 * ((k * 5) % 11);
        const double c = (k % 3) * 0.5;
        rows.push_back({a, b, c, 20.0 + 8.0 * std::sin(a) + 0.05 * (b - 100.0) - 3.0 * c});
    }
    return Table(rows);
}

TrainerPtr Create(Table& table, std::int16_t neurons, double rate, double momentum) {
    tavro_trainer* trainer = nullptr;
    EXPECT_EQ(tavro_trainer_create(table.View(), neurons, rate, momentum, &trainer), TAVRO_OK);
    return TrainerPtr(trainer);
}

// What the callbacks saw during one or more trainings.
struct Seen {
    std::vector<std::int32_t> Epochs;
    std::vector<double> Rms;
};

// The user pointer must be a Seen. A result other than 0 lets the training go on; FalseAtSixth
// shows the other case.
std::int16_t RecordEpoch(void* user, std::int32_t epoch) {
    static_cast<Seen*>(user)->Epochs.push_back(epoch);
    return -1;
}
// Returns 0, unlike RecordEpoch, and TrainInSteps still expects the full epoch count with it, so
// the result of this callback must not end a training.
std::int16_t RecordRms(void* user, double rms) {
    static_cast<Seen*>(user)->Rms.push_back(rms);
    return 0;
}

// One training to repeat in several ways. Diverges is the expected outcome, which TrainInSteps
// compares with what the trainer reports; a new entry needs it set correctly or each use through
// TrainInSteps fails.
struct Setting {
    const char* Name;
    std::int16_t Neurons;
    double Rate;
    double Momentum;
    std::int32_t Epochs;
    bool Diverges;
};

// No hidden layer, padding units, a count that is not a multiple of the step, and a divergence in
// the middle of a step.
const Setting Settings[] = {
    {"4 hidden", 4, 0.5, 0.25, 700, false},      {"15 hidden", 15, 0.9, 0.7, 600, false},
    {"direct", 0, 0.5, 0.5, 300, false},         {"30 hidden", 30, 0.1, 0.0, 500, false},
    {"40 hidden", 40, 0.5, 0.25, 300, false},
    {"1 hidden, 250", 1, 0.3, 0.9, 250, false},  {"diverging", 7, 7.5, 1.875, 900, true},
};

// The outputs of TRAIN in mode 1 then mode 0, as the window scores a candidate.
std::vector<double> ThroughTrain(const Setting& s) {
    // No handle passes between the two calls, so the second depends on the network the library
    // keeps from the first. The order matters: mode 1 trains, then mode 0 fills the output column
    // that is returned.
    Table table = Wavy();
    std::int32_t epochs = s.Epochs;
    std::int16_t mode = 1;
    double rate = s.Rate;
    double momentum = s.Momentum;
    std::int16_t neurons = s.Neurons;
    EXPECT_EQ(TRAIN(table.View(), &epochs, &mode, &rate, &momentum, &neurons, nullptr, nullptr), TAVRO_OK);
    epochs = 1;
    mode = 0;
    EXPECT_EQ(TRAIN(table.View(), &epochs, &mode, &rate, &momentum, &neurons, nullptr, nullptr), TAVRO_OK);
    return table.Outputs();
}

// Trains s.Epochs epochs on the trainer in steps of `step` epochs; returns its outputs on `table`.
std::vector<double> TrainInSteps(tavro_trainer* trainer, Table& table, const Setting& s, std::int32_t step,
                                 Seen* seen = nullptr);

// The outputs after s.Epochs epochs on one trainer, reached in steps of `step` epochs.
std::vector<double> InSteps(const Setting& s, std::int32_t step, Seen* seen = nullptr) {
    // Each call starts from a new table and an untrained trainer, so two calls with the same
    // setting can be compared bit for bit, and calls on different threads share nothing made here.
    Table table = Wavy();
    TrainerPtr trainer = Create(table, s.Neurons, s.Rate, s.Momentum);
    return TrainInSteps(trainer.get(), table, s, step, seen);
}

std::vector<double> TrainInSteps(tavro_trainer* trainer, Table& table, const Setting& s, std::int32_t step,
                                 Seen* seen) {
    // Counts the epochs asked for, not those done, and leaves early once the trainer has diverged.
    // With 250 epochs and a step of 100 the calls ask for 100, 100 and 50.
    for (std::int32_t done = 0; done < s.Epochs && !tavro_trainer_diverged(trainer);) {
        std::int32_t after = -1;
        const std::int32_t epochs = std::min(step, s.Epochs - done);
        // Without a Seen both callbacks are null as well, because they write through the user
        // pointer without checking it.
        EXPECT_EQ(tavro_trainer_train(trainer, epochs, seen ? &RecordEpoch : nullptr, seen ? &RecordRms : nullptr,
                                      seen, &after),
                  TAVRO_OK);
        // The count handed back covers the trainer's whole life, not this call: after the second
        // step of 100 it is 200.
        EXPECT_EQ(after, tavro_trainer_epochs(trainer));
        done += epochs;
    }
    // A diverging training may end before s.Epochs, so the exact count is checked only for the
    // others. The outputs are still taken after a divergence, which makes the diverged state part
    // of the comparison too.
    EXPECT_EQ(tavro_trainer_diverged(trainer) != 0, s.Diverges);
    if (!s.Diverges) {
        EXPECT_EQ(tavro_trainer_epochs(trainer), s.Epochs);
    }
    EXPECT_EQ(tavro_trainer_run(trainer, table.View()), TAVRO_OK);
    return table.Outputs();
}

// The outputs decide the four-decimal error, so equal output bits mean an equal score.
TEST(Trainer, TrainingOnInStepsGivesTheBitsOfOneCallAndOfTrain) {
    // The single call is the reference for both other ways. Comparing bits instead of values lets
    // NaN equal NaN and tells 0.0 from -0.0, so the diverging setting needs no case of its own.
    for (const Setting& s : Settings) {
        SCOPED_TRACE(s.Name);
        Seen once;
        Seen stepped;
        const std::vector<double> whole = InSteps(s, s.Epochs, &once);
        EXPECT_TRUE(SameBits(InSteps(s, 100, &stepped), whole));
        EXPECT_TRUE(SameBits(ThroughTrain(s), whole));
        // The epoch count runs on over the trainer's life, and the errors reported are the same.
        EXPECT_EQ(stepped.Epochs, once.Epochs);
        EXPECT_TRUE(SameBits(stepped.Rms, once.Rms));
        // Given the equality above, this also shows that the stepped training numbers its epochs
        // 1, 2, 3 and on without starting again at each call. ASSERT ends the test at the first
        // gap instead of reporting each later epoch.
        for (std::size_t k = 0; k < once.Epochs.size(); ++k) ASSERT_EQ(once.Epochs[k], std::int32_t(k + 1));
    }
}

// Every setting twice on its own table and twice on one shared table, all on threads at once, so
// that equal settings also run at the same time. The shared table is freed before they start: the
// trainers keep it.
TEST(Trainer, TrainersOnThreadsAndOnASharedTableGiveTheBitsOfOneAfterAnother) {
    std::vector<std::vector<double>> expected;
    // The references are computed here on one thread, before any other thread starts.
    for (const Setting& s : Settings) expected.push_back(InSteps(s, 100));
    // Seven settings times four give 28 runs. Runs 0 to 13 use their own tables and runs 14 to 27
    // the shared one; k = 16 has setting 16 % 7 = 2, "direct", and trainer shared[16 - 14].
    constexpr std::size_t count = 4 * std::size(Settings);
    const auto setting = [](std::size_t k) -> const Setting& { return Settings[k % std::size(Settings)]; };
    Table sharedRows = Wavy();
    std::vector<TrainerPtr> shared;
    {
        // The handle lives only in this block, so the scaled table is freed at its end while the
        // trainers in `shared` are still to be trained. Moving it out of the block would no longer
        // test that they keep the data alive.
        const ScaledPtr scaled = Scale(sharedRows);
        for (std::size_t k = count / 2; k < count; ++k) {
            shared.push_back(CreateOn(scaled.get(), setting(k).Neurons, setting(k).Rate, setting(k).Momentum));
        }
    }
    // Sized in full before the threads start, so each thread assigns to its own element and the
    // vector never reallocates under them.
    std::vector<std::vector<double>> results(count);
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < count; ++k) {
        // k is captured by value because the loop changes it while the thread runs. The rest is
        // captured by reference and stays valid because the threads are joined before it goes out
        // of scope.
        threads.emplace_back([&, k] {
            if (k < count / 2) {
                results[k] = InSteps(setting(k), 100);
            } else {
                // Only the scaled data is shared. Running a trainer writes the output column, so
                // each thread needs a table of its own for that.
                Table table = Wavy();
                results[k] = TrainInSteps(shared[k - count / 2].get(), table, setting(k), 100);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (std::size_t k = 0; k < count; ++k) {
        // The comparison waits until all threads are joined, which makes the results readable
        // here, and a SCOPED_TRACE on this thread can name the failing run.
        SCOPED_TRACE(testing::Message() << setting(k).Name << (k < count / 2 ? ", own table" : ", shared table"));
        EXPECT_TRUE(SameBits(results[k], expected[k % std::size(Settings)]));
    }
}

// Carries the latest epoch from the training thread to the waiting one. It is atomic because both
// use it at the same time.
struct StopProbe {
    std::atomic<std::int32_t> LastEpoch{0};
};

std::int16_t Publish(void* user, std::int32_t epoch) {
    static_cast<StopProbe*>(user)->LastEpoch.store(epoch);
    return -1;
}

TEST(Trainer, StopFromAnotherThreadEndsTheTrainingAndTheNextCallTrainsOn) {
    Table table = Wavy();
    TrainerPtr trainer = Create(table, 8, 0.5, 0.25);
    StopProbe probe;
    std::int32_t after = 0;
    // Starts as a failure, so the later check passes only if the worker stored a success.
    std::int16_t result = TAVRO_FAILURE;
    std::thread worker([&] {
        // With INT32_MAX epochs the training does not end by itself in any practical time, so its
        // end must come from the stop request.
        result = tavro_trainer_train(trainer.get(), INT32_MAX, &Publish, nullptr, &probe, &after);
    });
    while (probe.LastEpoch.load() < 3) std::this_thread::yield();
    // The wait for epoch 3 proves that the training is under way. A request made before it began
    // would be cleared by its start, and the join below would wait for all the epochs.
    EXPECT_EQ(tavro_trainer_stop(trainer.get()), TAVRO_OK);
    // `result` and `after` are plain variables written by the worker, so they may be read only
    // after the join.
    worker.join();
    EXPECT_EQ(result, TAVRO_OK);
    // The last epoch reported is also the last one counted: the stop takes effect between epochs
    // and adds none that the callback did not see.
    EXPECT_EQ(after, probe.LastEpoch.load());
    EXPECT_LT(after, INT32_MAX);
    // A request made between trainings is cleared by the next one.
    EXPECT_EQ(tavro_trainer_stop(trainer.get()), TAVRO_OK);
    EXPECT_EQ(tavro_trainer_train(trainer.get(), 5, nullptr, nullptr, nullptr, &after), TAVRO_OK);
    // This training has no callback, so LastEpoch still holds the count at the stop. If the
    // earlier request had remained in force, fewer than five epochs would have been added.
    EXPECT_EQ(after, probe.LastEpoch.load() + 5);
}

// Asks for the stop on the training thread itself, with the trainer as the user pointer. It still
// returns -1, so the request alone must end the training.
std::int16_t StopAtFourth(void* user, std::int32_t epoch) {
    if (epoch == 4) tavro_trainer_stop(static_cast<tavro_trainer*>(user));
    return -1;
}
std::int16_t FalseAtSixth(void*, std::int32_t epoch) { return epoch == 6 ? 0 : -1; }

TEST(Trainer, EndsEarlyOnAStopRequestOrAFalseEpochResult) {
    Table table = Wavy();
    TrainerPtr trainer = Create(table, 3, 0.5, 0.25);
    std::int32_t after = 0;
    EXPECT_EQ(tavro_trainer_train(trainer.get(), 50, &StopAtFourth, nullptr, trainer.get(), &after), TAVRO_OK);
    EXPECT_EQ(after, 4);
    // The count runs on from 4, so epoch 6 is the second of this call. Reaching it also shows that
    // the stop request of the first call did not carry over.
    EXPECT_EQ(tavro_trainer_train(trainer.get(), 50, &FalseAtSixth, nullptr, nullptr, &after), TAVRO_OK);
    EXPECT_EQ(after, 6);
}

// The sigmoid of the documented network, computed here from the weights and scaling read out.
double Sigmoid(double x) { return 1.0 / (1.0 + std::exp(-x)); }

TEST(Trainer, WeightsAndScalingReadOutGiveTheNetworksOutputs) {
    // 0 covers the direct network, whose weights have a different layout; the other counts cover
    // one or more hidden units.
    for (std::int16_t hidden : {0, 1, 5, 8}) {
        SCOPED_TRACE(hidden);
        Table table = Wavy();
        TrainerPtr trainer = Create(table, hidden, 0.5, 0.25);
        ASSERT_EQ(tavro_trainer_train(trainer.get(), 200, nullptr, nullptr, nullptr, nullptr), TAVRO_OK);
        std::int32_t inputs = 0, units = 0, count = 0;
        ASSERT_EQ(tavro_trainer_shape(trainer.get(), &inputs, &units, &count), TAVRO_OK);
        EXPECT_EQ(inputs, 3);
        EXPECT_EQ(units, hidden);
        // Each hidden unit has three input weights and a bias, and the output has a weight per
        // hidden unit and a bias: 5 units give 5 * 4 + 5 + 1 = 26. Without hidden units the output
        // takes the inputs directly, so 3 + 1 = 4.
        EXPECT_EQ(count, hidden == 0 ? 4 : hidden * 4 + hidden + 1);
        std::vector<double> w(static_cast<std::size_t>(count));
        ASSERT_EQ(tavro_trainer_weights(trainer.get(), w.data(), count), TAVRO_OK);
        std::vector<double> minimum(4), maximum(4);
        // Columns count from 1, the vectors from 0. Column 4 is the target, whose range is needed
        // to turn the network's result back into the target's units.
        for (std::int32_t c = 1; c <= 4; ++c) {
            ASSERT_EQ(tavro_trainer_scaling(trainer.get(), c, &minimum[c - 1], &maximum[c - 1]), TAVRO_OK);
        }
        EXPECT_EQ(minimum[0], table.At(1, 1));
        EXPECT_EQ(maximum[0], table.At(1, table.Rows()));

        ASSERT_EQ(tavro_trainer_run(trainer.get(), table.View()), TAVRO_OK);
        for (std::int32_t row = 1; row <= table.Rows(); ++row) {
            std::vector<double> x;
            // Maps each input to 0 to 1 over its column's range, as the network sees it. The
            // division needs a column that varies, which all three inputs of Wavy do.
            for (std::int32_t c = 1; c <= 3; ++c) x.push_back((table.At(c, row) - minimum[c - 1]) / (maximum[c - 1] - minimum[c - 1]));
            double sum = 0.0;
            // Walks through the weights in the order they are read out, so the loops below must
            // consume them in that order. For 5 hidden units, w[0] to w[3] belong to the first
            // unit, w[20] to w[24] are the output weights and w[25] is the output bias.
            std::size_t k = 0;
            if (hidden == 0) {
                for (double xi : x) sum += w[k++] * xi;
            } else {
                std::vector<double> h;
                for (std::int32_t j = 0; j < hidden; ++j) {
                    double a = 0.0;
                    for (double xi : x) a += w[k++] * xi;
                    // After the three input weights, k stands at this unit's bias; taking it moves
                    // k to the next unit's first weight.
                    h.push_back(Sigmoid(a + w[k++]));
                }
                for (double hj : h) sum += w[k++] * hj;
            }
            // In both branches k has now reached the last weight, the output bias.
            const double unit = Sigmoid(sum + w[k]);
            // The library computes in single precision; the target spans about 25.
            EXPECT_NEAR(table.At(5, row), minimum[3] + unit * (maximum[3] - minimum[3]), 1e-5) << "row " << row;
        }
    }
}

// A table of the rows' first `columns` elements only, without the spare output column.
struct Columns {
    std::vector<double> Values;
    // Points into Values. Moving the struct keeps it valid because the vector's buffer moves
    // along, but a copy would still point into the source's buffer, so pass it by reference.
    tavro_table View;
};
Columns FirstColumns(Table& table, std::int32_t columns) {
    Columns out;
    for (std::int32_t row = 1; row <= table.Rows(); ++row) {
        for (std::int32_t c = 1; c <= columns; ++c) out.Values.push_back(table.At(c, row));
    }
    // Set only after the last push_back, since growing the vector can move its elements.
    out.View = {out.Values.data(), columns, table.Rows()};
    return out;
}

// Trains in a single call and checks only that it succeeds, so it also serves the diverging
// setting. The output column of `table` is left for the caller to fill.
TrainerPtr Trained(Table& table, const Setting& s) {
    TrainerPtr trainer = Create(table, s.Neurons, s.Rate, s.Momentum);
    EXPECT_EQ(tavro_trainer_train(trainer.get(), s.Epochs, nullptr, nullptr, nullptr, nullptr), TAVRO_OK);
    return trainer;
}

std::vector<double> OutputsOf(const tavro_trainer* trainer, const tavro_table& rows) {
    // One element per row, filled with -1.0 beforehand. The sigmoid network on Wavy can give other
    // values, so a row left unwritten shows up in a comparison.
    std::vector<double> outputs(static_cast<std::size_t>(rows.rows), -1.0);
    EXPECT_EQ(tavro_trainer_outputs(trainer, &rows, outputs.data()), TAVRO_OK);
    return outputs;
}

TEST(Trainer, OutputsAreTheBitsRunWritesAndReadOnlyTheInputs) {
    for (const Setting& s : Settings) {
        SCOPED_TRACE(s.Name);
        Table table = Wavy();
        TrainerPtr trainer = Trained(table, s);
        // Table's copy constructor points the copy at its own elements, so this snapshot stays
        // unchanged if the call below writes to `table`.
        const Table before = table;
        EXPECT_TRUE(SameBits(OutputsOf(trainer.get(), *table.View()), InSteps(s, s.Epochs)));
        EXPECT_TRUE(SameBits(table.Values(), before.Values()));
        // The inputs alone, and the inputs with the target.
        for (std::int32_t columns : {3, 4}) {
            // Three columns hold just the inputs and four add the target. Equal bits for both
            // widths show that the target is not read and that the row stride follows the view's
            // column count.
            Columns part = FirstColumns(table, columns);
            EXPECT_TRUE(SameBits(OutputsOf(trainer.get(), part.View), InSteps(s, s.Epochs))) << columns << " columns";
        }
    }
}

// The Wavy table with its last input constant, which scales to 0 everywhere.
Table WavyWithAConstantInput() {
    Table table = Wavy();
    // The target keeps the values computed from the old third input, so it still varies; only the
    // input's own minimum and maximum become equal.
    for (std::int32_t row = 1; row <= table.Rows(); ++row) table.At(3, row) = 2.5;
    return table;
}

// What the library describes of a trainer's network.
struct Saved {
    // Enough to rebuild the network with FromSaved. Minimums and Maximums have Inputs + 1
    // elements, the target last; Weights has Count elements.
    std::int32_t Inputs = 0, Hidden = 0, Count = 0;
    std::vector<double> Weights, Minimums, Maximums;
};

Saved SavedOf(const tavro_trainer* trainer) {
    Saved saved;
    // The shape comes first because it gives the sizes of the buffers filled below.
    EXPECT_EQ(tavro_trainer_shape(trainer, &saved.Inputs, &saved.Hidden, &saved.Count), TAVRO_OK);
    saved.Weights.resize(static_cast<std::size_t>(saved.Count));
    EXPECT_EQ(tavro_trainer_weights(trainer, saved.Weights.data(), saved.Count), TAVRO_OK);
    saved.Minimums.resize(static_cast<std::size_t>(saved.Inputs) + 1);
    saved.Maximums.resize(saved.Minimums.size());
    for (std::int32_t c = 1; c <= saved.Inputs + 1; ++c) {
        EXPECT_EQ(tavro_trainer_scaling(trainer, c, &saved.Minimums[c - 1], &saved.Maximums[c - 1]), TAVRO_OK);
    }
    return saved;
}

// Returns an empty handle if the creation fails and leaves the pointer null, so callers check for
// null before they use the network.
TrainerPtr FromSaved(const Saved& saved) {
    tavro_trainer* network = nullptr;
    EXPECT_EQ(tavro_network_create(saved.Inputs, saved.Hidden, saved.Weights.data(), saved.Count,
                                   saved.Minimums.data(), saved.Maximums.data(), &network),
              TAVRO_OK);
    return TrainerPtr(network);
}

TEST(Trainer, ANetworkFromSavedWeightsAndScalingGivesTheTrainedNetworksBits) {
    for (const Setting& s : Settings) {
        // A constant input has no range to divide by, so this case checks that the rebuilt network
        // scales such a column as the trained one does.
        for (const bool constant : {false, true}) {
            SCOPED_TRACE(testing::Message() << s.Name << (constant ? ", a constant input" : ""));
            Table table = constant ? WavyWithAConstantInput() : Wavy();
            TrainerPtr trainer = Trained(table, s);
            const Saved saved = SavedOf(trainer.get());
            TrainerPtr network = FromSaved(saved);
            // The diverging setting must pass here too, although a NaN weight is refused in the
            // next test: the weights read from a diverged trainer are expected to be finite.
            ASSERT_NE(network, nullptr);
            EXPECT_TRUE(SameBits(OutputsOf(network.get(), *table.View()), OutputsOf(trainer.get(), *table.View())));
            // The run writes its outputs into this copy, which keeps `table` as it was for the
            // comparison after it.
            Table run = table;
            ASSERT_EQ(tavro_trainer_run(network.get(), run.View()), TAVRO_OK);
            EXPECT_TRUE(SameBits(run.Outputs(), OutputsOf(trainer.get(), *table.View())));
            // It describes itself as the trained network, and has nothing to train on.
            const Saved again = SavedOf(network.get());
            EXPECT_EQ(again.Hidden, saved.Hidden);
            EXPECT_TRUE(SameBits(again.Weights, saved.Weights));
            EXPECT_TRUE(SameBits(again.Minimums, saved.Minimums));
            EXPECT_TRUE(SameBits(again.Maximums, saved.Maximums));
            // Training is refused, and the rebuilt network reports no epochs and no divergence
            // even where the weights came from a trainer that had diverged.
            EXPECT_EQ(tavro_trainer_train(network.get(), 1, nullptr, nullptr, nullptr, nullptr), TAVRO_FAILURE);
            EXPECT_EQ(tavro_trainer_epochs(network.get()), 0);
            EXPECT_EQ(tavro_trainer_diverged(network.get()), 0);
        }
    }
}

TEST(Trainer, ANetworkFromWeightsRoundsThemToFloatsAndRefusesWhatNoNetworkHas) {
    // 2 inputs, 1 hidden unit: its two weights and bias, the output weight and bias.
    Saved good{2, 1, 5, {0.1, -0.2, 1.0 / 3.0, 1e-50, 3.0}, {0.0, -1.0, 5.0}, {1.0, 1.0, 5.0}};
    TrainerPtr network = FromSaved(good);
    ASSERT_NE(network, nullptr);
    std::vector<double> rounded;
    // The cast changes 0.1, -0.2 and 1.0 / 3.0 to their nearest floats, turns 1e-50 into 0 because
    // it is below the smallest float, and leaves 3.0 as it is. The weights read out must match
    // these, not the doubles passed in.
    for (double w : good.Weights) rounded.push_back(static_cast<float>(w));
    EXPECT_TRUE(SameBits(SavedOf(network.get()).Weights, rounded));
    // A constant target column gives its one value.
    Columns row{{0.5, 0.5}, {}};
    row.View = {row.Values.data(), 2, 1};
    // Minimum and maximum of the target are both 5.0, so whatever the unit gives is multiplied by
    // 0. That is why an exact comparison holds here.
    EXPECT_EQ(OutputsOf(network.get(), row.View), std::vector<double>{5.0});

    // Copies the valid network and applies one change, so each case below is refused for that
    // change alone and `good` stays usable.
    const auto but = [&good](auto change) {
        Saved bad = good;
        change(bad);
        return bad;
    };
    const double nan = std::nan("");
    // The sizes must agree: 2 inputs and 1 hidden unit need 1 * 3 + 1 + 1 = 5 weights, so 4 and 6
    // are refused, and so are 5 with no hidden units, where 2 + 1 = 3 are needed. 1e39 is finite
    // as a double but above the largest float, about 3.4e38.
    const struct {
        const char* Name;
        Saved Network;
    } cases[] = {
        {"negative inputs", but([](Saved& n) { n.Inputs = -1; })},
        {"negative hidden", but([](Saved& n) { n.Hidden = -1; })},
        {"a weight short", but([](Saved& n) { n.Count = 4; })},
        {"a weight too many", but([](Saved& n) { n.Weights.push_back(0.0); n.Count = 6; })},
        {"the count without hidden units", but([](Saved& n) { n.Hidden = 0; })},
        {"a NaN weight", but([nan](Saved& n) { n.Weights[2] = nan; })},
        {"a weight beyond floats", but([](Saved& n) { n.Weights[4] = 1e39; })},
        {"an infinite minimum", but([](Saved& n) { n.Minimums[0] = -INFINITY; })},
        {"a NaN target maximum", but([nan](Saved& n) { n.Maximums[2] = nan; })},
        {"a minimum above its maximum", but([](Saved& n) { n.Minimums[1] = 2.0; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        tavro_trainer* out = nullptr;
        EXPECT_EQ(tavro_network_create(c.Network.Inputs, c.Network.Hidden, c.Network.Weights.data(), c.Network.Count,
                                       c.Network.Minimums.data(), c.Network.Maximums.data(), &out),
                  TAVRO_FAILURE);
        EXPECT_EQ(out, nullptr);
    }
    tavro_trainer* out = nullptr;
    const double* w = good.Weights.data();
    const double* lo = good.Minimums.data();
    const double* hi = good.Maximums.data();
    // One pointer is null in each call and the other arguments are valid, so each refusal comes
    // from that pointer.
    EXPECT_EQ(tavro_network_create(2, 1, nullptr, 5, lo, hi, &out), TAVRO_FAILURE);
    EXPECT_EQ(tavro_network_create(2, 1, w, 5, nullptr, hi, &out), TAVRO_FAILURE);
    EXPECT_EQ(tavro_network_create(2, 1, w, 5, lo, nullptr, &out), TAVRO_FAILURE);
    EXPECT_EQ(tavro_network_create(2, 1, w, 5, lo, hi, nullptr), TAVRO_FAILURE);
    EXPECT_EQ(out, nullptr);
}

std::int16_t TrainAgainFromInside(void* user, std::int32_t) {
    auto* trainer = static_cast<tavro_trainer*>(user);
    // Turns the expected refusal into -1, which lets the outer training go on. Had the inner call
    // been accepted, the 0 would end the outer training at its first epoch and its count of 4
    // would not be reached.
    return tavro_trainer_train(trainer, 1, nullptr, nullptr, nullptr, nullptr) == TAVRO_FAILURE ? -1 : 0;
}
std::int16_t Throw(void*, std::int32_t epoch) {
    // Epochs count over the trainer's life. After the 4 epochs trained before, 7 is the third
    // epoch of the call that uses this.
    if (epoch == 7) throw std::runtime_error("from a callback");
    return -1;
}

TEST(Trainer, FailuresAreReportedAndKeepTheState) {
    Table table = Wavy();
    // Shared as the out pointer by the creations below. It must still be null after each, since no
    // owner would free a trainer put here.
    tavro_trainer* none = nullptr;
    Table nan = Wavy();
    nan.At(2, 5) = std::nan("");
    const struct {
        const char* Name;
        tavro_table* Table;
        std::int16_t Neurons;
        double Rate;
        double Momentum;
        tavro_trainer** Out;
    } badCreates[] = {
        {"null table", nullptr, 3, 0.5, 0.25, &none},
        {"null out", table.View(), 3, 0.5, 0.25, nullptr},
        {"NaN input", nan.View(), 3, 0.5, 0.25, &none},
        {"negative neurons", table.View(), -1, 0.5, 0.25, &none},
        {"NaN rate", table.View(), 3, std::nan(""), 0.25, &none},
        {"infinite momentum", table.View(), 3, 0.5, INFINITY, &none},
    };
    for (const auto& c : badCreates) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(tavro_trainer_create(c.Table, c.Neurons, c.Rate, c.Momentum, c.Out), TAVRO_FAILURE);
        EXPECT_EQ(none, nullptr);
    }
    Table oneColumn = Wavy();
    // Changes only the view, not the elements behind it. A single column cannot hold both a target
    // and an output.
    oneColumn.View()->columns = 1;
    EXPECT_EQ(tavro_trainer_create(oneColumn.View(), 3, 0.5, 0.25, &none), TAVRO_FAILURE);
    // Scaling refuses the same tables, and creating on a scaled table the same settings.
    tavro_scaled_table* noTable = nullptr;
    // The cast gives the list a single element type; a bare nullptr beside the pointers would not
    // compile.
    for (tavro_table* bad : {static_cast<tavro_table*>(nullptr), nan.View(), oneColumn.View()}) {
        EXPECT_EQ(tavro_table_scale(bad, &noTable), TAVRO_FAILURE);
        EXPECT_EQ(noTable, nullptr);
    }
    EXPECT_EQ(tavro_table_scale(table.View(), nullptr), TAVRO_FAILURE);
    const ScaledPtr scaled = Scale(table);
    for (const auto& c : badCreates) {
        // Leaves out the two cases whose fault is in the table, as a scaled table cannot be made
        // from those. The null out pointer and the three bad settings remain.
        if (c.Table != table.View()) continue;
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(tavro_trainer_create_on(scaled.get(), c.Neurons, c.Rate, c.Momentum, c.Out), TAVRO_FAILURE);
        EXPECT_EQ(none, nullptr);
    }
    EXPECT_EQ(tavro_trainer_create_on(nullptr, 3, 0.5, 0.25, &none), TAVRO_FAILURE);
    EXPECT_EQ(none, nullptr);
    tavro_scaled_table_free(nullptr);

    TrainerPtr trainer = Create(table, 3, 0.5, 0.25);
    std::int32_t after = 0;
    EXPECT_EQ(tavro_trainer_train(nullptr, 5, nullptr, nullptr, nullptr, &after), TAVRO_FAILURE);
    EXPECT_EQ(tavro_trainer_train(trainer.get(), -1, nullptr, nullptr, nullptr, &after), TAVRO_FAILURE);
    // From inside its own callback: refused, and the outer training goes on.
    EXPECT_EQ(tavro_trainer_train(trainer.get(), 4, &TrainAgainFromInside, nullptr, trainer.get(), &after), TAVRO_OK);
    EXPECT_EQ(after, 4);
    // An exception from a callback: a failure, with the epochs before it kept.
    EXPECT_EQ(tavro_trainer_train(trainer.get(), 10, &Throw, nullptr, nullptr, &after), TAVRO_FAILURE);
    // Epochs 5 and 6 are kept, and so is 7, in whose callback the exception was thrown. The
    // trainer stays usable for the checks that follow.
    EXPECT_EQ(after, 4 + 3);

    // Three values a row make two inputs and a target, while the trainer has three inputs. The
    // output column must keep its initial zeros after the refusal.
    Table other({{1, 2, 3}, {3, 2, 1}});
    EXPECT_EQ(tavro_trainer_run(trainer.get(), other.View()), TAVRO_FAILURE);
    EXPECT_EQ(other.Outputs(), (std::vector<double>{0, 0}));
    EXPECT_EQ(tavro_trainer_run(trainer.get(), nullptr), TAVRO_FAILURE);
    EXPECT_EQ(tavro_trainer_run(nullptr, table.View()), TAVRO_FAILURE);

    // Outputs need rows with at least the inputs, all finite; nothing is written otherwise.
    Columns twoColumns = FirstColumns(table, 2);
    Table noRows = Wavy();
    noRows.View()->rows = 0;
    // One buffer serves all the refused calls, so the single check after them shows that none of
    // them wrote to it.
    std::vector<double> outputs(static_cast<std::size_t>(table.Rows()), -7.0);
    for (const tavro_table* bad : {static_cast<const tavro_table*>(nullptr), static_cast<const tavro_table*>(nan.View()),
                                   static_cast<const tavro_table*>(&twoColumns.View),
                                   static_cast<const tavro_table*>(noRows.View())}) {
        EXPECT_EQ(tavro_trainer_outputs(trainer.get(), bad, outputs.data()), TAVRO_FAILURE);
    }
    EXPECT_EQ(tavro_trainer_outputs(nullptr, table.View(), outputs.data()), TAVRO_FAILURE);
    EXPECT_EQ(tavro_trainer_outputs(trainer.get(), table.View(), nullptr), TAVRO_FAILURE);
    EXPECT_EQ(outputs, std::vector<double>(outputs.size(), -7.0));

    std::int32_t inputs = 0, hidden = 0, count = 0;
    ASSERT_EQ(tavro_trainer_shape(trainer.get(), &inputs, &hidden, &count), TAVRO_OK);
    EXPECT_EQ(tavro_trainer_shape(trainer.get(), &inputs, nullptr, &count), TAVRO_FAILURE);
    // Three hidden units give 3 * 4 + 3 + 1 = 16 weights. The buffer has room for all, but the
    // call states 15, and it must be refused whole, with no part filled in.
    std::vector<double> w(static_cast<std::size_t>(count), -7.0);
    EXPECT_EQ(tavro_trainer_weights(trainer.get(), w.data(), count - 1), TAVRO_FAILURE);
    EXPECT_EQ(w, std::vector<double>(static_cast<std::size_t>(count), -7.0));
    double lo = 0.0, hi = 0.0;
    // Valid columns are 1 to inputs + 1, here 1 to 4 with the target last. 0 and 5 are the nearest
    // values outside on each side.
    EXPECT_EQ(tavro_trainer_scaling(trainer.get(), 0, &lo, &hi), TAVRO_FAILURE);
    EXPECT_EQ(tavro_trainer_scaling(trainer.get(), inputs + 2, &lo, &hi), TAVRO_FAILURE);
    EXPECT_EQ(tavro_trainer_stop(nullptr), TAVRO_FAILURE);
    tavro_trainer_free(nullptr);
}

}  // namespace
