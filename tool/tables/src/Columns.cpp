/*
 * Decides which columns of a file are read and where each lands in the table, and words the errors
 * of a read. LooksLikeHeader judges from the first two records whether there are names, CheckNames
 * refuses a repeated name, and ResolveLayout turns the label and the ignored columns into a
 * Layout. Names should pass CheckNames before ResolveLayout, because a lookup takes the first
 * match. A failing step fills the caller's TableError and returns false or nothing.
 */
#include "Columns.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "kelvorn/loader/FieldConverter.h"

namespace kelvorn::tables::detail {
namespace {

// Names listed in a message before "...".
constexpr std::size_t MaxListedNames = 12;

// Asks the loader's own converter, so a number here is what the loader accepts as a field;
// LooksLikeNumber is wider and also takes values out of range.
bool IsNumber(std::string_view text) {
    loader::FieldConverter converter(".");
    return converter.Convert(text).has_value();
}

// Written as a number, finite or not: "1e999", "inf" and "nan" are no column names but numbers out
// of range.
bool LooksLikeNumber(std::string_view text) {
    // from_chars takes no leading plus, so one is removed: "+5" is a number, while "+" alone
    // becomes empty and is not.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up: "5kg" stops at the k and counts as text. An out-of-range
    // result still counts, since "1e999" is written as a number.
    return !text.empty() && end == text.data() + text.size() &&
           (status == std::errc() || status == std::errc::result_out_of_range);
}

// "1", "12": a column number as typed (no sign, no spaces); nothing for any other text or one too
// large for a count.
std::optional<std::int64_t> ColumnNumber(std::string_view text) {
    // The digit test comes first because from_chars would accept "-1" for a signed type.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t number = 0;
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), number);
    // Twenty nines do not fit 64 bits and give nothing, so such text is treated as a name.
    // 3000000000 does fit and is later reported as outside the range of columns.
    if (status != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return number;
}

std::string Quoted(std::string_view text) {
    std::string quoted(1, '"');
    quoted += loader::PrintableText(text);
    quoted += '"';
    return quoted;
}

// "a, b, c" or "a, b, ..., l, ...".
std::string NameList(const std::vector<std::string>& names) {
    std::string list;
    for (std::size_t i = 0; i < names.size() && i < MaxListedNames; ++i) {
        if (i > 0) list += ", ";
        list += names[i].empty() ? "(unnamed)" : loader::PrintableText(names[i]);
    }
    // With 13 names the first 12 are listed, followed by the dots.
    if (names.size() > MaxListedNames) list += ", ...";
    return list;
}

// The file column from 0 that `reference` names: a name of the header, else a number from 1.
// `role` says what the reference is for in the message ("the label").
std::optional<std::int32_t> FindColumn(std::string_view reference, std::int32_t fileColumns,
                                       const std::vector<std::string>& names, std::string_view role,
                                       std::string_view path, TableError& error) {
    // A name wins over a number: under the header "id,3,ash" the reference "3" means the second
    // column, not the third. Without a header the list is empty and only numbers can match.
    const auto named = std::find(names.begin(), names.end(), reference);
    if (named != names.end()) return static_cast<std::int32_t>(named - names.begin());
    const std::string start = std::string(path) + ": " + std::string(role) + " ";
    if (const std::optional<std::int64_t> number = ColumnNumber(reference)) {
        // Turns the number from 1 into an index from 0, so "3" gives 2; "0" and numbers past the
        // last column fall through to the error.
        if (*number >= 1 && *number <= fileColumns) return static_cast<std::int32_t>(*number - 1);
        error = Failure(TableFailure::NoSuchColumn, 0, 0,
                        start + std::string(reference) + " names no column: the columns are numbered 1 to " +
                            std::to_string(fileColumns));
        return std::nullopt;
    }
    error = Failure(TableFailure::NoSuchColumn, 0, 0,
                    start + Quoted(reference) + " names no column: " +
                        (names.empty() ? std::string("the file has no header line to name its columns")
                                       : "the columns are " + NameList(names)));
    return std::nullopt;
}

}  // namespace

// Looks for a column with text above a number: "ash,7" over "0.5,8" is a header because of its
// first column. "red,blue" over "green,grey" is not, as text above text proves nothing. With no
// second record the answer is no.
bool LooksLikeHeader(const std::vector<std::string>& first, const std::vector<std::string>* second,
                     const std::vector<std::string>& ignore) {
    if (!second) return false;
    std::vector<bool> ignored(first.size(), false);
    // It is not yet known whether the first line holds names, so a reference counts both ways: "3"
    // leaves out the third column and any column whose first field reads "3". References that
    // match nothing are passed over here; ResolveLayout reports them.
    for (const std::string& reference : ignore) {
        for (std::size_t i = 0; i < first.size(); ++i) {
            if (first[i] == reference) ignored[i] = true;
        }
        const std::optional<std::int64_t> number = ColumnNumber(reference);
        if (number && *number >= 1 && static_cast<std::uint64_t>(*number) <= first.size())
            ignored[static_cast<std::size_t>(*number - 1)] = true;
    }
    // The two records may differ in length; only columns present in both can be compared.
    const std::size_t shared = std::min(first.size(), second->size());
    for (std::size_t i = 0; i < shared; ++i) {
        if (ignored[i]) continue;
        // A missing value or an out-of-range number above a number is taken for data, not for a
        // name.
        if (!IsMissing(first[i]) && !LooksLikeNumber(first[i]) && IsNumber((*second)[i])) return true;
    }
    return false;
}

bool CheckNames(const std::vector<std::string>& names, std::string_view path, std::int64_t line,
                TableError& error) {
    std::unordered_map<std::string_view, std::size_t> seen;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Unnamed columns may repeat, as an empty name is not used to tell columns apart.
        if (names[i].empty()) continue;
        // emplace keeps the entry already there, so earlier points to the first use of the name.
        // For "a,b,a" the message says columns 1 and 3, and the error carries column 3. Names are
        // compared exactly, so "Ash" and "ash" differ.
        const auto [earlier, fresh] = seen.emplace(names[i], i);
        if (fresh) continue;
        error = Failure(TableFailure::DuplicateName, line, static_cast<std::int32_t>(i + 1),
                        std::string(path) + ": line " + std::to_string(line) + ": columns " +
                            std::to_string(earlier->second + 1) + " and " + std::to_string(i + 1) +
                            " are both named " + Quoted(names[i]));
        return false;
    }
    return true;
}

// Target maps a file column from 0 to its place in the table, with -1 for an ignored one; Sources
// maps back, to file columns from 1. With 5 columns, no header, "2" ignored and "4" as the label,
// Inputs is 3, Target is 0, -1, 1, 3, 2 and Sources is 1, 3, 5, 4.
std::optional<Layout> ResolveLayout(std::int32_t fileColumns, const std::vector<std::string>& names,
                                    const ReadOptions& options, std::string_view path, TableError& error) {
    std::vector<bool> ignored(static_cast<std::size_t>(fileColumns), false);
    for (const std::string& reference : options.Ignore) {
        const std::optional<std::int32_t> column =
            FindColumn(reference, fileColumns, names, "the ignored column", path, error);
        if (!column) return std::nullopt;
        ignored[static_cast<std::size_t>(*column)] = true;
    }
    // Counts flags, not references, so a column ignored both by name and by number is taken off
    // once.
    const auto kept = static_cast<std::int32_t>(std::count(ignored.begin(), ignored.end(), false));
    // This check also ensures that the walk back to the default label below ends at a column that
    // is kept.
    if (kept == 0) {
        error = Failure(TableFailure::EveryColumnIgnored, 0, 0,
                        std::string(path) + ": every column is ignored: none is left to read");
        return std::nullopt;
    }
    std::int32_t label = 0;
    if (options.Label.empty()) {
        // Starts at the last column and steps back over ignored ones: with 5 columns and the fifth
        // ignored, the label is the fourth.
        label = fileColumns - 1;
        while (ignored[static_cast<std::size_t>(label)]) --label;
    } else {
        const std::optional<std::int32_t> column =
            FindColumn(options.Label, fileColumns, names, "the label", path, error);
        if (!column) return std::nullopt;
        if (ignored[static_cast<std::size_t>(*column)]) {
            error = Failure(TableFailure::LabelIgnored, 0, *column + 1,
                            std::string(path) + ": the label " + Quoted(options.Label) +
                                " is also an ignored column");
            return std::nullopt;
        }
        label = *column;
    }
    // The limit covers the inputs and the label but not ignored columns, so ignoring some can
    // bring a wide file under it.
    if (kept > MaxTableColumns) {
        error = Failure(TableFailure::TooManyColumns, 0, 0,
                        std::string(path) + ": " + std::to_string(kept) + " columns are to be read; at most " +
                            std::to_string(MaxTableColumns) + " can be");
        return std::nullopt;
    }
    Layout layout;
    // Zero is possible, when the label is the only column kept.
    layout.Inputs = kept - 1;
    layout.Target.assign(static_cast<std::size_t>(fileColumns), -1);
    for (std::int32_t column = 0; column < fileColumns; ++column) {
        if (ignored[static_cast<std::size_t>(column)] || column == label) continue;
        // The size before the push is the place this column gets, so the two lines must keep their
        // order.
        layout.Target[static_cast<std::size_t>(column)] = static_cast<std::int32_t>(layout.Sources.size());
        layout.Sources.push_back(column + 1);
    }
    // The label goes after all inputs wherever it stands in the file, which is why the loop skips
    // it.
    layout.Target[static_cast<std::size_t>(label)] = layout.Inputs;
    layout.Sources.push_back(label + 1);
    return layout;
}

std::string Place(std::string_view path, std::int64_t line, std::int32_t column,
                  const std::vector<std::string>& names) {
    std::string place = std::string(path) + ": line " + std::to_string(line) + ", column " + std::to_string(column);
    // The column is checked against both ends before it is used as an index; without a header, or
    // for an unnamed column, the place has no name in brackets.
    if (column >= 1 && static_cast<std::size_t>(column) <= names.size() && !names[column - 1].empty())
        place += " (" + loader::PrintableText(names[column - 1]) + ")";
    return place;
}

TableError Failure(TableFailure kind, std::int64_t line, std::int32_t column, std::string message) {
    TableError error;
    error.Kind = kind;
    error.Line = line;
    error.Column = column;
    error.Message = std::move(message);
    return error;
}

TableError LoadFailed(const loader::LoadError& load, std::string_view path) {
    TableError error = Failure(TableFailure::Load, load.Line, load.Field,
                               loader::LoadMessageTitle(load.Kind) + ": " + loader::FormatLoadMessage(load, path));
    // Failure leaves Load at its default, so the loader's error is added here for callers that
    // need more than the message.
    error.Load = load;
    return error;
}

}  // namespace kelvorn::tables::detail
