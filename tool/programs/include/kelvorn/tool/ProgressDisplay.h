#pragma once
// Progress of a running search on standard error: a terminal gets one line that rewrites itself,
// fits the terminal's width and vanishes at the end; a pipe or a file gets a plain line every few
// seconds.

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "kelvorn/engine/IntervalGate.h"
#include "kelvorn/tool/ExhaustiveSearch.h"
#include "kelvorn/tool/Search.h"

namespace kelvorn::tool {

// The parts of a progress line in their order, each in its full form and, optionally, a shorter one.
struct ProgressPart {
    std::string Full;
    std::string Short;        // empty: the part has no shorter form
    bool Essential = false;   // what the line is for: the progress, the best error, the times
};

// The parts as one line no wider than `width` (0: any width): the full forms while they fit; else
// the other parts shortened, then dropped, from the last; then the essential ones likewise, the
// first part always kept (and cut if even it does not fit).
std::string FitLine(const std::vector<ProgressPart>& parts, std::size_t width);

// "generation 12", "best error 0.0512", "3.2 s", "155 trainings/s", then the best settings.
std::vector<ProgressPart> GeneticProgress(const SearchResult& soFar, int generation);
// "trainings 1234 of 7936", "3.2 s", "40 s left", "155 trainings/s".
std::vector<ProgressPart> ExhaustiveProgressParts(const ExhaustiveProgress& progress);

class ProgressDisplay {
public:
    using Clock = std::chrono::steady_clock;
    using Duration = Clock::duration;
    // `width`: the terminal's columns (0: unknown). `now` reads the time (tests give their own).
    ProgressDisplay(std::ostream& out, bool terminal, int width, Duration plainPeriod,
                    std::function<Clock::time_point()> now = &Clock::now);

    // Shows the state, at most every 100 ms on a terminal and every plainPeriod otherwise; the first
    // call only starts the clock, so that short runs stay quiet.
    void Update(const SearchResult& soFar, int generation);
    void Update(const ExhaustiveProgress& progress);
    // Clears the rewriting line.
    void Finish();

private:
    void Show(const std::vector<ProgressPart>& parts);
    bool Due();

    std::ostream& Out_;
    bool Terminal_;
    int Width_;
    engine::IntervalGate<Clock> Gate_;
    std::function<Clock::time_point()> Now_;
    bool Shown_ = false;
    bool Started_ = false;
};

}  // namespace kelvorn::tool
