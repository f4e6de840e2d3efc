/*
 * Sends a close request and then a marker to a window over a separate X connection, and watches
 * for the marker among the application's own native events. When the marker arrives, the filter
 * swallows it and queues the test's callback. The application object must exist before
 * construction, since the filter is installed on it.
 */
#include "kelvorn/testing/XCloseRequests.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <X11/Xlib.h>
#include <xcb/xcb.h>

namespace kelvorn::testsupport {
namespace {

Display* Connection(void* display) { return static_cast<Display*>(display); }

// Sends five 32-bit values' worth of client message with only the first two set. With an empty
// event mask, the X server delivers it to the client that created the window.
void SendClientMessage(Display* display, unsigned long window, Atom type, long first) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = first;
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
}

}  // namespace

XCloseRequests::XCloseRequests() : Display_(XOpenDisplay(nullptr)) {
    if (Display_ == nullptr) return;
    // Atoms are numbered by the server, so the marker has the same value on the toolkit's
    // connection as on this one.
    MarkerAtom_ = XInternAtom(Connection(Display_), "KELVORN_TEST_CLOSE_MARKER", False);
    QCoreApplication::instance()->installNativeEventFilter(this);
}

XCloseRequests::~XCloseRequests() {
    if (Display_ == nullptr) return;
    // The application may already be gone when this object is destroyed.
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
    XCloseDisplay(Connection(Display_));
}

// Requires Connected(), as the display is used unchecked.
void XCloseRequests::Send(unsigned long window) {
    Display* display = Connection(Display_);
    SendClientMessage(display, window, XInternAtom(display, "WM_PROTOCOLS", False),
                      static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False)));
    SendClientMessage(display, window, MarkerAtom_, 0);
    XSync(display, False);
}

bool XCloseRequests::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events made by XSendEvent; without masking it, a sent client message (33)
    // would read as 161 and be missed.
    if ((event->response_type & ~0x80) != XCB_CLIENT_MESSAGE) return false;
    // Other client messages, the close request included, go on to the toolkit.
    if (reinterpret_cast<const xcb_client_message_event_t*>(event)->type != MarkerAtom_) return false;
    // Queued: the toolkit hands the close request over to its window after the batch of X events
    // that held both, before its next posted events.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [this] { if (OnNotTaken) OnNotTaken(); }, Qt::QueuedConnection);
    return true;
}

}  // namespace kelvorn::testsupport
