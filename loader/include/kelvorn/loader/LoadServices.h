#pragma once
// What a load needs from the window: the busy pointer, one message box for a failure, and the event
// pump it calls after every comma of the first line and every field.

#include <optional>
#include <string_view>

#include "kelvorn/engine/Services.h"

namespace kelvorn::loader {

enum class MessageIcon { Information, Exclamation };

class ILoadServices : public engine::IEventPump {
public:
    // A modal box with one OK button; returns when the user dismisses it. Without a title the box
    // carries the application title.
    virtual void ShowMessage(std::string_view text, std::optional<std::string_view> title,
                             MessageIcon icon) = 0;
    // The main window's pointer: busy (hourglass) or default.
    virtual void SetBusyPointer(bool busy) = 0;
};

}  // namespace kelvorn::loader
