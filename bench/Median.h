#pragma once
// The median of a benchmark's figures, the one each summary quotes (0 when there are none).

#include <algorithm>
#include <cstddef>
#include <vector>

inline double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}
