/*
 * Turns the state of a running search into one line of text and shows it at most once per period.
 * Update may be called far more often than that, as it drops calls that come too early. On a
 * terminal it rewrites a single line in place; elsewhere it adds whole lines. Finish wipes the
 * terminal line, so that later messages start on a clear one.
 */
#include "kelvorn/tool/ProgressDisplay.h"

#include <cstdio>

#include "kelvorn/tool/ProgramName.h"

namespace kelvorn::tool {

std::string ProgressLine(const SearchResult& soFar, int generation) {
    const double seconds = soFar.Elapsed.count();
    char rate[32], elapsed[32];
    // With no time on the clock the rate is shown as 0, which avoids a division by zero.
    std::snprintf(rate, sizeof rate, "%.0f", seconds > 0 ? soFar.Evaluations / seconds : 0.0);
    std::snprintf(elapsed, sizeof elapsed, "%.1f", seconds);
    std::string line = "generation " + std::to_string(generation) + ", " + rate + " evaluations/s, ";
    if (soFar.Best) {
        const std::string error = soFar.Best->Error.Text();
        line += "best error " + (error.empty() ? std::string("(none)") : error) + " (" +
                DescribeSettings(soFar.Best->Parameters) + "), ";
    } else {
        line += "no candidate scored yet, ";
    }
    return line + elapsed + " s";
}

ProgressDisplay::ProgressDisplay(std::ostream& out, bool terminal, int width, Duration plainPeriod)
    : Out_(out),
      Terminal_(terminal),
      Width_(width),
      Period_(terminal ? std::chrono::milliseconds(100) : plainPeriod) {}

void ProgressDisplay::Update(const SearchResult& soFar, int generation) {
    const auto now = std::chrono::steady_clock::now();
    if (!Started_) {
        // The first line comes after one period too, so that short runs stay quiet.
        Started_ = true;
        Last_ = now;
        return;
    }
    if (now - Last_ < Period_) return;
    Last_ = now;
    std::string line = ProgressLine(soFar, generation);
    if (Terminal_) {
        // A line wider than the terminal would wrap, and "\r" could not rewrite it any more.
        if (Width_ > 1 && line.size() >= static_cast<std::size_t>(Width_))
            line.resize(static_cast<std::size_t>(Width_ - 1));
        // The escape sequence clears the rest of the line, so a shorter text leaves no tail of a
        // longer one.
        Out_ << "\r\033[K" << line << std::flush;
        Shown_ = true;
    } else {
        Out_ << SearchProgramName << ": " << line << '\n' << std::flush;
    }
}

void ProgressDisplay::Finish() {
    // Shown_ is reset below, so a second call writes nothing.
    if (Terminal_ && Shown_) Out_ << "\r\033[K" << std::flush;
    Shown_ = false;
}

}  // namespace kelvorn::tool
