/*
 * Scales through halved values: for a column from 2 to 6, 3 becomes (1.5 - 1) / 2 = 0.25.
 */
#include "ColumnScale.h"

#include <algorithm>

namespace tavro::detail {

ColumnScale::ColumnScale(double minimum, double maximum)
    : Minimum_(minimum), Maximum_(maximum), HalfRange_(0.5 * maximum - 0.5 * minimum) {}

double ColumnScale::ToUnit(double value) const {
    if (HalfRange_ == 0.0) return 0.0;
    return (0.5 * value - 0.5 * Minimum_) / HalfRange_;
}

double ColumnScale::FromUnit(double unit) const {
    const double part = unit * HalfRange_;
    // Adding the half-range part twice avoids doubling it first, which could overflow.
    return std::clamp(Minimum_ + part + part, Minimum_, Maximum_);
}

}  // namespace tavro::detail
