#pragma once
// Reading a caller's table.

#include <cstdint>

#include "ColumnScale.h"
#include "tavro/tavro.h"

namespace tavro::detail {

// Read access to a caller's table, and the checks the library makes on it.
class TableView {
public:
    explicit TableView(const tavro_table& table) : Table_(table) {}

    // Element (column, row), both counted from 0.
    double At(std::int32_t column, std::int32_t row) const;
    // Elements, at least one row and at least two columns.
    bool HasShape() const;
    // True when columns [0, count) of every row are finite.
    bool FiniteColumns(std::int32_t count) const;
    // The scaling of a column by its minimum and maximum over the rows.
    ColumnScale ScaleOf(std::int32_t column) const;

private:
    const tavro_table& Table_;
};

}  // namespace tavro::detail
