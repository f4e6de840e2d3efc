#include "kelvorn/engine/Rounding.h"

#include "kelvorn/engine/NumberText.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace kelvorn::engine {
namespace {

// Ties to even by an explicit rule rather than std::nearbyint, so the result does not depend on the
// floating-point rounding mode that some other code may have left set.
double NearestTiesToEven(double x) {
    double whole = 0.0;
    const double fraction = std::modf(x, &whole);  // exact for every finite x
    if (std::fabs(fraction) != 0.5) return std::round(x);
    return std::fmod(whole, 2.0) == 0.0 ? whole : whole + std::copysign(1.0, x);
}

template <typename Int>
Int Nearest(double x, const char* bits) {
    if (std::isnan(x)) throw std::range_error(std::string("no ") + bits + "-bit integer is nearest to NaN");
    const double rounded = NearestTiesToEven(x);
    // Both limits are exact doubles for 16 and 32 bits.
    if (rounded < static_cast<double>(std::numeric_limits<Int>::min()) ||
        rounded > static_cast<double>(std::numeric_limits<Int>::max())) {
        throw std::range_error(ShortestText(x) + " rounds to a value outside the " + bits + "-bit integer range");
    }
    return static_cast<Int>(rounded);
}

}  // namespace

std::int16_t NearestInt16(double x) { return Nearest<std::int16_t>(x, "16"); }
std::int32_t NearestInt32(double x) { return Nearest<std::int32_t>(x, "32"); }

}  // namespace kelvorn::engine
