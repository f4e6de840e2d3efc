#pragma once
// The data file of a batch search, read by the table reader: with a header or without, the value to
// learn in any column, columns left out, quoted fields, ',' ';' or tab between fields, "." as the
// decimal point. A training file as the window reads it (no header, commas, nothing left out) is read
// by the window's loader, with its failure numbers and texts. Every pass is checked to read the same
// unchanged file, and the data is identified by the SHA-256 of the bytes the table was made from.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelvorn/engine/Services.h"
#include "kelvorn/loader/FileLineSource.h"
#include "kelvorn/loader/TrainingTable.h"
#include "kelvorn/tables/TableReader.h"

namespace kelvorn::tool {

struct DataSet {
    std::string Path;  // absolute, links resolved: the same file named two ways has one path
    loader::TrainingTable Table;  // C + 1 columns: the inputs, the value to learn, a spare one
    std::int32_t Rows = 0;
    std::int32_t Columns = 0;  // C, the columns read: the inputs and the value to learn
    // The header's names of the C columns in the table's order (the value to learn last); empty
    // without a header.
    std::vector<std::string> ColumnNames;
    // Rows left out for a missing value; only with DropMissing.
    std::int32_t DroppedRows = 0;
    bool DropMissing = false;
    std::string Sha256;        // of the bytes the table was read from, lower-case hexadecimal
    loader::FileIdentity File;  // the file the passes read
};

// Loads the file as `reading` says (its File checks are the data set's own and are not read),
// reading it once per pass and never again. On failure returns nothing and `message` holds one
// message: the loader's title and text for a training file ("Error: 3: A field of the training data
// is not a finite number.\nFile: ..."; a file that changes between or during the passes fails with
// "Error: 7"), else the file, line, column and what is wrong ("data.csv: line 13, column 5 (ash): a
// missing value"). `events`, when given, is pumped where the window's load pumps its events.
std::optional<DataSet> LoadDataSet(const std::string& path, const tables::ReadOptions& reading, std::string& message,
                                   engine::IEventPump* events = nullptr);
// The file read as a data frame's export or a training file: a header if it has one, the value to
// learn last, nothing left out.
std::optional<DataSet> LoadDataSet(const std::string& path, std::string& message,
                                   engine::IEventPump* events = nullptr);

}  // namespace kelvorn::tool
