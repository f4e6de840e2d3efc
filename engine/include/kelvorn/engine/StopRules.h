#pragma once
// The ways a search ends: the reasons, the exception a handler throws to end a search at once, the
// stop rules, the limits an owner hands to its SearchRun and the list of rules made from them.
//
// A rule stops either at once (the search ends at the next point where it asks, inside a pass; the
// candidates already scored are kept) or at the end of a generation (the current pass is scored,
// bred and reported first, like the engine's own Quit).

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kelvorn/engine/MonotonicClock.h"

namespace kelvorn::engine {

enum class StopReason {
    Solved,           // a candidate's score equals the target
    Quit,             // the owner called Quit: the generation under way was finished
    GenerationLimit,  // a GenerationLimit rule
    TimeLimit,        // a TimeLimit rule
    Interrupted,      // an InterruptFlag rule (a signal)
    Abandoned,        // the engine was given up, or a handler was asked to stop
    Restarted,        // the owner gave the search up for a new one (a UserStop's Restart)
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

// Ends the search at once when `limit` has passed on `clock` since the rule was made.
class TimeLimit final : public StopRule {
public:
    TimeLimit(std::chrono::duration<double> limit, IMonotonicClock& clock)
        : Clock_(clock), Deadline_(clock.Now() + std::chrono::duration_cast<IMonotonicClock::duration>(limit)) {}
    Timing When() const override { return Timing::AtOnce; }
    StopReason Reason() const override { return StopReason::TimeLimit; }
    bool Due(int) override { return Clock_.Now() >= Deadline_; }

private:
    IMonotonicClock& Clock_;
    IMonotonicClock::time_point Deadline_;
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

class GeneticAlgorithm;

// The user's own stops, for a window: Quit, which lets the generation under way finish, and a
// restart, which gives the search up where it stands for a new one. A request reaches the engine of
// the search under way at once, so that the engine answers it at its own points: a Quit once the
// generation's events are processed, a restart at its next check.
class UserStop final : public StopRule {
public:
    // `stopWork` ends what the owner has under way that the engine does not see (an evaluation, a
    // training) when a restart is asked for; it must not throw.
    explicit UserStop(std::function<void()> stopWork = {}) : StopWork_(std::move(stopWork)) {}
    Timing When() const override { return Timing::AtGenerationEnd; }
    StopReason Reason() const override { return StopReason::Quit; }
    bool Due(int) override { return Quitting_; }

    // Ends the search under way at the end of its generation; nothing when none is under way.
    void Quit();
    // Gives the search under way up and stops the owner's work; between two searches, it is kept for
    // the owner to start the next one.
    void Restart();
    // Whether a restart was asked for since the last search started.
    bool Restarting() const { return Restarting_; }

    // For SearchRun: the engine of the search that starts (the requests start afresh), or none once
    // it has ended.
    void Attach(GeneticAlgorithm* engine);

private:
    std::function<void()> StopWork_;
    GeneticAlgorithm* Engine_ = nullptr;
    bool Quitting_ = false;
    bool Restarting_ = false;
};

// What ends a search besides the search itself; each limit that is set becomes its rule.
struct SearchLimits {
    std::optional<int> Generations{};                    // at the end of this many generations
    std::optional<std::chrono::duration<double>> Time{};  // at once, once this much time has passed
    const std::atomic<int>* Interrupt = nullptr;         // at once, once the flag is not 0 (a signal)
    UserStop* User = nullptr;                            // the user's Quit and restart
    std::vector<StopRule*> Others{};                     // further rules, checked after these
    IMonotonicClock* Clock = nullptr;                    // what the time limit reads; nullptr: the steady clock
};

// The rules of one search, made once from its limits (the time limit starts here), and the first
// reason one of them gave: once a rule was due, the search ends with its reason, whatever comes due
// after it.
class StopRuleList {
public:
    explicit StopRuleList(const SearchLimits& limits);
    StopRuleList(const StopRuleList&) = delete;
    StopRuleList& operator=(const StopRuleList&) = delete;

    // Where the search can stop at once, after `generations` complete generations: the reason of the
    // first at-once rule due, in the order of the limits, latched; none while none was due.
    std::optional<StopReason> DueAtOnce(int generations);
    // At the end of a generation: the reason of the first generation-end rule due, latched likewise;
    // none while none was due or when an at-once rule was due first.
    std::optional<StopReason> DueAtGenerationEnd(int generations);
    // The reason latched, of either timing.
    std::optional<StopReason> Latched() const { return Latched_; }
    // Forgets the reason latched, for another run on the same rules.
    void Reset() { Latched_.reset(); }

private:
    std::optional<StopReason> Due(StopRule::Timing when, int generations);

    std::optional<GenerationLimit> Generations_;
    std::optional<TimeLimit> Time_;
    std::optional<InterruptFlag> Interrupt_;
    std::vector<StopRule*> Rules_;
    std::optional<StopReason> Latched_;
    StopRule::Timing LatchedWhen_ = StopRule::Timing::AtOnce;
};

}  // namespace kelvorn::engine
