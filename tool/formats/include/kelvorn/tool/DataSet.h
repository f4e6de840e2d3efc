#pragma once
// The data file of a batch search: read by the window's loader with "." as the decimal point, with
// the loader's failure numbers and texts, every pass checked to read the same unchanged file, and
// identified by the SHA-256 of the bytes the table was made from.

#include <cstdint>
#include <optional>
#include <string>

#include "kelvorn/engine/Services.h"
#include "kelvorn/loader/FileLineSource.h"
#include "kelvorn/loader/TrainingTable.h"

namespace kelvorn::tool {

struct DataSet {
    std::string Path;
    loader::TrainingTable Table;  // C + 1 columns, the last one spare
    std::int32_t Rows = 0;
    std::int32_t Columns = 0;  // C, the file's columns
    std::string Sha256;        // of the bytes the table was read from, lower-case hexadecimal
    loader::FileIdentity File;  // the file the passes read
};

// Loads the file, reading it once per pass and never again. On failure returns nothing and `message`
// holds the loader's title and text ("Error: 3: A field of the training data is not a finite
// number.\nFile: ..."); a file that changes between or during the passes fails with "Error: 7".
// `events`, when given, is pumped where the window's load pumps its events.
std::optional<DataSet> LoadDataSet(const std::string& path, std::string& message,
                                   engine::IEventPump* events = nullptr);

}  // namespace kelvorn::tool
