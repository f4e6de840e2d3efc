/*
 * Reads a caller's row-major table in place and finds the range of a column. At and ScaleOf read
 * elements unchecked, so HasShape has to hold first.
 */
#include "TableView.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tavro::detail {

double TableView::At(std::int32_t column, std::int32_t row) const {
    // Widened before multiplying: row 50,000 of a 50,000-column table starts at element
    // 2,500,000,000, past int32.
    return Table_.elements[static_cast<std::size_t>(row) * static_cast<std::size_t>(Table_.columns) +
                           static_cast<std::size_t>(column)];
}

bool TableView::HasShape() const { return Table_.elements != nullptr && Table_.rows >= 1 && Table_.columns >= 2; }

bool TableView::FiniteColumns(std::int32_t count) const {
    for (std::int32_t row = 0; row < Table_.rows; ++row) {
        for (std::int32_t column = 0; column < count; ++column) {
            if (!std::isfinite(At(column, row))) return false;
        }
    }
    return true;
}

// The column has to be finite: comparisons with NaN are false, so the result would depend on where
// it stood.
ColumnScale TableView::ScaleOf(std::int32_t column) const {
    double minimum = At(column, 0);
    double maximum = minimum;
    for (std::int32_t row = 1; row < Table_.rows; ++row) {
        const double value = At(column, row);
        minimum = std::min(minimum, value);
        maximum = std::max(maximum, value);
    }
    return ColumnScale(minimum, maximum);
}

}  // namespace tavro::detail
