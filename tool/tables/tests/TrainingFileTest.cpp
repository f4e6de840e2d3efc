// Today's training files read through the table reader exactly as the window's loader reads them, as
// the tool loads them: the same table, or the same failure with the same message.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "kelvorn/loader/TrainingData.h"
#include "kelvorn/tables/TableReader.h"
#include "kelvorn/testing/CaseName.h"
#include "kelvorn/testing/LoaderCases.h"

namespace kelvorn::tables {
namespace {

namespace fs = std::filesystem;
using testsupport::FileCase;

// The message a load shows, kept as the tool keeps it: the title, ": ", the text.
class KeptMessage final : public loader::ILoadServices {
public:
    void ShowMessage(std::string_view text, std::optional<std::string_view> title, loader::MessageIcon) override {
        Message = std::string(title.value_or("")) + ": " + std::string(text);
    }
    void SetBusyPointer(bool) override {}
    void ProcessPendingEvents() override {}
    std::string Message;
};

// The only training file that reads otherwise on its own: its first line is text above numbers.
constexpr std::string_view HeaderCase = "a header line";

class TrainingFileTest : public ::testing::TestWithParam<FileCase> {
protected:
    void SetUp() override {
        Path = (fs::temp_directory_path() / ("kelvorn-training-file-" + std::to_string(::getpid()) + ".txt")).string();
        std::ofstream(Path, std::ios::binary | std::ios::trunc) << GetParam().Contents;
    }
    void TearDown() override { fs::remove(Path); }

    // The tool's load: "." as the decimal point, every pass checked to read the same file.
    void Load(loader::TrainingTable& table, std::int16_t& columns, bool& loaded, std::string& message) const {
        KeptMessage services;
        loader::LoadOptions options;
        options.Decimal = loader::DecimalPoint::Dot;
        options.File.SameFileEachPass = true;
        loaded = loader::LoadTrainingData(Path, table, columns, services, options);
        message = services.Message;
    }

    std::string Path;
};

TEST_P(TrainingFileTest, ReadsAsTheLoaderLoads) {
    const FileCase& c = GetParam();
    loader::TrainingTable expected;
    std::int16_t columns = testsupport::Untouched;
    bool loaded = false;
    std::string message;
    Load(expected, columns, loaded, message);
    ASSERT_EQ(loaded, c.Failure == loader::LoadFailure::None) << message;

    for (const HeaderLine header : {HeaderLine::No, HeaderLine::Auto}) {
        SCOPED_TRACE(header == HeaderLine::No ? "no header" : "a header if there is one");
        if (header == HeaderLine::Auto && c.Name == HeaderCase) continue;
        ReadOptions options;
        options.Header = header;
        options.File.SameFileEachPass = true;
        TableError error;
        const std::optional<Table> table = ReadTable(Path, options, error);
        if (!loaded) {
            ASSERT_FALSE(table);
            EXPECT_EQ(error.Kind, TableFailure::Load);
            EXPECT_EQ(error.Load.Kind, c.Failure);
            EXPECT_EQ(error.Message, message);
            continue;
        }
        ASSERT_TRUE(table) << error.Message;
        EXPECT_TRUE(table->ReadAsTrainingFile);
        EXPECT_FALSE(table->HasHeader);
        EXPECT_EQ(table->Columns(), columns);
        EXPECT_EQ(table->Rows, expected.Rows());
        EXPECT_EQ(testsupport::Elements(table->Numbers), testsupport::Elements(expected));
    }
}

INSTANTIATE_TEST_SUITE_P(LoaderCases, TrainingFileTest, ::testing::ValuesIn(testsupport::FileCases()),
                         testsupport::CaseName());

// The one file that reads otherwise: what the loader refused as text is now a header.
TEST(TrainingFileHeaderTest, TextAboveNumbersIsAHeader) {
    for (const FileCase& c : testsupport::FileCases()) {
        if (c.Name != HeaderCase) continue;
        loader::TextLineSource source(c.Contents);
        TableError error;
        const std::optional<Table> table = ReadTable(source, "TRAIN.TXT", {}, error);
        ASSERT_TRUE(table) << error.Message;
        EXPECT_TRUE(table->HasHeader);
        EXPECT_EQ(table->Names, (std::vector<std::string>{"a", "b", "c"}));
        EXPECT_EQ(testsupport::Elements(table->Numbers), (std::vector<double>{1, 2, 3, 0}));
        return;
    }
    FAIL() << "no case named " << HeaderCase;
}

}  // namespace
}  // namespace kelvorn::tables
