#include "RunOnTable.h"

#include <cmath>
#include <cstddef>
#include <vector>

#include "Kernel.h"
#include "TableView.h"

namespace tavro::detail {

std::int16_t RunOnTable(const Network& network, const Scaling& scaling, tavro_table& table) {
    const TableView view(table);
    if (!view.HasShape()) return TAVRO_FAILURE;
    const std::int32_t inputs = table.columns - 2;
    if (inputs != network.Inputs()) return TAVRO_FAILURE;
    if (!view.FiniteColumns(inputs)) return TAVRO_FAILURE;

    const Kernel& kernel = ActiveKernel();
    std::vector<double> outputs(static_cast<std::size_t>(table.rows));
    std::vector<float> scaled(static_cast<std::size_t>(inputs) + 1, 1.0f);  // the inputs, then 1.0
    std::vector<float> scratch(static_cast<std::size_t>(ScratchSize(network.GetShape())));
    for (std::int32_t row = 0; row < table.rows; ++row) {
        for (std::int32_t column = 0; column < inputs; ++column) {
            scaled[static_cast<std::size_t>(column)] = static_cast<float>(
                scaling.Inputs[static_cast<std::size_t>(column)].ToUnit(view.At(column, row)));
        }
        const double unit = kernel.Output(network.GetShape(), network.Weights().data(), scaled.data(), scratch.data());
        // Only inputs far outside the training range can make this happen; nothing is written then.
        if (!std::isfinite(unit)) return TAVRO_FAILURE;
        outputs[static_cast<std::size_t>(row)] = scaling.Target.FromUnit(unit);
    }
    const std::int32_t outputColumn = table.columns - 1;
    for (std::int32_t row = 0; row < table.rows; ++row) {
        table.elements[static_cast<std::size_t>(row) * static_cast<std::size_t>(table.columns) +
                       static_cast<std::size_t>(outputColumn)] = outputs[static_cast<std::size_t>(row)];
    }
    return TAVRO_OK;
}

}  // namespace tavro::detail
