#pragma once
// A table scaled once for training, shared read-only by any number of trainers.

#include <memory>

#include "Samples.h"
#include "Scaling.h"
#include "tavro/tavro.h"

namespace tavro::detail {

// The min-max scaling of a table and its rows scaled by it, in the layout the kernels read. Never
// changed once made, so trainers on any threads share one.
struct ScaledTable {
    Scaling TableScaling;
    Samples Rows;

    // The scaling and scaled rows of `table`; null for a table without elements, rows or two
    // columns, or with a non-finite value in any column but the last. Throws std::bad_alloc when
    // memory runs out.
    static std::shared_ptr<const ScaledTable> Of(const tavro_table& table);
    // A scaling without rows, for a network that only runs.
    static std::shared_ptr<const ScaledTable> WithoutRows(Scaling scaling);
};

}  // namespace tavro::detail
