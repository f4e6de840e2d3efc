#pragma once
// Keeping the window alive while the library trains, without letting the training slow down: the
// caption is handed to the windowing system at most once per screen refresh, and a refresh step lets
// the toolkit repaint and answer a close request while mouse and key input waits for the window's
// next event-processing point.

#include <QEvent>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelvorn::ui {

// Monotonic time for the window's throttles; tests put in a clock they move by hand.
class IMonotonicClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~IMonotonicClock() = default;
    virtual time_point Now() = 0;
};

// The system's monotonic clock at the kernel tick's resolution (a few milliseconds), cheap to read.
IMonotonicClock& CoarseMonotonicClock();

// About one screen refresh: the caption reaches the windowing system at most this often.
inline constexpr std::chrono::milliseconds FrameInterval{16};
// How often the window repaints and looks for a close request while the library trains: two frames.
// In a real X window a repaint costs about a quarter of a millisecond (the toolkit waits for the
// server to finish with its last flush before it paints over it), so one per frame would take more
// than 1 % of a training; one per two frames takes under 1 %.
inline constexpr std::chrono::milliseconds RefreshInterval{33};

// Answers whether a frame is due: at least `interval` since the last Mark. Before the first Mark a
// frame is due.
class FrameThrottle {
public:
    explicit FrameThrottle(IMonotonicClock& clock, std::chrono::nanoseconds interval = FrameInterval)
        : Clock_(clock), Interval_(interval) {}

    // True when a frame is due now; `now` receives the clock's reading.
    bool Due(IMonotonicClock::time_point& now) const;
    // Starts a new interval at `now`.
    void Mark(IMonotonicClock::time_point now) {
        Last_ = now;
        Started_ = true;
    }

private:
    IMonotonicClock& Clock_;
    std::chrono::nanoseconds Interval_;
    IMonotonicClock::time_point Last_{};
    bool Started_ = false;
};

// Which calls read the clock when calls come thousands of times per millisecond (a training's
// epochs on a small table): every call while the readings lie far apart, every n-th call otherwise,
// n doubling while readings come under a millisecond apart and halving when they come more than four
// apart. A throttle behind it is then at most a few milliseconds late.
class ReadingStride {
public:
    // True when this call should read the clock.
    bool Tick() { return --Countdown_ <= 0; }
    // After a reading, the time since the previous one.
    void Read(std::chrono::nanoseconds sincePrevious);
    int Stride() const { return Stride_; }

private:
    static constexpr int MaxStride = 1024;
    int Stride_ = 1;
    int Countdown_ = 0;
};

// The window's caption as the training callbacks set it: every text is kept, the toolkit gets the
// latest one at most once per frame, and Flush hands over whatever is still waiting.
class DeferredCaption {
public:
    // `handOff` gives a text to the toolkit.
    DeferredCaption(IMonotonicClock& clock, std::function<void(std::string_view)> handOff,
                    std::chrono::nanoseconds interval = FrameInterval)
        : Throttle_(clock, interval), HandOff_(std::move(handOff)) {}

    // Keeps the text; hands it over at once when a frame is due.
    void Set(std::string_view text);
    // Hands over the text that is waiting, if any, whether or not a frame is due.
    void Flush();
    // Hands over the text that is waiting when a frame is due.
    void FlushIfDue();
    bool Waiting() const { return Waiting_; }

private:
    void HandOff(IMonotonicClock::time_point now);

    FrameThrottle Throttle_;
    std::function<void(std::string_view)> HandOff_;
    std::string Text_;
    bool Waiting_ = false;
};

// While engaged, holds back the application's mouse and key input (and drops timer ticks, which
// come again): each held event is kept as a copy and posted again, in its order, by Release, so the
// input reaches the window at its next event-processing point as if it had waited in the queue.
// Repaints, window-system notifications and close requests pass.
class InputHold final : public QObject {
public:
    InputHold();
    ~InputHold() override;

    // Filters the application's events until Disengage.
    void Engage();
    void Disengage();
    bool Engaged() const { return Engaged_; }
    // Posts the held events again to their receivers that still exist.
    void Release();
    std::size_t HeldCount() const { return Held_.size(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Held {
        QPointer<QObject> Receiver;
        std::unique_ptr<QEvent> Event;
    };
    std::vector<Held> Held_;
    bool Engaged_ = false;
};

}  // namespace kelvorn::ui
