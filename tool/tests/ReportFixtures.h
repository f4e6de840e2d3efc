#pragma once
// Made-up runs for the report's tests, each built so that what the page must draw is known: the best
// so far of a genetic log at chosen generations, the single best of an exhaustive map, a network's
// predictions.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "kelvorn/tool/ReportData.h"

namespace kelvorn::tool::testing {

// A fixed sequence of draws, the same on every platform.
class FixtureDraws {
public:
    explicit FixtureDraws(std::uint64_t seed) : State_(seed) {}
    // A whole number from 0 to bound - 1.
    int Next(int bound) {
        State_ = State_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<int>((State_ >> 33) % static_cast<std::uint64_t>(bound));
    }

private:
    std::uint64_t State_;
};

inline ReportRun FixtureRun(const char* search, std::int64_t target, double elapsed, std::vector<ReportField> outcome) {
    ReportRun run;
    run.Version = "0.1.0";
    run.Search = search;
    run.Data = {"data/made-up.txt", 150, 5, "b99c6e983509552b1fd0b1c6378ccc1622c570a48ca8b8b5ae75a4fb9108bdbb", {}, {}};
    run.Target = target;
    run.Options = {{"Seed", "3"}, {"Jobs", "4"}};
    run.Outcome = std::move(outcome);
    run.ElapsedSeconds = elapsed;
    return run;
}

// The generation's lead error: falls to 0.0900 by generation 20, is worse from 21 to 30 (so the best
// so far stays 0.0900), then falls again by 0.0010 a generation to 0.0700 at 50.
inline std::int64_t LeadError(int generation) {
    if (generation <= 20) return 1200 - 15 * generation;
    if (generation <= 30) return 1000;
    return 900 - 10 * (generation - 30);
}

// 50 generations of 16 candidates against the target 0.0500, every error above it: individual 1 has
// the lead error, the others more; individual 16, 0.0040 above the lead, is the reported one.
inline ReportData GeneticFixture() {
    ReportData data;
    data.Run = FixtureRun("genetic", 500, 2.6, {{"Stopped by", "generations"}, {"Generations", "50"}});
    ReportGenetic genetic;
    FixtureDraws draws(7);
    for (int generation = 1; generation <= 50; ++generation) {
        for (int individual = 1; individual <= 16; ++individual) {
            ReportCandidate candidate;
            candidate.Generation = generation;
            candidate.Individual = individual;
            candidate.Setting = {draws.Next(16) * 0.5, draws.Next(16) * 0.125, draws.Next(31), draws.Next(61) * 100};
            candidate.Error = individual == 1    ? LeadError(generation)
                              : individual == 16 ? LeadError(generation) + 40
                                                 : LeadError(generation) + 60 + draws.Next(900);
            candidate.Seconds = generation * 0.05 + individual * 0.001;
            candidate.Cached = draws.Next(3) == 0;
            candidate.Reported = individual == 16;
            genetic.Candidates.push_back(candidate);
        }
    }
    data.Genetic = genetic;
    return data;
}

// The best of the exhaustive fixture: learning rate 3 (index 6), momentum 0.25 (index 2), 16 neurons,
// 2600 epochs, error 0.0147; every other setting errs more.
inline constexpr ReportSetting ExhaustiveBest{3.0, 0.25, 16, 2600};
inline constexpr std::int64_t ExhaustiveBestError = 147;

// A smooth bowl around the best. The trainings with learning rate 7.5 and momentum 1.875 fail; those
// with learning rate 7 diverge after 4000 epochs. Trainings finish 2 ms apart in index order.
inline ReportData ExhaustiveFixture() {
    ReportData data;
    data.Run = FixtureRun("exhaustive", 0, 16.0, {{"Stopped by", "complete"}, {"Trainings", "7,936"}});
    ReportExhaustive map;
    map.Errors.resize(ReportExhaustive::Settings);
    map.TrainingSeconds.resize(ReportExhaustive::Trainings);
    for (int lr = 0; lr < ReportExhaustive::LearningRates; ++lr) {
        for (int m = 0; m < ReportExhaustive::Momenta; ++m) {
            for (int n = 0; n < ReportExhaustive::NeuronCounts; ++n) {
                const std::size_t training = ReportExhaustive::TrainingIndex(lr, m, n);
                map.TrainingSeconds[training] = static_cast<double>(training + 1) * 0.002;
                if (lr == 15 && m == 15) continue;
                for (int step = 0; step < ReportExhaustive::EpochCounts; ++step) {
                    if (lr == 14 && step > 40) continue;
                    const int ds = step - 26;
                    map.Errors[ReportExhaustive::SettingIndex(lr, m, n, step)] =
                        ExhaustiveBestError + 6 * (lr - 6) * (lr - 6) + 9 * (m - 2) * (m - 2) + 2 * (n - 16) * (n - 16) +
                        (ds < 0 ? -25 * ds : 3 * ds);
                }
            }
        }
    }
    data.Exhaustive = map;
    return data;
}

// `rows` rows whose actual values are 0, 0.5 and 1 in turn; the saved network errs by up to
// +-0.03 and the held-out prediction by up to +-0.08. Row 0: actual 0, predicted 0.02.
inline ReportNetwork NetworkFixture(int rows, bool heldOut) {
    ReportNetwork network;
    network.Setting = ExhaustiveBest;
    network.Error = 180;
    FixtureDraws draws(11);
    for (int row = 0; row < rows; ++row) {
        ReportPrediction prediction;
        prediction.Actual = (row % 3) * 0.5;
        prediction.Predicted = row == 0 ? 0.02 : prediction.Actual + (draws.Next(61) - 30) / 1000.0;
        if (heldOut) prediction.HeldOut = prediction.Actual + (draws.Next(161) - 80) / 1000.0;
        network.Rows.push_back(prediction);
    }
    return network;
}

}  // namespace kelvorn::tool::testing
