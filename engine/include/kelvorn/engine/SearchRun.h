#pragma once
// One search from start to end, for any owner: the engine created and subscribed, the target set, Run
// called, the stop rules made from the owner's limits and applied, the generations counted and the
// one reason the search ended with. The owner answers the engine's events as before; SearchRun passes
// each of them on in the engine's order.

#include <memory>
#include <optional>
#include <string>

#include "kelvorn/engine/GeneticAlgorithm.h"
#include "kelvorn/engine/StopRules.h"

namespace kelvorn::engine {

class SearchRun final : private IGeneticAlgorithmListener {
public:
    // A new engine on `services`, subscribed, not yet run, with the rules of `limits` (the time limit
    // counts from here). The owner, the user's stop and the other rules must outlive the run.
    SearchRun(EngineServices services, IGeneticAlgorithmListener& owner, const SearchLimits& limits = {});
    ~SearchRun() override;
    SearchRun(const SearchRun&) = delete;
    SearchRun& operator=(const SearchRun&) = delete;

    // The engine, for the owner's handlers (they assign scores and may call Quit or Abandon on it).
    const std::shared_ptr<GeneticAlgorithm>& Engine() const { return Engine_; }

    // Sets the engine's target and runs the search to its end. A SearchStopped thrown by a handler ends
    // it with its reason; any other exception passes to the caller. A restart the user asked for
    // during the search ends it as Restarted, however else it ended.
    StopReason Run(double target);

    // The reason of the first at-once rule that was due, for an owner inside long work (it then ends
    // the search by throwing SearchStopped with it, once the work it keeps is done).
    std::optional<StopReason> StopDue();

    // The generation whose pass is under way or was the last one, from 1; 0 before the first pass.
    int Generation() const { return Generation_; }
    // Generations whose evaluation pass was complete.
    int Generations() const { return InPass_ ? Generation_ - 1 : Generation_; }
    // What the SearchStopped that ended the search said; empty when none did.
    const std::string& StopText() const { return StopText_; }

private:
    void PassStarting(const std::array<GeneValues, PopulationSize>& Values) override;
    void Evaluate(GeneValues& Values) override;
    void PassFinished(const PassResult& Pass) override;
    void Solved(std::string& Chromosome, double& Fitness, GeneValues& Values) override;
    void BestSolution(std::string& Chromosome, double& Fitness, GeneValues& Values) override;

    void ThrowIfStopDue();
    StopReason Ended(std::optional<StopReason> thrown) const;

    IGeneticAlgorithmListener& Owner_;
    StopRuleList Rules_;
    UserStop* User_;
    std::shared_ptr<GeneticAlgorithm> Engine_;
    bool Solved_ = false;
    int Generation_ = 0;
    bool InPass_ = false;
    std::string StopText_;
};

}  // namespace kelvorn::engine
