// A value that looks like an option is refused; "-" and negative numbers are left to the option.

#include <gtest/gtest.h>

#include <string>

#include "kelvorn/tool/OptionValue.h"

namespace kelvorn::tool {
namespace {

TEST(OptionLikeValue, RefusesOptionsButNotStandardOutputOrNumbers) {
    const struct {
        const char* Value;
        bool Refused;
    } cases[] = {
        {"--quiet", true}, {"-q", true}, {"--", true},
        {"-", false}, {"-5", false}, {"-.5", false}, {"./--quiet", false}, {"out-1.json", false}, {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Value);
        EXPECT_EQ(!OptionLikeValue(c.Value).empty(), c.Refused) << OptionLikeValue(c.Value);
    }
    EXPECT_EQ(OptionLikeValue("--quiet"), "'--quiet' looks like an option, not a value (a file of that name is written ./--quiet)");
}

}  // namespace
}  // namespace kelvorn::tool
