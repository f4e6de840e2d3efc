// The training callbacks: epoch counting in the caption and the error curve in picRMS.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelvorn/evaluation/modTAVRO.h"
#include "kelvorn/testing/RecordingWindow.h"

namespace {

namespace modTAVRO = kelvorn::evaluation::modTAVRO;
using kelvorn::evaluation::MessageIcon;
using kelvorn::evaluation::PureBlue;
using kelvorn::testing::RecordingWindow;
using kelvorn::testing::SurfaceOp;

SurfaceOp Line(float x1, float y1, float x2, float y2) { return {SurfaceOp::Line, x1, y1, x2, y2, PureBlue}; }
SurfaceOp Clear() { return {SurfaceOp::Clear}; }
SurfaceOp SetX(float x) { return {SurfaceOp::SetX, x}; }
SurfaceOp SetY(float y) { return {SurfaceOp::SetY, y}; }

// The callbacks' state is program-wide: every test starts from a chosen state with a fresh window.
class Callbacks : public ::testing::Test {
protected:
    void SetUp() override {
        modTAVRO::State() = {};
        modTAVRO::AttachWindow(&window);
    }
    void TearDown() override {
        modTAVRO::AttachWindow(nullptr);
        modTAVRO::State() = {};
    }
    void SetState(std::int32_t epochCallCount, std::int16_t plotCount, double lastRMS) {
        modTAVRO::State() = {epochCallCount, plotCount, lastRMS};
    }
    // Calls CallBackEpoch with first, first + 1, ... and checks that each returns true.
    void CallEpochs(std::int32_t first, int count) {
        for (int i = 0; i < count; ++i) ASSERT_EQ(modTAVRO::CallBackEpoch(first + i), modTAVRO::True);
    }
    const std::vector<SurfaceOp>& Ops() const { return window.picRMS.ops; }

    RecordingWindow window;
};

TEST_F(Callbacks, EveryTenthCallSetsTheCaptionAndExtendsTheCurve) {
    modTAVRO::CallBackRMS(0.1);  // y = 1500 - 300 - 200 = 1000
    CallEpochs(2, 9);
    EXPECT_TRUE(Ops().empty());
    EXPECT_TRUE(window.captions.empty());
    EXPECT_EQ(modTAVRO::State().EpochCallCount, 9);

    // The first drawing call starts from the surface's position (0, 0); PlotCount is that from
    // before the call.
    CallEpochs(11, 1);
    EXPECT_EQ(window.captions, std::vector<std::string>{"Epoch: 11"});
    EXPECT_EQ(Ops(), (std::vector<SurfaceOp>{Line(0, 0, 40.5f, 1000)}));
    EXPECT_EQ(modTAVRO::State().EpochCallCount, 0);
    EXPECT_EQ(modTAVRO::State().PlotCount, 10);

    modTAVRO::CallBackRMS(0.25);  // y = 550
    CallEpochs(12, 10);
    EXPECT_EQ(window.captions, (std::vector<std::string>{"Epoch: 11", "Epoch: 21"}));
    EXPECT_EQ(Ops(), (std::vector<SurfaceOp>{Line(0, 0, 40.5f, 1000), Line(40.5f, 1000, 85.5f, 550)}));
    EXPECT_EQ(modTAVRO::State().PlotCount, 20);
}

TEST_F(Callbacks, CaptionWritesTheEpochInPlainDecimal) {
    for (std::int32_t epoch : {7, -5, 1000000, std::numeric_limits<std::int32_t>::max()}) {
        SCOPED_TRACE(epoch);
        SetState(9, 0, 0);
        window.captions.clear();
        modTAVRO::CallBackEpoch(epoch);
        EXPECT_EQ(window.captions, std::vector<std::string>{"Epoch: " + std::to_string(epoch)});
    }
}

TEST_F(Callbacks, EpochOneClearsAndPutsThePenAtTheLeftEdge) {
    // Not a drawing call: only the clear and the pen placement; PlotCount runs on.
    SetState(0, 700, 0.2);  // y = 700
    modTAVRO::CallBackEpoch(1);
    EXPECT_EQ(Ops(), (std::vector<SurfaceOp>{Clear(), SetX(1), SetY(700)}));
    EXPECT_EQ(modTAVRO::State().PlotCount, 701);
    EXPECT_TRUE(window.captions.empty());

    // The next drawing call draws from x = 1 to the running position.
    CallEpochs(2, 9);
    EXPECT_EQ(Ops().back(), Line(1, 700, 709 * 4.5f, 700));
    EXPECT_EQ(window.captions, std::vector<std::string>{"Epoch: 10"});
}

TEST_F(Callbacks, EpochOneAsADrawingCallDrawsItsSegmentBeforeTheClear) {
    SetState(9, 700, 0.2);
    modTAVRO::CallBackEpoch(1);
    EXPECT_EQ(Ops(), (std::vector<SurfaceOp>{Line(0, 0, 3150, 700), Clear(), SetX(1), SetY(700)}));
    EXPECT_EQ(window.captions, std::vector<std::string>{"Epoch: 1"});
    EXPECT_EQ(modTAVRO::State().PlotCount, 701);
}

TEST_F(Callbacks, CurveWrapsAfterPlotCount1500) {
    SetState(5, 1499, 0);  // y = 1300
    modTAVRO::CallBackEpoch(50);
    EXPECT_TRUE(Ops().empty());
    EXPECT_EQ(modTAVRO::State().PlotCount, 1500);

    // Passing 1500 on a drawing call: the segment to x = 6750 is drawn and erased at once.
    SetState(9, 1500, 0);
    modTAVRO::CallBackEpoch(60);
    EXPECT_EQ(Ops(), (std::vector<SurfaceOp>{Line(0, 0, 6750, 1300), Clear(), SetX(0), SetY(1300)}));
    EXPECT_EQ(modTAVRO::State().PlotCount, 0);
    EXPECT_EQ(window.picRMS.currentX, 0);
}

TEST_F(Callbacks, EpochsAboveTheLimitShowTheExampleBoxAndStop) {
    SetState(8, 3, 0);
    EXPECT_EQ(modTAVRO::CallBackEpoch(1000000), modTAVRO::True);
    EXPECT_TRUE(window.messages.empty());

    // The counting and drawing steps still run in the refusing call.
    EXPECT_EQ(modTAVRO::CallBackEpoch(1000001), modTAVRO::False);
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.messages[0].text,
              "You can set CallBackEpoch equal to FALSE to stop processing\r\nor use the StopProcessing method");
    EXPECT_EQ(window.messages[0].title, "Example:");
    EXPECT_EQ(window.messages[0].icon, MessageIcon::Information);
    EXPECT_EQ(window.captions, std::vector<std::string>{"Epoch: 1000001"});
    EXPECT_EQ(Ops(), (std::vector<SurfaceOp>{Line(0, 0, 4 * 4.5f, 1300)}));
    EXPECT_EQ(modTAVRO::State().PlotCount, 5);

    EXPECT_EQ(modTAVRO::CallBackEpoch(2000000), modTAVRO::False);
    EXPECT_EQ(window.messages.size(), 2u);
}

TEST_F(Callbacks, AFailingStepDoesNotStopTheLaterSteps) {
    // Only the first surface operation (the segment) fails.
    int surfaceCalls = 0;
    window.picRMS.beforeEach = [&] {
        if (++surfaceCalls == 1) throw std::runtime_error("drawing failed");
    };
    SetState(9, 1500, 0);
    EXPECT_EQ(modTAVRO::CallBackEpoch(1), modTAVRO::True);
    EXPECT_EQ(window.captions, std::vector<std::string>{"Epoch: 1"});
    EXPECT_EQ(Ops(), (std::vector<SurfaceOp>{Clear(), SetX(1), SetY(1300), Clear(), SetX(0), SetY(1300)}));
    EXPECT_EQ(modTAVRO::State().PlotCount, 0);

    // Every window operation fails, the message box too: the result and the counting still hold.
    window.picRMS.beforeEach = [] { throw std::runtime_error("drawing failed"); };
    window.onMessage = [] { throw std::runtime_error("no message box"); };
    SetState(9, 20, 0);
    EXPECT_EQ(modTAVRO::CallBackEpoch(1000001), modTAVRO::False);
    EXPECT_EQ(modTAVRO::State().EpochCallCount, 0);
    EXPECT_EQ(modTAVRO::State().PlotCount, 21);
    EXPECT_EQ(window.captions.back(), "Epoch: 1000001");
}

TEST_F(Callbacks, UnrepresentableErrorSkipsOnlyTheDrawingThatNeedsIt) {
    // NaN and infinity are not coordinates; 1e300 gives a y beyond the range of float.
    for (double rms : {std::nan(""), std::numeric_limits<double>::infinity(), 1e300}) {
        SCOPED_TRACE(rms);
        window.picRMS.ops.clear();
        window.captions.clear();
        SetState(9, 40, rms);
        EXPECT_EQ(modTAVRO::CallBackEpoch(1), modTAVRO::True);
        EXPECT_EQ(window.captions, std::vector<std::string>{"Epoch: 1"});
        EXPECT_EQ(Ops(), (std::vector<SurfaceOp>{Clear(), SetX(1)}));
        EXPECT_EQ(modTAVRO::State().PlotCount, 41);
    }
}

TEST_F(Callbacks, WithoutAWindowOnlyTheCountingRuns) {
    modTAVRO::AttachWindow(nullptr);
    SetState(9, 1500, 0);
    EXPECT_EQ(modTAVRO::CallBackEpoch(1), modTAVRO::True);
    EXPECT_EQ(modTAVRO::CallBackEpoch(1000001), modTAVRO::False);
    EXPECT_EQ(modTAVRO::State().EpochCallCount, 1);
    EXPECT_EQ(modTAVRO::State().PlotCount, 1);
    EXPECT_TRUE(Ops().empty());
    EXPECT_TRUE(window.captions.empty());
    EXPECT_TRUE(window.messages.empty());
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
    EXPECT_TRUE(window.captions.empty());

    // An error of 0 is plotted at y = 1300.
    modTAVRO::CallBackRMS(0);
    modTAVRO::State().EpochCallCount = 9;
    modTAVRO::CallBackEpoch(5);
    EXPECT_EQ(Ops(), (std::vector<SurfaceOp>{Line(0, 0, 33 * 4.5f, 1300)}));
}

// A window that notes, at each refresh, how far the drawing and the caption had got.
class RefreshRecordingWindow : public RecordingWindow {
public:
    struct Seen {
        std::size_t ops, captions;
        friend bool operator==(const Seen&, const Seen&) = default;
    };
    std::vector<Seen> refreshes;
    bool failRefresh = false;
    void RefreshDuringTraining() override {
        refreshes.push_back({picRMS.ops.size(), captions.size()});
        if (failRefresh) throw std::runtime_error("the refresh failed");
    }
};

// Every epoch callback ends by offering the window a refresh, after its own drawing, so a repaint
// shows the newest segment; a failing refresh or drawing step changes nothing else.
TEST_F(Callbacks, EveryCallEndsWithARefreshAfterItsDrawing) {
    RefreshRecordingWindow refreshing;
    modTAVRO::AttachWindow(&refreshing);
    SetState(8, 0, 0.1);
    CallEpochs(1, 3);  // the clear and the pen of epoch 1; the drawing call; a call that only counts
    EXPECT_EQ(refreshing.refreshes,
              (std::vector<RefreshRecordingWindow::Seen>{{3, 0}, {4, 1}, {4, 1}}));

    refreshing.failRefresh = true;
    refreshing.picRMS.beforeEach = [] { throw std::runtime_error("drawing failed"); };
    modTAVRO::State().EpochCallCount = 9;
    EXPECT_EQ(modTAVRO::CallBackEpoch(4), modTAVRO::True);
    EXPECT_EQ(refreshing.refreshes.size(), 4u);
    EXPECT_EQ(refreshing.captions.back(), "Epoch: 4");
    EXPECT_EQ(modTAVRO::State().PlotCount, 4);
}

}  // namespace
