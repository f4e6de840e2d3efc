// Feeds arbitrary text through the table reader with options picked by the first byte, and checks
// what a read must never break: no crash, hang or sanitizer report; a failure with one message; after
// a success a table of the inputs, the label and a spare column 0, finite values, a name per column
// when there is a header; and every file the loader loads reads as a training file, into the
// loader's own table.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kelvorn/loader/TrainingParser.h"
#include "kelvorn/tables/TableReader.h"

namespace {

using namespace kelvorn;

void Require(bool condition) {
    if (!condition) std::abort();
}

// The loader's load of `text`: false when it fails.
bool Loads(std::string_view text, loader::TrainingTable& loaded, std::int16_t& columns) {
    loader::TextLineSource source(text);
    loader::FieldConverter converter(".");
    loader::LoadError load;
    return loader::RunLoad(source, loaded, columns, engine::NoEventPump(), converter, load);
}

bool SameTable(const loader::TrainingTable& loaded, std::int16_t columns, const tables::Table& table) {
    return columns == table.Columns() && std::equal(loaded.Elements().begin(), loaded.Elements().end(),
                                                    table.Numbers.Elements().begin(), table.Numbers.Elements().end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // Bits of the first byte: the header (2), the delimiter (2), dropping rows, the label, an
    // ignored column.
    const unsigned pick = data[0];
    tables::ReadOptions options;
    options.Header = static_cast<tables::HeaderLine>((pick & 3u) % 3);
    constexpr char delimiters[] = {',', ';', '\t', '.'};
    options.Delimiter = delimiters[(pick >> 2) & 3u];
    options.DropMissing = (pick >> 4) & 1u;
    if ((pick >> 5) & 1u) options.Label = (pick >> 7) ? "x" : "1";
    if ((pick >> 6) & 1u) options.Ignore = {(pick >> 7) ? "2" : "id"};
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    loader::TextLineSource source(text);
    tables::TableError error;
    const std::optional<tables::Table> table = tables::ReadTable(source, "data.csv", options, error);
    Require(table.has_value() == !error.Failed());
    // Every file the loader loads reads as it loads, unless told to find another one.
    const bool asToday = options.Header != tables::HeaderLine::Yes && options.Delimiter == ',' &&
                         options.Ignore.empty() && !options.DropMissing && options.Label.empty();
    loader::TrainingTable loaded;
    std::int16_t columns = 0;
    const bool loads = Loads(text, loaded, columns);
    if (asToday && loads) Require(table && table->ReadAsTrainingFile && SameTable(loaded, columns, *table));
    if (!table) {
        Require(!error.Message.empty());
        return 0;
    }
    const loader::TrainingTable& numbers = table->Numbers;
    Require(table->Inputs >= 0 && numbers.Columns() == table->Inputs + 2);
    Require(numbers.Rows() == table->Rows);
    Require(table->Sources.size() == static_cast<std::size_t>(table->Columns()));
    Require(table->Names.size() == (table->HasHeader ? table->Sources.size() : 0));
    for (std::int32_t row = 1; row <= table->Rows; ++row) {
        for (std::int32_t column = 1; column <= table->Columns(); ++column) Require(std::isfinite(numbers.At(column, row)));
        Require(numbers.At(numbers.Columns(), row) == 0.0);
    }
    // A training file read with the label last is the loader's table.
    if (table->ReadAsTrainingFile && options.Label.empty()) Require(loads && SameTable(loaded, columns, *table));
    return 0;
}
