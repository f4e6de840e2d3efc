#pragma once
// A kernel's name as a test name, which holds only letters, digits and underscores, and the variants
// that compile a kernel function anew, for tests run once for each.

#include <algorithm>
#include <string>
#include <vector>

#include "kernels/Kernel.h"

namespace tavro::detail {

inline std::string TestName(const char* kernelName) {
    std::string name(kernelName);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

// The variants this machine runs whose vector kernel's `part` (a function of it) no variant before
// them has: AVX-512 adds only its side-by-side form to the AVX2/FMA kernels.
template <typename Part>
std::vector<const KernelVariant*> VariantsCompiling(Part Kernel::*part) {
    std::vector<const KernelVariant*> variants;
    for (const KernelVariant& variant : KernelVariants()) {
        const auto same = [&](const KernelVariant* earlier) { return earlier->Vector.*part == variant.Vector.*part; };
        if (std::none_of(variants.begin(), variants.end(), same)) variants.push_back(&variant);
    }
    return variants;
}

}  // namespace tavro::detail
