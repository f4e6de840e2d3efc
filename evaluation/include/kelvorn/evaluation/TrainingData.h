#pragma once
// Reading TRAIN.TXT into the TrainingTable: comma-separated numbers, one row per line, no header; the
// first line fixes the column count C. The table has C + 1 columns, the last one spare for the
// network's output.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kelvorn/evaluation/WindowServices.h"
#include "tavro/tavro.h"

namespace kelvorn::evaluation {

// The name of the training file in the program's folder.
inline constexpr std::string_view TrainingFileName = "TRAIN.TXT";

// Doubles indexed (column, row), both from 1, the column varying fastest in memory. Before the
// first load that gets past the counting passes the table does not exist (0 x 0).
class TrainingTable {
public:
    bool Exists() const { return Columns_ > 0; }
    std::int32_t Columns() const { return Columns_; }  // C + 1
    std::int32_t Rows() const { return Rows_; }        // R
    // Element (column, row); throws std::out_of_range outside 1..Columns() x 1..Rows().
    double& At(std::int32_t column, std::int32_t row);
    double At(std::int32_t column, std::int32_t row) const;
    // Replaces the table by one of the given size, every element 0. If the memory cannot be had it
    // throws std::bad_alloc and the old table stays as it was.
    void Reset(std::int32_t columns, std::int32_t rows);
    // The library's view of the same elements (null elements while the table does not exist).
    tavro_table View();

private:
    std::vector<double> Elements_;
    std::int32_t Columns_ = 0;
    std::int32_t Rows_ = 0;
};

// Why a load failed. The value is the number shown in the message box title ("Error: 3"); the
// numbers are fixed and never reused.
enum class LoadFailure : int {
    None = 0,
    FileUnreadable = 1,  // missing, a folder, no permission, or a read error
    EmptyFile = 2,       // no characters at all, so there is no first line
    NotANumber = 3,      // a field that is empty, not a number, or not finite (nan, inf, 1e999)
    Overflow = 4,        // a comma at position 32,767 or further, or more than 32,765 commas in line 1
    RowBeyondTable = 5,  // more lines than counted: the file grew during the load
    OutOfMemory = 6,     // the table of C + 1 columns x R rows does not fit in memory
};

// The number in the message title.
constexpr int LoadFailureNumber(LoadFailure failure) { return static_cast<int>(failure); }
// The one-sentence description that opens the message text.
std::string_view LoadFailureDescription(LoadFailure failure);

// The program's folder joined with TRAIN.TXT by the platform's separator.
std::string TrainingFilePath(const std::string& programFolder);

// How the fields write their decimal point: the user's locale (the window) or always "." (scripts).
enum class DecimalPoint { Locale, Dot };

// Loads the file at `path` into `table` and stores C into `neurons`. On failure it shows one
// exclamation message box titled "Error: <number>" naming the file, line, field and text, leaves the
// table and `neurons` as far as the load got, and returns false. The pointer is busy during the load
// and default after it in every case.
bool LoadTrainingData(const std::string& path, TrainingTable& table, std::int16_t& neurons,
                      IWindowServices& window, DecimalPoint decimalPoint = DecimalPoint::Locale);

}  // namespace kelvorn::evaluation
