/*
 * Estimates the error on new rows by letting the held-out rows of one part measure a setting that
 * was chosen without them. The map and the genetic search each wrap their scores in a callback
 * that answers which setting wins without a given part, so one routine serves both. That routine
 * either trains inner networks, when there are several folds, or only recombines sums already at
 * hand, when there is one. The outcome is an error with the way it was measured, or no error with
 * the reason, and the summary and report texts are built from that alone.
 */
#include "kelvorn/tool/ExpectedError.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "kelvorn/evaluation/CandidateError.h"

namespace kelvorn::tool {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* NothingChosen = "no setting was scored, so none could be chosen";

// The short form goes into the summary line; the report shows the longer text below.
constexpr const char* NoRowsHeldOut = "no rows were held out";
constexpr const char* NoHeldOutRows =
    "without held-out rows every error is on rows the network trained on; --folds K or --validation SHARE "
    "gives rows it never saw";

// The settings a search would have chosen without part `left` of the held-out rows, with its held-out
// sum over that part; none when nothing could be chosen.
struct Chosen {
    evaluation::NetworkParameters Settings;
    // A sum of absolute errors, not a mean, so that parts of different sizes add up before one
    // division by the rows.
    double PartSum = 0.0;
};
using ChooseWithout = std::function<std::optional<Chosen>(int left)>;

// One inner network to train: its rows, its setting and its outputs on the rows it is measured on.
struct InnerTraining {
    // Not owned: the fold must stay in place until the outputs have been measured.
    const Fold* Rows = nullptr;
    SettingsKey Key;
    std::shared_ptr<const ITrainingRows> Prepared;
    std::vector<double> Outputs;
    // Stays false on every way out before the outputs are complete, so it is the one sign of
    // failure.
    bool Trained = false;
};

// Runs on a worker thread and touches only its own element; a failure is left in Trained for the
// caller to find after the join.
void Train(ITrainerFactory& trainers, InnerTraining& inner) {
    if (!inner.Prepared) return;
    const std::unique_ptr<ITrainer> network = trainers.Create(*inner.Prepared, inner.Key.Lineage);
    // The trainer wants a stop flag; this one is never raised, so a limit on the search does not
    // cut an inner training short.
    const std::atomic<bool> never{false};
    if (!network || network->Train(inner.Key.Epochs, never) != ITrainer::Status::Done) return;
    inner.Outputs.assign(static_cast<std::size_t>(inner.Rows->HeldOut.rows), 0.0);
    inner.Trained = network->Outputs(inner.Rows->HeldOut, inner.Outputs);
}

// Trains every inner network on up to `jobs` threads; the rows were prepared on this one.
void TrainAll(ITrainerFactory& trainers, std::vector<InnerTraining>& inner, int jobs) {
    // Hands each index to exactly one thread, so the elements need no lock as long as the vector
    // is not resized meanwhile.
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next.fetch_add(1); i < inner.size(); i = next.fetch_add(1)) Train(trainers, inner[i]);
    };
    // With 8 jobs and 6 trainings this gives 6 threads; with 0 jobs, or nothing to train, it gives
    // 1.
    const int threads = std::max(1, std::min(jobs, static_cast<int>(inner.size())));
    std::vector<std::thread> pool;
    // Counts from 1 because the calling thread works too: 4 threads start 3 here.
    for (int t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    // Results may be read only after this, and a thread still joinable when the pool is destroyed
    // would end the program.
    for (std::thread& thread : pool) thread.join();
}

void FromFolds(const ChooseWithout& choose, const ScoringRows& rows, const loader::TrainingTable& table,
               ITrainerFactory& trainers, int jobs, ExpectedError& expected) {
    const std::size_t folds = rows.Folds().size();
    std::vector<std::vector<Fold>> innerFolds;  // the trainings point at these folds
    innerFolds.reserve(folds);
    std::vector<InnerTraining> inner;
    std::vector<evaluation::NetworkParameters> chosenOf;
    // The chosen settings' sums from the search's own fold networks, each over the fold it was
    // chosen without.
    double single = 0.0;
    for (std::size_t k = 0; k < folds; ++k) {
        const std::optional<Chosen> chosen = choose(static_cast<int>(k));
        if (!chosen) {
            // Nothing has been trained yet, so giving up here costs only the choices made so far.
            expected.Method = NothingChosen;
            return;
        }
        chosenOf.push_back(chosen->Settings);
        single += chosen->PartSum;
        // One inner fold per other fold: 5 folds give 5 lists of 4, so 20 trainings in all.
        innerFolds.push_back(rows.InnerFolds(table, k));
        for (const Fold& fold : innerFolds.back()) {
            InnerTraining training;
            // Valid throughout, because a list is not changed once it is in innerFolds, which
            // outlives the trainings.
            training.Rows = &fold;
            training.Key = KeyOf(chosen->Settings);
            training.Prepared = trainers.Prepare(fold.Training);
            inner.push_back(std::move(training));
        }
    }
    TrainAll(trainers, inner, jobs);
    expected.Trainings = static_cast<int>(inner.size());
    double sum = 0.0, membersSum = 0.0;
    // Walks the flat list in the order it was filled, fold by fold; with 5 folds, member 1 of fold
    // 2 (both from 0) is at 2 * 4 + 1 = 9.
    std::size_t place = 0;
    for (std::size_t k = 0; k < folds; ++k) {
        const tavro_table& measured = rows.Folds()[k].HeldOut;
        std::vector<double> mean(static_cast<std::size_t>(measured.rows), 0.0);
        const std::size_t members = innerFolds[k].size();
        for (std::size_t m = 0; m < members; ++m, ++place) {
            // One failed network voids the whole estimate, since a smaller committee would measure
            // something else; Error is still empty here.
            if (!inner[place].Trained) {
                expected.Method = "the library could not train an inner network of the setting chosen without fold " +
                                  std::to_string(k + 1) + " (" + DescribeSettings(chosenOf[k]) + ")";
                return;
            }
            for (std::size_t r = 0; r < mean.size(); ++r) mean[r] += inner[place].Outputs[r];
            // Adds the members' average sum for this fold, so the total compares directly with the
            // committee's.
            membersSum += evaluation::AbsoluteErrorSum(measured, inner[place].Outputs) / static_cast<double>(members);
        }
        for (double& output : mean) output /= static_cast<double>(members);
        // Takes the running sum in and gives it back increased, so it covers every fold after the
        // loop.
        sum = evaluation::AbsoluteErrorSum(measured, mean, sum);
    }
    expected.Error = evaluation::FourDecimal::FromMean(sum / rows.Rows());
    expected.FoldNetworks = evaluation::FourDecimal::FromMean(single / rows.Rows());
    // Scales the single networks' error by what averaging gained on the inner ones: a mean of
    // 0.0500 with sums of 8 for the committee and 10 for the members gives 0.0400. A members' sum
    // of 0 would divide by zero, so the field then stays empty.
    if (membersSum > 0.0)
        expected.FoldNetworksAveraged = evaluation::FourDecimal::FromMean(single / rows.Rows() * sum / membersSum);
    expected.Method = "for each of the " + std::to_string(folds) +
                      " folds, the setting best on the other folds, as a committee of " + std::to_string(folds - 1) +
                      " networks trained on the rows of neither that fold nor one other, measured on that fold's rows";
}

void FromHalves(const ChooseWithout& choose, const ScoringRows& rows, ExpectedError& expected) {
    // Parts count from 0: leaving out part 1 chooses on the first half, and PartSum is then the
    // error on the second.
    const std::optional<Chosen> onFirst = choose(1);
    const std::optional<Chosen> onSecond = choose(0);
    if (!onFirst || !onSecond) {
        expected.Method = NothingChosen;
        return;
    }
    // The single fold holds both halves, so its rows divide both sums: 3.0 and 5.0 over 100 rows
    // give 0.0800.
    const std::int32_t heldOut = rows.Folds()[0].HeldOut.rows;
    expected.Error = evaluation::FourDecimal::FromMean((onFirst->PartSum + onSecond->PartSum) / heldOut);
    expected.Method = "the held-out rows dealt into two halves by the seed; the setting best on each half measured "
                      "on the other half, both ways";
}

ExpectedError Estimate(const ChooseWithout& choose, const ScoringRows& rows, const loader::TrainingTable& table,
                       ITrainerFactory& trainers, int jobs) {
    const Clock::time_point start = Clock::now();
    ExpectedError expected;
    if (!rows.HeldOut()) {
        expected.Method = NoHeldOutRows;
        expected.Short = NoRowsHeldOut;
    } else if (rows.Parts() < 2) {
        expected.Method = "a single held-out row cannot be split into rows that choose the setting and rows that measure it";
    } else if (rows.Folds().size() > 1) {
        FromFolds(choose, rows, table, trainers, jobs, expected);
    } else {
        FromHalves(choose, rows, expected);
    }
    // Error can be set and yet hold no number. Clearing it here lets later code tell success by
    // whether it is set, and the fold figures go with it so that none stands without it.
    if (expected.Error && expected.Error->IsEmpty()) {
        expected.Error.reset();
        expected.FoldNetworks.reset();
        expected.FoldNetworksAveraged.reset();
        expected.Method = "the error of the settings chosen without a part cannot be measured (not a finite number "
                          "or too large for four decimals)";
    }
    // Counted for failed estimates as well, inner trainings included.
    expected.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return expected;
}

}  // namespace

ExpectedError ExpectedFromMap(const SettingsMap& map, const ScoringRows& rows, const loader::TrainingTable& table,
                              double target, ITrainerFactory& trainers, int jobs) {
    const auto choose = [&](int left) -> std::optional<Chosen> {
        const std::optional<space::Setting> best = BestWithout(map, left, target);
        if (!best) return std::nullopt;
        // The part left out of the choice is the one whose sum is taken; any other would have
        // helped choose the setting.
        return Chosen{space::ParametersOf(*best), map.PartSum(space::IndexOf(*best), left)};
    };
    return Estimate(choose, rows, table, trainers, jobs);
}

ExpectedError ExpectedFromSearch(const std::vector<PartScores>& scored, const ScoringRows& rows,
                                 const loader::TrainingTable& table, double target, ITrainerFactory& trainers, int jobs) {
    // Held by reference in the callback, which is safe to do because Estimate has finished calling
    // it before this returns.
    const std::vector<std::int32_t> partRows = rows.PartRows();
    const auto choose = [&](int left) -> std::optional<Chosen> {
        const std::optional<std::size_t> best = BestWithout(scored, partRows, left, target);
        if (!best) return std::nullopt;
        return Chosen{scored[*best].Parameters, scored[*best].PartSums[static_cast<std::size_t>(left)]};
    };
    return Estimate(choose, rows, table, trainers, jobs);
}

ExpectedError NoExpectedError(const std::string& why) {
    ExpectedError expected;
    expected.Method = why;
    return expected;
}

ExpectedError MergedExpectedError(bool heldOut) {
    if (!heldOut) {
        ExpectedError expected = NoExpectedError(NoHeldOutRows);
        expected.Short = NoRowsHeldOut;
        return expected;
    }
    return NoExpectedError("the parts' logs keep no per-fold errors, so a merged map gives no estimate; each "
                           "part's own result gives its part's");
}

std::string ExpectedSummary(const ExpectedError& expected, bool refit) {
    // Prefers the short reason where there is one, to keep the summary to a line.
    if (!expected.Error)
        return "; no expected error on new rows: " + (expected.Short.empty() ? expected.Method : expected.Short);
    std::string text = "; expected error on new rows " + expected.Error->Text();
    if (refit) text += " (of the networks the search scored; the refit network was not measured on new rows)";
    return text;
}

ReportField ExpectedField(const ExpectedError& expected) {
    return {"Error to expect on new rows",
            expected.Error ? expected.Error->Text() + " (" + expected.Method + ")" : "none: " + expected.Method};
}

void AddExpectedToReport(const ExpectedError& expected, ReportNetwork& network) {
    // Without a measured error the report's field is left as it was.
    if (expected.Error && !expected.Error->IsEmpty()) network.Expected = expected.Error->TenThousandths();
}

}  // namespace kelvorn::tool
