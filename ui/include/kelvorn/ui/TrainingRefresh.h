#pragma once
// What keeps the window alive while the search loads and trains, without letting it slow the search
// down: the caption handed to the windowing system at most once per frame, the drawing at most once
// per refresh, the busy pointer only for a load that lasts, the toolkit's events at most every few
// milliseconds during a load, and inside a training a refresh that repaints and takes a close request
// while mouse and key input wait for the next event-processing point.

#include <QPointer>

#include <chrono>
#include <functional>
#include <string_view>
#include <vector>

#include "kelvorn/engine/IntervalGate.h"
#include "kelvorn/engine/Services.h"
#include "kelvorn/engine/ThrottledEventPump.h"
#include "kelvorn/ui/BusyPointer.h"
#include "kelvorn/ui/DeferredCaption.h"
#include "kelvorn/ui/InputHold.h"
#include "kelvorn/ui/MonotonicClock.h"
#include "kelvorn/ui/ReadingStride.h"

class QPushButton;
class QWidget;

namespace kelvorn::ui {

// About one screen refresh: the caption reaches the windowing system at most this often, and a load
// shows the busy pointer once it has lasted this long.
inline constexpr std::chrono::milliseconds FrameInterval{16};
// How often the window repaints and looks for a close request while the library trains: two frames.
// In a real X window a repaint costs about a quarter of a millisecond (the toolkit waits for the
// server to finish with its last flush before it paints over it), so one per frame would take more
// than 1 % of a training; one per two frames takes under 1 %.
inline constexpr std::chrono::milliseconds RefreshInterval{33};
// The pump offered to the evaluation skips the toolkit when it ran this recently: the loader asks
// after every field of the file.
inline constexpr std::chrono::milliseconds EventPumpInterval{5};

class TrainingRefresh {
public:
    // The refreshes during training that processed events, and the time they took, for the benchmarks.
    struct Statistics {
        long long Count = 0;
        std::chrono::nanoseconds Time{};
    };

    // `window` gets the caption and the busy pointer; `flushDrawing` hands the lines drawn on the
    // window's surfaces to the toolkit. The window and the clock must outlive this object.
    TrainingRefresh(QWidget& window, IMonotonicClock& clock, std::function<void()> flushDrawing);

    TrainingRefresh(const TrainingRefresh&) = delete;
    TrainingRefresh& operator=(const TrainingRefresh&) = delete;

    // The caption reaches the toolkit at most once per FrameInterval; the latest text is handed over
    // at the latest when the library call returns or events are processed.
    void SetCaption(std::string_view caption) { Caption_.Set(caption); }
    // The busy pointer shows at the first event-processing point once a load has lasted
    // FrameInterval, and goes at the end of the load.
    void SetBusyPointer(bool busy);
    // Processes pending window events unless that happened less than EventPumpInterval ago.
    void ProcessPendingEvents();
    // The engine's pump step runs once per generation and always reaches the toolkit, so that a Quit
    // pressed during a generation stops the search at its end.
    engine::IEventPump& EnginePump() { return EnginePump_; }
    // At most once per RefreshInterval: the caption, repaints and a close request, with mouse and key
    // input held back for the next event-processing point. Called after every epoch, so the call that
    // does not even read the clock stays inline.
    void RefreshDuringTraining() {
        if (RefreshReadings_.Tick()) RefreshIfDue();
    }
    // What a training put off reaches the screen, and the held input goes back into the queue.
    void LibraryCallEnded();
    // Hands the drawing to the toolkit now: before a message box, at the end of a search.
    void FlushDrawing();
    // Whether a button's click reached its handler inside a refresh (a queued click: other input is
    // held). It is then clicked again at the next event-processing point, and the handler does nothing
    // now.
    bool DeferredInsideRefresh(QPushButton& button);
    const Statistics& Refreshes() const { return Refreshes_; }

private:
    // The same as FlushDrawing at an event-processing point between library calls, at most once per
    // RefreshInterval: a repaint in a real X window costs a hundred microseconds or more, and the
    // loads of a generation give dozens of such points. A repaint for any other reason still shows
    // every line drawn.
    void FlushDrawingIfDue();
    // RefreshDuringTraining once the clock is to be read.
    void RefreshIfDue();
    // Every event-processing point between library calls: what a training held back goes out first.
    void ProcessToolkitEvents();
    // Posts the held input and the deferred clicks, for the event processing that comes next.
    void ReleaseHeldInput();

    // The toolkit's event processing, every time it is called.
    class ToolkitPump final : public engine::IEventPump {
    public:
        explicit ToolkitPump(TrainingRefresh& owner) : Owner_(owner) {}
        void ProcessPendingEvents() override { Owner_.ProcessToolkitEvents(); }

    private:
        TrainingRefresh& Owner_;
    };
    class AlwaysPump final : public engine::IEventPump {
    public:
        explicit AlwaysPump(engine::ThrottledEventPump<engine::CoarseSteadyClock>& pump) : Pump_(pump) {}
        void ProcessPendingEvents() override { Pump_.ProcessNow(); }

    private:
        engine::ThrottledEventPump<engine::CoarseSteadyClock>& Pump_;
    };

    IMonotonicClock& Clock_;
    std::function<void()> FlushDrawing_;
    ToolkitPump Toolkit_{*this};
    // The coarse clock: the loader asks after every field, and the steady clock's reading would cost
    // more than the field's conversion.
    engine::ThrottledEventPump<engine::CoarseSteadyClock> Pump_{Toolkit_, EventPumpInterval};
    AlwaysPump EnginePump_{Pump_};
    DeferredCaption Caption_;
    BusyPointer Busy_;
    engine::IntervalGate<IMonotonicClock> RefreshGate_{RefreshInterval};
    engine::IntervalGate<IMonotonicClock> DrawingGate_{RefreshInterval};
    ReadingStride RefreshReadings_;
    IMonotonicClock::time_point LastRefreshReading_{};
    InputHold InputHold_;
    std::vector<QPointer<QPushButton>> DeferredClicks_;
    Statistics Refreshes_;
};

}  // namespace kelvorn::ui
