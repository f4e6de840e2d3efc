/*
 * Plays the network library from a script: each TRAIN call is numbered and recorded, then passed
 * to the test's hook, and only then produces its effect. Training mode just fires the callbacks,
 * while any other mode fills the table's last column. The returned code comes from the list of
 * results, whatever the mode.
 */
#include "kelvorn/testing/ScriptedLibrary.h"

#include <cstddef>

namespace kelvorn::testsupport {

double LibraryCall::At(std::int32_t column, std::int32_t row) const {
    // The table type takes a non-const pointer; the cast is harmless because the view is only
    // read.
    const tavro_table view{const_cast<double*>(Elements.data()), Columns, Rows};
    return evaluation::Element(view, column, row);
}

std::int16_t ScriptedLibrary::TRAIN(tavro_table& table, std::int32_t& epochs, std::int16_t& mode,
                                    double& learningRate, double& momentum, std::int16_t& neurons,
                                    tavro_epoch_callback epochCallback, tavro_rms_callback rmsCallback) {
    const int call = ++CallCount;
    // Copies the values and the elements before the hook and the output loop can change them, and
    // keeps the arguments' addresses for identity checks.
    LibraryCall record{mode, epochs, learningRate, momentum, neurons, &epochs, &learningRate, &momentum,
                       &neurons, epochCallback, rmsCallback, table.columns, table.rows, {}};
    if (table.elements != nullptr) {
        record.Elements.assign(table.elements,
                               table.elements + std::size_t(table.columns) * std::size_t(table.rows));
    }
    // Has to come before the next line, which moves the record away.
    if (mode == evaluation::TrainMode) LastTraining = record;
    if (RecordCalls) Calls.push_back(std::move(record));
    if (OnCall) OnCall(call, table, epochs);

    if (mode == evaluation::TrainMode) {
        ++Trainings;
        for (int epoch = 1; epoch <= EpochsPerTraining; ++epoch) {
            if (rmsCallback) rmsCallback(0.1);
            if (epochCallback) epochCallback(epoch);
        }
    } else {
        ++Runs;
        if (table.elements != nullptr) {
            const std::int32_t output = table.columns;
            if (ErrorFor) {
                // Column `columns - 1` holds the target: with target 0.5 and error 0.25 the output
                // becomes 0.75.
                const double error = ErrorFor(static_cast<int>(Runs));
                for (std::int32_t row = 1; row <= table.rows; ++row)
                    evaluation::Element(table, output, row) = evaluation::Element(table, output - 1, row) + error;
            } else {
                for (std::int32_t row = 1; row <= table.rows && row <= std::int32_t(Outputs.size()); ++row)
                    evaluation::Element(table, output, row) = Outputs[std::size_t(row - 1)];
            }
        }
    }
    // With two results listed, call 2 returns the second and call 3 returns 0.
    return static_cast<std::size_t>(call) <= Results.size() ? Results[std::size_t(call - 1)] : 0;
}

std::int16_t ScriptedLibrary::STOPPROCESSING() noexcept {
    ++Stops;
    return 0;
}

}  // namespace kelvorn::testsupport
