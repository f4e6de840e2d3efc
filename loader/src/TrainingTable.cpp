#include "kelvorn/loader/TrainingTable.h"

#include <new>
#include <stdexcept>
#include <string>

namespace kelvorn::loader {

double& TrainingTable::At(std::int32_t column, std::int32_t row) {
    if (column < 1 || column > Columns_ || row < 1 || row > Rows_) {
        throw std::out_of_range("TrainingTable element (" + std::to_string(column) + ", " +
                                std::to_string(row) + ") is outside the table");
    }
    return Elements_[static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(Columns_) +
                     static_cast<std::size_t>(column - 1)];
}

double TrainingTable::At(std::int32_t column, std::int32_t row) const {
    return const_cast<TrainingTable&>(*this).At(column, row);
}

void TrainingTable::Reset(std::int32_t columns, std::int32_t rows) {
    if (columns < 0 || rows < 0) throw std::invalid_argument("TrainingTable size must not be negative");
    const auto count = static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);
    if (count > Elements_.max_size()) throw std::bad_alloc();
    if (count <= Elements_.capacity()) {
        Elements_.assign(count, 0.0);  // no allocation, so nothing can fail half-way
    } else {
        std::vector<double> fresh(count);  // the old table stays intact if this throws
        Elements_.swap(fresh);
    }
    // A table of 0 x R or C x 0 elements still exists once made; only 0 columns means "none".
    Columns_ = columns;
    Rows_ = rows;
}

}  // namespace kelvorn::loader
