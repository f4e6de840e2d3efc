#include "kelvorn/tool/ExpectedError.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "kelvorn/evaluation/CandidateError.h"

namespace kelvorn::tool {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* NoHeldOutRows =
    "without held-out rows every error is on rows the network trained on; --folds K or --validation SHARE "
    "gives rows it never saw";

// One inner network to train: its rows, its setting and its outputs on the rows it is measured on.
struct InnerTraining {
    const Fold* Rows = nullptr;
    SettingsKey Key;
    std::shared_ptr<const ITrainingRows> Prepared;
    std::vector<double> Outputs;
    bool Trained = false;
};

void Train(ITrainerFactory& trainers, InnerTraining& inner) {
    if (!inner.Prepared) return;
    const std::unique_ptr<ITrainer> network = trainers.Create(*inner.Prepared, inner.Key.Lineage);
    const std::atomic<bool> never{false};
    if (!network || network->Train(inner.Key.Epochs, never) != ITrainer::Status::Done) return;
    inner.Outputs.assign(static_cast<std::size_t>(inner.Rows->HeldOut.rows), 0.0);
    inner.Trained = network->Outputs(inner.Rows->HeldOut, inner.Outputs);
}

// Trains every inner network on up to `jobs` threads; the rows were prepared on this one.
void TrainAll(ITrainerFactory& trainers, std::vector<InnerTraining>& inner, int jobs) {
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next.fetch_add(1); i < inner.size(); i = next.fetch_add(1)) Train(trainers, inner[i]);
    };
    const int threads = std::max(1, std::min(jobs, static_cast<int>(inner.size())));
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& thread : pool) thread.join();
}

void FromFolds(const SettingsMap& map, const ScoringRows& rows, const loader::TrainingTable& table, double target,
               ITrainerFactory& trainers, int jobs, ExpectedError& expected) {
    const std::size_t folds = rows.Folds().size();
    std::vector<std::vector<Fold>> innerFolds;
    std::vector<InnerTraining> inner;
    std::vector<space::Setting> chosenOf;
    double single = 0.0;
    for (std::size_t k = 0; k < folds; ++k) {
        const std::optional<space::Setting> chosen = BestWithout(map, static_cast<int>(k), target);
        if (!chosen) {
            expected.Method = "no setting was scored, so none could be chosen";
            return;
        }
        chosenOf.push_back(*chosen);
        single += map.PartSum(space::IndexOf(*chosen), static_cast<int>(k));
        innerFolds.push_back(rows.InnerFolds(table, k));
        for (const Fold& fold : innerFolds.back()) {
            InnerTraining training;
            training.Rows = &fold;
            training.Key = KeyOf(space::ParametersOf(*chosen));
            training.Prepared = trainers.Prepare(fold.Training);
            inner.push_back(std::move(training));
        }
    }
    TrainAll(trainers, inner, jobs);
    expected.Trainings = static_cast<int>(inner.size());
    double sum = 0.0;
    std::size_t place = 0;
    for (std::size_t k = 0; k < folds; ++k) {
        const tavro_table& measured = rows.Folds()[k].HeldOut;
        std::vector<double> mean(static_cast<std::size_t>(measured.rows), 0.0);
        const std::size_t members = innerFolds[k].size();
        for (std::size_t m = 0; m < members; ++m, ++place) {
            if (!inner[place].Trained) {
                expected.Method = "the library could not train an inner network of the setting chosen without fold " +
                                  std::to_string(k + 1) + " (" + DescribeSettings(space::ParametersOf(chosenOf[k])) + ")";
                return;
            }
            for (std::size_t r = 0; r < mean.size(); ++r) mean[r] += inner[place].Outputs[r];
        }
        for (double& output : mean) output /= static_cast<double>(members);
        sum = evaluation::AbsoluteErrorSum(measured, mean, sum);
    }
    expected.Error = evaluation::FourDecimal::FromMean(sum / rows.Rows());
    expected.FoldNetworks = evaluation::FourDecimal::FromMean(single / rows.Rows());
    expected.Method = "for each of the " + std::to_string(folds) +
                      " folds, the setting best on the other folds, as a committee of " + std::to_string(folds - 1) +
                      " networks trained on the rows of neither that fold nor one other, measured on that fold's rows";
}

void FromHalves(const SettingsMap& map, double target, ExpectedError& expected) {
    const std::optional<space::Setting> onFirst = BestWithout(map, 1, target);
    const std::optional<space::Setting> onSecond = BestWithout(map, 0, target);
    if (!onFirst || !onSecond) {
        expected.Method = "no setting was scored, so none could be chosen";
        return;
    }
    const double sum = static_cast<double>(map.PartSum(space::IndexOf(*onFirst), 1)) +
                       static_cast<double>(map.PartSum(space::IndexOf(*onSecond), 0));
    expected.Error = evaluation::FourDecimal::FromMean(sum / (map.PartRows[0] + map.PartRows[1]));
    expected.Method = "the held-out rows dealt into two halves by the seed; the setting best on each half measured "
                      "on the other half, both ways";
}

}  // namespace

ExpectedError ExpectedFromMap(const SettingsMap& map, const ScoringRows& rows, const loader::TrainingTable& table,
                              double target, ITrainerFactory& trainers, int jobs) {
    const Clock::time_point start = Clock::now();
    ExpectedError expected;
    if (!rows.HeldOut()) {
        expected.Method = NoHeldOutRows;
    } else if (map.Parts < 2) {
        expected.Method = "a single held-out row cannot be split into rows that choose the setting and rows that measure it";
    } else if (rows.Folds().size() > 1) {
        FromFolds(map, rows, table, target, trainers, jobs, expected);
    } else {
        FromHalves(map, target, expected);
    }
    expected.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return expected;
}

ExpectedError NoExpectedError(const std::string& why) {
    ExpectedError expected;
    expected.Method = why;
    return expected;
}

ExpectedError MergedExpectedError(bool heldOut) {
    return NoExpectedError(heldOut ? "the parts' logs keep no per-fold errors, so a merged map gives no estimate; "
                                     "each part's own result gives its part's"
                                   : NoHeldOutRows);
}

ExpectedError GeneticExpectedError(const ScoringRows& rows) {
    return NoExpectedError(rows.HeldOut() ? "the genetic search keeps no per-fold errors of its candidates; the "
                                            "exhaustive map (--search exhaustive) gives the estimate"
                                          : NoHeldOutRows);
}

std::string ExpectedSummary(const ExpectedError& expected, bool refit) {
    if (!expected.Error) return "; no expected error on new rows: " + expected.Method;
    std::string text = "; expected error on new rows " + expected.Error->Text();
    if (refit) text += " (of the networks the search scored; the refit network was not measured on new rows)";
    return text;
}

ReportField ExpectedField(const ExpectedError& expected) {
    return {"Error to expect on new rows",
            expected.Error ? expected.Error->Text() + " (" + expected.Method + ")" : "none: " + expected.Method};
}

}  // namespace kelvorn::tool
