#pragma once
// The parsing core of the loader: comma counting, the filling of rows and the three passes over a line
// source. No file access and no message box here; failures come back as a LoadError that says what
// went wrong and where.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kelvorn/engine/Services.h"
#include "kelvorn/loader/FieldConverter.h"
#include "kelvorn/loader/LineSource.h"
#include "kelvorn/loader/LoadFailure.h"
#include "kelvorn/loader/TrainingTable.h"

namespace kelvorn::loader {

// Character positions are 16-bit signed counters: a comma at 1-based position 32,767 or further of
// the text not yet split cannot be handled.
inline constexpr std::size_t FirstOverflowingPosition = 32767;
// C + 1 columns must fit a 16-bit signed counter.
inline constexpr std::int32_t MaxFirstLineCommas = 32765;

// `text` without the spaces (only ' ') at its start and end.
std::string_view TrimSpaces(std::string_view text);

// Counts the commas of the first line, processing pending events after each; on success `columns`
// is C = count + 1.
bool CountColumns(std::string_view firstLine, engine::IEventPump& events, std::int16_t& columns,
                  LoadError& error);

// Fills columns 1 to `columns` of row `row` from `line`, processing pending events after each field.
// A line with fewer fields repeats its last one; fields after the C-th are not read.
bool FillRow(std::string_view line, std::int32_t row, std::int16_t columns, TrainingTable& table,
             FieldConverter& converter, engine::IEventPump& events, LoadError& error);

// The three passes: count the columns of the first line and store C into `neurons`, count the
// rows, make the zeroed table of C + 1 columns x R rows, fill it. On failure the table and `neurons`
// stay as far as the load got. The source is opened for each pass with its LoadPass and closed after
// it, also on failure.
bool RunLoad(ILineSource& source, TrainingTable& table, std::int16_t& neurons,
             engine::IEventPump& events, FieldConverter& converter, LoadError& error);

}  // namespace kelvorn::loader
