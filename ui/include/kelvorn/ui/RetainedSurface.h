#pragma once
// Retained drawing in twips for the toolkit: lines and clears go into an image that the owning
// widget's paintEvent copies to the screen, so the drawing survives every repaint. Lines are kept
// until the next flush and then drawn in one painter pass: opening a painter on the image costs
// more than a short line, and the training chart draws thousands of them between two repaints.

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRect>
#include <QRgb>

#include <optional>
#include <vector>

#include "kelvorn/evaluation/WindowServices.h"
#include "kelvorn/ui/TwipsScale.h"

class QPainter;
class QWidget;

namespace kelvorn::ui {

// The image behind one widget; the widget calls Paint from its paintEvent.
class RetainedSurface final : public evaluation::IDrawingSurface {
public:
    // `owner` is repainted after each change and gives the background colour (its background role).
    explicit RetainedSurface(QWidget& owner);

    // The image covers `area` (owner coordinates, pixels); drawing coordinates start at its top left.
    // The first placement gives a blank image; a later one keeps the drawing.
    void Place(const QRect& area, const TwipsScale& scale);
    // Copies the image, with every line drawn so far, to the owner's painter.
    void Paint(QPainter& painter);
    // The image with every line drawn so far.
    const QImage& Image();
    // Draws the waiting lines into the image and asks the owner to repaint where they lie, or the
    // whole area after a clear. Called before the toolkit processes events; a repaint that comes
    // without it still shows every line drawn before it.
    void Flush();

    void Clear() override;
    void DrawLine(float x1, float y1, float x2, float y2, evaluation::Colour colour) override;
    void LineTo(float x, float y, evaluation::Colour colour) override;
    void SetCurrentX(float x) override { CurrentX_ = x; }
    void SetCurrentY(float y) override { CurrentY_ = y; }

private:
    // A line waiting for the next flush, in device pixels of the image.
    struct Segment {
        QPointF From;
        QPointF To;
        QRgb Colour;
    };
    // Does the waiting clear, then draws the waiting lines into the image, in their order, with one
    // painter.
    void DrawPending();

    QWidget& Owner_;
    QRect Area_;
    TwipsScale Scale_{96, 96};
    QImage Image_;
    float CurrentX_ = 0;
    float CurrentY_ = 0;
    std::vector<Segment> Pending_;
    // A clear waits for the next flush like a line does: the training chart is cleared at the start
    // of every training and every time the curve wraps, far more often than it is shown, and only the
    // last clear before a flush needs to fill the image.
    std::optional<QColor> PendingClear_;
    QRect Dirty_;  // owner coordinates, not yet handed to the owner: the waiting lines, or a clear
};

}  // namespace kelvorn::ui
