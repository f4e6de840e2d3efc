#pragma once
// The linear map of one table column onto [0, 1].

namespace tavro::detail {

// Maps one column linearly onto [0, 1] by its minimum and maximum; a constant column maps to 0.
// Works with half values so that no range of finite numbers overflows.
class ColumnScale {
public:
    ColumnScale() = default;
    ColumnScale(double minimum, double maximum);
    double ToUnit(double value) const;
    // Back to the column's units, within [minimum, maximum].
    double FromUnit(double unit) const;
    double Minimum() const { return Minimum_; }
    double Maximum() const { return Maximum_; }

private:
    double Minimum_ = 0.0;
    double Maximum_ = 0.0;
    double HalfRange_ = 0.0;
};

}  // namespace tavro::detail
