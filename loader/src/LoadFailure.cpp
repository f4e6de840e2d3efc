/*
 * Turns a LoadError into the text and title of the message box. An offending field is shortened
 * twice: KeptText bounds what the error stores when the failure is recorded, and PrintableText
 * escapes and cuts that copy when FormatLoadMessage builds the text. Both use the same limit and
 * must change together.
 */
#include "kelvorn/loader/LoadFailure.h"

namespace kelvorn::loader {
namespace {

// Counted in bytes before escaping: an escaped byte takes four characters, so a cut text can reach
// 77 * 4 + 3 = 311.
constexpr std::size_t MaxShownText = 80;

}  // namespace

std::string PrintableText(std::string_view text) {
    std::string shown;
    const bool cut = text.size() > MaxShownText;
    if (cut) text = text.substr(0, MaxShownText - 3);
    // Unsigned, because a negative char would give a negative index into the hex digits; 0xEF
    // gives 14 and 15, shown as \xEF.
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7F) {
            constexpr char hex[] = "0123456789ABCDEF";
            shown += "\\x";
            shown += hex[c >> 4];
            shown += hex[c & 0xF];
        } else {
            shown += static_cast<char>(c);
        }
    }
    if (cut) shown += "...";
    return shown;
}

// The one byte above the limit tells PrintableText that the text was longer: a 200-byte field is
// kept as 81 bytes and shown as 77 and "...".
std::string KeptText(std::string_view text) { return std::string(text.substr(0, MaxShownText + 1)); }

std::string_view LoadFailureDescription(LoadFailure failure) {
    switch (failure) {
        case LoadFailure::None: return "The training data was loaded.";
        case LoadFailure::FileUnreadable: return "The training data file cannot be opened or read.";
        case LoadFailure::EmptyFile:
            return "The training data file is empty: it has no first line to count the columns of.";
        case LoadFailure::NotANumber: return "A field of the training data is not a finite number.";
        case LoadFailure::Overflow:
            return "A line of the training data is too long to be split into fields.";
        case LoadFailure::RowBeyondTable:
            return "The training data file has more lines than when its rows were counted: it changed "
                   "during the load.";
        case LoadFailure::OutOfMemory:
            return "There is not enough memory to load the training data.";
        case LoadFailure::FileChanged:
            return "The training data file changed while it was loaded: its passes did not all read the "
                   "same data.";
    }
    // Reached only by a value that is none of the enumerators.
    return "The training data cannot be loaded.";
}

std::string FormatLoadMessage(const LoadError& error, std::string_view path) {
    std::string message(LoadFailureDescription(error.Kind));
    message += "\nFile: ";
    message += path;
    if (error.Line > 0) message += "\nLine: " + std::to_string(error.Line);
    if (error.Field > 0) message += "\nField: " + std::to_string(error.Field);
    // An empty field is still reported; only an absent Text leaves the line out.
    if (error.Text) {
        message += error.Text->empty() ? std::string("\nText: (empty)")
                                       : "\nText: \"" + PrintableText(*error.Text) + "\"";
    }
    if (!error.Detail.empty()) {
        message += '\n';
        message += error.Detail;
    }
    return message;
}

std::string LoadMessageTitle(LoadFailure failure) {
    return "Error: " + std::to_string(LoadFailureNumber(failure));
}

}  // namespace kelvorn::loader
