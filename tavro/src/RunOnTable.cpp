/*
 * Runs a network over a table laid out as for training, inputs first, then target, then output,
 * and fills the output column.
 */
#include "RunOnTable.h"

#include <cstddef>
#include <vector>

#include "NetworkOutputs.h"
#include "TableView.h"

namespace tavro::detail {

std::int16_t RunOnTable(const Network& network, const Scaling& scaling, tavro_table& table) {
    if (!TableView(table).HasShape()) return TAVRO_FAILURE;
    if (table.columns - 2 != network.Inputs()) return TAVRO_FAILURE;
    // Results are collected here first, so a failure on a late row leaves the table untouched.
    std::vector<double> outputs(static_cast<std::size_t>(table.rows));
    if (!NetworkOutputs(network, scaling, table, outputs.data())) return TAVRO_FAILURE;
    const std::int32_t outputColumn = table.columns - 1;
    for (std::int32_t row = 0; row < table.rows; ++row) {
        // Widened before multiplying, since rows times columns can exceed 32 bits.
        table.elements[static_cast<std::size_t>(row) * static_cast<std::size_t>(table.columns) +
                       static_cast<std::size_t>(outputColumn)] = outputs[static_cast<std::size_t>(row)];
    }
    return TAVRO_OK;
}

}  // namespace tavro::detail
