// The failure kinds, their numbers and texts, and the message that names a failure's place.

#include <gtest/gtest.h>

#include <string>

#include "kelvorn/loader/LoadFailure.h"

namespace kelvorn::loader {
namespace {

// Each case formats the same error again after changing only Text, so kind, line and field stay as
// set at the top.
TEST(LoadMessage, NamesTheFailureAndItsPlace) {
    LoadError error;
    error.Kind = LoadFailure::NotANumber;
    error.Line = 12;
    error.Field = 3;
    // The literal is split because a hex escape takes every hex digit that follows: unsplit,
    // "\x012" would be one character instead of byte 1 and then "2".
    error.Text = "1\x01" "2";
    const std::string message = FormatLoadMessage(error, "/data/TRAIN.TXT");
    EXPECT_EQ(message, std::string(LoadFailureDescription(LoadFailure::NotANumber)) +
                           "\nFile: /data/TRAIN.TXT\nLine: 12\nField: 3\nText: \"1\\x012\"");
    EXPECT_EQ(LoadMessageTitle(LoadFailure::NotANumber), "Error: 3");

    // A text that is set but empty still gets its own line in the message.
    error.Text = "";
    EXPECT_NE(FormatLoadMessage(error, "f").find("\nText: (empty)"), std::string::npos);

    // The 1000 sevens are cut to 77 plus three dots, 80 characters between the quotes.
    error.Text = std::string(1000, '7');
    const std::string cut = FormatLoadMessage(error, "f");
    EXPECT_NE(cut.find("\"" + std::string(77, '7') + "...\""), std::string::npos);
    EXPECT_LT(cut.size(), 300u);
}

TEST(LoadFailure, EveryKindHasItsOwnNumberAndText) {
    const LoadFailure kinds[] = {LoadFailure::FileUnreadable, LoadFailure::EmptyFile,
                                 LoadFailure::NotANumber,     LoadFailure::Overflow,
                                 LoadFailure::RowBeyondTable, LoadFailure::OutOfMemory,
                                 LoadFailure::FileChanged};
    // Each pair is compared in both orders; a new kind is covered once it is added to the list.
    for (LoadFailure a : kinds) {
        EXPECT_GT(LoadFailureNumber(a), 0);
        for (LoadFailure b : kinds) {
            if (a == b) continue;
            EXPECT_NE(LoadFailureNumber(a), LoadFailureNumber(b));
            EXPECT_NE(LoadFailureDescription(a), LoadFailureDescription(b));
        }
    }
}

}  // namespace
}  // namespace kelvorn::loader
