// The library's behaviour on tables: training and running, scaling, callbacks, stopping, failures.
// Each test uses its own Library, so that no kept network leaks from one test into another.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Library.h"
#include "Network.h"
#include "Trainer.h"
#include "TestTable.h"

namespace tavro::detail {
namespace {

using tavro::tests::SameBits;
using tavro::tests::Table;

// Drives a Library through its single Call, where the mode picks training or running, and checks
// what lands in the table and what the callbacks see. TrainOn leaves a trained network in the
// library, and RunOn uses it to fill the column after the target, so a run needs a successful
// training first. The callbacks given to the Library carry no user pointer and report through
// globals, which the Callbacks fixture resets; tests outside it clear RmsSeen themselves. One test
// bypasses Library and starts a Trainer close to the epoch limit. Settings is filled by position,
// so its field order matters.
struct Settings {
    std::int32_t Epochs = 100;
    double Rate = 0.5;
    double Momentum = 0.25;
    std::int16_t Neurons = 4;
    tavro_epoch_callback OnEpoch = nullptr;
    tavro_rms_callback OnRms = nullptr;
};

// Settings comes by value because Call takes pointers: they point into this copy, so a caller's
// const Settings can be used for several trainings.
std::int16_t TrainOn(Library& library, Table& table, Settings s) {
    std::int16_t mode = 1;
    return library.Call(table.View(), &s.Epochs, &mode, &s.Rate, &s.Momentum, &s.Neurons, s.OnEpoch,
                        s.OnRms);
}

std::int16_t RunOn(Library& library, Table& table) {
    std::int32_t epochs = 1;
    std::int16_t mode = 0;
    double rate = 0.0;
    double momentum = 0.0;
    std::int16_t neurons = 3;  // ignored in mode 0: the program passes the column count here
    return library.Call(table.View(), &epochs, &mode, &rate, &momentum, &neurons, nullptr, nullptr);
}

Table Xor() { return Table({{0, 0, 0}, {0, 1, 1}, {1, 0, 1}, {1, 1, 0}}); }

// A smooth function of two inputs on an 8 x 8 grid, in units far from [0, 1].
Table Smooth() {
    std::vector<std::vector<double>> rows;
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) {
            const double x = -3.0 + i * 0.8;
            const double y = 10.0 + j * 5.0;
            // For the first row and column the target is 100 + 40 * sin(-1.5) * cos(0), about
            // 60.1; at i = 7, j = 0 it is about 138.5. These are its extremes, so the range checks
            // in later tests use 60 and 140.
            rows.push_back({x, y, 100.0 + 40.0 * std::sin(x * 0.5) * std::cos((y - 10.0) / 20.0)});
        }
    }
    return Table(rows);
}

// Columns and rows count from 1. The run's output lies just after the target: with two inputs the
// target is column 3 and the output column 4. The table needs at least one row, or the mean is 0 /
// 0.
double MeanAbsoluteError(Table& table, std::int32_t targetColumn) {
    double sum = 0.0;
    for (std::int32_t row = 1; row <= table.Rows(); ++row) {
        sum += std::abs(table.At(targetColumn + 1, row) - table.At(targetColumn, row));
    }
    return sum / table.Rows();
}

// No weighted sum of the two inputs separates the rows of XOR, so this passes only if the hidden
// units learn too.
TEST(Learning, LearnsXor) {
    Library library;
    Table table = Xor();
    ASSERT_EQ(TrainOn(library, table, {3000, 0.7, 0.5, 4}), TAVRO_OK);
    ASSERT_EQ(RunOn(library, table), TAVRO_OK);
    const std::vector<double> expected{0, 1, 1, 0};
    const std::vector<double> out = table.Outputs();
    for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(out[k], expected[k], 0.1) << "row " << k + 1;
}

TEST(Learning, LearnsASmoothFunctionInItsOwnUnits) {
    Library library;
    Table table = Smooth();
    ASSERT_EQ(TrainOn(library, table, {1500, 0.5, 0.5, 8}), TAVRO_OK);
    ASSERT_EQ(RunOn(library, table), TAVRO_OK);
    // The target spans about 100 +- 30; a good fit is within 1.5 on average.
    EXPECT_LT(MeanAbsoluteError(table, 3), 1.5);
}

// Zero neurons is a valid setting, unlike -1 in the Failures test: the inputs then feed the output
// unit directly. The target spans 4, so the allowed mean error of 0.2 is 5 percent of its range.
TEST(Learning, WithoutHiddenUnitsFitsAMonotoneTarget) {
    Library library;
    Table table({{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}});
    ASSERT_EQ(TrainOn(library, table, {2000, 0.5, 0.5, 0}), TAVRO_OK);
    ASSERT_EQ(RunOn(library, table), TAVRO_OK);
    EXPECT_LT(MeanAbsoluteError(table, 2), 0.2);
}

TEST(Learning, ZeroEpochsKeepsTheInitialNetwork) {
    Library library;
    Table table({{0, 5}, {2, 7}});  // the input scales to 0 and 1, the target to 0 and 1
    ASSERT_EQ(TrainOn(library, table, {0, 0.5, 0.25, 3}), TAVRO_OK);
    ASSERT_EQ(RunOn(library, table), TAVRO_OK);
    const Network initial = Network::Initial(1, 3);
    for (std::int32_t row = 1; row <= 2; ++row) {
        // The inputs 0 and 2 scale to 0 and 1, which is row - 1. The target's minimum is 5 and its
        // range 2, so a unit output of 0.5 must come back as 6.
        const double unit = initial.Output(std::vector<float>{row - 1.0f}, ActiveKernel());
        EXPECT_DOUBLE_EQ(table.At(3, row), 5.0 + 2.0 * unit);
    }
}

// The minimum and maximum of the target are equal, so its range is zero and scaling must not
// divide by it. The comparison is exact: the output has to be 42 itself, whatever the network
// computes.
TEST(Learning, ConstantTargetComesBackExactly) {
    Library library;
    Table table({{1, 42}, {2, 42}, {3, 42}});
    ASSERT_EQ(TrainOn(library, table, {20, 0.5, 0.25, 2}), TAVRO_OK);
    ASSERT_EQ(RunOn(library, table), TAVRO_OK);
    EXPECT_EQ(table.Outputs(), (std::vector<double>{42, 42, 42}));
}

std::vector<double> RmsSeen;
std::vector<std::string> Events;
// Epoch numbers start at 1, so 0 matches none and RecordEpoch lets the training run to its end.
std::int32_t StopAtEpoch = 0;
Library* Current = nullptr;

// Returns 0, yet the tests expect training to go on: only the epoch callback's result ends it.
std::int16_t RecordRms(double rms) {
    RmsSeen.push_back(rms);
    Events.push_back("rms");
    return 0;
}
std::int16_t RecordEpoch(std::int32_t epoch) {
    Events.push_back("epoch " + std::to_string(epoch));
    return epoch == StopAtEpoch ? 0 : -1;
}
// Returns -1, which means go on, so that the stop can come only from RequestStop.
std::int16_t StopFromCallback(std::int32_t epoch) {
    Events.push_back("epoch " + std::to_string(epoch));
    if (epoch == 3) Current->RequestStop();
    return -1;
}
// The inner table and settings are valid, so a failure here can come only from the training
// already under way. Returning 0 at epoch 2 ends the outer training after two attempts.
std::int16_t TrainFromCallback(std::int32_t epoch) {
    Table other = Xor();
    Events.push_back(TrainOn(*Current, other, {}) == TAVRO_FAILURE ? "refused" : "accepted");
    return epoch < 2 ? -1 : 0;
}

class Callbacks : public ::testing::Test {
protected:
    void SetUp() override {
        RmsSeen.clear();
        Events.clear();
        StopAtEpoch = 0;
        Current = &Library_;
    }
    void TearDown() override { Current = nullptr; }
    Library Library_;
};

TEST_F(Callbacks, RmsThenEpochOncePerEpoch) {
    Table table = Xor();
    ASSERT_EQ(TrainOn(Library_, table, {5, 0.5, 0.25, 3, &RecordEpoch, &RecordRms}), TAVRO_OK);
    std::vector<std::string> expected;
    for (int e = 1; e <= 5; ++e) {
        expected.push_back("rms");
        expected.push_back("epoch " + std::to_string(e));
    }
    EXPECT_EQ(Events, expected);
    for (double rms : RmsSeen) {
        EXPECT_GT(rms, 0.0);
        // Targets and outputs both lie in [0, 1] once scaled, so no single error, and hence no
        // root mean square, can exceed 1.
        EXPECT_LE(rms, 1.0);  // scaled units
    }
}

TEST_F(Callbacks, RmsFallsAsTheNetworkLearns) {
    Table table = Smooth();
    ASSERT_EQ(TrainOn(Library_, table, {300, 0.5, 0.5, 6, nullptr, &RecordRms}), TAVRO_OK);
    ASSERT_EQ(RmsSeen.size(), 300u);
    EXPECT_LT(RmsSeen.back(), 0.5 * RmsSeen.front());
}

TEST_F(Callbacks, FalseEpochResultStopsAndKeepsTheNetworkSoFar) {
    StopAtEpoch = 7;
    Table table = Smooth();
    ASSERT_EQ(TrainOn(Library_, table, {50, 0.5, 0.25, 3, &RecordEpoch, &RecordRms}), TAVRO_OK);
    EXPECT_EQ(Events.back(), "epoch 7");
    EXPECT_EQ(RmsSeen.size(), 7u);
    ASSERT_EQ(RunOn(Library_, table), TAVRO_OK);

    // A second library trained for exactly seven epochs shows what the stopped one must have kept.
    // The outputs are compared for equality, so one epoch more or less, or a rollback to earlier
    // weights, would show.
    Library seven;
    Table same = Smooth();
    ASSERT_EQ(TrainOn(seven, same, {7, 0.5, 0.25, 3}), TAVRO_OK);
    ASSERT_EQ(RunOn(seven, same), TAVRO_OK);
    EXPECT_EQ(table.Outputs(), same.Outputs());
}

TEST_F(Callbacks, StopRequestEndsAfterTheCurrentEpochAndIsClearedByTheNextTraining) {
    Table table = Xor();
    ASSERT_EQ(TrainOn(Library_, table, {50, 0.5, 0.25, 3, &StopFromCallback}), TAVRO_OK);
    EXPECT_EQ(Events.back(), "epoch 3");

    Events.clear();
    Library_.RequestStop();  // before a training: has no effect on it
    ASSERT_EQ(TrainOn(Library_, table, {10, 0.5, 0.25, 3, &RecordEpoch}), TAVRO_OK);
    // Only the epoch callback is set, so there is one event per epoch. A request left over from
    // either source would have cut the ten short.
    EXPECT_EQ(Events.size(), 10u);
}

TEST_F(Callbacks, TrainingFromInsideACallbackIsRefused) {
    Table table = Xor();
    ASSERT_EQ(TrainOn(Library_, table, {10, 0.5, 0.25, 3, &TrainFromCallback}), TAVRO_OK);
    EXPECT_EQ(Events, (std::vector<std::string>{"refused", "refused"}));
}

// TRAIN and the handle interface share this loop; a count that starts near the limit shows what the
// last epochs of a 2,147,483,647-epoch training do without running them all.
std::int16_t RecordNumber(void* user, std::int32_t epoch) {
    static_cast<std::vector<std::int32_t>*>(user)->push_back(epoch);
    return -1;
}

// The epoch count must stop at the limit without overflowing on the way: max - 2 plus 100 does not
// fit in 32 bits, so that case runs just epochs max - 1 and max. Starting at the limit runs none
// and still succeeds.
TEST(EpochLimit, TrainingEndsAtTheLargestEpochNumber) {
    constexpr std::int32_t max = std::numeric_limits<std::int32_t>::max();
    const struct {
        const char* Name;
        std::int32_t Start;
        std::int32_t Epochs;
        std::vector<std::int32_t> Expected;
    } cases[] = {
        {"all the epochs TRAIN can ask for", max - 3, max, {max - 2, max - 1, max}},
        {"a step that would pass the limit", max - 2, 100, {max - 1, max}},
        {"a step that ends on it", max - 2, 2, {max - 1, max}},
        {"at the limit", max, 100, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Table table = Xor();
        const auto trainer = Trainer::Create(*table.View(), 3, 0.5, 0.25, c.Start);
        ASSERT_NE(trainer, nullptr);
        std::vector<std::int32_t> seen;
        // The address of seen reaches RecordNumber as its user pointer.
        ASSERT_TRUE(trainer->Train(c.Epochs, {&RecordNumber, nullptr, &seen, nullptr}));
        EXPECT_EQ(seen, c.Expected);
        EXPECT_EQ(trainer->EpochsDone(), max);
    }
}

TEST(Determinism, SameTableAndSettingsGiveIdenticalResults) {
    const Settings settings{400, 0.9, 0.4, 7, nullptr, &RecordRms};
    std::vector<std::vector<double>> outputs, rms;
    for (int run = 0; run < 2; ++run) {
        // The recorder appends to a global, so without this the second run's list would hold the
        // first run's values too.
        RmsSeen.clear();
        Library library;
        Table table = Smooth();
        ASSERT_EQ(TrainOn(library, table, settings), TAVRO_OK);
        ASSERT_EQ(RunOn(library, table), TAVRO_OK);
        outputs.push_back(table.Outputs());
        rms.push_back(RmsSeen);
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(rms[0], rms[1]);
}

// A training that diverges still counts as a success: it ends before its 2000 epochs, reports only
// finite errors and leaves a network that can run. Outputs must stay within the target's range
// even then.
TEST(Divergence, LargeRateAndMomentumLeaveAFiniteTable) {
    Library library;
    Table table = Smooth();
    RmsSeen.clear();
    ASSERT_EQ(TrainOn(library, table, {2000, 7.5, 1.875, 30, nullptr, &RecordRms}), TAVRO_OK);
    EXPECT_LT(RmsSeen.size(), 2000u);  // ended early
    for (double rms : RmsSeen) EXPECT_TRUE(std::isfinite(rms));
    ASSERT_EQ(RunOn(library, table), TAVRO_OK);
    for (double v : table.Values()) ASSERT_TRUE(std::isfinite(v));
    for (double out : table.Outputs()) {
        EXPECT_GE(out, 100.0 - 40.0);
        EXPECT_LE(out, 100.0 + 40.0);
    }
}

TEST(Run, BeforeAnyTrainingFails) {
    Library library;
    Table table = Xor();
    EXPECT_EQ(RunOn(library, table), TAVRO_FAILURE);
    // A failed run must leave the output column as it was, here the zeros the table starts with.
    EXPECT_EQ(table.Outputs(), (std::vector<double>{0, 0, 0, 0}));
}

TEST(Run, SpareColumnIsNeverRead) {
    Library library;
    Table table = Xor();
    // A NaN in an input makes the call fail, as the Failures test shows, so success here means
    // that neither training nor running checks or uses this column. The run then overwrites the
    // NaNs.
    for (std::int32_t row = 1; row <= 4; ++row) table.At(4, row) = std::nan("");
    ASSERT_EQ(TrainOn(library, table, {}), TAVRO_OK);
    ASSERT_EQ(RunOn(library, table), TAVRO_OK);
    for (double out : table.Outputs()) EXPECT_TRUE(std::isfinite(out));
}

TEST(Run, InputsOutsideTheTrainingRangeStillGiveOutputsInTheTargetRange) {
    Library library;
    Table table = Smooth();
    ASSERT_EQ(TrainOn(library, table, {}), TAVRO_OK);
    // Finite, so not refused as NaN is, but after scaling still about 1.8e299, far beyond the
    // largest float, and Network::Output takes floats. The two signs go into different rows, so
    // each is tested without the other.
    table.At(1, 1) = 1e300;
    table.At(2, 2) = -1e300;
    ASSERT_EQ(RunOn(library, table), TAVRO_OK);
    for (double out : table.Outputs()) {
        EXPECT_GE(out, 60.0);
        EXPECT_LE(out, 140.0);
    }
}

// Every failure: the call returns -1, writes nothing and keeps the network trained before it.
TEST(Failures, AreReportedAndChangeNothing) {
    // The pointers refer to fields of the same object, so a copy of Args would still point into
    // the original; Spoil therefore takes it by reference. View stays null until the loop sets it.
    struct Args {
        tests::Table Table = Xor();
        tavro_table* View = nullptr;
        std::int32_t Epochs = 10;
        std::int16_t Mode = 1;
        double Rate = 0.5;
        double Momentum = 0.25;
        std::int16_t Neurons = 3;
        std::int32_t* EpochsPtr = &Epochs;
        std::int16_t* ModePtr = &Mode;
        double* RatePtr = &Rate;
        double* MomentumPtr = &Momentum;
        std::int16_t* NeuronsPtr = &Neurons;
    };
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* Name;
        std::function<void(Args&)> Spoil;
    } cases[] = {
        {"null table", [](Args& a) { a.View = nullptr; }},
        {"null elements", [](Args& a) { a.View->elements = nullptr; }},
        {"no rows", [](Args& a) { a.View->rows = 0; }},
        {"negative rows", [](Args& a) { a.View->rows = -3; }},
        {"one column", [](Args& a) { a.View->columns = 1; }},
        {"NaN input", [nan](Args& a) { a.Table.At(2, 3) = nan; }},
        {"infinite target", [inf](Args& a) { a.Table.At(3, 4) = -inf; }},
        {"negative epochs", [](Args& a) { a.Epochs = -1; }},
        {"negative neurons", [](Args& a) { a.Neurons = -1; }},
        {"mode 2", [](Args& a) { a.Mode = 2; }},
        {"mode -1", [](Args& a) { a.Mode = -1; }},
        {"NaN rate", [nan](Args& a) { a.Rate = nan; }},
        {"infinite rate", [inf](Args& a) { a.Rate = inf; }},
        {"NaN momentum", [nan](Args& a) { a.Momentum = nan; }},
        {"infinite momentum", [inf](Args& a) { a.Momentum = -inf; }},
        {"null epochs", [](Args& a) { a.EpochsPtr = nullptr; }},
        {"null mode", [](Args& a) { a.ModePtr = nullptr; }},
        {"null rate", [](Args& a) { a.RatePtr = nullptr; }},
        {"null momentum", [](Args& a) { a.MomentumPtr = nullptr; }},
        {"null neurons", [](Args& a) { a.NeuronsPtr = nullptr; }},
        {"run with another input count",
         [](Args& a) {
             // Three inputs and a target, against the two inputs the kept network was trained on.
             // The view is taken again because the table has been replaced.
             a.Mode = 0;
             a.Table = Table({{1, 2, 3, 4}, {4, 3, 2, 1}});
             a.View = a.Table.View();
         }},
        {"run with a NaN input",
         [nan](Args& a) {
             a.Mode = 0;
             a.Table.At(1, 2) = nan;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new library for each case, trained first, so that there is a network the failing call
        // could damage.
        Library library;
        Table reference = Xor();
        ASSERT_EQ(TrainOn(library, reference, {200, 0.5, 0.25, 3}), TAVRO_OK);
        ASSERT_EQ(RunOn(library, reference), TAVRO_OK);

        Args args;
        args.View = args.Table.View();
        c.Spoil(args);
        // Taken after Spoil, so that the values it put in the table count as the starting state.
        const std::vector<double> before = args.Table.Values();
        EXPECT_EQ(library.Call(args.View, args.EpochsPtr, args.ModePtr, args.RatePtr, args.MomentumPtr,
                               args.NeuronsPtr, nullptr, nullptr),
                  TAVRO_FAILURE);
        // Compared by bits because some cases put a NaN in the table, and a NaN never equals
        // itself.
        EXPECT_TRUE(SameBits(args.Table.Values(), before));

        // A fresh table, so that matching outputs must come from this run and not from values
        // written earlier. Equality with the reference shows that the failed call, training or
        // running, did not touch the kept network.
        Table again = Xor();
        ASSERT_EQ(RunOn(library, again), TAVRO_OK);
        EXPECT_EQ(again.Outputs(), reference.Outputs());
    }
}

}  // namespace
}  // namespace tavro::detail
