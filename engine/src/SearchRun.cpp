/*
 * Stands between the engine and the owner as the engine's listener, forwarding each event and
 * asking the stop rules between passes. A rule due at once leaves the engine as a SearchStopped
 * exception, one due at a generation's end as a Quit request, and Run turns the outcome into one
 * reason.
 */
#include "kelvorn/engine/SearchRun.h"

namespace kelvorn::engine {

SearchRun::SearchRun(EngineServices services, IGeneticAlgorithmListener& owner, const SearchLimits& limits)
    : Owner_(owner), Rules_(limits), User_(limits.User), Engine_(GeneticAlgorithm::Create(services)) {
    Engine_->SetListener(this);
}

// The owner may still hold the engine, which must not keep a pointer to a destroyed listener.
SearchRun::~SearchRun() { Engine_->SetListener(nullptr); }

StopReason SearchRun::Run(double target) {
    Solved_ = false;
    Rules_.Reset();
    StopText_.clear();
    Engine_->Target(target);
    // Held here too: the owner may drop its reference from inside a handler.
    const std::shared_ptr<GeneticAlgorithm> engine = Engine_;
    // The user's requests reach this engine while it runs.
    struct Attached {
        UserStop* User;
        // Detaches also when another exception leaves Run; on a normal return, Ended has read the
        // restart request by then.
        ~Attached() {
            if (User) User->Attach(nullptr);
        }
    } attached{User_};
    if (User_) User_->Attach(engine.get());
    std::optional<StopReason> thrown;
    try {
        engine->Run();
    } catch (const SearchStopped& stopped) {
        StopText_ = stopped.what();
        thrown = stopped.Reason();
    }
    return Ended(thrown);
}

// The order of the checks is the precedence: an exception thrown after Solved was raised outranks
// the solution.
StopReason SearchRun::Ended(std::optional<StopReason> thrown) const {
    if (User_ && User_->Restarting()) return StopReason::Restarted;
    if (thrown) return *thrown;
    if (Solved_) return StopReason::Solved;
    if (const std::optional<StopReason> latched = Rules_.Latched()) return *latched;
    return Engine_->Abandoned() ? StopReason::Abandoned : StopReason::Quit;
}

std::optional<StopReason> SearchRun::StopDue() { return Rules_.DueAtOnce(Generations()); }

void SearchRun::ThrowIfStopDue() {
    if (const std::optional<StopReason> reason = StopDue()) throw SearchStopped(*reason, "a stop rule ended the search");
}

void SearchRun::PassStarting(const std::array<GeneValues, PopulationSize>& Values) {
    // Checked before counting, so a stop due ahead of pass 3 leaves Generation_ at 2.
    ThrowIfStopDue();
    ++Generation_;
    InPass_ = true;
    Owner_.PassStarting(Values);
}

void SearchRun::Evaluate(GeneValues& Values) { Owner_.Evaluate(Values); }

void SearchRun::PassFinished(const PassResult& Pass) {
    InPass_ = false;
    Owner_.PassFinished(Pass);
}

void SearchRun::Solved(std::string& Chromosome, double& Fitness, GeneValues& Values) {
    Solved_ = true;
    Owner_.Solved(Chromosome, Fitness, Values);
}

void SearchRun::BestSolution(std::string& Chromosome, double& Fitness, GeneValues& Values) {
    Owner_.BestSolution(Chromosome, Fitness, Values);
    // A generation-end rule lets the engine finish this generation as Quit does.
    if (Rules_.DueAtGenerationEnd(Generations())) {
        // Run then returns normally and Ended finds the latched reason, with a limit of 3 after
        // the third pass.
        Engine_->Quit();
        return;
    }
    ThrowIfStopDue();
}

}  // namespace kelvorn::engine
