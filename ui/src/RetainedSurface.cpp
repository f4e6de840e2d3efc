#include "kelvorn/ui/RetainedSurface.h"

#include <QPainter>
#include <QPen>
#include <QWidget>

#include <cmath>
#include <utility>

namespace kelvorn::ui {
namespace {

// Beyond this a point is not worth drawing (the surfaces are a few hundred pixels wide), and the
// rasteriser is kept away from absurd coordinates.
constexpr double MaxPixelCoordinate = 1.0e6;
// Lines waiting beyond this are drawn at once, so that the list stays small whatever the caller does.
constexpr std::size_t MaxPendingSegments = 4096;

// Aliased lines run through whole device pixels, so a point lands on the pixel nearest to it.
QPointF Snapped(const QPointF& p, qreal ratio) {
    return {std::round(p.x() * ratio) / ratio, std::round(p.y() * ratio) / ratio};
}

bool Drawable(const QPointF& p) {
    return std::isfinite(p.x()) && std::isfinite(p.y()) && std::fabs(p.x()) < MaxPixelCoordinate &&
           std::fabs(p.y()) < MaxPixelCoordinate;
}

// The colour of a 0x00BBGGRR value.
QColor ToQColor(evaluation::Colour colour) {
    return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                  static_cast<int>((colour >> 16) & 0xFF));
}

}  // namespace

RetainedSurface::RetainedSurface(QWidget& owner) : Owner_(owner) {}

void RetainedSurface::Place(const QRect& area, const TwipsScale& scale) {
    // The waiting lines belong to the old geometry and the old image.
    Flush();
    const qreal ratio = Owner_.devicePixelRatioF();
    const QSize pixels = area.size() * ratio;
    Area_ = area;
    Scale_ = scale;
    if (!Image_.isNull() && Image_.size() == pixels && Image_.devicePixelRatio() == ratio) return;
    // A new size keeps what was drawn so far (a late resize event must not erase the drawing).
    QImage image(pixels, QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(Owner_.palette().color(Owner_.backgroundRole()));
    if (!Image_.isNull()) {
        QPainter painter(&image);
        painter.drawImage(QPoint(0, 0), Image_);
    }
    Image_ = std::move(image);
}

void RetainedSurface::Paint(QPainter& painter) {
    // A repaint that comes without a flush before it (a nested event loop) still shows every line;
    // the lines outside this repaint's region are asked for again.
    Flush();
    if (!Image_.isNull()) painter.drawImage(Area_.topLeft(), Image_);
}

const QImage& RetainedSurface::Image() {
    DrawPending();
    return Image_;
}

void RetainedSurface::Flush() {
    DrawPending();
    if (!Dirty_.isEmpty()) {
        Owner_.update(Dirty_);
        Dirty_ = QRect();
    }
}

void RetainedSurface::DrawPending() {
    if (PendingClear_) {
        Image_.fill(*PendingClear_);
        PendingClear_.reset();
    }
    if (Pending_.empty()) return;
    {
        QPainter painter(&Image_);
        QPen pen;
        pen.setWidth(1);
        pen.setCosmetic(true);
        bool penSet = false;
        for (const Segment& segment : Pending_) {
            if (!penSet || pen.color().rgb() != segment.Colour) {
                pen.setColor(QColor(segment.Colour));
                painter.setPen(pen);
                penSet = true;
            }
            painter.drawLine(segment.From, segment.To);
        }
    }
    Pending_.clear();
}

void RetainedSurface::Clear() {
    // The fill erases the waiting lines as it would erase them drawn.
    Pending_.clear();
    PendingClear_ = Owner_.palette().color(Owner_.backgroundRole());
    Dirty_ = Area_;
}

void RetainedSurface::DrawLine(float x1, float y1, float x2, float y2, evaluation::Colour colour) {
    CurrentX_ = x2;
    CurrentY_ = y2;
    const QPointF from = Scale_.Point(x1, y1);
    const QPointF to = Scale_.Point(x2, y2);
    if (Image_.isNull() || !Drawable(from) || !Drawable(to)) return;
    const qreal ratio = Image_.devicePixelRatio();
    Pending_.push_back({Snapped(from, ratio), Snapped(to, ratio), ToQColor(colour).rgb()});
    const QRect changed = QRectF(from, to).normalized().toAlignedRect().adjusted(-2, -2, 2, 2);
    Dirty_ |= changed.translated(Area_.topLeft()).intersected(Area_);
    if (Pending_.size() >= MaxPendingSegments) DrawPending();
}

void RetainedSurface::LineTo(float x, float y, evaluation::Colour colour) {
    DrawLine(CurrentX_, CurrentY_, x, y, colour);
}

}  // namespace kelvorn::ui
