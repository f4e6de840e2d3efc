/*
 * Runs the genetic algorithm engine on a training table and gathers what it finds in one
 * SearchResult. RunSearch connects the engine to a SearchDriver, whose handlers do the work:
 * PassStarting scores a whole pass at once, Evaluate hands the engine one stored score at a time,
 * and FinishPass adds the fitness and passes the records to the observer. An interrupt, a time
 * limit or a failed candidate leaves the engine as a thrown SearchStop, which RunSearch turns into
 * the reason. The driver fills the result as it goes, so counts survive a search cut short.
 */
#include "kelvorn/tool/Search.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

namespace kelvorn::tool {
namespace {

using Clock = std::chrono::steady_clock;

// Ends the engine's Run from a handler once the search must stop; Run passes it on unchanged.
struct SearchStop {
    StopReason Reason;
};

class SearchDriver final : public engine::IGeneticAlgorithmListener {
public:
    SearchDriver(const loader::TrainingTable& table, const SearchConfig& config, ITrainerFactory& trainers,
                 ISearchObserver& observer, SearchResult& result)
        : Config_(config),
          Observer_(observer),
          Result_(result),
          Scorer_(table, trainers, config.Scoring, StopTraining_),
          Start_(Clock::now()) {}

    void Attach(std::shared_ptr<engine::GeneticAlgorithm> ga) { GA_ = std::move(ga); }

    void PassStarting(const std::array<engine::GeneValues, engine::PopulationSize>& Values) override {
        ThrowIfStopping();
        ++Generation_;
        // Kept so that Evaluate can check that the engine asks for the same candidates in the same
        // order; scores are matched by position alone.
        PassValues_ = Values;
        PassRecords_.clear();
        PassSolving_.reset();
        Index_ = 0;
        CandidateScorer::Pass pass;
        for (std::size_t i = 0; i < pass.size(); ++i) evaluation::DecodeParameters(Values[i], pass[i]);
        // The callback does not throw. It notes the reason and raises the flag that the scorer was
        // given, and Evaluate throws once it meets a score marked as stopped.
        Scorer_.ScorePass(pass, [this] {
            if (const std::optional<StopReason> reason = Stopping()) {
                PendingStop_ = *reason;
                StopTraining_.store(true);
            }
            Report();
        });
    }

    void Evaluate(engine::GeneValues& Values) override {
        const int i = ++Index_;
        // Candidates count from 1, hence the i - 1. The range is tested first, so that the array
        // is not read past its end.
        if (i > engine::PopulationSize || Values != PassValues_[static_cast<std::size_t>(i - 1)])
            throw std::logic_error("the engine asked for a candidate that its pass did not offer");
        const CandidateScore& score = Scorer_.Result(i);

        EvaluationRecord record;
        record.Generation = Generation_;
        record.Individual = i;
        record.Values = Values;
        evaluation::DecodeParameters(Values, record.Parameters);
        if (score.Outcome == CandidateScore::Status::Stopped)
            throw SearchStop{PendingStop_.value_or(StopReason::Interrupted)};
        if (score.Outcome == CandidateScore::Status::Failed) {
            Result_.Failure = score.Failure + " (" + DescribeSettings(record.Parameters) + ")";
            throw SearchStop{StopReason::LibraryFailure};
        }

        // As in the window: an error that cannot be kept as four decimals is a failed evaluation, never
        // a score of 0.
        if (score.Error.IsEmpty()) {
            Result_.Failure = "the network's error cannot be measured: the mean absolute difference is not "
                              "finite or too large for four decimals (" + DescribeSettings(record.Parameters) + ")";
            throw SearchStop{StopReason::LibraryFailure};
        }
        record.Error = score.Error;
        record.Cached = score.Cached;
        const double answer = score.Error.ToDouble();
        // The distance to the target, not the error itself, ranks candidates: with target 0.5,
        // errors 0.4 and 0.6 are about equally good.
        record.Distance = std::fabs(GA_->Target() - answer);
        ++Result_.Evaluations;
        ++(score.Cached ? Result_.CacheHits : Result_.Trainings);
        // The strict comparison keeps the earliest of equally good candidates.
        if (!Result_.Best || record.Distance < Result_.Best->Distance) Result_.Best = record;
        // The engine reports the highest-numbered hit of the pass.
        if (record.Distance == 0.0) PassSolving_ = record;
        PassRecords_.push_back(record);

        GA_->Fitness(answer);
        // The fitness needs the largest distance of the pass, so it can be worked out only after
        // the last candidate.
        if (i == engine::PopulationSize) FinishPass();
        Report();
    }

    void Solved(std::string&, double&, engine::GeneValues&) override {
        Result_.Reason = StopReason::Solved;
        Result_.Solving = PassSolving_;
    }

    void BestSolution(std::string&, double&, engine::GeneValues&) override {
        // Result_.Generations counts finished passes only. The limit is tested before the clock,
        // so a search that reaches both here is reported as stopped by its generation limit.
        if (Config_.Generations && Result_.Generations >= *Config_.Generations) {
            Result_.Reason = StopReason::GenerationLimit;
            GA_->Quit();
            return;
        }
        ThrowIfStopping();
    }

    // Hands on the records of a pass cut short, without fitness.
    void FlushPartialPass() {
        // FinishPass empties the list, so after a finished pass there is nothing here to hand on
        // twice.
        for (const EvaluationRecord& record : PassRecords_) Observer_.Recorded(record);
        PassRecords_.clear();
    }

    void Finish() {
        Result_.Epochs = Scorer_.Totals();
        Result_.Elapsed = Clock::now() - Start_;
    }

private:
    std::optional<StopReason> Stopping() const {
        // The interrupt comes first and wins when the time is up as well.
        if (Config_.Interrupt && Config_.Interrupt->load() != 0) return StopReason::Interrupted;
        if (Config_.TimeLimit && Clock::now() - Start_ >= *Config_.TimeLimit) return StopReason::TimeLimit;
        return std::nullopt;
    }

    void ThrowIfStopping() const {
        if (const std::optional<StopReason> reason = Stopping()) throw SearchStop{*reason};
    }

    void FinishPass() {
        // The engine's scaling, so that the record shows the fitness the engine works with.
        double largest = 0.0;
        for (const EvaluationRecord& record : PassRecords_)
            if (record.Distance > largest) largest = record.Distance;
        for (EvaluationRecord& record : PassRecords_) {
            // The worst candidate gets 1 and better ones more: distances 0.5, 0.2 and 0 give 1.0,
            // 1.3 and 1.5.
            record.Fitness = (largest - record.Distance) + 1.0;
            Observer_.Recorded(record);
        }
        PassRecords_.clear();
        ++Result_.Generations;
    }

    void Report() {
        Result_.Elapsed = Clock::now() - Start_;
        Result_.Epochs = Scorer_.Totals();
        Observer_.Progress(Result_, Generation_);
    }

    const SearchConfig& Config_;
    ISearchObserver& Observer_;
    SearchResult& Result_;
    // Declared before Scorer_, which is handed this flag on construction: members are built in
    // this order and destroyed in reverse, so the flag outlives the scorer.
    std::atomic<bool> StopTraining_{false};
    CandidateScorer Scorer_;
    Clock::time_point Start_;
    std::shared_ptr<engine::GeneticAlgorithm> GA_;

    int Generation_ = 0;
    int Index_ = 0;
    std::array<engine::GeneValues, engine::PopulationSize> PassValues_{};
    std::vector<EvaluationRecord> PassRecords_;
    std::optional<EvaluationRecord> PassSolving_;
    std::optional<StopReason> PendingStop_;
};

}  // namespace

std::string ChromosomeOf(const engine::GeneValues& values) {
    std::string chromosome;
    for (const double value : values) {
        const auto bits = static_cast<unsigned>(value);
        // Highest bit first and with leading zeros, so that each gene takes DigitsPerGene
        // characters and the string can be cut back into genes. A gene of 5 ends in "101".
        for (int digit = engine::DigitsPerGene - 1; digit >= 0; --digit)
            chromosome += (bits >> digit) & 1U ? '1' : '0';
    }
    return chromosome;
}

std::string NumberText(double value) {
    char text[32];
    // Without a precision std::to_chars gives the shortest text that reads back as the same
    // double. It adds no terminating zero, so the end pointer sets the length.
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

std::string ErrorText(const evaluation::FourDecimal& error) {
    if (error.IsEmpty()) return {};
    const std::int64_t count = error.TenThousandths();
    // Unsigned magnitude: the count may be the most negative int64.
    const std::uint64_t magnitude =
        count < 0 ? ~static_cast<std::uint64_t>(count) + 1 : static_cast<std::uint64_t>(count);
    char text[32];
    // The sign is written by itself because the whole part may be 0: a count of -5 gives
    // "-0.0005", and 12345 gives "1.2345". The padding to four digits keeps the zeros after the
    // point.
    std::snprintf(text, sizeof text, "%s%llu.%04llu", count < 0 ? "-" : "",
                  static_cast<unsigned long long>(magnitude / 10000),
                  static_cast<unsigned long long>(magnitude % 10000));
    return text;
}

std::string DescribeSettings(const evaluation::NetworkParameters& parameters) {
    return "learning rate " + NumberText(parameters.LearningRate) + ", momentum " + NumberText(parameters.Momentum) +
           ", " + std::to_string(parameters.Neurons) + " neurons, " + std::to_string(parameters.Epochs) + " epochs";
}

SearchResult RunSearch(const loader::TrainingTable& table, const SearchConfig& config,
                       ITrainerFactory& trainers, ISearchObserver& observer) {
    SearchResult result;
    // The random source and the clock stand before the driver so that they outlive it. The driver
    // holds a share of the engine, which was given their addresses.
    engine::XoshiroRandomSource random(config.Seed);
    SeededClock clock(config.Seed);
    SearchDriver driver(table, config, trainers, observer, result);
    const std::shared_ptr<engine::GeneticAlgorithm> ga =
        engine::GeneticAlgorithm::Create({&random, &clock, &engine::NoEventPump()});
    // Must come before Run, as the handlers use the engine through this pointer.
    driver.Attach(ga);
    ga->SetListener(&driver);
    ga->Target(config.Target);
    try {
        ga->Run();
    } catch (const SearchStop& stop) {
        // Only SearchStop ends here. Other exceptions, such as the std::logic_error from Evaluate,
        // go on to the caller.
        result.Reason = stop.Reason;
        driver.FlushPartialPass();
    }
    // The engine is detached while the driver still exists.
    ga->SetListener(nullptr);
    driver.Finish();
    return result;
}

}  // namespace kelvorn::tool
