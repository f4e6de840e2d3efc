#pragma once
// Reading TRAIN.TXT into the TrainingTable: comma-separated numbers, one row per line, no header; the
// first line fixes the column count C. The table has C + 1 columns, the last one spare for the
// network's output.

#include <cstdint>
#include <string>
#include <string_view>

#include "kelvorn/loader/FileLineSource.h"
#include "kelvorn/loader/LoadServices.h"
#include "kelvorn/loader/TrainingTable.h"

namespace kelvorn::loader {

// The name of the training file in the program's folder.
inline constexpr std::string_view TrainingFileName = "TRAIN.TXT";

// The program's folder joined with TRAIN.TXT by the platform's separator.
std::string TrainingFilePath(const std::string& programFolder);

// How the fields write their decimal point: the user's locale (the window) or always "." (scripts).
enum class DecimalPoint { Locale, Dot };

// How a load reads the file; the defaults are the window's.
struct LoadOptions {
    DecimalPoint Decimal = DecimalPoint::Locale;
    FileChecks File;
};

// Loads the file at `path` into `table` and stores C into `neurons`. On failure it shows one
// exclamation message box titled "Error: <number>" naming the file, line, field and text, leaves the
// table and `neurons` as far as the load got, and returns false. The pointer is busy during the load
// and default after it in every case.
bool LoadTrainingData(const std::string& path, TrainingTable& table, std::int16_t& neurons,
                      ILoadServices& services, const LoadOptions& options = {});

}  // namespace kelvorn::loader
