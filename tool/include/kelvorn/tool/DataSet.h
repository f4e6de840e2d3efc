#pragma once
// The data file of a batch search: read by the window's loader with "." as the decimal point, with
// the loader's failure numbers and texts, and identified by the SHA-256 of its bytes.

#include <cstdint>
#include <optional>
#include <string>

#include "kelvorn/loader/TrainingTable.h"

namespace kelvorn::tool {

struct DataSet {
    std::string Path;
    loader::TrainingTable Table;  // C + 1 columns, the last one spare
    std::int32_t Rows = 0;
    std::int32_t Columns = 0;  // C, the file's columns
    std::string Sha256;        // lower-case hexadecimal
};

// Loads the file. On failure returns nothing and `message` holds the loader's title and text
// ("Error: 3: A field of the training data is not a finite number.\nFile: ...").
std::optional<DataSet> LoadDataSet(const std::string& path, std::string& message);

// The SHA-256 of the file's bytes in hexadecimal; nothing when the file cannot be read.
std::optional<std::string> FileSha256(const std::string& path);

}  // namespace kelvorn::tool
