/*
 * Forwards the network interface to the library's C functions and lends them the training table as
 * a plain pointer with its sizes, whose elements are reached by checked, one-based positions.
 */
#include "kelvorn/evaluation/NetworkLibrary.h"

#include <cstddef>
#include <stdexcept>
#include <string>

namespace kelvorn::evaluation {
namespace {

class RealTavroLibrary final : public INetworkLibrary {
public:
    std::int16_t TRAIN(tavro_table& table, std::int32_t& epochs, std::int16_t& mode,
                       double& learningRate, double& momentum, std::int16_t& neurons,
                       tavro_epoch_callback epochCallback, tavro_rms_callback rmsCallback) override {
        // The leading :: selects the global function; the bare name would find this method.
        return ::TRAIN(&table, &epochs, &mode, &learningRate, &momentum, &neurons, epochCallback,
                       rmsCallback);
    }
    std::int16_t STOPPROCESSING() noexcept override { return ::STOPPROCESSING(); }
};

}  // namespace

INetworkLibrary& TavroLibrary() {
    static RealTavroLibrary library;
    return library;
}

tavro_table LibraryTable(loader::TrainingTable& table) {
    // The view borrows the table's storage, so it has to be made again after the table is resized.
    const auto elements = table.Elements();
    return tavro_table{elements.empty() ? nullptr : elements.data(), table.Columns(), table.Rows()};
}

double& Element(const tavro_table& table, std::int32_t column, std::int32_t row) {
    if (table.elements == nullptr || column < 1 || column > table.columns || row < 1 || row > table.rows) {
        throw std::out_of_range("library table element (" + std::to_string(column) + ", " +
                                std::to_string(row) + ") is outside the table");
    }
    // Rows lie one after another: with 3 columns, column 2 of row 2 has index 1 * 3 + 1 = 4.
    return table.elements[static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(table.columns) +
                          static_cast<std::size_t>(column - 1)];
}

}  // namespace kelvorn::evaluation
