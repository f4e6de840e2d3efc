// Fields follow the user's locale: under a locale whose decimal separator is a comma, a "." makes a
// field fail, as the platform's own conversion would stop there, and the core converts "1,5".

#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "TrainingText.h"
#include "kelvorn/evaluation/TrainingData.h"
#include "kelvorn/testing/RecordingWindow.h"

namespace kelvorn::evaluation {
namespace {

namespace fs = std::filesystem;

// Switches LC_NUMERIC to de_DE.UTF-8 for one test, taking it from the build folder if the system
// has not compiled it, and back to what it was afterwards.
class GermanNumbers : public ::testing::Test {
protected:
    void SetUp() override {
        const char* before = std::setlocale(LC_NUMERIC, nullptr);
        Before_ = before ? before : "C";
        if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
            ::setenv("LOCPATH", KELVORN_TEST_LOCALES, 1);
            if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
                GTEST_SKIP() << "de_DE.UTF-8 is neither installed nor compiled in " KELVORN_TEST_LOCALES
                                " (needs localedef and the Debian package locales)";
            }
        }
        Switched_ = true;
    }
    void TearDown() override {
        if (Switched_) std::setlocale(LC_NUMERIC, Before_.c_str());
    }

private:
    std::string Before_;
    bool Switched_ = false;
};

TEST_F(GermanNumbers, TheLocalesDecimalSeparatorApplies) {
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    detail::FieldConverter converter = detail::FieldConverter::ForCurrentLocale();
    EXPECT_EQ(converter.Convert("1,5"), 1.5);
    EXPECT_EQ(converter.Convert("-2,25e1"), -22.5);
    EXPECT_EQ(converter.Convert("1.5"), std::nullopt);
    EXPECT_EQ(converter.Convert("3"), 3.0);
    // The platform's own conversion agrees.
    char* end = nullptr;
    const char* comma = "1,5";
    EXPECT_EQ(std::strtod(comma, &end), 1.5);
    EXPECT_EQ(*end, '\0');
}

TEST_F(GermanNumbers, AFileWithDecimalPointsFailsWhereWholeNumbersLoad) {
    const fs::path folder =
        fs::temp_directory_path() / ("kelvorn-loader-locale-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string path = TrainingFilePath(folder.string());
    TrainingTable table;
    std::int16_t neurons = 0;

    std::ofstream(path, std::ios::binary | std::ios::trunc) << "1,2\n3,4\n";
    testing::RecordingWindow window;
    EXPECT_TRUE(LoadTrainingData(path, table, neurons, window));
    EXPECT_EQ(table.At(2, 2), 4.0);

    std::ofstream(path, std::ios::binary | std::ios::trunc) << "1,2\n3,4.5\n";
    EXPECT_FALSE(LoadTrainingData(path, table, neurons, window));
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.messages[0].title, "Error: " + std::to_string(LoadFailureNumber(LoadFailure::NotANumber)));
    EXPECT_NE(window.messages[0].text.find("Text: \"4.5\""), std::string::npos);

    // The "." reading ignores the locale: the same file loads.
    EXPECT_TRUE(LoadTrainingData(path, table, neurons, window, DecimalPoint::Dot));
    EXPECT_EQ(table.At(2, 2), 4.5);
    EXPECT_EQ(window.messages.size(), 1u);
    fs::remove_all(folder);
}

}  // namespace
}  // namespace kelvorn::evaluation
