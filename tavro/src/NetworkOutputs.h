#pragma once
// A network's outputs for the rows of a caller's table.

#include <cstdint>

#include "Network.h"
#include "Scaling.h"
#include "tavro/tavro.h"

namespace tavro::detail {

// Writes to outputs[0 .. rows - 1] the network's output for each row of `table`, in the target's
// units, from the row's first Inputs() elements scaled by `scaling`; the table's other columns are not
// read. False, writing nothing, for a table without elements or rows, with fewer columns than the
// network has inputs (or none), or with a non-finite input; false, with outputs partly written, when
// an output is not a number.
bool NetworkOutputs(const Network& network, const Scaling& scaling, const tavro_table& table, double* outputs);

}  // namespace tavro::detail
