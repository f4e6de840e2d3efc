#pragma once
// A kernel's name as a test name, which holds only letters, digits and underscores.

#include <algorithm>
#include <string>

namespace tavro::detail {

inline std::string TestName(const char* kernelName) {
    std::string name(kernelName);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

}  // namespace tavro::detail
