#pragma once
// What the report page of a batch search shows, as plain values: the run, and for each kind of result
// that the run has, its rows. Nothing here depends on the search's own types, so the page can be drawn
// from a search, from its files or from made-up numbers alike.
//
// Every error is an integer count of ten-thousandths (0.0500 is 500), so the page prints the tool's
// four decimals exactly.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelvorn/evaluation/SettingsSpace.h"

namespace kelvorn::tool {

// A name and its value as the page prints them, e.g. {"Seed", "3"}.
struct ReportField {
    std::string Name;
    std::string Value;
};

// One setting of the search space.
struct ReportSetting {
    double LearningRate = 0.0;
    double Momentum = 0.0;
    int Neurons = 0;
    int Epochs = 0;
};

struct ReportDataFile {
    std::string Path;  // as the user gave it
    std::int64_t Rows = 0;
    std::int64_t Columns = 0;
    std::string Sha256;  // lower-case hexadecimal
    // The header's names of the inputs and, last, of the value to learn; empty without a header.
    std::vector<std::string> ColumnNames;
    std::optional<std::int64_t> DroppedRows;  // rows left out for a missing value, when asked
};

// The run as a whole.
struct ReportRun {
    std::string Version;  // the tool's
    std::string Search;   // "genetic" or "exhaustive"
    ReportDataFile Data;
    std::int64_t Target = 500;          // ten-thousandths; 0 makes the search a minimisation
    std::vector<ReportField> Options;   // the options in force, in the order the page lists them
    std::vector<ReportField> Outcome;   // what the result says besides the best: stopped by, counts, ...
    double ElapsedSeconds = 0.0;        // the search's time
    // Said under the best setting: what its error does not tell (an error on the rows trained on);
    // empty when there is nothing to say.
    std::string ErrorNote;
};

// One evaluated candidate of a genetic search, as its log row.
struct ReportCandidate {
    int Generation = 0;  // from 1
    int Individual = 0;  // 1..16
    ReportSetting Setting;
    std::int64_t Error = 0;                    // the error the search ranks by
    std::optional<std::int64_t> TrainingError; // with held-out scoring: the error on the training rows
    double Seconds = 0.0;                      // since the start of the search, when it was scored
    bool Cached = false;                       // answered from the cache, not trained
    bool Reported = false;                     // the candidate the search reported for its generation
};

// A genetic search: every candidate in the order of evaluation. A generation with no candidate marked
// Reported is shown by its best candidate.
struct ReportGenetic {
    std::vector<ReportCandidate> Candidates;
};

// An exhaustive search: the error of every setting of the space, numbered as evaluation's settings
// space numbers them.
struct ReportExhaustive {
    static constexpr int LearningRates = evaluation::space::Rates;         // 0, 0.5, ..., 7.5
    static constexpr int Momenta = evaluation::space::Momenta;             // 0, 0.125, ..., 1.875
    static constexpr int NeuronCounts = evaluation::space::NeuronCounts;   // 0..30
    static constexpr int EpochCounts = evaluation::space::EpochCounts;     // 0, 100, ..., 6000
    static constexpr std::size_t Trainings = evaluation::space::Trainings;  // 7,936
    static constexpr std::size_t Settings = evaluation::space::Settings;    // 484,096

    // The place of a training (learning rate index, momentum index, neurons) in TrainingSeconds;
    // indices from 0: the learning rate is learningRate * 0.5, the momentum momentum * 0.125.
    static constexpr std::size_t TrainingIndex(int learningRate, int momentum, int neurons) {
        return static_cast<std::size_t>(evaluation::space::IndexOf(evaluation::space::Training{learningRate, momentum, neurons}));
    }
    // The place of a setting in Errors: its training's place, then the epochs in steps of 100.
    static constexpr std::size_t SettingIndex(int learningRate, int momentum, int neurons, int epochStep) {
        return evaluation::space::IndexOf(evaluation::space::Setting{{learningRate, momentum, neurons}, epochStep});
    }

    // Settings entries in SettingIndex order; none where the training failed or was not run.
    std::vector<std::optional<std::int64_t>> Errors;
    // Empty when not known, or Trainings entries in TrainingIndex order: the seconds since the start
    // at which the training finished; none for a training that was not run (the map is incomplete).
    std::vector<std::optional<double>> TrainingSeconds;
};

// A row's values in the units of the data file's last column.
struct ReportPrediction {
    double Actual = 0.0;
    double Predicted = 0.0;              // by the saved network
    std::optional<double> HeldOut;       // by the network that did not train on the row, if any
};

// The saved network and what it predicts for each row of the data file.
struct ReportNetwork {
    ReportSetting Setting;
    std::optional<std::int64_t> Error;   // its error on all rows, as the result states it
    std::string TrainedOn = "on all rows";  // which rows it trained on, after "Trained with ..."
    std::optional<std::int64_t> Estimate;   // with held-out rows: the held-out error the search measured
    // With rows kept out of the search (--test): its error on them, and how many there are. Error
    // and Rows are then over the other rows only.
    std::optional<std::int64_t> Expected;   // the error to expect on new rows, when the search gave one
    std::optional<std::int64_t> TestError;
    std::int64_t TestRows = 0;
    std::vector<ReportPrediction> Rows;  // in the file's order
};

// A page written while the search still runs: it reloads itself and says when it was written. The
// page of an ended search has none.
struct ReportLive {
    std::string UpdatedAt;      // the local time of the writing, as the page shows it
    std::string Progress;       // how far the search has come, after the time; may be empty
    std::string Pending;        // in place of the best setting while there is none to show yet
    int ReloadSeconds = 5;      // how often the browser reads the page again
};

// Everything the page shows; the optional parts that are there get their sections.
struct ReportData {
    ReportRun Run;
    std::optional<ReportGenetic> Genetic;
    std::optional<ReportExhaustive> Exhaustive;
    std::optional<ReportNetwork> Network;
    std::optional<ReportLive> Live;
};

}  // namespace kelvorn::tool
