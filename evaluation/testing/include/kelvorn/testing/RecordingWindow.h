#pragma once
// Test doubles of the window services: every call is recorded for the test to check.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kelvorn/evaluation/WindowServices.h"

namespace kelvorn::testing {

// One operation on a drawing surface, in the order it was made.
struct SurfaceOp {
    enum Kind { Clear, Line, SetX, SetY } kind;
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // Line: from (x1, y1) to (x2, y2); SetX/SetY: x1
    evaluation::Colour colour = 0;
    friend bool operator==(const SurfaceOp&, const SurfaceOp&) = default;
};

// Records every operation; LineTo is recorded as a Line from the current position.
class RecordingSurface : public evaluation::IDrawingSurface {
public:
    std::vector<SurfaceOp> ops;
    float currentX = 0, currentY = 0;
    // When set, called before each operation; it may throw to simulate a failing drawing step.
    std::function<void()> beforeEach;

    void Clear() override { Before(); ops.push_back({SurfaceOp::Clear}); }
    void DrawLine(float x1, float y1, float x2, float y2, evaluation::Colour c) override {
        Before();
        ops.push_back({SurfaceOp::Line, x1, y1, x2, y2, c});
        currentX = x2;
        currentY = y2;
    }
    void LineTo(float x, float y, evaluation::Colour c) override {
        Before();
        ops.push_back({SurfaceOp::Line, currentX, currentY, x, y, c});
        currentX = x;
        currentY = y;
    }
    void SetCurrentX(float x) override { Before(); ops.push_back({SurfaceOp::SetX, x}); currentX = x; }
    void SetCurrentY(float y) override { Before(); ops.push_back({SurfaceOp::SetY, y}); currentY = y; }

private:
    void Before() { if (beforeEach) beforeEach(); }
};

struct RecordedMessage {
    std::string text;
    std::optional<std::string> title;
    evaluation::MessageIcon icon;
};

// Records messages, pointer changes, captions and event pumps; draws on a RecordingSurface.
class RecordingWindow : public evaluation::IWindowServices {
public:
    std::vector<RecordedMessage> messages;
    std::vector<bool> pointerChanges;  // true = busy, false = default
    std::vector<std::string> captions;
    int pumps = 0;
    RecordingSurface picRMS;
    // When set, called at every ProcessPendingEvents (after counting it).
    std::function<void()> onPump;
    // When set, called at every ShowMessage (after recording it).
    std::function<void()> onMessage;

    void ShowMessage(std::string_view text, std::optional<std::string_view> title,
                     evaluation::MessageIcon icon) override {
        messages.push_back({std::string(text),
                            title ? std::optional<std::string>(std::string(*title)) : std::nullopt, icon});
        if (onMessage) onMessage();
    }
    void SetBusyPointer(bool busy) override { pointerChanges.push_back(busy); }
    void SetCaption(std::string_view caption) override { captions.emplace_back(caption); }
    evaluation::IDrawingSurface& PicRMS() override { return picRMS; }
    void ProcessPendingEvents() override {
        ++pumps;
        if (onPump) onPump();
    }
};

}  // namespace kelvorn::testing
