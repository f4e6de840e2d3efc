/*
 * Converts twips to pixels, using a device's horizontal and vertical logical DPI separately.
 */
#include "kelvorn/ui/TwipsScale.h"

#include <QPaintDevice>

#include <cmath>

namespace kelvorn::ui {

TwipsScale TwipsScale::Of(const QPaintDevice& device) {
    return TwipsScale(device.logicalDpiX(), device.logicalDpiY());
}

// Rounds to the nearest whole pixel: at 96 DPI, 1000 twips are 66.67 pixels and give 67.
int TwipsScale::X(double twips) const { return static_cast<int>(std::lround(twips * DpiX_ / TwipsPerInch)); }
int TwipsScale::Y(double twips) const { return static_cast<int>(std::lround(twips * DpiY_ / TwipsPerInch)); }

QRect TwipsScale::Rect(int left, int top, int width, int height) const {
    return QRect(X(left), Y(top), X(width), Y(height));
}

// Keeps fractions, since RetainedSurface snaps points to device pixels itself.
QPointF TwipsScale::Point(double x, double y) const {
    return {x * DpiX_ / TwipsPerInch, y * DpiY_ / TwipsPerInch};
}

}  // namespace kelvorn::ui
