#pragma once
// The window's close requests, answered where the toolkit reads them from the X server.

#include <QAbstractNativeEventFilter>

#include <cstdint>

class QWidget;

namespace kelvorn::ui {

// The toolkit carries a window manager's close request (a WM_DELETE_WINDOW message) from the X
// connection through a queue of window-system events, and drops it there whenever the window counts
// as blocked by a modal box, which it does from the moment a box is shown, before the box is on the
// screen. A request read from the connection together with a key or a click waits in that queue
// while the key's handler runs: when the handler shows a box (Run on a missing TRAIN.TXT), the
// request meets the box's block and is lost, though it was made while no box could be seen. This
// filter takes the request off the connection as the toolkit reads it and sends the window its close
// event then and there, unless a message box is on the screen: that box blocks the window as any
// modal box does, and the toolkit then drops the request. On other platforms it does nothing.
class CloseRequestFilter final : public QAbstractNativeEventFilter {
    // Where a message box stands: being shown and not on the screen yet, or on the screen.
    enum class Box { None, Coming, Up };

public:
    // `window` must outlive this filter.
    explicit CloseRequestFilter(QWidget& window);
    ~CloseRequestFilter() override;

    CloseRequestFilter(const CloseRequestFilter&) = delete;
    CloseRequestFilter& operator=(const CloseRequestFilter&) = delete;

    // A message box is being shown for the lifetime of the scope (its showing and its dismissal):
    // close requests are still taken until the X server says the box is mapped.
    class BoxScope {
    public:
        explicit BoxScope(CloseRequestFilter& filter) : Filter_(filter), Was_(filter.Box_) {
            filter.Box_ = Box::Coming;
        }
        ~BoxScope() { Filter_.Box_ = Was_; }
        BoxScope(const BoxScope&) = delete;
        BoxScope& operator=(const BoxScope&) = delete;

    private:
        CloseRequestFilter& Filter_;
        Box Was_;
    };

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    QWidget& Window_;
    std::uint32_t ProtocolsAtom_ = 0;
    std::uint32_t DeleteWindowAtom_ = 0;
    bool Installed_ = false;
    Box Box_ = Box::None;
};

// Chooses, before the application object exists, the toolkit's plain event loop on X. The default
// loop looks at the X connection's queue only after a wake-up it has not yet used up, and it uses one
// up when the reader of the connection wakes it while it is handling posted events: a close request
// that arrives then waits in the queue until the next event from the X server, for good when the
// window is idle. The plain loop reads the queue at every pass.
void PrepareEventLoop();

}  // namespace kelvorn::ui
