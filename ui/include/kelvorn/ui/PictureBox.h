#pragma once
// The picture box control: a sunken frame whose inside is a retained drawing surface.

#include <QFrame>

#include "kelvorn/ui/RetainedSurface.h"

namespace kelvorn::ui {

class PictureBox final : public QFrame {
public:
    explicit PictureBox(QWidget* parent = nullptr);
    RetainedSurface& Surface() { return Surface_; }
    // Fits the surface to the inside of the frame; also done at every resize.
    void PlaceSurface();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    RetainedSurface Surface_;
};

}  // namespace kelvorn::ui
