// Feeds arbitrary text through the three passes of the loader and checks what a load must never
// break: no crash or sanitizer report, a failure that names its kind, and after a success a table of
// C + 1 columns whose values are finite and whose spare column is 0.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kelvorn/loader/TrainingParser.h"
#include "kelvorn/testing/CountingPump.h"

namespace {

using namespace kelvorn::loader;

void Require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the decimal point, the rest is the file's text.
    constexpr std::string_view decimalPoints[] = {".", ",", "\xD9\xAB"};
    FieldConverter converter(decimalPoints[data[0] % 3]);
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    TextLineSource source(text);
    TrainingTable table;
    std::int16_t neurons = -1;
    kelvorn::testsupport::CountingPump pump;
    LoadError error;
    const bool loaded = RunLoad(source, table, neurons, pump, converter, error);
    Require(loaded == !error.Failed());
    (void)FormatLoadMessage(error, "TRAIN.TXT");

    if (!loaded) {
        Require(error.Kind != LoadFailure::RowBeyondTable);  // the text cannot change between passes
        return 0;
    }
    Require(neurons >= 1);
    Require(table.Columns() == neurons + 1);
    // Pumps: one per comma of the first line, one per field of every row.
    Require(static_cast<std::size_t>(pump.Calls) == static_cast<std::size_t>(neurons - 1) +
                              static_cast<std::size_t>(neurons) * static_cast<std::size_t>(table.Rows()));
    for (std::int32_t row = 1; row <= table.Rows(); ++row) {
        for (std::int32_t column = 1; column < table.Columns(); ++column) {
            Require(std::isfinite(table.At(column, row)));
        }
        Require(table.At(table.Columns(), row) == 0.0);
    }
    return 0;
}
