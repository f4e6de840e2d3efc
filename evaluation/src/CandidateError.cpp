/*
 * Measures how far a network's outputs lie from the target column of a library table, and words
 * the message for a mean too large or not finite. Both measures share one row loop, and answer NaN
 * instead of throwing when the table has no rows or fewer than two columns.
 */
#include "kelvorn/evaluation/CandidateError.h"

#include <cmath>
#include <limits>

#include "kelvorn/evaluation/FourDecimal.h"
#include "kelvorn/evaluation/NetworkLibrary.h"

namespace kelvorn::evaluation {

namespace {

// The sum over the rows, in order, of |target - output(row)|.
template <typename Output>
double Sum(const tavro_table& table, Output output, double sum = 0.0) {
    for (std::int32_t row = 1; row <= table.rows; ++row) sum += std::fabs(Element(table, table.columns - 1, row) - output(row));
    return sum;
}

}  // namespace

double MeanAbsoluteError(const tavro_table& table) {
    // With one column the target would be column 0, for which Element throws, so the sizes are
    // tested first.
    if (table.columns < 2 || table.rows < 1) return std::numeric_limits<double>::quiet_NaN();
    return Sum(table, [&](std::int32_t row) { return Element(table, table.columns, row); }) / table.rows;
}

double AbsoluteErrorSum(const tavro_table& table, std::span<const double> outputs, double start) {
    if (table.columns < 2 || table.rows < 1 || outputs.size() != static_cast<std::size_t>(table.rows))
        return std::numeric_limits<double>::quiet_NaN();
    // The sum continues from start and, unlike the mean above, is not divided by the rows.
    return Sum(table, [&](std::int32_t row) { return outputs[static_cast<std::size_t>(row - 1)]; }, start);
}

std::string UnmeasurableMeanText(double mean, const std::string& meanText) {
    std::string text = "the mean absolute difference between the file's last column and the network's output is ";
    if (!std::isfinite(mean)) return text + "not a finite number";
    return text + meanText + ", more than the largest error that can be kept (" +
           FourDecimal::FromTenThousandths(std::numeric_limits<std::int64_t>::max()).Text() + ")";
}

}  // namespace kelvorn::evaluation
