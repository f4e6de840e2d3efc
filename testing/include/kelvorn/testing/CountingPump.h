#pragma once
// An event pump that counts its calls and runs an optional hook at each.

#include <functional>

#include "kelvorn/engine/Services.h"

namespace kelvorn::testsupport {

class CountingPump final : public engine::IEventPump {
public:
    void ProcessPendingEvents() override {
        ++Calls;
        if (OnPump) OnPump();
    }
    // Called at every call, after counting it.
    std::function<void()> OnPump;
    long long Calls = 0;
};

}  // namespace kelvorn::testsupport
