/*
 * Runs an engine under stop rules by sitting between it and the owner as the engine's listener,
 * passing each callback on. A stop at once travels as a SearchStopped exception through the engine
 * to Run. A stop at the end of a generation is noted in Reason_ and carried out through Quit. Run
 * turns either outcome into one StopReason.
 */
#include "kelvorn/engine/SearchRun.h"

namespace kelvorn::engine {

SearchRun::SearchRun(EngineServices services, IGeneticAlgorithmListener& owner, std::vector<StopRule*> rules)
    : Owner_(owner), Rules_(std::move(rules)), Engine_(GeneticAlgorithm::Create(services)) {
    Engine_->SetListener(this);
}

// Someone else may still hold the engine, which must not call a destroyed listener.
SearchRun::~SearchRun() { Engine_->SetListener(nullptr); }

StopReason SearchRun::Run(double target) {
    Reason_.reset();
    StopText_.clear();
    Engine_->Target(target);
    // Held here too: the owner may drop its reference from inside a handler.
    const std::shared_ptr<GeneticAlgorithm> engine = Engine_;
    try {
        // Exceptions other than SearchStopped pass through to the caller.
        engine->Run();
    } catch (const SearchStopped& stopped) {
        StopText_ = stopped.what();
        return stopped.Reason();
    }
    if (Reason_) return *Reason_;
    return engine->Abandoned() ? StopReason::Abandoned : StopReason::Quit;
}

std::optional<StopReason> SearchRun::StopDue() {
    // Rules are asked in the order given, and the first one due supplies the reason.
    for (StopRule* rule : Rules_)
        if (rule->When() == StopRule::Timing::AtOnce && rule->Due(Generations_)) return rule->Reason();
    return std::nullopt;
}

void SearchRun::ThrowIfStopDue() {
    if (const std::optional<StopReason> reason = StopDue()) throw SearchStopped(*reason, "a stop rule ended the search");
}

void SearchRun::PassStarting(const std::array<GeneValues, PopulationSize>& Values) {
    ThrowIfStopDue();
    Owner_.PassStarting(Values);
}

void SearchRun::Evaluate(GeneValues& Values) { Owner_.Evaluate(Values); }

void SearchRun::PassFinished(const PassResult& Pass) {
    // Counted before BestSolution asks the rules, so a limit of 1 stops after the first
    // generation.
    ++Generations_;
    Owner_.PassFinished(Pass);
}

void SearchRun::Solved(std::string& Chromosome, double& Fitness, GeneValues& Values) {
    Reason_ = StopReason::Solved;
    Owner_.Solved(Chromosome, Fitness, Values);
}

void SearchRun::BestSolution(std::string& Chromosome, double& Fitness, GeneValues& Values) {
    Owner_.BestSolution(Chromosome, Fitness, Values);
    // A generation-end rule lets the engine finish this generation as Quit does.
    for (StopRule* rule : Rules_) {
        // Asked before the at-once rules, so a generation-end rule gives the reason when both are
        // due.
        if (rule->When() == StopRule::Timing::AtGenerationEnd && rule->Due(Generations_)) {
            Reason_ = rule->Reason();
            Engine_->Quit();
            return;
        }
    }
    ThrowIfStopDue();
}

}  // namespace kelvorn::engine
