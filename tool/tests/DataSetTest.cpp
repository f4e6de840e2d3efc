// The data file of a search: the digest of the bytes the table was made from, and a file that
// changes while it loads.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "ToolTestSupport.h"
#include "kelvorn/testing/CountingPump.h"
#include "kelvorn/tool/DataSet.h"

namespace kelvorn::tool {
namespace {

namespace fs = std::filesystem;

class DataSetTest : public fixtures::TempFolder {};

TEST_F(DataSetTest, TheDigestIsOfTheFilesBytes) {
    const struct {
        const char* Name;
        const char* Text;
        const char* Sha256;  // as sha256sum gives it
    } cases[] = {
        {"plain lines", "1,2\n3,4\n", "96bbd5de61f36b0e10c5771d180998d066192e8986aa34a8cb7c453f62959274"},
        // The loader skips the mark and the CRs; the digest keeps them.
        {"a byte-order mark and CR LF", "\xEF\xBB\xBF" "1,2\r\n3,4", "1cdb9a3aedb59157728e13ea4cf61e498dea3e30501c10fcb69c5a31387d8328"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fixtures::WriteFile(Folder / "data.txt", c.Text);
        std::string message;
        const std::optional<DataSet> data = LoadDataSet(In("data.txt"), message);
        ASSERT_TRUE(data) << message;
        EXPECT_EQ(data->Sha256, c.Sha256);
        EXPECT_EQ(data->Rows, 2);
        EXPECT_EQ(data->Columns, 2);
        struct stat status {};
        ASSERT_EQ(::stat(In("data.txt").c_str(), &status), 0);
        EXPECT_EQ(data->File.Inode, status.st_ino);
    }
}

// The path changes at a chosen event of the load: the result describes the file the table was read
// from, or the load fails; it never waits on what took the path's place.
TEST_F(DataSetTest, APathThatChangesDuringTheLoad) {
    const std::string path = In("data.txt");
    const auto replaceBy = [&](const std::string& text) {
        fixtures::WriteFile(Folder / "other.txt", text);
        fs::rename(Folder / "other.txt", path);
    };
    const auto makeFifo = [&] {
        fs::remove(path);
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    };
    const struct {
        const char* Name;
        int AtPump;  // 1: counting the first line's commas, between the passes; 2: filling row 1
        std::function<void()> Change;
        const char* Failure;  // the message's start; nothing: the first file's table and digest
    } cases[] = {
        {"replaced by another file while the table is filled", 2, [&] { replaceBy("5,6\n7,8\n"); }, nullptr},
        {"a FIFO while the table is filled", 2, makeFifo, nullptr},
        {"replaced by another file before the rows are counted", 1, [&] { replaceBy("5,6\n7,8\n"); }, "Error: 7: "},
        {"a FIFO before the rows are counted", 1, makeFifo, "Error: 1: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove(path);
        fixtures::WriteFile(path, "1,2\n3,4\n");
        testsupport::CountingPump pump;
        pump.OnPump = [&] {
            if (pump.Calls == c.AtPump) c.Change();
        };
        std::string message;
        const std::optional<DataSet> data = LoadDataSet(path, message, &pump);
        if (c.Failure) {
            EXPECT_FALSE(data);
            EXPECT_EQ(message.rfind(c.Failure, 0), 0u) << message;
            continue;
        }
        ASSERT_TRUE(data) << message;
        EXPECT_EQ(data->Table.At(2, 2), 4.0);
        EXPECT_EQ(data->Sha256, "96bbd5de61f36b0e10c5771d180998d066192e8986aa34a8cb7c453f62959274");
    }
}

}  // namespace
}  // namespace kelvorn::tool
