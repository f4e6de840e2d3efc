#pragma once
// A table for the library's tests: rows of inputs and target with the spare output column.

#include <cstdint>
#include <cstring>
#include <vector>

#include "tavro/tavro.h"

namespace tavro::tests {

// A table with the given rows of inputs and target; the spare output column starts at 0.
class Table {
public:
    explicit Table(const std::vector<std::vector<double>>& rows)
        : Columns_(static_cast<std::int32_t>(rows.at(0).size()) + 1) {
        for (const auto& row : rows) {
            Values_.insert(Values_.end(), row.begin(), row.end());
            Values_.push_back(0.0);
        }
        View_ = {Values_.data(), Columns_, static_cast<std::int32_t>(rows.size())};
    }
    Table(const Table& other) : Columns_(other.Columns_), Values_(other.Values_), View_(other.View_) {
        View_.elements = Values_.data();
    }
    Table& operator=(const Table& other) {
        Columns_ = other.Columns_;
        Values_ = other.Values_;
        View_ = other.View_;
        View_.elements = Values_.data();
        return *this;
    }
    tavro_table* View() { return &View_; }
    std::int32_t Rows() const { return View_.rows; }
    // Element (column, row), both from 1.
    double& At(std::int32_t column, std::int32_t row) {
        return Values_[static_cast<std::size_t>((row - 1) * Columns_ + column - 1)];
    }
    std::vector<double> Outputs() {
        std::vector<double> out;
        for (std::int32_t row = 1; row <= Rows(); ++row) out.push_back(At(Columns_, row));
        return out;
    }
    const std::vector<double>& Values() const { return Values_; }

private:
    std::int32_t Columns_;
    std::vector<double> Values_;
    tavro_table View_{};
};

// Equal bit for bit, NaN included.
inline bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

}  // namespace tavro::tests
