#pragma once
// The ways a search ends: the reasons, the exception a handler throws to end a search at once, and the
// stop rules an owner hands to its SearchRun.
//
// A rule stops either at once (the search ends at the next point where it asks, inside a pass; the
// candidates already scored are kept) or at the end of a generation (the current pass is scored,
// bred and reported first, like the engine's own Quit).

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>

namespace kelvorn::engine {

enum class StopReason {
    Solved,           // a candidate's score equals the target
    Quit,             // the owner called Quit: the generation under way was finished
    GenerationLimit,  // a GenerationLimit rule
    TimeLimit,        // a TimeLimit rule
    Interrupted,      // an InterruptFlag rule (a signal)
    Abandoned,        // the engine was given up, or a handler was asked to stop (a new search replaced it)
    Failed,           // a handler could not score a candidate (after telling the user why)
};

// Thrown by an event handler to end the search at once; SearchRun::Run catches it and returns the
// reason. The text says what happened, for logs and tests.
class SearchStopped : public std::runtime_error {
public:
    SearchStopped(StopReason reason, const std::string& what) : std::runtime_error(what), Reason_(reason) {}
    StopReason Reason() const { return Reason_; }

private:
    StopReason Reason_;
};

class StopRule {
public:
    enum class Timing { AtOnce, AtGenerationEnd };
    virtual ~StopRule() = default;
    virtual Timing When() const = 0;
    // The reason the search ends with when this rule stops it.
    virtual StopReason Reason() const = 0;
    // Whether the search must stop now, after `generations` complete generations.
    virtual bool Due(int generations) = 0;
};

// Ends the search at the end of generation `count` (count >= 1).
class GenerationLimit final : public StopRule {
public:
    explicit GenerationLimit(int count) : Count_(count) {}
    Timing When() const override { return Timing::AtGenerationEnd; }
    StopReason Reason() const override { return StopReason::GenerationLimit; }
    bool Due(int generations) override { return generations >= Count_; }

private:
    int Count_;
};

// Ends the search at once when `limit` has passed since the rule was made.
class TimeLimit final : public StopRule {
public:
    using Clock = std::chrono::steady_clock;
    explicit TimeLimit(std::chrono::duration<double> limit, Clock::time_point start = Clock::now())
        : Deadline_(start + std::chrono::duration_cast<Clock::duration>(limit)) {}
    Timing When() const override { return Timing::AtOnce; }
    StopReason Reason() const override { return StopReason::TimeLimit; }
    bool Due(int) override { return Clock::now() >= Deadline_; }

private:
    Clock::time_point Deadline_;
};

// Ends the search at once when the flag, set from a signal handler, is not 0.
class InterruptFlag final : public StopRule {
public:
    explicit InterruptFlag(const std::atomic<int>& flag) : Flag_(flag) {}
    Timing When() const override { return Timing::AtOnce; }
    StopReason Reason() const override { return StopReason::Interrupted; }
    bool Due(int) override { return Flag_.load(std::memory_order_relaxed) != 0; }

private:
    const std::atomic<int>& Flag_;
};

}  // namespace kelvorn::engine
