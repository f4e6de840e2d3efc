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

#include "tavro/tavro.h"
#include "TestTable.h"

namespace {

using tavro::tests::SameBits;
using tavro::tests::Table;

struct TrainerFree {
    void operator()(tavro_trainer* trainer) const { tavro_trainer_free(trainer); }
};
using TrainerPtr = std::unique_ptr<tavro_trainer, TrainerFree>;

// Three inputs in different units and a smooth target, 48 rows.
Table Wavy() {
    std::vector<std::vector<double>> rows;
    for (int k = 0; k < 48; ++k) {
        const double a = -2.0 + 0.09 * k;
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

std::int16_t RecordEpoch(void* user, std::int32_t epoch) {
    static_cast<Seen*>(user)->Epochs.push_back(epoch);
    return -1;
}
std::int16_t RecordRms(void* user, double rms) {
    static_cast<Seen*>(user)->Rms.push_back(rms);
    return 0;
}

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

// The outputs after s.Epochs epochs on one trainer, reached in steps of `step` epochs.
std::vector<double> InSteps(const Setting& s, std::int32_t step, Seen* seen = nullptr) {
    Table table = Wavy();
    TrainerPtr trainer = Create(table, s.Neurons, s.Rate, s.Momentum);
    for (std::int32_t done = 0; done < s.Epochs && !tavro_trainer_diverged(trainer.get());) {
        std::int32_t after = -1;
        const std::int32_t epochs = std::min(step, s.Epochs - done);
        EXPECT_EQ(tavro_trainer_train(trainer.get(), epochs, seen ? &RecordEpoch : nullptr,
                                      seen ? &RecordRms : nullptr, seen, &after),
                  TAVRO_OK);
        EXPECT_EQ(after, tavro_trainer_epochs(trainer.get()));
        done += epochs;
    }
    EXPECT_EQ(tavro_trainer_diverged(trainer.get()) != 0, s.Diverges);
    if (!s.Diverges) {
        EXPECT_EQ(tavro_trainer_epochs(trainer.get()), s.Epochs);
    }
    EXPECT_EQ(tavro_trainer_run(trainer.get(), table.View()), TAVRO_OK);
    return table.Outputs();
}

// The outputs decide the four-decimal error, so equal output bits mean an equal score.
TEST(Trainer, TrainingOnInStepsGivesTheBitsOfOneCallAndOfTrain) {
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
        for (std::size_t k = 0; k < once.Epochs.size(); ++k) ASSERT_EQ(once.Epochs[k], std::int32_t(k + 1));
    }
}

TEST(Trainer, TrainersOnThreadsGiveTheBitsOfOneAfterAnother) {
    std::vector<std::vector<double>> expected;
    for (const Setting& s : Settings) expected.push_back(InSteps(s, 100));
    // Every setting twice, so that equal settings also run at the same time.
    constexpr std::size_t count = 2 * std::size(Settings);
    std::vector<std::vector<double>> results(count);
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < count; ++k) {
        threads.emplace_back([&results, k] { results[k] = InSteps(Settings[k % std::size(Settings)], 100); });
    }
    for (std::thread& t : threads) t.join();
    for (std::size_t k = 0; k < count; ++k) {
        SCOPED_TRACE(Settings[k % std::size(Settings)].Name);
        EXPECT_TRUE(SameBits(results[k], expected[k % std::size(Settings)]));
    }
}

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
    std::int16_t result = TAVRO_FAILURE;
    std::thread worker([&] {
        result = tavro_trainer_train(trainer.get(), INT32_MAX, &Publish, nullptr, &probe, &after);
    });
    while (probe.LastEpoch.load() < 3) std::this_thread::yield();
    EXPECT_EQ(tavro_trainer_stop(trainer.get()), TAVRO_OK);
    worker.join();
    EXPECT_EQ(result, TAVRO_OK);
    EXPECT_EQ(after, probe.LastEpoch.load());
    EXPECT_LT(after, INT32_MAX);
    // A request made between trainings is cleared by the next one.
    EXPECT_EQ(tavro_trainer_stop(trainer.get()), TAVRO_OK);
    EXPECT_EQ(tavro_trainer_train(trainer.get(), 5, nullptr, nullptr, nullptr, &after), TAVRO_OK);
    EXPECT_EQ(after, probe.LastEpoch.load() + 5);
}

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
    EXPECT_EQ(tavro_trainer_train(trainer.get(), 50, &FalseAtSixth, nullptr, nullptr, &after), TAVRO_OK);
    EXPECT_EQ(after, 6);
}

// The sigmoid of the documented network, computed here from the weights and scaling read out.
double Sigmoid(double x) { return 1.0 / (1.0 + std::exp(-x)); }

TEST(Trainer, WeightsAndScalingReadOutGiveTheNetworksOutputs) {
    for (std::int16_t hidden : {0, 1, 5, 8}) {
        SCOPED_TRACE(hidden);
        Table table = Wavy();
        TrainerPtr trainer = Create(table, hidden, 0.5, 0.25);
        ASSERT_EQ(tavro_trainer_train(trainer.get(), 200, nullptr, nullptr, nullptr, nullptr), TAVRO_OK);
        std::int32_t inputs = 0, units = 0, count = 0;
        ASSERT_EQ(tavro_trainer_shape(trainer.get(), &inputs, &units, &count), TAVRO_OK);
        EXPECT_EQ(inputs, 3);
        EXPECT_EQ(units, hidden);
        EXPECT_EQ(count, hidden == 0 ? 4 : hidden * 4 + hidden + 1);
        std::vector<double> w(static_cast<std::size_t>(count));
        ASSERT_EQ(tavro_trainer_weights(trainer.get(), w.data(), count), TAVRO_OK);
        std::vector<double> minimum(4), maximum(4);
        for (std::int32_t c = 1; c <= 4; ++c) {
            ASSERT_EQ(tavro_trainer_scaling(trainer.get(), c, &minimum[c - 1], &maximum[c - 1]), TAVRO_OK);
        }
        EXPECT_EQ(minimum[0], table.At(1, 1));
        EXPECT_EQ(maximum[0], table.At(1, table.Rows()));

        ASSERT_EQ(tavro_trainer_run(trainer.get(), table.View()), TAVRO_OK);
        for (std::int32_t row = 1; row <= table.Rows(); ++row) {
            std::vector<double> x;
            for (std::int32_t c = 1; c <= 3; ++c) x.push_back((table.At(c, row) - minimum[c - 1]) / (maximum[c - 1] - minimum[c - 1]));
            double sum = 0.0;
            std::size_t k = 0;
            if (hidden == 0) {
                for (double xi : x) sum += w[k++] * xi;
            } else {
                std::vector<double> h;
                for (std::int32_t j = 0; j < hidden; ++j) {
                    double a = 0.0;
                    for (double xi : x) a += w[k++] * xi;
                    h.push_back(Sigmoid(a + w[k++]));
                }
                for (double hj : h) sum += w[k++] * hj;
            }
            const double unit = Sigmoid(sum + w[k]);
            // The library computes in single precision; the target spans about 25.
            EXPECT_NEAR(table.At(5, row), minimum[3] + unit * (maximum[3] - minimum[3]), 1e-5) << "row " << row;
        }
    }
}

std::int16_t TrainAgainFromInside(void* user, std::int32_t) {
    auto* trainer = static_cast<tavro_trainer*>(user);
    return tavro_trainer_train(trainer, 1, nullptr, nullptr, nullptr, nullptr) == TAVRO_FAILURE ? -1 : 0;
}
std::int16_t Throw(void*, std::int32_t epoch) {
    if (epoch == 7) throw std::runtime_error("from a callback");
    return -1;
}

TEST(Trainer, FailuresAreReportedAndKeepTheState) {
    Table table = Wavy();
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
    oneColumn.View()->columns = 1;
    EXPECT_EQ(tavro_trainer_create(oneColumn.View(), 3, 0.5, 0.25, &none), TAVRO_FAILURE);

    TrainerPtr trainer = Create(table, 3, 0.5, 0.25);
    std::int32_t after = 0;
    EXPECT_EQ(tavro_trainer_train(nullptr, 5, nullptr, nullptr, nullptr, &after), TAVRO_FAILURE);
    EXPECT_EQ(tavro_trainer_train(trainer.get(), -1, nullptr, nullptr, nullptr, &after), TAVRO_FAILURE);
    // From inside its own callback: refused, and the outer training goes on.
    EXPECT_EQ(tavro_trainer_train(trainer.get(), 4, &TrainAgainFromInside, nullptr, trainer.get(), &after), TAVRO_OK);
    EXPECT_EQ(after, 4);
    // An exception from a callback: a failure, with the epochs before it kept.
    EXPECT_EQ(tavro_trainer_train(trainer.get(), 10, &Throw, nullptr, nullptr, &after), TAVRO_FAILURE);
    EXPECT_EQ(after, 4 + 3);

    Table other({{1, 2, 3}, {3, 2, 1}});
    EXPECT_EQ(tavro_trainer_run(trainer.get(), other.View()), TAVRO_FAILURE);
    EXPECT_EQ(other.Outputs(), (std::vector<double>{0, 0}));
    EXPECT_EQ(tavro_trainer_run(trainer.get(), nullptr), TAVRO_FAILURE);
    EXPECT_EQ(tavro_trainer_run(nullptr, table.View()), TAVRO_FAILURE);

    std::int32_t inputs = 0, hidden = 0, count = 0;
    ASSERT_EQ(tavro_trainer_shape(trainer.get(), &inputs, &hidden, &count), TAVRO_OK);
    EXPECT_EQ(tavro_trainer_shape(trainer.get(), &inputs, nullptr, &count), TAVRO_FAILURE);
    std::vector<double> w(static_cast<std::size_t>(count), -7.0);
    EXPECT_EQ(tavro_trainer_weights(trainer.get(), w.data(), count - 1), TAVRO_FAILURE);
    EXPECT_EQ(w, std::vector<double>(static_cast<std::size_t>(count), -7.0));
    double lo = 0.0, hi = 0.0;
    EXPECT_EQ(tavro_trainer_scaling(trainer.get(), 0, &lo, &hi), TAVRO_FAILURE);
    EXPECT_EQ(tavro_trainer_scaling(trainer.get(), inputs + 2, &lo, &hi), TAVRO_FAILURE);
    EXPECT_EQ(tavro_trainer_stop(nullptr), TAVRO_FAILURE);
    tavro_trainer_free(nullptr);
}

}  // namespace
