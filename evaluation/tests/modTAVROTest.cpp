// The training callbacks: epoch counting in the caption and the error curve in picRMS.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelvorn/evaluation/modTAVRO.h"
#include "kelvorn/testing/CaseName.h"
#include "kelvorn/testing/RecordingWindow.h"

namespace {

namespace modTAVRO = kelvorn::evaluation::modTAVRO;
using kelvorn::evaluation::PureBlue;
using kelvorn::loader::MessageIcon;
using kelvorn::testsupport::RecordingWindow;
using kelvorn::testsupport::SurfaceOp;

// Drives the two training callbacks and compares what they do to a recording window, operation by
// operation. CallBackRMS stores the latest error; CallBackEpoch counts its calls and on every
// tenth sets the caption and draws a segment to x = 4.5 * PlotCount, y = 1300 - 3000 * error.
// PlotCount grows by one with each call, drawing or not, and returns to 0 once it passes 1500. The
// helpers here build the expected operations, and most tests set the counters directly to land
// just before the call they examine.
SurfaceOp Line(float x1, float y1, float x2, float y2) { return {SurfaceOp::Line, x1, y1, x2, y2, PureBlue}; }
SurfaceOp Clear() { return {SurfaceOp::Clear}; }
SurfaceOp SetX(float x) { return {SurfaceOp::SetX, x}; }
// The value sits in the operation's first coordinate, for SetY as for SetX.
SurfaceOp SetY(float y) { return {SurfaceOp::SetY, y}; }

// The callbacks' state is program-wide: every test starts from a chosen state with a fresh window.
class Callbacks : public ::testing::Test {
protected:
    void SetUp() override {
        modTAVRO::State() = {};
        modTAVRO::AttachWindow(&window);
    }
    // Detaches the window first: it is a member of the fixture and dies with it, while the
    // callbacks' state lives on.
    void TearDown() override {
        modTAVRO::AttachWindow(nullptr);
        modTAVRO::State() = {};
    }
    // An epochCallCount of 9 makes the next call the tenth, the one that draws.
    void SetState(std::int32_t epochCallCount, std::int16_t plotCount, double lastRMS) {
        modTAVRO::State() = {epochCallCount, plotCount, lastRMS};
    }
    // Calls CallBackEpoch with first, first + 1, ... and checks that each returns true.
    void CallEpochs(std::int32_t first, int count) {
        // The assertion leaves only this helper, not the calling test, which carries on with fewer
        // calls made.
        for (int i = 0; i < count; ++i) ASSERT_EQ(modTAVRO::CallBackEpoch(first + i), modTAVRO::True);
    }
    const std::vector<SurfaceOp>& Ops() const { return window.TrainingChart.Ops; }

    RecordingWindow window;
};

TEST_F(Callbacks, EveryTenthCallSetsTheCaptionAndExtendsTheCurve) {
    modTAVRO::CallBackRMS(0.1);  // y = 1500 - 300 - 200 = 1000
    // Epochs 2 to 10 are nine calls. Calls are counted, not epoch numbers, so epoch 10 draws
    // nothing and epoch 11 does.
    CallEpochs(2, 9);
    EXPECT_TRUE(Ops().empty());
    EXPECT_TRUE(window.Captions.empty());
    EXPECT_EQ(modTAVRO::State().EpochCallCount, 9);

    // The first drawing call starts from the surface's position (0, 0); PlotCount is that from
    // before the call.
    CallEpochs(11, 1);
    EXPECT_EQ(window.Captions, std::vector<std::string>{"Epoch: 11"});
    // Nine earlier calls leave PlotCount at 9, so x = 9 * 4.5 = 40.5; it becomes 10 only after the
    // drawing.
    EXPECT_EQ(Ops(), (std::vector<SurfaceOp>{Line(0, 0, 40.5f, 1000)}));
    EXPECT_EQ(modTAVRO::State().EpochCallCount, 0);
    EXPECT_EQ(modTAVRO::State().PlotCount, 10);

    modTAVRO::CallBackRMS(0.25);  // y = 550
    // The tenth of these calls, epoch 21, finds PlotCount at 19: x = 85.5. The segment starts
    // where the previous one ended.
    CallEpochs(12, 10);
    EXPECT_EQ(window.Captions, (std::vector<std::string>{"Epoch: 11", "Epoch: 21"}));
    EXPECT_EQ(Ops(), (std::vector<SurfaceOp>{Line(0, 0, 40.5f, 1000), Line(40.5f, 1000, 85.5f, 550)}));
    EXPECT_EQ(modTAVRO::State().PlotCount, 20);
}

class Caption : public Callbacks, public ::testing::WithParamInterface<std::int32_t> {};

TEST_P(Caption, WritesTheEpochInPlainDecimal) {
    SetState(9, 0, 0);
    modTAVRO::CallBackEpoch(GetParam());
    EXPECT_EQ(window.Captions, std::vector<std::string>{"Epoch: " + std::to_string(GetParam())});
}

// The largest value lies above the limit at which training is stopped, yet its caption is still
// written.
INSTANTIATE_TEST_SUITE_P(Epochs, Caption,
                         ::testing::Values(7, -5, 1000000, std::numeric_limits<std::int32_t>::max()));

TEST_F(Callbacks, EpochOneClearsAndPutsThePenAtTheLeftEdge) {
    // Not a drawing call: only the clear and the pen placement; PlotCount runs on.
    SetState(0, 700, 0.2);  // y = 700
    modTAVRO::CallBackEpoch(1);
    EXPECT_EQ(Ops(), (std::vector<SurfaceOp>{Clear(), SetX(1), SetY(700)}));
    EXPECT_EQ(modTAVRO::State().PlotCount, 701);
    EXPECT_TRUE(window.Captions.empty());

    // The next drawing call draws from x = 1 to the running position.
    CallEpochs(2, 9);
    // The call with epoch 1 was the first of the ten, so epoch 10 is the tenth. PlotCount stood at
    // 701 and grew by 8 before it: 709.
    EXPECT_EQ(Ops().back(), Line(1, 700, 709 * 4.5f, 700));
    EXPECT_EQ(window.Captions, std::vector<std::string>{"Epoch: 10"});
}

TEST_F(Callbacks, EpochOneAsADrawingCallDrawsItsSegmentBeforeTheClear) {
    SetState(9, 700, 0.2);
    modTAVRO::CallBackEpoch(1);
    // The order matters: the segment to x = 700 * 4.5 = 3150 is wiped by the clear, and the pen
    // ends at the left edge, ready for the new curve.
    EXPECT_EQ(Ops(), (std::vector<SurfaceOp>{Line(0, 0, 3150, 700), Clear(), SetX(1), SetY(700)}));
    EXPECT_EQ(window.Captions, std::vector<std::string>{"Epoch: 1"});
    EXPECT_EQ(modTAVRO::State().PlotCount, 701);
}

TEST_F(Callbacks, CurveWrapsAfterPlotCount1500) {
    // The count goes from 1499 to 1500, which does not yet pass the limit. This is only the sixth
    // call, so nothing is drawn either.
    SetState(5, 1499, 0);  // y = 1300
    modTAVRO::CallBackEpoch(50);
    EXPECT_TRUE(Ops().empty());
    EXPECT_EQ(modTAVRO::State().PlotCount, 1500);

    // Passing 1500 on a drawing call: the segment to x = 6750 is drawn and erased at once.
    SetState(9, 1500, 0);
    modTAVRO::CallBackEpoch(60);
    EXPECT_EQ(Ops(), (std::vector<SurfaceOp>{Line(0, 0, 6750, 1300), Clear(), SetX(0), SetY(1300)}));
    EXPECT_EQ(modTAVRO::State().PlotCount, 0);
    EXPECT_EQ(window.TrainingChart.CurrentX, 0);
}

TEST_F(Callbacks, EpochsAboveTheLimitShowTheExampleBoxAndStop) {
    // The first call below is the ninth and takes PlotCount to 4; the second is the tenth and
    // draws at 4 * 4.5. 1000000 itself is still accepted.
    SetState(8, 3, 0);
    EXPECT_EQ(modTAVRO::CallBackEpoch(1000000), modTAVRO::True);
    EXPECT_TRUE(window.Messages.empty());

    // The counting and drawing steps still run in the refusing call.
    EXPECT_EQ(modTAVRO::CallBackEpoch(1000001), modTAVRO::False);
    ASSERT_EQ(window.Messages.size(), 1u);
    EXPECT_EQ(window.Messages[0].Text,
              "You can set CallBackEpoch equal to FALSE to stop processing\r\nor use the StopProcessing method");
    EXPECT_EQ(window.Messages[0].Title, "Example:");
    EXPECT_EQ(window.Messages[0].Icon, MessageIcon::Information);
    EXPECT_EQ(window.Captions, std::vector<std::string>{"Epoch: 1000001"});
    EXPECT_EQ(Ops(), (std::vector<SurfaceOp>{Line(0, 0, 4 * 4.5f, 1300)}));
    EXPECT_EQ(modTAVRO::State().PlotCount, 5);

    // Nothing remembers the first refusal: each call above the limit shows the box again.
    EXPECT_EQ(modTAVRO::CallBackEpoch(2000000), modTAVRO::False);
    EXPECT_EQ(window.Messages.size(), 2u);
}

TEST_F(Callbacks, AFailingStepDoesNotStopTheLaterSteps) {
    // Only the first surface operation (the segment) fails.
    int surfaceCalls = 0;
    // The hook runs before an operation is recorded, so one that throws is missing from Ops.
    window.TrainingChart.OnOperation = [&] {
        if (++surfaceCalls == 1) throw std::runtime_error("drawing failed");
    };
    // Ten calls reached, epoch 1 and PlotCount passing 1500 bring all three drawing steps into one
    // call: the segment, which fails, then the clear for epoch 1 and the clear for the wrap, with
    // three operations each.
    SetState(9, 1500, 0);
    EXPECT_EQ(modTAVRO::CallBackEpoch(1), modTAVRO::True);
    EXPECT_EQ(window.Captions, std::vector<std::string>{"Epoch: 1"});
    EXPECT_EQ(Ops(), (std::vector<SurfaceOp>{Clear(), SetX(1), SetY(1300), Clear(), SetX(0), SetY(1300)}));
    EXPECT_EQ(modTAVRO::State().PlotCount, 0);

    // Every window operation fails, the message box too: the result and the counting still hold.
    window.TrainingChart.OnOperation = [] { throw std::runtime_error("drawing failed"); };
    window.OnMessage = [] { throw std::runtime_error("no message box"); };
    SetState(9, 20, 0);
    // The refusal does not depend on the box having been shown.
    EXPECT_EQ(modTAVRO::CallBackEpoch(1000001), modTAVRO::False);
    EXPECT_EQ(modTAVRO::State().EpochCallCount, 0);
    EXPECT_EQ(modTAVRO::State().PlotCount, 21);
    EXPECT_EQ(window.Captions.back(), "Epoch: 1000001");
}

// The curve's height for an error is 1300 - 3000 x error twips; errors just past where that height
// leaves the range of float.
constexpr double FloatMax = std::numeric_limits<float>::max();
// Solves 1300 - 3000 * error = -height for the error. Neighbouring floats just below FloatMax are
// 2^104 apart, so a height 2^102 beyond it is under half a step away and rounds back to FloatMax.
const double BeyondFloatMaxRoundingToIt = (1300.0 + FloatMax + 0x1p102) / 3000.0;
// A whole step of 2^104 beyond is past the halfway point and rounds to infinity.
const double BeyondFloatMaxRoundingToInfinity = (1300.0 + FloatMax + 0x1p104) / 3000.0;

struct UndrawableCase {
    const char* Name;
    double Rms;
};
// Lets GoogleTest print a case by its name instead of its raw bytes.
void PrintTo(const UndrawableCase& c, std::ostream* out) { *out << c.Name; }

class Undrawable : public Callbacks, public ::testing::WithParamInterface<UndrawableCase> {};

TEST_P(Undrawable, ErrorSkipsOnlyTheDrawingThatNeedsIt) {
    SetState(9, 40, GetParam().Rms);
    EXPECT_EQ(modTAVRO::CallBackEpoch(1), modTAVRO::True);
    EXPECT_EQ(window.Captions, std::vector<std::string>{"Epoch: 1"});
    // The segment and SetY need the height and are left out; the clear and SetX do not and still
    // run.
    EXPECT_EQ(Ops(), (std::vector<SurfaceOp>{Clear(), SetX(1)}));
    EXPECT_EQ(modTAVRO::State().PlotCount, 41);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, Undrawable,
    ::testing::Values(UndrawableCase{"NaN", std::nan("")},
                      UndrawableCase{"infinity", std::numeric_limits<double>::infinity()},
                      UndrawableCase{"height far beyond float", 1e300},
                      UndrawableCase{"height rounding to infinity", BeyondFloatMaxRoundingToInfinity}),
    kelvorn::testsupport::CaseName());

TEST_F(Callbacks, AHeightJustBeyondFloatThatRoundsToItsLargestIsDrawnThere) {
    SetState(9, 40, BeyondFloatMaxRoundingToIt);
    EXPECT_EQ(modTAVRO::CallBackEpoch(1), modTAVRO::True);
    // The height is negative, as a large error is subtracted from 1300.
    const float lowest = -std::numeric_limits<float>::max();
    EXPECT_EQ(Ops(), (std::vector<SurfaceOp>{Line(0, 0, 40 * 4.5f, lowest), Clear(), SetX(1), SetY(lowest)}));
}

TEST_F(Callbacks, WithoutAWindowOnlyTheCountingRuns) {
    modTAVRO::AttachWindow(nullptr);
    SetState(9, 1500, 0);
    EXPECT_EQ(modTAVRO::CallBackEpoch(1), modTAVRO::True);
    EXPECT_EQ(modTAVRO::CallBackEpoch(1000001), modTAVRO::False);
    // The first call was the tenth and passed 1500, so it set both counters to 0; the second
    // raised each to 1.
    EXPECT_EQ(modTAVRO::State().EpochCallCount, 1);
    EXPECT_EQ(modTAVRO::State().PlotCount, 1);
    EXPECT_TRUE(Ops().empty());
    EXPECT_TRUE(window.Captions.empty());
    EXPECT_TRUE(window.Messages.empty());
}

TEST_F(Callbacks, CallBackRMSOnlyRemembersTheError) {
    SetState(4, 33, 0.7);
    for (double rms : {0.0, 0.125, -1.0, std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(modTAVRO::CallBackRMS(rms), 0);
        EXPECT_EQ(modTAVRO::State().LastRMS, rms);
    }
    EXPECT_EQ(modTAVRO::State().EpochCallCount, 4);
    EXPECT_EQ(modTAVRO::State().PlotCount, 33);
    EXPECT_TRUE(Ops().empty());
    EXPECT_TRUE(window.Captions.empty());

    // An error of 0 is plotted at y = 1300.
    modTAVRO::CallBackRMS(0);
    // Only the call count is changed, so the segment uses the PlotCount of 33 set at the start: x
    // = 148.5.
    modTAVRO::State().EpochCallCount = 9;
    modTAVRO::CallBackEpoch(5);
    EXPECT_EQ(Ops(), (std::vector<SurfaceOp>{Line(0, 0, 33 * 4.5f, 1300)}));
}

}  // namespace
