#pragma once
// Whether something is due once per interval, on any clock: the window's caption once per frame, its
// repaints during a training, the toolkit's events during a load, a progress line.

namespace kelvorn::engine {

// Due before the first Mark and whenever at least the interval has passed since the last one. The
// caller reads the clock and passes the reading in, so that it chooses how often the clock is read
// and whether the work done when due counts into the next interval (Mark after the work) or not
// (Mark with the reading taken before it). `Clock` only lends its duration and time point types.
template <class Clock>
class IntervalGate {
public:
    using duration = typename Clock::duration;
    using time_point = typename Clock::time_point;

    explicit IntervalGate(duration interval) : Interval_(interval) {}

    // True when nothing was marked yet or the interval has run out at `now`.
    bool Due(time_point now) const { return !Marked_ || now - Last_ >= Interval_; }
    // Starts a new interval at `now`.
    void Mark(time_point now) {
        Last_ = now;
        Marked_ = true;
    }

private:
    duration Interval_;
    time_point Last_{};
    bool Marked_ = false;
};

}  // namespace kelvorn::engine
