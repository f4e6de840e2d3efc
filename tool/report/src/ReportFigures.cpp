/*
 * Turns a report's raw results into figures made of plain values that keep no reference to the
 * input. FiguresOf is the entry point; it handles the genetic, exhaustive and network parts
 * independently and leaves a figure empty where its part is absent. Both searches rank by
 * DistanceToTarget, so errors equally far above and below the target are ties, settled by order of
 * evaluation or by the settings space. ExhaustiveReduction first finds each training's best
 * setting, then derives the ranking, the maps and the improvements from those. Candidates and
 * settings travel as indices into the input vectors until a figure is filled.
 */
#include "kelvorn/tool/ReportFigures.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

namespace kelvorn::tool {
namespace {

using Exhaustive = ReportExhaustive;

// ---- genetic search ----

struct GenerationBest {
    // Both members are indices into the candidate list. Reported stays empty until a marked
    // candidate of the generation is met.
    std::size_t Best = 0;
    std::optional<std::size_t> Reported;
};

double SliceValue(const ReportSetting& setting, SliceAxis axis) {
    switch (axis) {
        case SliceAxis::LearningRate: return setting.LearningRate;
        case SliceAxis::Momentum: return setting.Momentum;
        case SliceAxis::Neurons: return setting.Neurons;
        case SliceAxis::Epochs: return setting.Epochs;
    }
    // Reached only for a value outside the four enumerators; the switch has no default.
    return 0.0;
}

// The candidates by setting value and error, with errors grouped by `step` ten-thousandths.
std::vector<SlicePoint> SliceOf(const std::vector<ReportCandidate>& candidates, SliceAxis axis, std::int64_t step) {
    // Without candidates min_element would return the end iterator, which must not be
    // dereferenced.
    if (candidates.empty()) return {};
    const std::int64_t least =
        std::min_element(candidates.begin(), candidates.end(), [](const ReportCandidate& a, const ReportCandidate& b) {
            return a.Error < b.Error;
        })->Error;
    std::map<std::pair<double, std::uint64_t>, SlicePoint> groups;
    for (const ReportCandidate& candidate : candidates) {
        const double value = SliceValue(candidate.Setting, axis);
        // Rows are counted from the least error, so the first is always row 0. With a least error
        // of 480 and a step of 20, an error of 515 falls in row 35 / 20 = 1. A step of 1 groups
        // equal errors only. The step must be positive, as it divides.
        const std::uint64_t row = DistanceToTarget(least, candidate.Error) / static_cast<std::uint64_t>(step);
        // A new group starts with a count of 0, because the increment below runs for the candidate
        // that created it too.
        auto [entry, added] = groups.try_emplace({value, row}, SlicePoint{value, candidate.Error, candidate.Generation, 0});
        SlicePoint& point = entry->second;
        point.Error = std::min(point.Error, candidate.Error);
        point.FirstGeneration = std::min(point.FirstGeneration, candidate.Generation);
        ++point.Count;
    }
    std::vector<SlicePoint> points;
    // The map's key order gives the points by setting value, then by rising error.
    for (const auto& [key, point] : groups) points.push_back(point);
    return points;
}

RankedSetting RankedCandidate(const ReportCandidate& candidate) {
    return {candidate.Setting, candidate.Error, candidate.Seconds, candidate.Generation, candidate.Individual};
}

// The generations in ascending order, at most MaxGenerationPoints of them: past that, each point is
// a run of consecutive generations with the best so far at its end and the nearest shown error in it.
std::vector<GenerationPoint> Bucketed(const std::vector<GenerationPoint>& points, std::int64_t target, int& perPoint) {
    // Rounds up, so the buckets never exceed the limit: 4500 generations give 6499 / 2000 = 3 per
    // point and 1500 points, while exactly 2000 give 1. No generations give 0, which is raised to
    // 1 below.
    perPoint = static_cast<int>((points.size() + MaxGenerationPoints - 1) / MaxGenerationPoints);
    if (perPoint <= 1) {
        perPoint = 1;
        return points;
    }
    std::vector<GenerationPoint> bucketed;
    for (std::size_t begin = 0; begin < points.size(); begin += static_cast<std::size_t>(perPoint)) {
        const std::size_t end = std::min(points.size(), begin + static_cast<std::size_t>(perPoint));
        // Starting from the run's last generation supplies its number and the best so far at that
        // point. Only the shown error is then replaced, and only by a strictly nearer one.
        GenerationPoint point = points[end - 1];
        for (std::size_t i = begin; i < end; ++i) {
            if (DistanceToTarget(target, points[i].Shown) < DistanceToTarget(target, point.Shown)) {
                point.Shown = points[i].Shown;
            }
        }
        bucketed.push_back(point);
    }
    return bucketed;
}

GeneticFigures GeneticFiguresOf(const ReportGenetic& genetic, std::int64_t target) {
    const std::vector<ReportCandidate>& candidates = genetic.Candidates;
    GeneticFigures figures;
    figures.Candidates = candidates.size();
    // Strict, so a candidate equally near never displaces the one already held. This is what keeps
    // the first evaluated among equals.
    const auto nearer = [&](std::size_t a, std::size_t b) {
        return DistanceToTarget(target, candidates[a].Error) < DistanceToTarget(target, candidates[b].Error);
    };

    std::map<int, GenerationBest> generations;
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const ReportCandidate& candidate = candidates[i];
        if (candidate.Cached) ++figures.Cached;
        if (!best || nearer(i, *best)) best = i;
        const auto [entry, added] = generations.try_emplace(candidate.Generation, GenerationBest{i, {}});
        if (!added && nearer(i, entry->second.Best)) entry->second.Best = i;
        if (candidate.Reported) {
            // If several candidates of a generation are marked, the last in the list is kept.
            entry->second.Reported = i;
            figures.ShowsReported = true;
        }
    }
    if (best) figures.Best = RankedCandidate(candidates[*best]);

    std::vector<GenerationPoint> points;
    std::optional<std::size_t> soFar;
    // The map iterates by generation number, so the running best is right even if the candidates
    // are not grouped by generation. On a tie the earlier generation's candidate stays.
    for (const auto& [generation, entry] : generations) {
        if (!soFar || nearer(entry.Best, *soFar)) soFar = entry.Best;
        const std::size_t shown = entry.Reported.value_or(entry.Best);
        points.push_back({generation, candidates[*soFar].Error, candidates[shown].Error});
    }
    figures.Generations = Bucketed(points, target, figures.GenerationsPerPoint);

    // Candidates of one pass are scored on several threads, so the log's order is not quite the
    // order in time.
    std::vector<std::size_t> byTime(candidates.size());
    std::iota(byTime.begin(), byTime.end(), std::size_t{0});
    // Stable, so candidates with the same time keep their order in the log.
    std::stable_sort(byTime.begin(), byTime.end(),
                     [&](std::size_t a, std::size_t b) { return candidates[a].Seconds < candidates[b].Seconds; });
    std::optional<std::size_t> nearest;
    for (const std::size_t i : byTime) {
        // The first candidate in time always counts as an improvement; after it, only a strictly
        // nearer one does.
        if (nearest && !nearer(i, *nearest)) continue;
        nearest = i;
        figures.Improvements.push_back(RankedCandidate(candidates[i]));
    }

    for (std::size_t axis = 0; axis < SliceAxes; ++axis) {
        // Tries exact pairs first; the grouping below replaces them only when there are too many.
        figures.Slices[axis] = SliceOf(candidates, static_cast<SliceAxis>(axis), 1);
        if (figures.Slices[axis].size() <= MaxSlicePoints) continue;
        // Too many pairs to draw one by one: errors a pixel apart would overlap anyway.
        const auto [low, high] = std::minmax_element(
            candidates.begin(), candidates.end(),
            [](const ReportCandidate& a, const ReportCandidate& b) { return a.Error < b.Error; });
        // Adding 1 makes the step larger than a 200th of the spread, so the rows stay within 0 to
        // 199, and keeps it above zero. A spread of 1999 gives step 10 and last row 199; a spread
        // of 2000 gives step 11 and last row 181.
        const std::int64_t step =
            static_cast<std::int64_t>(DistanceToTarget(low->Error, high->Error) / SliceErrorRows) + 1;
        figures.Slices[axis] = SliceOf(candidates, static_cast<SliceAxis>(axis), step);
        figures.SliceErrorStep[axis] = step;
    }
    return figures;
}

// ---- exhaustive search ----

namespace space = evaluation::space;

space::Setting PlaceOf(std::size_t index) { return space::SettingAt(index); }
std::size_t TrainingOf(const space::Setting& setting) { return static_cast<std::size_t>(space::IndexOf(setting.Of)); }

ReportSetting SettingAt(const space::Setting& place) {
    return {space::LearningRateOf(place.Of), space::MomentumOf(place.Of), place.Of.Neurons,
            place.Steps * space::EpochStep};
}

// Reduces one exhaustive map. It keeps a reference to the map, which must outlive it, and Reduce
// must fill the trainings' bests before the other steps read them.
class ExhaustiveReduction {
public:
    ExhaustiveReduction(const ReportExhaustive& map, std::int64_t target) : Map_(map), Target_(target) {
        // The later code indexes both vectors without bounds checks and relies on these sizes.
        if (map.Errors.size() != Exhaustive::Settings) {
            throw std::invalid_argument("report: the exhaustive map holds " + std::to_string(map.Errors.size()) +
                                        " errors, " + std::to_string(Exhaustive::Settings) + " expected");
        }
        if (!map.TrainingSeconds.empty() && map.TrainingSeconds.size() != Exhaustive::Trainings) {
            throw std::invalid_argument("report: the exhaustive map holds the seconds of " +
                                        std::to_string(map.TrainingSeconds.size()) + " trainings, " +
                                        std::to_string(Exhaustive::Trainings) + " expected");
        }
    }

    ExhaustiveFigures Reduce() {
        FindTrainingBests();
        ExhaustiveFigures figures;
        for (const std::optional<std::int64_t>& error : Map_.Errors) {
            if (!error) ++figures.SettingsWithoutError;
            else if (Target_ != 0 && *error == Target_) ++figures.Hits;
        }
        std::vector<std::size_t> ranked;  // the trainings' bests, best first
        for (const std::optional<std::size_t>& index : TrainingBest_) {
            if (index) ranked.push_back(*index);
        }
        // Sorting one entry per training is enough to find the overall best, since a setting that
        // loses within its own training cannot win overall. That means at most 7,936 entries
        // instead of 484,096.
        std::sort(ranked.begin(), ranked.end(), Rank{this});
        if (!ranked.empty()) figures.Best = Ranked(ranked.front());

        std::array<std::optional<std::size_t>, Exhaustive::NeuronCounts> byNeurons;
        for (const std::size_t index : ranked) {
            std::optional<std::size_t>& slot = byNeurons[static_cast<std::size_t>(PlaceOf(index).Of.Neurons)];
            // The indices come best first, so the first one seen for a neuron count is that
            // count's best.
            if (!slot) slot = index;
        }
        for (const std::optional<std::size_t>& index : byNeurons) {
            if (index) figures.ByNeurons.push_back(Ranked(*index));
        }
        // Needs the overall best to be set already, as it decides the first map.
        AddMaps(figures, byNeurons);
        for (std::size_t i = 0; i < std::min(EpochCurves, ranked.size()); ++i) figures.Curves.push_back(Curve(ranked[i]));
        figures.Top = TopSettings();
        if (!Map_.TrainingSeconds.empty()) AddTimes(figures);
        return figures;
    }

private:
    // The setting must have an error: the optional is dereferenced unchecked, so callers filter
    // out empty entries first.
    std::uint64_t Distance(std::size_t index) const { return DistanceToTarget(Target_, *Map_.Errors[index]); }

    // Orders setting indices with an error: nearest the target, then as the space prefers among
    // equals.
    bool Better(std::size_t a, std::size_t b) const {
        // With a target of 500, errors of 490 and 510 are both 10 away, and the space's preference
        // then decides.
        if (Distance(a) != Distance(b)) return Distance(a) < Distance(b);
        return space::PreferredOnTies(PlaceOf(a), PlaceOf(b));
    }
    // Makes Better usable as a comparison object that standard algorithms may copy. The pointer
    // stays valid because the sorts run inside the reduction's own methods.
    struct Rank {
        const ExhaustiveReduction* Reduction;
        bool operator()(std::size_t a, std::size_t b) const { return Reduction->Better(a, b); }
    };

    // Empty either when no times are known at all or when this training has none.
    std::optional<double> SecondsOf(std::size_t training) const {
        if (Map_.TrainingSeconds.empty()) return std::nullopt;
        return Map_.TrainingSeconds[training];
    }

    RankedSetting Ranked(std::size_t index) const {
        const space::Setting place = PlaceOf(index);
        return {SettingAt(place), *Map_.Errors[index], SecondsOf(TrainingOf(place)), 0, 0};
    }

    void FindTrainingBests() {
        TrainingBest_.assign(Exhaustive::Trainings, std::nullopt);
        for (std::size_t training = 0; training < Exhaustive::Trainings; ++training) {
            std::optional<std::size_t>& best = TrainingBest_[training];
            for (std::size_t step = 0; step < Exhaustive::EpochCounts; ++step) {
                // The settings of a training lie side by side, 61 to a training: training 2 at
                // step 3 is index 2 * 61 + 3 = 125.
                const std::size_t index = training * Exhaustive::EpochCounts + step;
                // Within a training, a later step has more epochs, so only a nearer error wins.
                if (Map_.Errors[index] && (!best || Distance(index) < Distance(*best))) best = index;
            }
        }
    }

    HeatMap MapOf(int neurons) const {
        HeatMap map{neurons, {}};
        for (int lr = 0; lr < Exhaustive::LearningRates; ++lr) {
            for (int momentum = 0; momentum < Exhaustive::Momenta; ++momentum) {
                const std::optional<std::size_t>& best = TrainingBest_[Exhaustive::TrainingIndex(lr, momentum, neurons)];
                // A training without any error leaves a gap in the map instead of a cell with a
                // made-up value.
                if (!best) continue;
                map.Cells.push_back({lr, momentum, *Map_.Errors[*best], PlaceOf(*best).Steps * space::EpochStep});
            }
        }
        return map;
    }

    void AddMaps(ExhaustiveFigures& figures,
                 const std::array<std::optional<std::size_t>, Exhaustive::NeuronCounts>& byNeurons) const {
        // Without a best setting there are no cells, and the percentile below would compute the
        // size minus 1 on an empty list.
        if (!figures.Best) return;
        const int bestNeurons = figures.Best->Setting.Neurons;
        figures.Maps.push_back(MapOf(bestNeurons));
        // The ranges together cover neuron counts 0 to 30, and their bounds index byNeurons
        // directly, so they must stay within its size.
        constexpr std::array<std::pair<int, int>, 3> Thirds{{{0, 10}, {11, 20}, {21, 30}}};
        for (const auto& [low, high] : Thirds) {
            std::optional<std::size_t> pick;
            for (int neurons = low; neurons <= high; ++neurons) {
                const std::optional<std::size_t>& index = byNeurons[static_cast<std::size_t>(neurons)];
                if (neurons == bestNeurons || !index) continue;
                // Goes through Better, so equally near counts are settled by the same preference
                // as everywhere else in the reduction.
                if (!pick || Better(*index, *pick)) pick = index;
            }
            if (pick) figures.Maps.push_back(MapOf(PlaceOf(*pick).Of.Neurons));
        }
        std::vector<std::uint64_t> distances;
        for (const HeatMap& map : figures.Maps) {
            for (const HeatCell& cell : map.Cells) distances.push_back(DistanceToTarget(Target_, cell.Error));
        }
        // The best setting's own cell guarantees at least one distance. Four full maps hold 4 *
        // 256 = 1024 cells, so the position is 1023 * 9 / 10 = 920, counted from 0.
        const auto at = distances.begin() + static_cast<std::ptrdiff_t>((distances.size() - 1) * 9 / 10);
        // Puts the value of that rank in place without sorting the rest.
        std::nth_element(distances.begin(), at, distances.end());
        figures.ColourLimit = *at;
    }

    EpochCurve Curve(std::size_t bestIndex) const {
        EpochCurve curve;
        curve.Best = Ranked(bestIndex);
        // Steps back from the best setting to its training's first one: index 125 belongs to
        // training 2, whose settings start at 122.
        const std::size_t first = TrainingOf(PlaceOf(bestIndex)) * Exhaustive::EpochCounts;
        for (std::size_t step = 0; step < Exhaustive::EpochCounts; ++step) curve.Errors[step] = Map_.Errors[first + step];
        return curve;
    }

    // Looks at every scored setting, not just the trainings' bests, because one training may hold
    // several of the top places.
    std::vector<RankedSetting> TopSettings() const {
        std::vector<std::size_t> scored;
        for (std::size_t index = 0; index < Map_.Errors.size(); ++index) {
            if (Map_.Errors[index]) scored.push_back(index);
        }
        // The qualifier is needed: inside the class the plain name means this method, not the
        // constant.
        const std::size_t count = std::min(tool::TopSettings, scored.size());
        std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(count), scored.end(), Rank{this});
        std::vector<RankedSetting> top;
        for (std::size_t i = 0; i < count; ++i) top.push_back(Ranked(scored[i]));
        return top;
    }

    void AddTimes(ExhaustiveFigures& figures) const {
        std::vector<std::size_t> run;  // trainings by the time they finished
        for (std::size_t training = 0; training < Exhaustive::Trainings; ++training) {
            if (Map_.TrainingSeconds[training]) run.push_back(training);
            else ++figures.TrainingsNotRun;
        }
        std::stable_sort(run.begin(), run.end(), [&](std::size_t a, std::size_t b) {
            return *Map_.TrainingSeconds[a] < *Map_.TrainingSeconds[b];
        });
        std::optional<std::size_t> nearest;
        for (const std::size_t training : run) {
            const std::optional<std::size_t>& best = TrainingBest_[training];
            // A training that ran but gave no error is passed over here, yet still counts as done
            // in the progress points below.
            if (!best || (nearest && Distance(*best) >= Distance(*nearest))) continue;
            nearest = best;
            figures.Improvements.push_back(Ranked(*best));
        }
        // Evenly spaced ranks, the last training always among them.
        const std::size_t points = std::min(run.size(), MaxProgressPoints);
        for (std::size_t i = 0; i < points; ++i) {
            // Spreads the ranks from 0 to the last. With 7,936 trainings and 400 points, point 1
            // has rank 7935 / 399 = 19, so 20 trainings are done, and point 399 has rank 7935. Up
            // to 400 trainings, each gets its own point. A single point is handled apart to avoid
            // dividing by zero.
            const std::size_t rank = points == 1 ? run.size() - 1 : i * (run.size() - 1) / (points - 1);
            figures.Progress.push_back({*Map_.TrainingSeconds[run[rank]], static_cast<double>(rank + 1)});
        }
    }

    const ReportExhaustive& Map_;
    std::int64_t Target_;
    std::vector<std::optional<std::size_t>> TrainingBest_;  // per training, its best setting's index
};

// ---- saved network ----

template <typename Value>
PredictionFigure PredictionFigureOf(const std::vector<ReportPrediction>& rows, Value value) {
    PredictionFigure figure;
    for (const ReportPrediction& row : rows) {
        // A row for which the callback returns nothing is skipped and counted neither as drawn nor
        // as not finite.
        const std::optional<double> predicted = value(row);
        if (!predicted) continue;
        if (!std::isfinite(row.Actual) || !std::isfinite(*predicted)) {
            ++figure.NotFinite;
            continue;
        }
        figure.Points.push_back({row.Actual, *predicted});
    }
    figure.Rows = figure.Points.size();
    // Up to the limit the points are returned as they are, and Low and High stay 0.
    if (figure.Rows <= MaxScatterRows) return figure;

    figure.Low = figure.High = figure.Points.front().Actual;
    for (const PredictionPoint& point : figure.Points) {
        figure.Low = std::min({figure.Low, point.Actual, point.Predicted});
        figure.High = std::max({figure.High, point.Actual, point.Predicted});
    }
    // Halves keep the span finite for values near the largest doubles.
    const double halfSpan = figure.High / 2 - figure.Low / 2;
    const auto bin = [&](double v) -> std::int64_t {
        // When all values are equal the span is zero, and every row goes to bin 0 instead of being
        // divided by zero.
        if (halfSpan <= 0) return 0;
        // With Low 0 and High 10, the value 2.5 gives 1.25 / 5 * 100 = bin 25. The value 10 gives
        // 100, one past the end, which the clamp brings back to 99.
        const auto at = static_cast<std::int64_t>((v / 2 - figure.Low / 2) / halfSpan * DensityBins);
        return std::clamp<std::int64_t>(at, 0, DensityBins - 1);
    };
    std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> counts;
    for (const PredictionPoint& point : figure.Points) ++counts[{bin(point.Actual), bin(point.Predicted)}];
    for (const auto& [cell, count] : counts) figure.Density.push_back({cell.first, cell.second, count});
    // The grid replaces the points, so a figure carries one or the other; Rows was set earlier and
    // still gives the number drawn.
    figure.Points.clear();
    return figure;
}

NetworkFigures NetworkFiguresOf(const ReportNetwork& network) {
    NetworkFigures figures;
    figures.All = PredictionFigureOf(network.Rows, [](const ReportPrediction& row) {
        return std::optional<double>(row.Predicted);
    });
    // With no held-out prediction in any row the second figure stays absent, rather than present
    // but empty.
    const bool anyHeldOut = std::any_of(network.Rows.begin(), network.Rows.end(),
                                        [](const ReportPrediction& row) { return row.HeldOut.has_value(); });
    if (anyHeldOut) {
        figures.HeldOut = PredictionFigureOf(network.Rows, [](const ReportPrediction& row) { return row.HeldOut; });
    }
    return figures;
}

}  // namespace

std::uint64_t DistanceToTarget(std::int64_t target, std::int64_t error) {
    // The difference modulo 2^64 is exact for any two int64 values.
    const auto a = static_cast<std::uint64_t>(error);
    const auto b = static_cast<std::uint64_t>(target);
    // Subtracting the smaller from the larger keeps the result from wrapping: target 500 and error
    // 480 give 20, and the two extremes of the signed range give 2^64 - 1, which still fits.
    return error >= target ? a - b : b - a;
}

ReportFigures FiguresOf(const ReportData& data) {
    ReportFigures figures;
    if (data.Genetic) figures.Genetic = GeneticFiguresOf(*data.Genetic, data.Run.Target);
    // The reduction is a temporary that lives until Reduce has returned, and the figures it hands
    // back are copies.
    if (data.Exhaustive) figures.Exhaustive = ExhaustiveReduction(*data.Exhaustive, data.Run.Target).Reduce();
    if (data.Network) figures.Network = NetworkFiguresOf(*data.Network);
    return figures;
}

}  // namespace kelvorn::tool
