/*
 * Turns a search's limits into an ordered list of stop rules, and passes the user's quit or
 * restart on to the engine attached at that moment. The list is polled for two separate timings,
 * and the first rule found due is latched, so later polls cannot change the reason. It holds plain
 * pointers, some to rules stored in its own members and others to the caller's rules, which must
 * outlive it.
 */
#include "kelvorn/engine/StopRules.h"

#include "kelvorn/engine/GeneticAlgorithm.h"

namespace kelvorn::engine {

void UserStop::Quit() {
    if (Engine_ == nullptr) return;
    Quitting_ = true;
    Engine_->Quit();
}

void UserStop::Restart() {
    Restarting_ = true;
    if (Engine_ != nullptr) Engine_->Abandon();
    if (StopWork_) StopWork_();
}

void UserStop::Attach(GeneticAlgorithm* engine) {
    Engine_ = engine;
    // Kept once the search has ended, for its owner to see that a new one is wanted.
    if (engine != nullptr) Quitting_ = Restarting_ = false;
}

StopRuleList::StopRuleList(const SearchLimits& limits) {
    if (limits.Generations) Rules_.push_back(&Generations_.emplace(*limits.Generations));
    if (limits.Time) Rules_.push_back(&Time_.emplace(*limits.Time, limits.Clock ? *limits.Clock : SteadyMonotonicClock()));
    if (limits.Interrupt) Rules_.push_back(&Interrupt_.emplace(*limits.Interrupt));
    if (limits.User) Rules_.push_back(limits.User);
    Rules_.insert(Rules_.end(), limits.Others.begin(), limits.Others.end());
}

std::optional<StopReason> StopRuleList::DueAtOnce(int generations) { return Due(StopRule::Timing::AtOnce, generations); }

std::optional<StopReason> StopRuleList::DueAtGenerationEnd(int generations) {
    return Due(StopRule::Timing::AtGenerationEnd, generations);
}

std::optional<StopReason> StopRuleList::Due(StopRule::Timing when, int generations) {
    for (StopRule* rule : Rules_) {
        if (Latched_) break;
        if (rule->When() == when && rule->Due(generations)) {
            Latched_ = rule->Reason();
            LatchedWhen_ = when;
        }
    }
    // A reason latched at one timing stays hidden from polls for the other.
    if (Latched_ && LatchedWhen_ == when) return Latched_;
    return std::nullopt;
}

}  // namespace kelvorn::engine
