#pragma once
// Why a load failed and where, and the message box text and title that say so.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvorn::loader {

// Why a load failed. The value is the number shown in the message box title ("Error: 3"); the
// numbers are fixed and never reused.
enum class LoadFailure : int {
    None = 0,
    FileUnreadable = 1,  // missing, not a regular file (a folder, a FIFO, a device), no permission, a read error
    EmptyFile = 2,       // no characters at all, so there is no first line
    NotANumber = 3,      // a field that is empty, not a number, or not finite (nan, inf, 1e999)
    Overflow = 4,        // a comma at position 32,767 or further, or more than 32,765 commas in line 1
    RowBeyondTable = 5,  // more lines than counted: the file grew during the load
    OutOfMemory = 6,     // the table of C + 1 columns x R rows, or a line, does not fit in memory
    FileChanged = 7,     // the passes did not all read the same, unchanged file (only when checked)
};

// The number in the message title.
constexpr int LoadFailureNumber(LoadFailure failure) { return static_cast<int>(failure); }
// The one-sentence description that opens the message text.
std::string_view LoadFailureDescription(LoadFailure failure);

// A failure and its place. Line and Field count from 1; 0 means "not tied to one".
struct LoadError {
    LoadFailure Kind = LoadFailure::None;
    std::int32_t Line = 0;
    std::int32_t Field = 0;
    std::optional<std::string> Text;  // the offending text (its start: KeptText), may be empty
    std::string Detail;               // more about the failure (a position, the system's reason)

    bool Failed() const { return Kind != LoadFailure::None; }
};

// As much of an offending text as a message shows (a field may be a gigabyte long).
std::string KeptText(std::string_view text);
// The offending text as a message shows it: every byte outside printable ASCII written as \xHH (a
// byte-order mark or a no-break space would be invisible), long texts cut.
std::string PrintableText(std::string_view text);

// The message box text for a failure in the file at `path`: the description, then the file, line,
// field and offending text where known.
std::string FormatLoadMessage(const LoadError& error, std::string_view path);
// "Error: " followed by the failure's number.
std::string LoadMessageTitle(LoadFailure failure);

}  // namespace kelvorn::loader
