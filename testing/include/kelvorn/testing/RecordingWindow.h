#pragma once
// Test doubles of the window services: every call is recorded for the test to check.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kelvorn/evaluation/WindowServices.h"
#include "kelvorn/testing/CountingPump.h"

namespace kelvorn::testsupport {

// One operation on a drawing surface, in the order it was made.
struct SurfaceOp {
    enum Operation { Clear, Line, SetX, SetY } Kind;
    float X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;  // Line: from (X1, Y1) to (X2, Y2); SetX/SetY: X1
    evaluation::Colour Colour = 0;
    friend bool operator==(const SurfaceOp&, const SurfaceOp&) = default;
};

// Records every operation; LineTo is recorded as a Line from the current position.
class RecordingSurface : public evaluation::IDrawingSurface {
public:
    std::vector<SurfaceOp> Ops;
    float CurrentX = 0, CurrentY = 0;
    // Called before each operation is recorded; it may throw to simulate a failing drawing step.
    std::function<void()> OnOperation;

    void Clear() override {
        Before();
        Ops.push_back({SurfaceOp::Clear});
    }
    void DrawLine(float x1, float y1, float x2, float y2, evaluation::Colour colour) override {
        Before();
        Ops.push_back({SurfaceOp::Line, x1, y1, x2, y2, colour});
        CurrentX = x2;
        CurrentY = y2;
    }
    void LineTo(float x, float y, evaluation::Colour colour) override {
        Before();
        Ops.push_back({SurfaceOp::Line, CurrentX, CurrentY, x, y, colour});
        CurrentX = x;
        CurrentY = y;
    }
    void SetCurrentX(float x) override {
        Before();
        Ops.push_back({SurfaceOp::SetX, x});
        CurrentX = x;
    }
    void SetCurrentY(float y) override {
        Before();
        Ops.push_back({SurfaceOp::SetY, y});
        CurrentY = y;
    }

private:
    void Before() {
        if (OnOperation) OnOperation();
    }
};

struct RecordedMessage {
    std::string Text;
    std::optional<std::string> Title;
    loader::MessageIcon Icon;
};

// Records messages, pointer changes, captions and event pumps; draws on a RecordingSurface.
class RecordingWindow : public evaluation::IWindowServices {
public:
    std::vector<RecordedMessage> Messages;
    std::vector<bool> PointerChanges;  // true = busy, false = default
    std::vector<std::string> Captions;
    CountingPump Pump;  // every ProcessPendingEvents
    RecordingSurface TrainingChart;  // the picture box PicRMS
    // Called at every ShowMessage, after recording it.
    std::function<void()> OnMessage;

    void ShowMessage(std::string_view text, std::optional<std::string_view> title,
                     loader::MessageIcon icon) override {
        Messages.push_back({std::string(text),
                            title ? std::optional<std::string>(std::string(*title)) : std::nullopt, icon});
        if (OnMessage) OnMessage();
    }
    void SetBusyPointer(bool busy) override { PointerChanges.push_back(busy); }
    void SetCaption(std::string_view caption) override { Captions.emplace_back(caption); }
    evaluation::IDrawingSurface& PicRMS() override { return TrainingChart; }
    void ProcessPendingEvents() override { Pump.ProcessPendingEvents(); }
};

}  // namespace kelvorn::testsupport
