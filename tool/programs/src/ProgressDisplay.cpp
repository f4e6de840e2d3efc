/*
 * Keeps the user informed during a search with one status line, rewritten in place on a terminal
 * and otherwise printed as a new line each time. Both Update calls first ask Due, which limits how
 * often anything is written, then turn the progress into parts with long and short wordings. Show
 * has FitLine squeeze these into the width. Finish erases the terminal line, so it has to run
 * before other text goes to the same terminal.
 */
#include "kelvorn/tool/ProgressDisplay.h"


#include "kelvorn/engine/NumberText.h"
#include "kelvorn/tool/ProgramName.h"

namespace kelvorn::tool {
namespace {

// No elapsed time gives a rate of 0 instead of a division by zero.
std::string Rate(double count, double seconds) {
    return engine::FixedText(seconds > 0 ? count / seconds : 0.0, 0);
}

std::string Join(const std::vector<std::string>& texts) {
    std::string line;
    for (const std::string& text : texts) line += (line.empty() ? "" : ", ") + text;
    return line;
}

}  // namespace

// Non-essential parts are shortened from the last to the first, then dropped in that order;
// essential ones follow the same way. For example, "generation 12, best error 0.0495, 3.0 s, 40
// trainings/s" takes 55 characters, with only the rate non-essential: at width 45 the rate becomes
// "40/s", at 40 it goes, and at 30 the line is "gen 12, best 0.0495, 3.0 s". A width of 0 means no
// limit.
std::string FitLine(const std::vector<ProgressPart>& parts, std::size_t width) {
    std::vector<std::string> texts;
    std::vector<bool> kept(parts.size(), true);
    for (const ProgressPart& part : parts) texts.push_back(part.Full);
    const auto line = [&] {
        std::vector<std::string> shown;
        for (std::size_t i = 0; i < texts.size(); ++i)
            if (kept[i]) shown.push_back(texts[i]);
        return Join(shown);
    };
    const auto fits = [&] { return width == 0 || line().size() <= width; };
    for (const bool essential : {false, true}) {
        for (std::size_t i = parts.size(); i-- > 0 && !fits();)
            if (parts[i].Essential == essential && !parts[i].Short.empty()) texts[i] = parts[i].Short;
        // Ends at index 1: the first part is never dropped, only cut below if it is still too
        // long.
        for (std::size_t i = parts.size(); i-- > 1 && !fits();)
            if (parts[i].Essential == essential) kept[i] = false;
    }
    std::string text = line();
    if (width > 0 && text.size() > width) text.resize(width);
    return text;
}

std::vector<ProgressPart> GeneticProgress(const SearchResult& soFar, int generation) {
    const double seconds = soFar.Elapsed.count();
    std::vector<ProgressPart> parts{{"generation " + std::to_string(generation), "gen " + std::to_string(generation), true}};
    if (soFar.Best) {
        const std::string error = soFar.Best->Error.Text();
        parts.push_back({"best error " + (error.empty() ? std::string("(none)") : error), "best " + error, true});
    } else {
        parts.push_back({"no candidate scored yet", "none scored", true});
    }
    parts.push_back({engine::FixedText(seconds, 1) + " s", {}, true});
    parts.push_back({Rate(soFar.Trainings, seconds) + " trainings/s", Rate(soFar.Trainings, seconds) + "/s"});
    if (soFar.Best) {
        const evaluation::NetworkParameters& p = soFar.Best->Parameters;
        parts.push_back({"with " + DescribeSettings(p), "rate " + engine::ShortestText(p.LearningRate) + " mom " +
                                                            engine::ShortestText(p.Momentum) + " " +
                                                            std::to_string(p.Neurons) + "n " +
                                                            std::to_string(p.Epochs) + "ep"});
    }
    return parts;
}

std::vector<ProgressPart> ExhaustiveProgressParts(const ExhaustiveProgress& progress) {
    const double seconds = progress.Elapsed.count();
    std::vector<ProgressPart> parts{
        {"trainings " + std::to_string(progress.Trainings) + " of " + std::to_string(progress.TrainingsTotal),
         std::to_string(progress.Trainings) + "/" + std::to_string(progress.TrainingsTotal), true},
        {engine::FixedText(seconds, 1) + " s", {}, true},
    };
    // The time left from the share of the work this run did so far, once there is some to go by; the
    // work an earlier run did (--resume) took none of this run's time.
    const double doneHere = progress.WorkDone - progress.ResumedWork;
    // With 60 % done after 30 s, 40 % of it resumed, this run did 20 %, so the other 40 % takes 30
    // * 0.4 / 0.2 = 60 s.
    if (doneHere > 0.01)
        parts.push_back({engine::FixedText(seconds * (1.0 - progress.WorkDone) / doneHere, 0) + " s left", "", true});
    const int trainedHere = progress.Trainings - progress.ResumedTrainings;
    parts.push_back({Rate(trainedHere, seconds) + " trainings/s", Rate(trainedHere, seconds) + "/s"});
    return parts;
}

ProgressDisplay::ProgressDisplay(std::ostream& out, bool terminal, int width, Duration plainPeriod,
                                 std::function<Clock::time_point()> now)
    : Out_(out),
      Terminal_(terminal),
      Width_(width),
      Gate_(terminal ? std::chrono::milliseconds(100) : plainPeriod),
      Now_(std::move(now)) {}

// Not a plain query: a true answer also starts the next interval, so ask once per update. A
// refused call leaves the mark alone; otherwise frequent updates would put the next line off
// forever.
bool ProgressDisplay::Due() {
    const Clock::time_point now = Now_();
    // The first call only starts the interval.
    const bool due = Started_ && Gate_.Due(now);
    if (!Started_ || due) Gate_.Mark(now);
    Started_ = true;
    return due;
}

void ProgressDisplay::Update(const SearchResult& soFar, int generation) {
    if (Due()) Show(GeneticProgress(soFar, generation));
}

void ProgressDisplay::Update(const ExhaustiveProgress& progress) {
    if (Due()) Show(ExhaustiveProgressParts(progress));
}

void ProgressDisplay::Show(const std::vector<ProgressPart>& parts) {
    if (Terminal_) {
        // A line as wide as the terminal would wrap, and "\r" could not rewrite it any more.
        const std::size_t width = Width_ > 1 ? static_cast<std::size_t>(Width_ - 1) : 0;
        // Erasing to the end of the line keeps the tail of a longer previous line from showing;
        // without a newline, only the flush makes the text appear at once.
        Out_ << "\r\033[K" << FitLine(parts, width) << std::flush;
        Shown_ = true;
    } else {
        Out_ << SearchProgramName << ": " << FitLine(parts, 0) << '\n' << std::flush;
    }
}

// May be called more than once, and in mid-search before a message: the next due Update draws the
// line again.
void ProgressDisplay::Finish() {
    if (Terminal_ && Shown_) Out_ << "\r\033[K" << std::flush;
    Shown_ = false;
}

}  // namespace kelvorn::tool
