#pragma once
// The run of a trained network over a table.

#include <cstdint>

#include "Network.h"
#include "Scaling.h"
#include "tavro/tavro.h"

namespace tavro::detail {

// Writes the network's output for every row, in the target's units, into the table's last column.
// TAVRO_FAILURE, writing nothing, when the input count differs, an input is not finite or an output
// is not a number.
std::int16_t RunOnTable(const Network& network, const Scaling& scaling, tavro_table& table);

}  // namespace tavro::detail
