#pragma once
// The rows a candidate's networks train on and are measured on: all rows (the window's way), one
// split into training and held-out rows, or K folds. A candidate's score combines one measure per
// fold.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kelvorn/evaluation/FourDecimal.h"
#include "kelvorn/loader/TrainingTable.h"
#include "tavro/tavro.h"

namespace kelvorn::tool {

struct HeldOutOptions {
    std::optional<double> Validation;  // the held-out share, 0 < share < 1
    std::optional<int> Folds;          // 2 <= folds <= rows
    std::uint64_t Seed = 0;            // shuffles the rows once
};

// One network's rows: it trains on Training and is measured on HeldOut (the same rows when nothing is
// held out). Both tables have the file's columns and a spare last one; rows keep the file's order.
struct Fold {
    Fold() = default;
    Fold(Fold&&) = default;
    Fold& operator=(Fold&&) = default;
    Fold(const Fold&) = delete;  // the views point into the fold's own rows
    Fold& operator=(const Fold&) = delete;

    tavro_table Training{};
    tavro_table HeldOut{};
    std::vector<std::int32_t> HeldOutRows;  // their rows in the file, from 1
    // With a validation split of two held-out rows or more: for each held-out row, in the order of
    // HeldOut, which half (0 or 1) the seed dealt it into; empty otherwise. The halves let the error to
    // expect be measured on rows that did not choose the setting.
    std::vector<std::uint8_t> HalfOf;

private:
    friend class ScoringRows;
    std::vector<double> TrainingElements_;  // empty when Training views the whole table
    std::vector<double> HeldOutElements_;
};

// What one fold's network gave.
struct FoldMeasure {
    double HeldOutSum = 0.0;     // the sum over the held-out rows, in file order, of |target - output|
    double TrainingMean = 0.0;   // the mean of the same over its training rows, when rows are held out
    std::array<float, 2> HalfSums{};  // the held-out sum over each half, when the fold has halves
};

// A candidate's score from its folds' measures.
struct CombinedScore {
    double Mean = 0.0;  // the error the search ranks by, unrounded
    evaluation::FourDecimal Error;
    std::optional<double> TrainingMean;  // with held-out rows only
    evaluation::FourDecimal TrainingError;
};

// The rows no search sees: a share of the table's rows, chosen by the seed, kept out of every
// training and every choice of settings so that the network handed over can be measured once on rows
// new to it. The other rows stand for the whole file from then on: the held-out rows, the folds and
// the saved network are made from them alone, as if the file held only them.
struct TestSplit {
    loader::TrainingTable Rest;          // the other rows, in the file's order
    loader::TrainingTable Test;          // the test rows, in the file's order
    std::vector<std::int32_t> TestRows;  // their rows in the file, from 1, ascending
};

// The share of the rows rounded to the nearest whole row, halves up, and at least one row on either
// side; nothing, with `why` said, for a table of fewer than 2 rows.
std::optional<TestSplit> SplitTestRows(const loader::TrainingTable& table, double share, std::uint64_t seed,
                                       std::string& why);

class ScoringRows {
public:
    // The rows of `table` (the loaded table, spare column last) as the options ask; `why` says what is
    // wrong when they cannot be had (fewer rows than the split or the folds need). The table must
    // outlive the result when nothing is held out.
    static std::optional<ScoringRows> Plan(const loader::TrainingTable& table, const HeldOutOptions& options,
                                           std::string& why);
    // Every row trains and measures, as in the window.
    static ScoringRows All(const loader::TrainingTable& table);

    bool HeldOut() const { return HeldOut_; }
    const std::vector<Fold>& Folds() const { return Folds_; }
    std::int32_t Rows() const { return Rows_; }

    // Without held-out rows: the held-out sum over the rows divided by their count, as the window
    // measures a candidate. With a split: the held-out sum divided by the held-out rows, and the
    // training mean. With folds: the folds' held-out sums added in fold order and divided by all the
    // rows, and the mean of the folds' training means.
    CombinedScore Combine(std::span<const FoldMeasure> measures) const;

    // The parts of the held-out rows that each setting's error is kept for, to choose a setting
    // without one part and measure it on that part: the folds, or the two halves of a validation
    // split; none without held-out rows or with a single held-out row.
    int Parts() const;
    // The rows of each part.
    std::vector<std::int32_t> PartRows() const;
    // A measure's held-out sum over each part, into `sums` (Parts() of them).
    void PartSums(std::span<const FoldMeasure> measures, std::span<float> sums) const;

    // With folds: the K-1 inner folds of fold `k` (from 0), one for each other fold j, training on the
    // rows in neither k nor j and measured on fold k's rows, all in the file's order. None of them
    // trains on a row of fold k.
    std::vector<Fold> InnerFolds(const loader::TrainingTable& table, std::size_t k) const;

private:
    std::vector<Fold> Folds_;
    std::int32_t Rows_ = 0;
    bool HeldOut_ = false;
};

}  // namespace kelvorn::tool
