#include "kelvorn/tool/ScoringRows.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "kelvorn/engine/SplitMix64.h"

namespace kelvorn::tool {
namespace {

// The rows 1..n in an order that follows from the seed alone: a Fisher-Yates shuffle drawing from a
// splitmix64 stream, so that the same seed gives the same order on every machine.
std::vector<std::int32_t> ShuffledRows(std::int32_t n, std::uint64_t seed) {
    std::vector<std::int32_t> rows(static_cast<std::size_t>(n));
    std::iota(rows.begin(), rows.end(), 1);
    std::uint64_t state = seed;
    for (std::size_t i = rows.size(); i > 1; --i) {
        // The top bits times the range: every place equally likely to within 2^-32 for any table size.
        const std::uint64_t draw = engine::SplitMix64(state) >> 32;
        const auto j = static_cast<std::size_t>((draw * i) >> 32);
        std::swap(rows[i - 1], rows[j]);
    }
    return rows;
}

// A table of the chosen rows of `table`, in the order given.
std::vector<double> RowsOf(const loader::TrainingTable& table, const std::vector<std::int32_t>& rows) {
    const auto columns = static_cast<std::size_t>(table.Columns());
    std::vector<double> elements;
    elements.reserve(columns * rows.size());
    const std::span<const double> all = table.Elements();
    for (const std::int32_t row : rows) {
        const auto begin = all.begin() + static_cast<std::ptrdiff_t>(columns * static_cast<std::size_t>(row - 1));
        elements.insert(elements.end(), begin, begin + static_cast<std::ptrdiff_t>(columns));
    }
    return elements;
}

// The rows of `table` in `rows` (ascending, from 1) as a table of their own.
loader::TrainingTable TableOf(const loader::TrainingTable& table, const std::vector<std::int32_t>& rows) {
    loader::TrainingTable part;
    part.Reset(table.Columns(), static_cast<std::int32_t>(rows.size()));
    const std::vector<double> elements = RowsOf(table, rows);
    std::copy(elements.begin(), elements.end(), part.Elements().begin());
    return part;
}

// The test rows are drawn from a stream of their own, so that the order the held-out rows are
// dealt in afterwards, by the same seed on the rows left, owes nothing to which rows were taken.
constexpr std::uint64_t TestStream = 0x5445535420524f57;  // "TEST ROW"

tavro_table View(std::vector<double>& elements, std::int32_t columns) {
    return {elements.data(), columns, static_cast<std::int32_t>(elements.size() / static_cast<std::size_t>(columns))};
}

}  // namespace

std::optional<ScoringRows> ScoringRows::Plan(const loader::TrainingTable& table, const HeldOutOptions& options,
                                             std::string& why) {
    ScoringRows plan;
    plan.Rows_ = table.Rows();
    const std::int32_t columns = table.Columns();
    if (!options.Validation && !options.Folds) {
        Fold all;
        // The whole table, viewed without a copy; the library only reads it.
        const tavro_table view{const_cast<double*>(table.Elements().data()), columns, table.Rows()};
        all.Training = view;
        all.HeldOut = view;
        all.HeldOutRows.resize(static_cast<std::size_t>(table.Rows()));
        std::iota(all.HeldOutRows.begin(), all.HeldOutRows.end(), 1);
        plan.Folds_.push_back(std::move(all));
        return plan;
    }

    const std::int32_t rows = table.Rows();
    const std::vector<std::int32_t> shuffled = ShuffledRows(rows, options.Seed);
    // Which fold holds each row out: the shuffled rows dealt out in turn.
    std::vector<int> foldOf(static_cast<std::size_t>(rows) + 1, -1);
    int folds = 1;
    std::vector<std::uint8_t> halfOf;
    if (options.Validation) {
        halfOf.assign(static_cast<std::size_t>(rows) + 1, 0);
        // The held-out count is the share of the rows rounded to the nearest whole row, halves up,
        // and at least one row on either side.
        const auto heldOut = static_cast<std::int32_t>(std::floor(*options.Validation * rows + 0.5));
        if (rows < 2) {
            why = "--validation needs at least 2 rows, one to train on and one to hold out; the data has " +
                  std::to_string(rows);
            return std::nullopt;
        }
        const std::int32_t count = std::clamp(heldOut, 1, rows - 1);
        for (std::int32_t i = 0; i < count; ++i) foldOf[static_cast<std::size_t>(shuffled[static_cast<std::size_t>(i)])] = 0;
        // The held-out rows dealt into two halves in their shuffled order, alternately.
        if (count >= 2) {
            for (std::int32_t i = 0; i < count; ++i) {
                const std::int32_t row = shuffled[static_cast<std::size_t>(i)];
                halfOf[static_cast<std::size_t>(row)] = static_cast<std::uint8_t>(i % 2);
            }
        }
    } else {
        folds = *options.Folds;
        if (folds > rows) {
            why = "--folds " + std::to_string(folds) + " is more than the data's " + std::to_string(rows) + " rows";
            return std::nullopt;
        }
        for (std::size_t i = 0; i < shuffled.size(); ++i) foldOf[static_cast<std::size_t>(shuffled[i])] = static_cast<int>(i) % folds;
    }

    plan.HeldOut_ = true;
    for (int k = 0; k < folds; ++k) {
        std::vector<std::int32_t> training, heldOut;
        for (std::int32_t row = 1; row <= rows; ++row) (foldOf[static_cast<std::size_t>(row)] == k ? heldOut : training).push_back(row);
        Fold fold;
        fold.TrainingElements_ = RowsOf(table, training);
        fold.HeldOutElements_ = RowsOf(table, heldOut);
        fold.Training = View(fold.TrainingElements_, columns);
        fold.HeldOut = View(fold.HeldOutElements_, columns);
        if (!halfOf.empty() && heldOut.size() >= 2)
            for (const std::int32_t row : heldOut) fold.HalfOf.push_back(halfOf[static_cast<std::size_t>(row)]);
        fold.HeldOutRows = std::move(heldOut);
        plan.Folds_.push_back(std::move(fold));
    }
    return plan;
}

std::optional<TestSplit> SplitTestRows(const loader::TrainingTable& table, double share, std::uint64_t seed,
                                       std::string& why) {
    const std::int32_t rows = table.Rows();
    if (rows < 2) {
        why = "--test needs at least 2 rows, one to test on and one to search on; the data has " + std::to_string(rows);
        return std::nullopt;
    }
    const auto wanted = static_cast<std::int32_t>(std::floor(share * rows + 0.5));
    const std::int32_t count = std::clamp(wanted, 1, rows - 1);
    // The first `count` of the shuffled rows are the test rows.
    const std::vector<std::int32_t> shuffled = ShuffledRows(rows, seed ^ TestStream);
    std::vector<bool> isTest(static_cast<std::size_t>(rows) + 1, false);
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) isTest[static_cast<std::size_t>(shuffled[i])] = true;
    std::vector<std::int32_t> rest;
    TestSplit split;
    for (std::int32_t row = 1; row <= rows; ++row) {
        (isTest[static_cast<std::size_t>(row)] ? split.TestRows : rest).push_back(row);
    }
    split.Rest = TableOf(table, rest);
    split.Test = TableOf(table, split.TestRows);
    return split;
}

ScoringRows ScoringRows::All(const loader::TrainingTable& table) {
    std::string why;
    return *Plan(table, {}, why);
}

CombinedScore ScoringRows::Combine(std::span<const FoldMeasure> measures) const {
    CombinedScore score;
    if (!HeldOut_) {
        score.Mean = measures[0].HeldOutSum / Rows_;
    } else if (Folds_.size() == 1) {
        score.Mean = measures[0].HeldOutSum / Folds_[0].HeldOut.rows;
        score.TrainingMean = measures[0].TrainingMean;
    } else {
        double heldOut = 0.0, training = 0.0;
        for (const FoldMeasure& measure : measures) {
            heldOut += measure.HeldOutSum;
            training += measure.TrainingMean;
        }
        score.Mean = heldOut / Rows_;
        score.TrainingMean = training / static_cast<double>(measures.size());
    }
    score.Error = evaluation::FourDecimal::FromMean(score.Mean);
    if (score.TrainingMean) score.TrainingError = evaluation::FourDecimal::FromMean(*score.TrainingMean);
    return score;
}

int ScoringRows::Parts() const {
    if (!HeldOut_) return 0;
    if (Folds_.size() > 1) return static_cast<int>(Folds_.size());
    return Folds_[0].HalfOf.empty() ? 0 : 2;
}

std::vector<std::int32_t> ScoringRows::PartRows() const {
    std::vector<std::int32_t> rows;
    if (Parts() == 0) return rows;
    if (Folds_.size() > 1) {
        for (const Fold& fold : Folds_) rows.push_back(fold.HeldOut.rows);
        return rows;
    }
    rows.assign(2, 0);
    for (const std::uint8_t half : Folds_[0].HalfOf) ++rows[half];
    return rows;
}

void ScoringRows::PartSums(std::span<const FoldMeasure> measures, std::span<float> sums) const {
    if (Folds_.size() > 1) {
        for (std::size_t k = 0; k < measures.size(); ++k) sums[k] = static_cast<float>(measures[k].HeldOutSum);
    } else if (Parts() == 2) {
        sums[0] = measures[0].HalfSums[0];
        sums[1] = measures[0].HalfSums[1];
    }
}

std::vector<Fold> ScoringRows::InnerFolds(const loader::TrainingTable& table, std::size_t k) const {
    std::vector<Fold> inner;
    if (Folds_.size() < 2 || k >= Folds_.size()) return inner;
    std::vector<std::size_t> foldOf(static_cast<std::size_t>(Rows_) + 1, 0);
    for (std::size_t f = 0; f < Folds_.size(); ++f)
        for (const std::int32_t row : Folds_[f].HeldOutRows) foldOf[static_cast<std::size_t>(row)] = f;
    for (std::size_t j = 0; j < Folds_.size(); ++j) {
        if (j == k) continue;
        std::vector<std::int32_t> training;
        for (std::int32_t row = 1; row <= Rows_; ++row) {
            const std::size_t f = foldOf[static_cast<std::size_t>(row)];
            if (f != k && f != j) training.push_back(row);
        }
        Fold fold;
        fold.TrainingElements_ = RowsOf(table, training);
        fold.HeldOutElements_ = RowsOf(table, Folds_[k].HeldOutRows);
        fold.Training = View(fold.TrainingElements_, table.Columns());
        fold.HeldOut = View(fold.HeldOutElements_, table.Columns());
        fold.HeldOutRows = Folds_[k].HeldOutRows;
        inner.push_back(std::move(fold));
    }
    return inner;
}

}  // namespace kelvorn::tool
