#pragma once
// A trained network's error on a table, as every search measures it: the mean over the rows of the
// absolute difference between the target column and the network's output in the last column.

#include <span>
#include <string>

#include "tavro/tavro.h"

namespace kelvorn::evaluation {

// Rows in ascending order and one division at the end; NaN for a table without rows or without a
// target and an output column.
double MeanAbsoluteError(const tavro_table& table);

// The same sum before the division, with the outputs given apart (one per row) instead of in the
// table's last column, added to `start` row by row: consecutive parts of a table, each summed on
// from the sum of the parts before it, give the bits of the whole table's sum. NaN when the counts
// do not fit.
double AbsoluteErrorSum(const tavro_table& table, std::span<const double> outputs, double start = 0.0);

// Why a mean cannot be kept as a four-decimal error, `meanText` being the mean as the reader writes
// numbers: "the mean absolute difference between the file's last column and the network's output is
// <mean>, more than the largest error that can be kept (922337203685477.5807)", or "... is not a
// finite number".
std::string UnmeasurableMeanText(double mean, const std::string& meanText);

}  // namespace kelvorn::evaluation
