#pragma once
// Progress of a running search on standard error: a terminal gets one line that rewrites itself and
// vanishes at the end; a pipe or a file gets a plain line every few seconds.

#include <chrono>
#include <ostream>
#include <string>

#include "kelvorn/tool/Search.h"

namespace kelvorn::tool {

// "generation 12, 850 evaluations/s, best error 0.0512 (learning rate ...), 3.2 s".
std::string ProgressLine(const SearchResult& soFar, int generation);

class ProgressDisplay {
public:
    using Duration = std::chrono::steady_clock::duration;
    // `width`: the terminal's columns (0: unknown); a rewriting line longer than that is cut.
    ProgressDisplay(std::ostream& out, bool terminal, int width, Duration plainPeriod);

    // Shows the state, at most every 100 ms on a terminal and every plainPeriod otherwise.
    void Update(const SearchResult& soFar, int generation);
    // Clears the rewriting line.
    void Finish();

private:
    std::ostream& Out_;
    bool Terminal_;
    int Width_;
    Duration Period_;
    std::chrono::steady_clock::time_point Last_;
    bool Shown_ = false;
    bool Started_ = false;
};

}  // namespace kelvorn::tool
