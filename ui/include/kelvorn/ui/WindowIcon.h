#pragma once
// The window's icon.

#include <QImage>

namespace kelvorn::ui {

// The 48 x 48 icon, drawn in code.
QImage DrawWindowIcon();

}  // namespace kelvorn::ui
