#pragma once
// What the report page draws, reduced from the report's data: series, slices, heat maps and tables
// small enough to embed in a page, whatever the size of the search or the data file.
//
// "Best" means nearest the target (the smallest error when the target is 0). Among settings equally
// near, an exhaustive search prefers fewer epochs, then fewer neurons, then the lower learning rate,
// then the lower momentum; a genetic search prefers the candidate evaluated first.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "kelvorn/tool/ReportData.h"

namespace kelvorn::tool {

// A setting with its error and where and when the search found it.
struct RankedSetting {
    ReportSetting Setting;
    std::int64_t Error = 0;
    std::optional<double> Seconds;  // since the start, when known
    int Generation = 0;             // of a genetic search's candidate; 0 otherwise
    int Individual = 0;
};

// One point of the error by generation.
struct GenerationPoint {
    int Generation = 0;          // the last generation the point stands for
    std::int64_t BestSoFar = 0;  // the best candidate's error up to and including it
    std::int64_t Shown = 0;      // the reported candidate's error, or the generation's best
};

// A distinct (setting value, error) pair of a slice plot, or past MaxSlicePoints pairs the
// candidates of one setting value whose errors share one of SliceErrorRows equal steps.
struct SlicePoint {
    double Value = 0.0;
    std::int64_t Error = 0;   // the least error of its candidates
    int FirstGeneration = 0;  // of the first candidate among them
    int Count = 0;            // candidates it stands for
};

enum class SliceAxis { LearningRate, Momentum, Neurons, Epochs };
inline constexpr std::size_t SliceAxes = 4;

struct GeneticFigures {
    std::optional<RankedSetting> Best;
    std::vector<GenerationPoint> Generations;
    int GenerationsPerPoint = 1;  // above MaxGenerationPoints generations, a point is the best of several
    bool ShowsReported = false;   // Shown follows marked candidates (otherwise each generation's best)
    std::vector<RankedSetting> Improvements;  // each candidate that came nearer the target, by time
    std::array<std::vector<SlicePoint>, SliceAxes> Slices;  // by SliceAxis; by value, then error
    std::array<std::int64_t, SliceAxes> SliceErrorStep{};    // the step of a grouped slice, 0 for none
    std::size_t Candidates = 0;
    std::size_t Cached = 0;
};

// A cell of a heat map over learning rate x momentum: the best over epochs.
struct HeatCell {
    int LearningRate = 0;  // index, value * 0.5
    int Momentum = 0;      // index, value * 0.125
    std::int64_t Error = 0;
    int Epochs = 0;
};

struct HeatMap {
    int Neurons = 0;
    std::vector<HeatCell> Cells;  // only the cells with an error
};

// A training's error after each 100 epochs.
struct EpochCurve {
    RankedSetting Best;  // the training's best setting
    std::array<std::optional<std::int64_t>, ReportExhaustive::EpochCounts> Errors;
};

struct ExhaustiveFigures {
    std::optional<RankedSetting> Best;
    std::vector<RankedSetting> ByNeurons;  // each neuron count's best, for the counts that have one
    // The best neuron count's map first, then the best count of each third of the range (0-10,
    // 11-20, 21-30) other than it.
    std::vector<HeatMap> Maps;
    // The colours of the maps run from the least distance to the target to this one (the 90th
    // percentile of the maps' cells), so a few failed fits do not wash out the rest.
    std::uint64_t ColourLimit = 0;
    std::vector<EpochCurve> Curves;         // the best few trainings, best first
    std::vector<RankedSetting> Top;         // the best settings, best first
    std::vector<RankedSetting> Improvements;  // each training that came nearer the target, by time
    std::vector<std::array<double, 2>> Progress;  // (seconds, trainings done), at most MaxProgressPoints
    std::size_t SettingsWithoutError = 0;
    std::size_t TrainingsNotRun = 0;        // known only with the trainings' seconds
    std::size_t Hits = 0;                   // settings whose error equals a target other than 0
};

struct PredictionPoint {
    double Actual = 0.0;
    double Predicted = 0.0;
};

// Rows of predicted against actual values: every row as a point, or past MaxScatterRows a grid of
// counts over the square [Low, High] x [Low, High].
struct PredictionFigure {
    std::vector<PredictionPoint> Points;
    double Low = 0.0;
    double High = 0.0;
    std::vector<std::array<std::int64_t, 3>> Density;  // (actual bin, predicted bin, rows), non-empty bins
    std::size_t Rows = 0;       // the rows drawn
    std::size_t NotFinite = 0;  // rows left out for a value that is not a finite number
};

struct NetworkFigures {
    PredictionFigure All;
    std::optional<PredictionFigure> HeldOut;  // when some row has a held-out prediction
};

struct ReportFigures {
    std::optional<GeneticFigures> Genetic;
    std::optional<ExhaustiveFigures> Exhaustive;
    std::optional<NetworkFigures> Network;
};

inline constexpr std::size_t MaxGenerationPoints = 2000;
inline constexpr std::size_t MaxSlicePoints = 5000;
inline constexpr std::int64_t SliceErrorRows = 200;  // about a pixel each in the page's slice plots
inline constexpr std::size_t TopSettings = 20;
inline constexpr std::size_t EpochCurves = 5;
inline constexpr std::size_t MaxProgressPoints = 400;
inline constexpr std::size_t MaxScatterRows = 5000;
inline constexpr int DensityBins = 100;

// The figures of the data's parts. Throws std::invalid_argument when an exhaustive part's vectors do
// not have the sizes ReportExhaustive states.
ReportFigures FiguresOf(const ReportData& data);

// |target - error| without overflow for any two counts; the target first, as the engine's.
std::uint64_t DistanceToTarget(std::int64_t target, std::int64_t error);

}  // namespace kelvorn::tool
