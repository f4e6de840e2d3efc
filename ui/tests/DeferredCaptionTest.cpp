#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "kelvorn/testing/ManualMonotonicClock.h"
#include "kelvorn/ui/DeferredCaption.h"

namespace kelvorn::ui {
namespace {

using namespace std::chrono_literals;

// Each step at a time in milliseconds: set a text, flush, or flush if due; the texts handed over.
TEST(DeferredCaption, IsHandedOverAtMostOncePerFrameAndFlushedWhenACallEnds) {
    testsupport::ManualMonotonicClock clock;
    std::vector<std::string> handed;
    DeferredCaption caption(clock, [&](std::string_view text) { handed.emplace_back(text); }, 16ms);
    struct Step {
        int At;
        enum { Set, Flush, FlushIfDue } Action;
        const char* Text;
    };
    const Step steps[] = {
        {0, Step::Set, "Epoch: 10"},   // the first text goes at once
        {5, Step::Set, "Epoch: 20"},   // waits
        {10, Step::Set, "Epoch: 30"},  // replaces the waiting text
        {12, Step::FlushIfDue, ""},    // not yet due
        {16, Step::FlushIfDue, ""},    // due: the latest text
        {17, Step::FlushIfDue, ""},    // nothing waits
        {20, Step::Set, "Epoch: 40"},  // waits
        {21, Step::Flush, ""},         // handed over although not due (a training call ended)
        {25, Step::Flush, ""},         // nothing waits
        {40, Step::Set, "Epoch: 50"},  // 19 ms after the last: at once
    };
    auto now = 0ms;
    for (const Step& step : steps) {
        clock.Advance(std::chrono::milliseconds(step.At) - now);
        now = std::chrono::milliseconds(step.At);
        switch (step.Action) {
            case Step::Set: caption.Set(step.Text); break;
            case Step::Flush: caption.Flush(); break;
            case Step::FlushIfDue: caption.FlushIfDue(); break;
        }
    }
    EXPECT_EQ(handed, (std::vector<std::string>{"Epoch: 10", "Epoch: 30", "Epoch: 40", "Epoch: 50"}));
    EXPECT_FALSE(caption.Waiting());
}

}  // namespace
}  // namespace kelvorn::ui
