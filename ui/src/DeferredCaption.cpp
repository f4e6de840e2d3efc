/*
 * Passes captions to HandOff_ when the gate is due, or at once through Flush; a newer text
 * overwrites a waiting one.
 */
#include "kelvorn/ui/DeferredCaption.h"

namespace kelvorn::ui {

void DeferredCaption::Set(std::string_view text) {
    Text_.assign(text);
    Waiting_ = true;
    const IMonotonicClock::time_point now = Clock_.Now();
    if (Gate_.Due(now)) HandOff(now);
}

void DeferredCaption::Flush() {
    if (Waiting_) HandOff(Clock_.Now());
}

void DeferredCaption::FlushIfDue() {
    if (!Waiting_) return;
    const IMonotonicClock::time_point now = Clock_.Now();
    if (Gate_.Due(now)) HandOff(now);
}

void DeferredCaption::HandOff(IMonotonicClock::time_point now) {
    // Cleared before the call, so a Flush from inside HandOff_ does not deliver the text twice.
    Waiting_ = false;
    Gate_.Mark(now);
    HandOff_(Text_);
}

}  // namespace kelvorn::ui
