#include "kelvorn/evaluation/CandidateError.h"

#include <cmath>
#include <limits>

#include "kelvorn/evaluation/FourDecimal.h"
#include "kelvorn/evaluation/NetworkLibrary.h"

namespace kelvorn::evaluation {

double MeanAbsoluteError(const tavro_table& table) {
    const std::int32_t output = table.columns;
    if (output < 2 || table.rows < 1) return std::numeric_limits<double>::quiet_NaN();
    double sum = 0.0;
    for (std::int32_t row = 1; row <= table.rows; ++row)
        sum += std::fabs(Element(table, output - 1, row) - Element(table, output, row));
    return sum / table.rows;
}

std::string UnmeasurableMeanText(double mean, const std::string& meanText) {
    std::string text = "the mean absolute difference between the file's last column and the network's output is ";
    if (!std::isfinite(mean)) return text + "not a finite number";
    return text + meanText + ", more than the largest error that can be kept (" +
           FourDecimal::FromTenThousandths(std::numeric_limits<std::int64_t>::max()).Text() + ")";
}

}  // namespace kelvorn::evaluation
