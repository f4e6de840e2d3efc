/*
 * Scales, evaluates and maps back one row at a time, reusing two buffers, after checking the whole
 * table up front.
 */
#include "NetworkOutputs.h"

#include <cmath>
#include <cstddef>
#include <vector>

#include "TableView.h"
#include "kernels/Kernel.h"

namespace tavro::detail {

bool NetworkOutputs(const Network& network, const Scaling& scaling, const tavro_table& table, double* outputs) {
    const TableView view(table);
    const std::int32_t inputs = network.Inputs();
    // The order matters: FiniteColumns is reached only once the pointer and the sizes have passed.
    if (table.elements == nullptr || table.rows < 1 || table.columns < 1 || table.columns < inputs ||
        !view.FiniteColumns(inputs)) {
        return false;
    }
    const Kernel& kernel = ActiveKernel();
    // With two inputs this holds {x0, x1, 1.0}; the row loop overwrites only the first two, so the
    // biases' 1.0 lasts for every row.
    std::vector<float> scaled(static_cast<std::size_t>(inputs) + 1, 1.0f);  // the inputs, then 1.0
    std::vector<float> scratch(static_cast<std::size_t>(ScratchSize(network.GetShape())));
    for (std::int32_t row = 0; row < table.rows; ++row) {
        for (std::int32_t column = 0; column < inputs; ++column) {
            scaled[static_cast<std::size_t>(column)] = static_cast<float>(
                scaling.Inputs[static_cast<std::size_t>(column)].ToUnit(view.At(column, row)));
        }
        const double unit = kernel.Output(network.GetShape(), network.Weights().data(), scaled.data(), scratch.data());
        // Only inputs far outside the training range can make this happen.
        if (!std::isfinite(unit)) return false;
        // For a target range of 10 to 30, a unit output of 0.25 becomes 15.
        outputs[row] = scaling.Target.FromUnit(unit);
    }
    return true;
}

}  // namespace tavro::detail
