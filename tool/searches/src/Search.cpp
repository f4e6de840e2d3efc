#include "kelvorn/tool/Search.h"

#include "kelvorn/engine/NumberText.h"
#include "kelvorn/engine/SearchRun.h"
#include "kelvorn/evaluation/CandidateError.h"

#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

namespace kelvorn::tool {
namespace {

using Clock = std::chrono::steady_clock;

// The owner of the search's engine events: scores each pass ahead on the scorer's threads, answers
// every Evaluate from it, and records every candidate.
class SearchDriver final : public engine::IGeneticAlgorithmListener {
public:
    SearchDriver(const ScoringRows& rows, const SearchConfig& config, ITrainerFactory& trainers,
                 ISearchObserver& observer, SearchResult& result)
        : Observer_(observer),
          Result_(result),
          Scorer_(rows, trainers, config.Scoring, StopTraining_),
          Start_(Clock::now()) {}

    void Attach(engine::SearchRun& run) { Run_ = &run; }

    void PassStarting(const std::array<engine::GeneValues, engine::PopulationSize>& Values) override {
        PassValues_ = Values;
        PassRecords_.clear();
        CandidateScorer::Pass pass;
        for (std::size_t i = 0; i < pass.size(); ++i) evaluation::DecodeParameters(Values[i], pass[i]);
        Scorer_.ScorePass(pass, [this] {
            // A stop that is due ends the trainings under way; the candidates they leave unscored end
            // the search when the engine asks for them.
            if (Run_->StopDue()) StopTraining_.store(true);
            Report();
        });
    }

    void Evaluate(engine::GeneValues& Values) override {
        const int i = static_cast<int>(PassRecords_.size()) + 1;
        if (i > engine::PopulationSize || Values != PassValues_[static_cast<std::size_t>(i - 1)])
            throw std::logic_error("the engine asked for a candidate that its pass did not offer");
        const CandidateScore& score = Scorer_.Result(i);

        EvaluationRecord record;
        record.Generation = Run_->Generation();
        record.Individual = i;
        record.Values = Values;
        evaluation::DecodeParameters(Values, record.Parameters);
        if (score.Outcome == CandidateScore::Status::Stopped)
            throw engine::SearchStopped(Run_->StopDue().value_or(engine::StopReason::Interrupted), "stopped");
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
        record.Seconds = static_cast<float>(std::chrono::duration<double>(Clock::now() - Start_).count());
        const double answer = score.Error.ToDouble();
        record.Distance = engine::DistanceToTarget(Run_->Engine()->Target(), answer);
        ++Result_.Evaluations;
        if (score.Cached) ++Result_.CacheHits;
        if (!Result_.Best || record.Distance < Result_.Best->Distance) Result_.Best = record;
        if (!score.Cached && !score.PartSums.empty()) Result_.Scored.push_back({record.Parameters, score.PartSums});
        PassRecords_.push_back(record);

        Run_->Engine()->Fitness(answer);
        Report();
    }

    void PassFinished(const engine::PassResult& Pass) override {
        for (std::size_t i = 0; i < PassRecords_.size(); ++i) {
            PassRecords_[i].Fitness = Pass.Fitness.at(i);
            Observer_.Recorded(PassRecords_[i]);
        }
        if (Pass.Hit != 0) Result_.Solving = PassRecords_.at(static_cast<std::size_t>(Pass.Hit - 1));
        PassRecords_.clear();
        Result_.Generations = Run_->Generations();
    }

    void Solved(std::string&, double&, engine::GeneValues&) override {}
    void BestSolution(std::string&, double&, engine::GeneValues& Values) override {
        Observer_.Reported(Run_->Generation(), Values);
    }

    // Hands on the records of a pass cut short, without fitness.
    void FlushPartialPass() {
        for (const EvaluationRecord& record : PassRecords_) Observer_.Recorded(record);
        PassRecords_.clear();
    }

    void Finish() {
        Result_.Epochs = Scorer_.Totals();
        Result_.Trainings = static_cast<int>(Scorer_.Totals().SettingsTrained);
        Result_.Elapsed = Clock::now() - Start_;
    }

private:
    [[noreturn]] void Fail(FailureKind kind, std::string text) {
        Result_.Failed = kind;
        Result_.Failure = std::move(text);
        throw engine::SearchStopped(engine::StopReason::Failed, Result_.Failure);
    }

    void Report() {
        Finish();
        Observer_.Progress(Result_, Run_->Generation());
    }

    ISearchObserver& Observer_;
    SearchResult& Result_;
    std::atomic<bool> StopTraining_{false};
    CandidateScorer Scorer_;
    Clock::time_point Start_;
    engine::SearchRun* Run_ = nullptr;

    std::array<engine::GeneValues, engine::PopulationSize> PassValues_{};
    std::vector<EvaluationRecord> PassRecords_;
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

SearchResult RunSearch(const ScoringRows& rows, const SearchConfig& config, ITrainerFactory& trainers,
                       ISearchObserver& observer) {
    SearchResult result;
    engine::XoshiroRandomSource random(config.Seed);
    engine::SeededClock clock(config.Seed);
    SearchDriver driver(rows, config, trainers, observer, result);

    engine::SearchRun run({&random, &clock, &engine::NoEventPump()}, driver,
                          {.Generations = config.Generations, .Time = config.TimeLimit, .Interrupt = config.Interrupt});
    driver.Attach(run);
    result.Reason = run.Run(config.Target);
    if (result.Reason != engine::StopReason::Solved) driver.FlushPartialPass();
    driver.Finish();
    return result;
}

}  // namespace kelvorn::tool
