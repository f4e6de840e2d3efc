/*
 * A sunken frame around a retained drawing: a resize fits the surface to the area inside the
 * frame, and each paint draws the frame first, then the image.
 */
#include "kelvorn/ui/PictureBox.h"

#include <QPainter>

#include "kelvorn/ui/TwipsScale.h"

namespace kelvorn::ui {

PictureBox::PictureBox(QWidget* parent) : QFrame(parent), Surface_(*this) {
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
}

void PictureBox::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter painter(this);
    Surface_.Paint(painter);
}

void PictureBox::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    PlaceSurface();
}

void PictureBox::PlaceSurface() { Surface_.Place(contentsRect(), TwipsScale::Of(*this)); }

}  // namespace kelvorn::ui
