// Splitting lines at CR, CR LF and LF, and the line sources over a text and over a file.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvorn/loader/FileLineSource.h"
#include "kelvorn/loader/LineSource.h"
#include "kelvorn/testing/LoaderCases.h"
#include "kelvorn/testing/ProgramFolder.h"

namespace kelvorn::loader {
namespace {

using testsupport::FileCase;
using testsupport::FileCases;

TEST(FindLineBreak, EndsLinesAtCrCrLfAndLf) {
    struct Case {
        const char* Text;
        bool Final;
        std::optional<LineBreak> Expected;
    };
    const Case cases[] = {
        {"ab\r\ncd", false, LineBreak{2, 2}},
        {"ab\rcd", false, LineBreak{2, 1}},
        {"ab\ncd", false, LineBreak{2, 1}},
        {"ab\n\rcd", false, LineBreak{2, 1}},  // LF CR is two line ends
        {"\n", false, LineBreak{0, 1}},
        {"ab\r", false, std::nullopt},  // an LF may still follow
        {"ab\r", true, LineBreak{2, 1}},
        {"ab", false, std::nullopt},
        {"ab", true, LineBreak{2, 0}},
        {"", true, LineBreak{0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.Text)) + (c.Final ? " final" : ""));
        const std::optional<LineBreak> split = FindLineBreak(c.Text, c.Final);
        ASSERT_EQ(split.has_value(), c.Expected.has_value());
        if (split) {
            EXPECT_EQ(split->Length, c.Expected->Length);
            EXPECT_EQ(split->Terminator, c.Expected->Terminator);
        }
    }
}

// Lines read through buffers of any size match the lines of the whole text: a CR LF split between
// two reads is one line end, a CR last in the file is one too. The fill pass hands on every byte read,
// a byte-order mark too, and no other pass does.
TEST(FileLineSource, LinesDoNotDependOnTheReadSize) {
    std::vector<std::string> texts;
    for (const FileCase& c : FileCases()) {
        if (c.Contents.size() < 1000) texts.push_back(c.Contents);
    }
    texts.push_back("ab\r\ncd\r\n\r\nef\r");
    texts.push_back("\r\r\n\n\r");
    testsupport::ProgramFolder folder;
    for (const std::string& text : texts) {
        SCOPED_TRACE(::testing::PrintToString(text));
        folder.WriteTrainingFile(text);
        LoadError error;
        std::vector<std::string> expected;
        TextLineSource whole(text);
        whole.Open(LoadPass::FirstLine, error);
        std::string_view line;
        while (whole.Next(line, error) == ReadStatus::Line) expected.emplace_back(line);

        for (std::size_t chunk : {1, 2, 3, 5, 64}) {
            SCOPED_TRACE("chunk " + std::to_string(chunk));
            std::string filled;
            FileChecks checks;
            checks.OnFillBytes = [&](std::string_view bytes) { filled += bytes; };
            FileLineSource file(folder.TrainingFile(), chunk, checks);
            std::vector<std::string> lines;
            // Each pass starts at the beginning again.
            for (const LoadPass pass : {LoadPass::FirstLine, LoadPass::Rows, LoadPass::Fill}) {
                EXPECT_EQ(filled, "");
                ASSERT_TRUE(file.Open(pass, error));
                lines.clear();
                ReadStatus status;
                while ((status = file.Next(line, error)) == ReadStatus::Line) {
                    lines.emplace_back(line);
                }
                EXPECT_EQ(status, ReadStatus::End);
                file.Close();
                EXPECT_EQ(lines, expected);
            }
            EXPECT_EQ(filled, text);
        }
    }
}

}  // namespace
}  // namespace kelvorn::loader
