#include "kelvorn/tool/Search.h"

#include "kelvorn/engine/NumberText.h"
#include "kelvorn/engine/SearchRun.h"
#include "kelvorn/engine/SplitMix64.h"
#include "kelvorn/evaluation/CandidateError.h"

#include <cmath>
#include <exception>
#include <memory>
#include <semaphore>
#include <span>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace kelvorn::tool {
namespace {

using Clock = std::chrono::steady_clock;

// What the populations read from the search during their turns.
struct SearchState {
    const CandidateScorer& Scorer;
    Clock::time_point Start;
    double Target = 0.0;
    // The at-once rule that was due while the generation was scored, if one was: the candidates it
    // left unscored end the search with its reason.
    std::optional<StopReason> Stop;
};

// One population: an engine of its own with its own random source and clock, answering its engine's
// events from the scores of its generation. The engine runs on a thread of its own, but only in the
// turns the search gives it, one population at a time, while the search itself waits: nothing is
// touched by two threads at once, and everything happens in the order of the turns. A turn starts
// where the population's pass has been scored and ends when its next pass is posted (or its search
// has ended): it answers the pass, breeds and reports.
class Population final : public engine::IGeneticAlgorithmListener {
public:
    Population(int number, std::uint64_t seed, const SearchState& search)
        : Number_(number), Seed_(seed), Search_(search), Thread_([this] { Main(); }) {}
    ~Population() override {
        // The search ends every population before it lets them go; this is for an exception on the
        // way out, where any population still waiting for its turn is abandoned.
        if (!Done_) End(StopReason::Abandoned);
        Thread_.join();
    }
    Population(const Population&) = delete;
    Population& operator=(const Population&) = delete;

    // Runs the population's next turn; returns when it is over. Its first turn draws the population
    // and posts its first pass.
    void Turn() {
        Go_.release();
        Back_.acquire();
    }
    // Ends a population waiting for its turn with `reason`, before it answers another pass.
    void End(StopReason reason) {
        EndWith_ = reason;
        Turn();
    }

    int Number() const { return Number_; }
    // The gene values of the pass posted at the end of the last turn.
    const std::array<engine::GeneValues, engine::PopulationSize>& Pass() const { return PassValues_; }
    // Where the pass's scores start among the generation's (0-based), for the next turn.
    void ScoresAt(int first) { First_ = first; }

    // Once its search has ended (solved, stopped or failed): how.
    bool Done() const { return Done_; }
    StopReason Reason() const { return Reason_; }
    FailureKind Failed() const { return Failed_; }
    const std::string& Failure() const { return Failure_; }
    const std::exception_ptr& Error() const { return Error_; }
    // The candidate of the pass that hit the target, once one did.
    const std::optional<EvaluationRecord>& Solving() const { return Solving_; }

    // What the last turn recorded and reported, handed on in order and then forgotten here.
    std::vector<EvaluationRecord> TakeRecords() { return std::exchange(Records_, {}); }
    std::vector<PartScores> TakeScored() { return std::exchange(Scored_, {}); }
    std::vector<ReportedCandidate> TakeReports() { return std::exchange(Reports_, {}); }

private:
    void Main() {
        Go_.acquire();
        if (EndWith_) {
            // Ended before its first turn: nothing drawn, nothing to hand on.
            Reason_ = *EndWith_;
            Done_ = true;
            Back_.release();
            return;
        }
        try {
            engine::XoshiroRandomSource random(Seed_);
            engine::SeededClock clock(Seed_);
            // No rules of its own: the search stops every population at the same point.
            engine::SearchRun run({&random, &clock, &engine::NoEventPump()}, *this);
            Run_ = &run;
            Reason_ = run.Run(Search_.Target);
            Run_ = nullptr;
        } catch (...) {
            Run_ = nullptr;
            Error_ = std::current_exception();
            Reason_ = StopReason::Failed;
        }
        // A pass cut short is handed on without fitness.
        if (Reason_ != StopReason::Solved) {
            for (EvaluationRecord& record : PassRecords_) Records_.push_back(std::move(record));
            PassRecords_.clear();
        }
        Done_ = true;
        Back_.release();
    }

    void PassStarting(const std::array<engine::GeneValues, engine::PopulationSize>& Values) override {
        PassValues_ = Values;
        PassRecords_.clear();
        Back_.release();
        Go_.acquire();
        if (EndWith_) throw engine::SearchStopped(*EndWith_, "the search ended");
    }

    void Evaluate(engine::GeneValues& Values) override {
        const int i = static_cast<int>(PassRecords_.size()) + 1;
        if (i > engine::PopulationSize || Values != PassValues_[static_cast<std::size_t>(i - 1)])
            throw std::logic_error("the engine asked for a candidate that its pass did not offer");
        const CandidateScore& score = Search_.Scorer.Result(First_ + i);

        EvaluationRecord record;
        record.Population = Number_;
        record.Generation = Run_->Generation();
        record.Individual = i;
        record.Values = Values;
        evaluation::DecodeParameters(Values, record.Parameters);
        if (score.Outcome == CandidateScore::Status::Stopped)
            throw engine::SearchStopped(Search_.Stop.value_or(engine::StopReason::Interrupted), "stopped");
        if (score.Outcome == CandidateScore::Status::Failed)
            Fail(FailureKind::Library, score.Failure + " (" + DescribeSettings(record.Parameters) + ")");
        // As in the window: an error that cannot be kept as four decimals is a failed evaluation, never
        // a score of 0.
        if (score.Error.IsEmpty())
            Fail(FailureKind::Unmeasurable, "the network's error cannot be measured: " +
                                                evaluation::UnmeasurableMeanText(score.Mean, engine::ShortestText(score.Mean)) +
                                                " (" + DescribeSettings(record.Parameters) + ")");
        record.Error = score.Error;
        record.TrainingError = score.TrainingError;
        record.Cached = score.Cached;
        record.Seconds = static_cast<float>(std::chrono::duration<double>(Clock::now() - Search_.Start).count());
        const double answer = score.Error.ToDouble();
        record.Distance = engine::DistanceToTarget(Run_->Engine()->Target(), answer);
        if (!score.Cached && !score.PartSums.empty()) Scored_.push_back({record.Parameters, score.PartSums});
        PassRecords_.push_back(record);
        Run_->Engine()->Fitness(answer);
    }

    void PassFinished(const engine::PassResult& Pass) override {
        for (std::size_t i = 0; i < PassRecords_.size(); ++i) PassRecords_[i].Fitness = Pass.Fitness.at(i);
        if (Pass.Hit != 0) Solving_ = PassRecords_.at(static_cast<std::size_t>(Pass.Hit - 1));
        for (EvaluationRecord& record : PassRecords_) Records_.push_back(std::move(record));
        PassRecords_.clear();
    }

    void Solved(std::string&, double&, engine::GeneValues&) override {}
    void BestSolution(std::string&, double&, engine::GeneValues& Values) override {
        Reports_.push_back({Number_, Run_->Generation(), Values});
    }

    [[noreturn]] void Fail(FailureKind kind, std::string text) {
        Failed_ = kind;
        Failure_ = std::move(text);
        throw engine::SearchStopped(engine::StopReason::Failed, Failure_);
    }

    const int Number_;
    const std::uint64_t Seed_;
    const SearchState& Search_;
    engine::SearchRun* Run_ = nullptr;
    int First_ = 0;
    std::optional<StopReason> EndWith_;

    std::array<engine::GeneValues, engine::PopulationSize> PassValues_{};
    std::vector<EvaluationRecord> PassRecords_;
    std::vector<EvaluationRecord> Records_;
    std::vector<ReportedCandidate> Reports_;
    std::vector<PartScores> Scored_;  // each settings this population trained, with its parts' sums
    std::optional<EvaluationRecord> Solving_;

    bool Done_ = false;
    StopReason Reason_ = StopReason::Abandoned;
    FailureKind Failed_ = FailureKind::None;
    std::string Failure_;
    std::exception_ptr Error_;

    std::binary_semaphore Go_{0};    // the population's turn
    std::binary_semaphore Back_{0};  // the turn is over
    std::thread Thread_;             // last: it starts once everything above is made
};

}  // namespace

std::string ChromosomeOf(const engine::GeneValues& values) {
    std::string chromosome;
    for (const double value : values) {
        const auto bits = static_cast<unsigned>(value);
        for (int digit = engine::DigitsPerGene - 1; digit >= 0; --digit)
            chromosome += (bits >> digit) & 1U ? '1' : '0';
    }
    return chromosome;
}

std::optional<std::size_t> BestWithout(const std::vector<PartScores>& scored, const std::vector<std::int32_t>& partRows,
                                       int left, double target) {
    std::optional<std::size_t> best;
    const int parts = static_cast<int>(partRows.size());
    if (parts < 2 || left < 0 || left >= parts) return best;
    std::int32_t rows = 0;
    for (int part = 0; part < parts; ++part)
        if (part != left) rows += partRows[static_cast<std::size_t>(part)];
    double nearest = 0.0;
    for (std::size_t i = 0; i < scored.size(); ++i) {
        double sum = 0.0;
        for (int part = 0; part < parts; ++part)
            if (part != left) sum += scored[i].PartSums[static_cast<std::size_t>(part)];
        const evaluation::FourDecimal error = evaluation::FourDecimal::FromMean(sum / rows);
        if (error.IsEmpty()) continue;
        const double distance = engine::DistanceToTarget(target, error.ToDouble());
        if (!best || distance < nearest) {
            best = i;
            nearest = distance;
        }
    }
    return best;
}

std::uint64_t PopulationSeed(std::uint64_t seed, int population) {
    std::uint64_t state = seed;
    std::uint64_t drawn = seed;
    for (int p = 2; p <= population; ++p) drawn = engine::SplitMix64(state);
    return drawn;
}

// The populations search in lock-step: every population posts its pass of a generation, all the
// passes are scored as one batch on the scorer's threads, and then each population in turn, in the
// order of their numbers, answers its pass and breeds its next one. The stop rules are asked once for
// all at the points where one search asks them, so every population stops at the same place. So the
// records come out in the order generation, population, individual, whatever the threads did, and
// the search is solved by the lowest-numbered population that hit in the first generation any did.
namespace {

// The populations run in lock-step (see RunSearch), with what they share: the scorer, the stop rules
// and the result, which gathers what each population hands on in its turn.
class LockStep {
public:
    LockStep(const ScoringRows& rows, const SearchConfig& config, ITrainerFactory& trainers, ISearchObserver& observer)
        : Observer_(observer),
          Scorer_(rows, trainers, config.Scoring, StopTraining_),
          State_{Scorer_, Clock::now(), config.Target, std::nullopt},
          Rules_({.Generations = config.Generations, .Time = config.TimeLimit, .Interrupt = config.Interrupt}) {
        if (config.Resumed) Scorer_.Resume(*config.Resumed);
        Result_.Populations = config.Populations;
        for (int p = 1; p <= config.Populations; ++p)
            Populations_.push_back(std::make_unique<Population>(p, PopulationSeed(config.Seed, p), State_));
    }

    SearchResult Run() {
        for (const auto& population : Populations_) {
            Turn(*population, 0);
            if (population->Done()) {
                EndedBy(*population);
                break;
            }
        }
        while (!Reason_) {
            if ((Reason_ = Rules_.DueAtOnce(Result_.Generations))) break;
            Generation(Result_.Generations + 1);
        }
        for (const auto& population : Populations_)
            if (!population->Done()) population->End(*Reason_);
        for (const auto& population : Populations_)
            if (population->Error()) std::rethrow_exception(population->Error());
        Result_.Reason = *Reason_;
        Finish();
        return Result_;
    }

private:
    void Finish() {
        Result_.Epochs = Scorer_.Totals();
        Result_.Trainings = static_cast<int>(Scorer_.Totals().SettingsTrained);
        Result_.ResumedTrainings = static_cast<int>(Scorer_.Totals().SettingsResumed);
        Result_.Elapsed = Clock::now() - State_.Start;
    }

    void Report(int generation) {
        Finish();
        Observer_.Progress(Result_, generation);
    }

    // A population's turn, and what it did handed on as one search hands it on: the progress after
    // each evaluation, then the records, then the candidate reported.
    void Turn(Population& population, int generation) {
        population.Turn();
        const std::vector<EvaluationRecord> records = population.TakeRecords();
        for (PartScores& scored : population.TakeScored()) Result_.Scored.push_back(std::move(scored));
        for (const EvaluationRecord& record : records) {
            ++Result_.Evaluations;
            if (record.Cached) ++Result_.CacheHits;
            if (!Result_.Best || record.Distance < Result_.Best->Distance) Result_.Best = record;
            Report(generation);
        }
        for (const EvaluationRecord& record : records) Observer_.Recorded(record);
        for (const ReportedCandidate& reported : population.TakeReports()) Observer_.Reported(reported);
    }

    // The population whose search ended the whole one by a stop or a failure.
    void EndedBy(const Population& population) {
        Reason_ = population.Reason();
        Result_.Failed = population.Failed();
        Result_.Failure = population.Failure();
    }

    // Every population's pass of `generation` scored as one batch, then answered population by
    // population; the first population to hit, by number, solves the search.
    void Generation(int generation) {
        Batch_.resize(Populations_.size() * engine::PopulationSize);
        for (std::size_t p = 0; p < Populations_.size(); ++p)
            for (std::size_t i = 0; i < engine::PopulationSize; ++i)
                evaluation::DecodeParameters(Populations_[p]->Pass()[i], Batch_[p * engine::PopulationSize + i]);
        Scorer_.ScoreBatch(Batch_, [&] {
            // A stop that is due ends the trainings under way; the candidates they leave unscored end
            // the search when a population meets them.
            if (Rules_.DueAtOnce(Result_.Generations)) StopTraining_.store(true);
            Report(generation);
        });
        State_.Stop = Rules_.Latched();

        for (std::size_t p = 0; p < Populations_.size() && !Reason_; ++p) {
            Populations_[p]->ScoresAt(static_cast<int>(p) * engine::PopulationSize);
            Turn(*Populations_[p], generation);
            if (Populations_[p]->Done() && Populations_[p]->Reason() != StopReason::Solved) EndedBy(*Populations_[p]);
        }
        if (Reason_) return;
        Result_.Generations = generation;
        for (const auto& population : Populations_) {
            if (population->Solving()) {
                Result_.Solving = population->Solving();
                Reason_ = StopReason::Solved;
                return;
            }
        }
        Reason_ = Rules_.DueAtGenerationEnd(Result_.Generations);
    }

    ISearchObserver& Observer_;
    SearchResult Result_;
    std::atomic<bool> StopTraining_{false};
    CandidateScorer Scorer_;
    SearchState State_;
    engine::StopRuleList Rules_;
    std::vector<std::unique_ptr<Population>> Populations_;  // last but one: their threads read the above
    std::vector<evaluation::NetworkParameters> Batch_;
    std::optional<StopReason> Reason_;
};

}  // namespace

SearchResult RunSearch(const ScoringRows& rows, const SearchConfig& config, ITrainerFactory& trainers,
                       ISearchObserver& observer) {
    if (config.Populations < 1) throw std::invalid_argument("RunSearch: a search needs at least one population");
    return LockStep(rows, config, trainers, observer).Run();
}

}  // namespace kelvorn::tool
