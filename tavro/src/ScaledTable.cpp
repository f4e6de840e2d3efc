/*
 * Turns a caller's table into the scaled, immutable form that trainers share. Of derives one scale
 * per column and then writes each row as inputs, 1.0 and target, the order Samples expects.
 */
#include "ScaledTable.h"

#include <cstddef>
#include <utility>
#include <vector>

#include "TableView.h"

namespace tavro::detail {

std::shared_ptr<const ScaledTable> ScaledTable::Of(const tavro_table& table) {
    const TableView view(table);
    // The last column is left out of the finite check because it only receives output and may hold
    // anything.
    if (!view.HasShape() || !view.FiniteColumns(table.columns - 1)) return nullptr;
    const std::int32_t inputs = table.columns - 2;
    // Equal to `inputs` because columns count from zero: with 5 columns, 0 to 2 are inputs, 3 is
    // the target and 4 the output.
    const std::int32_t targetColumn = table.columns - 2;
    Scaling scaling{{}, view.ScaleOf(targetColumn)};
    scaling.Inputs.reserve(static_cast<std::size_t>(inputs));
    for (std::int32_t column = 0; column < inputs; ++column) scaling.Inputs.push_back(view.ScaleOf(column));

    std::vector<float> values;
    // The two extra places per row are for the 1.0 and the target.
    values.reserve(static_cast<std::size_t>(table.rows) * (static_cast<std::size_t>(inputs) + 2));
    for (std::int32_t row = 0; row < table.rows; ++row) {
        for (std::int32_t column = 0; column < inputs; ++column) {
            values.push_back(static_cast<float>(
                scaling.Inputs[static_cast<std::size_t>(column)].ToUnit(view.At(column, row))));
        }
        values.push_back(1.0f);
        values.push_back(static_cast<float>(scaling.Target.ToUnit(view.At(targetColumn, row))));
    }
    return std::make_shared<const ScaledTable>(ScaledTable{std::move(scaling), Samples(table.rows, std::move(values))});
}

std::shared_ptr<const ScaledTable> ScaledTable::WithoutRows(Scaling scaling) {
    return std::make_shared<const ScaledTable>(ScaledTable{std::move(scaling), Samples(0, {})});
}

}  // namespace tavro::detail
