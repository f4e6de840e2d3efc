// Twips to pixels through the logical DPI.

#include <gtest/gtest.h>

#include "kelvorn/ui/TwipsScale.h"

namespace kelvorn::ui {
namespace {

TEST(Twips, PixelsFollowTheLogicalDpi) {
    struct Case {
        double Dpi;
        // Whole pixels: at 144 DPI, 975 x 375 twips is 97.5 x 37.5, expected as 98 x 38.
        QRect Run;
        // Keeps its fraction: 1000 twips at 96 DPI is 66.67.
        QPointF Point;
    };
    const Case cases[] = {
        {96, QRect(304, 176, 65, 25), QPointF(0, 1000 * 96 / 1440.0)},
        {144, QRect(456, 264, 98, 38), QPointF(0, 100)},
        {192, QRect(608, 352, 130, 50), QPointF(0, 1000 * 192 / 1440.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Dpi);
        const TwipsScale scale(c.Dpi, c.Dpi);
        EXPECT_EQ(scale.Rect(4560, 2640, 975, 375), c.Run);
        EXPECT_EQ(scale.Point(0, 1000), c.Point);
    }
    // Unequal DPIs catch swapped axes: 120 twips is 8 pixels across but 16 down.
    EXPECT_EQ(TwipsScale(96, 192).Rect(120, 120, 1440, 1440), QRect(8, 16, 96, 192));
}

}  // namespace
}  // namespace kelvorn::ui
