#pragma once
// The scaling of a whole table.

#include <vector>

#include "ColumnScale.h"

namespace tavro::detail {

// The min-max scaling of a table's input columns and of its target.
struct Scaling {
    std::vector<ColumnScale> Inputs;
    ColumnScale Target;
};

}  // namespace tavro::detail
