#pragma once
// One search from start to end, for any owner: the engine created and subscribed, the target set, Run
// called, the stop rules applied and the one reason the search ended with. The owner answers the
// engine's events as before; SearchRun passes each of them on in the engine's order.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvorn/engine/GeneticAlgorithm.h"
#include "kelvorn/engine/StopRules.h"

namespace kelvorn::engine {

class SearchRun final : private IGeneticAlgorithmListener {
public:
    // A new engine on `services`, subscribed, not yet run. The owner and the rules must outlive the run.
    SearchRun(EngineServices services, IGeneticAlgorithmListener& owner, std::vector<StopRule*> rules = {});
    ~SearchRun() override;
    SearchRun(const SearchRun&) = delete;
    SearchRun& operator=(const SearchRun&) = delete;

    // The engine, for the owner's handlers (they assign scores and may call Quit or Abandon on it).
    const std::shared_ptr<GeneticAlgorithm>& Engine() const { return Engine_; }

    // Sets the engine's target and runs the search to its end. A SearchStopped thrown by a handler ends
    // it with its reason; any other exception passes to the caller.
    StopReason Run(double target);

    // The reason of the first at-once rule that is due, for an owner inside long work (it then ends
    // the search by throwing SearchStopped with it, once the work it keeps is done).
    std::optional<StopReason> StopDue();

    // Generations whose evaluation pass was complete.
    int Generations() const { return Generations_; }
    // What the SearchStopped that ended the search said; empty when none did.
    const std::string& StopText() const { return StopText_; }

private:
    void PassStarting(const std::array<GeneValues, PopulationSize>& Values) override;
    void Evaluate(GeneValues& Values) override;
    void PassFinished(const PassResult& Pass) override;
    void Solved(std::string& Chromosome, double& Fitness, GeneValues& Values) override;
    void BestSolution(std::string& Chromosome, double& Fitness, GeneValues& Values) override;

    void ThrowIfStopDue();

    IGeneticAlgorithmListener& Owner_;
    std::vector<StopRule*> Rules_;
    std::shared_ptr<GeneticAlgorithm> Engine_;
    std::optional<StopReason> Reason_;  // set by a rule or by Solved
    int Generations_ = 0;
    std::string StopText_;
};

}  // namespace kelvorn::engine
