#pragma once
// Close requests sent to a window through the X server, the way a window manager sends them.

#include <QAbstractNativeEventFilter>

#include <functional>

namespace kelvorn::testsupport {

// A WM_DELETE_WINDOW message per request, over an X connection of its own, each followed by a marker
// message: the X server keeps their order, so when the marker has been handled and the process still
// runs, the toolkit has handled the request before it and the window did not take it. Installed on
// the application as a native event filter for the markers; the application must run on xcb.
class XCloseRequests final : public QAbstractNativeEventFilter {
public:
    // Connects to $DISPLAY; Connected tells whether that worked.
    XCloseRequests();
    ~XCloseRequests() override;

    XCloseRequests(const XCloseRequests&) = delete;
    XCloseRequests& operator=(const XCloseRequests&) = delete;

    bool Connected() const { return Display_ != nullptr; }
    // Sends a close request and its marker to the X window `window`, and returns once the X server
    // has taken both.
    void Send(unsigned long window);
    // The same behind a press and release of the Enter key for that window, all in one batch: the
    // toolkit reads the four from the connection in one pass, the key before the request.
    void SendAfterEnter(unsigned long window);

    // Called at the first event-processing point after a marker has been handled.
    std::function<void()> OnNotTaken;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void SendRequestAndMarker(unsigned long window);

    void* Display_ = nullptr;  // the Xlib display, kept out of this header for its macros
    unsigned long MarkerAtom_ = 0;
    unsigned long ProtocolsAtom_ = 0;
    unsigned long DeleteWindowAtom_ = 0;
};

}  // namespace kelvorn::testsupport
