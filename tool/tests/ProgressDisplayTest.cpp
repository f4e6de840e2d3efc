// The progress line on standard error: rewritten in place on a terminal and fitted to its width,
// plain lines otherwise, with what matters kept when the width is short.

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>

#include "kelvorn/tool/ProgressDisplay.h"

namespace kelvorn::tool {
namespace {

// Checks how search progress is worded, fitted to a width and written out. SoFar supplies one
// fixed genetic result, 20 trainings in 2.0 s and an error of 512 ten-thousandths, which reads as
// 10 trainings/s and 0.0512. The first test drives a ProgressDisplay with a clock it moves by hand
// and compares the whole output stream. The second calls FitLine directly on genetic and
// exhaustive parts at falling widths.
SearchResult SoFar() {
    SearchResult result;
    result.Evaluations = 48;
    result.Trainings = 20;
    result.Elapsed = std::chrono::duration<double>(2.0);
    EvaluationRecord best;
    best.Error = evaluation::FourDecimal::FromTenThousandths(512);
    best.Parameters = {0.5, 0.25, 7, 2600};
    result.Best = best;
    return result;
}

TEST(ProgressDisplayTest, ATerminalGetsOneRewrittenLineThatVanishesAPipeGetsPlainLines) {
    const std::string line =
        "generation 3, best error 0.0512, 2.0 s, 10 trainings/s, with learning rate 0.5, momentum 0.25, "
        "7 neurons, 2600 epochs";
    // Width 0 sets no limit, so every part appears in its long form.
    EXPECT_EQ(FitLine(GeneticProgress(SoFar(), 3), 0), line);
    const struct {
        const char* Name;
        bool Terminal;
        int Width;
        std::string Expected;
    } cases[] = {
        {"terminal", true, 200, "\r\033[K" + line + "\r\033[K" + line + "\r\033[K"},
        {"pipe", false, 0, "kelvorn-search: " + line + "\nkelvorn-search: " + line + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::ostringstream out;
        // The display's clock lambda captures this by reference, so adding a step to it moves the
        // display's time without any waiting.
        ProgressDisplay::Clock::time_point now{};
        ProgressDisplay display(out, c.Terminal, c.Width, std::chrono::seconds(5), [&] { return now; });
        // The first update only starts the clock; one a period later shows the state, one sooner not.
        for (const ProgressDisplay::Duration step : {ProgressDisplay::Duration(std::chrono::seconds(0)),
                                                     ProgressDisplay::Duration(std::chrono::seconds(6)),
                                                     ProgressDisplay::Duration(std::chrono::milliseconds(50)),
                                                     ProgressDisplay::Duration(std::chrono::seconds(6))}) {
            // The updates fall at 0, 6, 6.05 and 12.05 s. With a period of 5 s only those at 6 and
            // 12.05 s are shown, hence the line twice in each expected text.
            now += step;
            display.Update(SoFar(), 3);
        }
        // On a terminal this adds one last return and erase, so no progress line is left behind;
        // on a pipe it adds nothing.
        display.Finish();
        EXPECT_EQ(out.str(), c.Expected);
    }
}

TEST(ProgressDisplayTest, ANarrowTerminalKeepsWhatMattersAndShortensTheRest) {
    ExhaustiveProgress exhaustive;
    exhaustive.Trainings = 1234;
    exhaustive.TrainingsTotal = 7936;
    // A quarter of the work in 10 s leaves three quarters, so 30 s; 1234 trainings in 10 s show as
    // 123 a second.
    exhaustive.WorkDone = 0.25;
    exhaustive.Elapsed = std::chrono::duration<double>(10.0);
    // Resumed with a tenth of the work and 234 trainings journaled, which took none of the 10 s.
    ExhaustiveProgress resumed = exhaustive;
    resumed.ResumedTrainings = 234;
    // This run did 0.25 - 0.1 = 0.15 of the work in 10 s, so the remaining 0.75 takes 50 s; its
    // own 1000 trainings give 100 a second.
    resumed.ResumedWork = 0.1;
    const struct {
        const char* Name;
        std::vector<ProgressPart> Parts;
        std::size_t Width;
        std::string Expected;
    } cases[] = {
        {"80 columns: the others shortened", GeneticProgress(SoFar(), 3), 79,
         "generation 3, best error 0.0512, 2.0 s, 10/s, rate 0.5 mom 0.25 7n 2600ep"},
        {"60 columns: the settings go", GeneticProgress(SoFar(), 3), 60, "generation 3, best error 0.0512, 2.0 s, 10/s"},
        {"32 columns: only what matters, shortened", GeneticProgress(SoFar(), 3), 32,
         "generation 3, best 0.0512, 2.0 s"},
        {"20 columns: the later essentials go", GeneticProgress(SoFar(), 3), 20, "gen 3, best 0.0512"},
        {"4 columns: the first part cut", GeneticProgress(SoFar(), 3), 4, "gen "},
        {"exhaustive: the time left", ExhaustiveProgressParts(exhaustive), 79,
         "trainings 1234 of 7936, 10.0 s, 30 s left, 123 trainings/s"},
        {"exhaustive on 40 columns", ExhaustiveProgressParts(exhaustive), 40, "1234/7936, 10.0 s, 30 s left"},
        {"exhaustive resumed: the rate and the time left of this run's work", ExhaustiveProgressParts(resumed), 79,
         "trainings 1234 of 7936, 10.0 s, 50 s left, 100 trainings/s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string line = FitLine(c.Parts, c.Width);
        EXPECT_EQ(line, c.Expected);
        // The limit is inclusive: the 32-column case yields exactly 32 characters.
        EXPECT_LE(line.size(), c.Width);
    }
}

}  // namespace
}  // namespace kelvorn::tool
