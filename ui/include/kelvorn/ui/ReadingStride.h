#pragma once
// Which calls read the clock when calls come thousands of times per millisecond (a training's epochs
// on a small table).

#include <chrono>

namespace kelvorn::ui {

// Every call reads the clock while readings lie far apart, every n-th call otherwise: n doubles while
// readings come under a millisecond apart and halves when they come more than four apart. A throttle
// behind it is then at most a few milliseconds late.
class ReadingStride {
public:
    // True when this call should read the clock.
    bool Tick() { return --Countdown_ <= 0; }
    // After a reading, the time since the previous one.
    void Read(std::chrono::nanoseconds sincePrevious);

private:
    static constexpr int MaxStride = 1024;
    int Stride_ = 1;
    int Countdown_ = 0;
};

}  // namespace kelvorn::ui
