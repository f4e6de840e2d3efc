#pragma once
// The window's caption as the training callbacks set it, handed to the toolkit at most once per frame.

#include <functional>
#include <string>
#include <string_view>

#include "kelvorn/engine/IntervalGate.h"
#include "kelvorn/ui/MonotonicClock.h"

namespace kelvorn::ui {

// Every text is kept, the toolkit gets the latest one at most once per `interval`, and Flush hands
// over whatever is still waiting.
class DeferredCaption {
public:
    // `handOff` gives a text to the toolkit.
    DeferredCaption(IMonotonicClock& clock, std::function<void(std::string_view)> handOff,
                    IMonotonicClock::duration interval)
        : Clock_(clock), Gate_(interval), HandOff_(std::move(handOff)) {}

    // Keeps the text; hands it over at once when a frame is due.
    void Set(std::string_view text);
    // Hands over the text that is waiting, if any, whether or not a frame is due.
    void Flush();
    // Hands over the text that is waiting when a frame is due.
    void FlushIfDue();
    bool Waiting() const { return Waiting_; }

private:
    void HandOff(IMonotonicClock::time_point now);

    IMonotonicClock& Clock_;
    engine::IntervalGate<IMonotonicClock> Gate_;
    std::function<void(std::string_view)> HandOff_;
    std::string Text_;
    bool Waiting_ = false;
};

}  // namespace kelvorn::ui
