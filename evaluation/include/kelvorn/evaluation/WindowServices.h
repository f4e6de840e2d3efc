#pragma once
// What the evaluation and the training chart need from the window, without depending on a toolkit:
// the load's services (message boxes, the busy pointer, the event pump), the caption and the drawing
// surfaces. The window implements these; tests use the recording fakes of kelvorn_testing.

#include <cstdint>
#include <string_view>

#include "kelvorn/loader/LoadServices.h"

namespace kelvorn::evaluation {

// The application title, carried by every message box without a title of its own.
inline constexpr std::string_view ApplicationTitle = "Kelvorn";

// Colours as 0x00BBGGRR: red in the low byte, blue in the third (0xFF0000 is pure blue).
using Colour = std::uint32_t;
inline constexpr Colour PureBlue = 0xFF0000;
inline constexpr Colour PureRed = 0x0000FF;

// A surface with retained drawing. Coordinates are twips from the top-left corner of the surface's
// inside, y growing downwards. Lines are one pixel wide.
class IDrawingSurface {
public:
    virtual ~IDrawingSurface() = default;
    // Erases all drawing (fills with the background colour).
    virtual void Clear() = 0;
    // A line between two points; leaves the current position at (x2, y2).
    virtual void DrawLine(float x1, float y1, float x2, float y2, Colour colour) = 0;
    // A line from the current position to (x, y); leaves the current position there.
    virtual void LineTo(float x, float y, Colour colour) = 0;
    // Sets one coordinate of the current position.
    virtual void SetCurrentX(float x) = 0;
    virtual void SetCurrentY(float y) = 0;
};

class IWindowServices : public loader::ILoadServices {
public:
    // The main window's caption.
    virtual void SetCaption(std::string_view caption) = 0;
    // The picture box under "RMS Error:" that shows the training curve.
    virtual IDrawingSurface& PicRMS() = 0;
};

}  // namespace kelvorn::evaluation
