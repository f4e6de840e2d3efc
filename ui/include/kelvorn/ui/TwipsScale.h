#pragma once
// Twips to pixels, for the window's geometry and every drawing coordinate.

#include <QPointF>
#include <QRect>

class QPaintDevice;

namespace kelvorn::ui {

// Twips to pixels through a device's logical DPI (1440 twips per inch).
class TwipsScale {
public:
    static constexpr double TwipsPerInch = 1440.0;

    TwipsScale(double dpiX, double dpiY) : DpiX_(dpiX), DpiY_(dpiY) {}
    static TwipsScale Of(const QPaintDevice& device);

    // Whole pixels, each value rounded to the nearest.
    int X(double twips) const;
    int Y(double twips) const;
    QRect Rect(int left, int top, int width, int height) const;
    // Exact pixel coordinates of a drawing point.
    QPointF Point(double x, double y) const;

private:
    double DpiX_;
    double DpiY_;
};

}  // namespace kelvorn::ui
