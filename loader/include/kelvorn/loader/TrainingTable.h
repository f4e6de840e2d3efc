#pragma once
// The TrainingTable: the numbers of TRAIN.TXT with one spare column for the network's output.

#include <cstdint>
#include <span>
#include <vector>

namespace kelvorn::loader {

// Doubles indexed (column, row), both from 1, the column varying fastest in memory. Before the
// first load that gets past the counting passes the table does not exist (0 x 0).
class TrainingTable {
public:
    bool Exists() const { return Columns_ > 0; }
    std::int32_t Columns() const { return Columns_; }  // C + 1
    std::int32_t Rows() const { return Rows_; }        // R
    // Element (column, row); throws std::out_of_range outside 1..Columns() x 1..Rows().
    double& At(std::int32_t column, std::int32_t row);
    double At(std::int32_t column, std::int32_t row) const;
    // Replaces the table by one of the given size, every element 0. If the memory cannot be had it
    // throws std::bad_alloc and the old table stays as it was.
    void Reset(std::int32_t columns, std::int32_t rows);
    // All elements, row after row (empty while the table has no element).
    std::span<double> Elements() { return Elements_; }
    std::span<const double> Elements() const { return Elements_; }

private:
    std::vector<double> Elements_;
    std::int32_t Columns_ = 0;
    std::int32_t Rows_ = 0;
};

}  // namespace kelvorn::loader
