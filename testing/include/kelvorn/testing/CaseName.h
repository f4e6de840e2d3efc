#pragma once
// Names the instances of a parameterised test after the Name of their case (GoogleTest only).

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace kelvorn::testsupport {

// Letters and digits are kept, every other character becomes '_'.
struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        std::string name = info.param.Name;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    }
};

}  // namespace kelvorn::testsupport
