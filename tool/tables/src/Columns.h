#pragma once
// The columns of a table: which line is a header, which column each name or number given by the user
// names, and where each column of the file goes in the table; and the places messages name.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvorn/loader/LoadFailure.h"
#include "kelvorn/tables/TableReader.h"

namespace kelvorn::tables::detail {

// C + 1 columns of the table must fit a 16-bit count, as for a training file.
inline constexpr std::int32_t MaxTableColumns = 32766;

// An empty field, NA or NaN.
inline bool IsMissing(std::string_view text) { return text.empty() || text == "NA" || text == "NaN"; }

// Whether the first record names the columns: some column that is not ignored holds text (not
// written as a number, not a missing value) in `first` and a number in `second`. `ignore` is the user's list,
// names matched against `first`.
bool LooksLikeHeader(const std::vector<std::string>& first, const std::vector<std::string>* second,
                     const std::vector<std::string>& ignore);

// Where each file column goes.
struct Layout {
    std::vector<std::int32_t> Target;   // per file column from 0: the table column from 0, or -1 (ignored)
    std::vector<std::int32_t> Sources;  // per table column: the file column from 1
    std::int32_t Inputs = 0;
};

// The file's names: two non-empty names alike fail with DuplicateName (`line`: the header's).
bool CheckNames(const std::vector<std::string>& names, std::string_view path, std::int64_t line,
                TableError& error);

// The table's columns from the file's `fileColumns` and the names of its header (empty: none):
// the ignored columns, the label (the last column not ignored by default), the inputs in the file's
// order. Fails with NoSuchColumn, LabelIgnored, EveryColumnIgnored or TooManyColumns.
std::optional<Layout> ResolveLayout(std::int32_t fileColumns, const std::vector<std::string>& names,
                                    const ReadOptions& options, std::string_view path, TableError& error);

// "data.csv: line 13, column 5 (ash)": the column's name when it has one. `column` from 1.
std::string Place(std::string_view path, std::int64_t line, std::int32_t column,
                  const std::vector<std::string>& names);

TableError Failure(TableFailure kind, std::int64_t line, std::int32_t column, std::string message);
// A failure of the file or of the window's loader, with the message the tool has always shown.
TableError LoadFailed(const loader::LoadError& load, std::string_view path);

}  // namespace kelvorn::tables::detail
