#include "kelvorn/ui/WindowIcon.h"

#include <QPainter>
#include <QPainterPath>

namespace kelvorn::ui {

// A pale tile with a small network: three blue input nodes linked to one red output node, above a
// falling error curve in green.
QImage DrawWindowIcon() {
    QImage icon(48, 48, QImage::Format_RGB888);
    icon.fill(QColor(236, 240, 248));
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(40, 60, 110), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(1, 1, 46, 46), 6, 6);

    const QPointF inputs[] = {{11, 10}, {11, 21}, {11, 32}};
    const QPointF output(37, 21);
    painter.setPen(QPen(QColor(120, 130, 150), 1.5));
    for (const QPointF& input : inputs) painter.drawLine(input, output);

    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 255));
    for (const QPointF& input : inputs) painter.drawEllipse(input, 4, 4);
    painter.setBrush(QColor(255, 0, 0));
    painter.drawEllipse(output, 5, 5);

    QPainterPath curve(QPointF(6, 36));
    curve.cubicTo(QPointF(14, 45), QPointF(24, 42), QPointF(42, 43));
    painter.setPen(QPen(QColor(0, 150, 60), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(curve);
    return icon;
}

}  // namespace kelvorn::ui
