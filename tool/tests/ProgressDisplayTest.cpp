// The progress line on standard error: rewritten in place on a terminal, plain lines otherwise.

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "kelvorn/tool/ProgressDisplay.h"

namespace kelvorn::tool {
namespace {

SearchResult SoFar() {
    SearchResult result;
    result.Evaluations = 48;
    result.Elapsed = std::chrono::duration<double>(2.0);
    EvaluationRecord best;
    best.Error = evaluation::FourDecimal::FromTenThousandths(512);
    best.Parameters = {0.5, 0.25, 7, 2600};
    result.Best = best;
    return result;
}

TEST(ProgressDisplayTest, ATerminalGetsOneRewrittenLineThatVanishesAPipeGetsPlainLines) {
    const std::string line =
        "generation 3, 24 evaluations/s, best error 0.0512 (learning rate 0.5, momentum 0.25, 7 neurons, "
        "2600 epochs), 2.0 s";
    EXPECT_EQ(ProgressLine(SoFar(), 3), line);
    const struct {
        const char* Name;
        bool Terminal;
        int Width;
        std::string Expected;
    } cases[] = {
        {"terminal", true, 200, "\r\033[K" + line + "\r\033[K" + line + "\r\033[K"},
        {"narrow terminal: cut so that it cannot wrap", true, 21,
         "\r\033[Kgeneration 3, 24 eva\r\033[Kgeneration 3, 24 eva\r\033[K"},
        {"pipe", false, 0, "kelvorn-search: " + line + "\nkelvorn-search: " + line + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::ostringstream out;
        ProgressDisplay display(out, c.Terminal, c.Width, std::chrono::milliseconds(1));
        // The first update only starts the clock; the next ones after a period each show the state.
        for (int i = 0; i < 3; ++i) {
            display.Update(SoFar(), 3);
            std::this_thread::sleep_for(std::chrono::milliseconds(c.Terminal ? 110 : 5));
        }
        display.Finish();
        EXPECT_EQ(out.str(), c.Expected);
    }
}

}  // namespace
}  // namespace kelvorn::tool
