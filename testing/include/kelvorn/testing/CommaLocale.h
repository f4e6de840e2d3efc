#pragma once
// A GoogleTest fixture that runs its tests under a locale whose decimal separator is "," (German).

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

namespace kelvorn::testsupport {

// Switches the whole C locale to de_DE.UTF-8 for one test, taking it from the build folder
// (KELVORN_TEST_LOCALE_DIR) when the system has not compiled it, and back to what it was afterwards.
// A machine with neither skips the test.
class CommaLocaleTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* before = std::setlocale(LC_ALL, nullptr);
        Before_ = before ? before : "C";
        if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
            ::setenv("LOCPATH", KELVORN_TEST_LOCALE_DIR, 1);
            if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
                GTEST_SKIP() << "de_DE.UTF-8 is neither installed nor compiled in " KELVORN_TEST_LOCALE_DIR
                                " (needs localedef and the Debian package locales)";
            }
        }
        Switched_ = true;
        if (std::string(std::localeconv()->decimal_point) != ",")
            GTEST_SKIP() << "de_DE.UTF-8 does not write numbers with a decimal comma here";
    }
    void TearDown() override {
        if (Switched_) std::setlocale(LC_ALL, Before_.c_str());
    }

private:
    std::string Before_;
    bool Switched_ = false;
};

}  // namespace kelvorn::testsupport
