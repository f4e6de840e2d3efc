/*
 * Sends synthetic X events over a private Xlib connection and watches the application's own xcb
 * event stream for the markers among them. The constructor interns the atoms and installs the
 * filter, the send methods write a batch and sync, and the filter recognises a marker by its atom
 * and queues OnNotTaken. This works across two connections because atom values are shared by the
 * whole X server. The application object must exist before construction.
 */
#include "kelvorn/testing/XCloseRequests.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

namespace kelvorn::testsupport {
namespace {

Display* Connection(void* display) { return static_cast<Display*>(display); }

void SendClientMessage(Display* display, unsigned long window, Atom type, long first) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = first;
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers to the client that created the window,
    // whichever connection sends.
    XSendEvent(display, window, False, NoEventMask, &event);
}

}  // namespace

XCloseRequests::XCloseRequests() : Display_(XOpenDisplay(nullptr)) {
    if (Display_ == nullptr) return;
    // Asked for here: a round trip while a batch is being sent would split it.
    MarkerAtom_ = XInternAtom(Connection(Display_), "KELVORN_TEST_CLOSE_MARKER", False);
    ProtocolsAtom_ = XInternAtom(Connection(Display_), "WM_PROTOCOLS", False);
    DeleteWindowAtom_ = XInternAtom(Connection(Display_), "WM_DELETE_WINDOW", False);
    QCoreApplication::instance()->installNativeEventFilter(this);
}

XCloseRequests::~XCloseRequests() {
    if (Display_ == nullptr) return;
    // The application may be destroyed first, and then there is no filter list to leave.
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
    XCloseDisplay(Connection(Display_));
}

void XCloseRequests::Send(unsigned long window) {
    Display* display = Connection(Display_);
    SendRequestAndMarker(window);
    XSync(display, False);
}

void XCloseRequests::SendAfterEnter(unsigned long window) {
    Display* display = Connection(Display_);
    XEvent key{};
    key.xkey.window = window;
    key.xkey.root = DefaultRootWindow(display);
    key.xkey.time = CurrentTime;
    key.xkey.same_screen = True;
    // Looked up before anything is queued, because the lookup may itself need a round trip for the
    // keyboard mapping.
    key.xkey.keycode = XKeysymToKeycode(display, XK_Return);
    for (const int type : {KeyPress, KeyRelease}) {
        key.xkey.type = type;
        XSendEvent(display, window, False, NoEventMask, &key);
    }
    SendRequestAndMarker(window);
    XSync(display, False);
}

void XCloseRequests::SendRequestAndMarker(unsigned long window) {
    Display* display = Connection(Display_);
    SendClientMessage(display, window, ProtocolsAtom_, static_cast<long>(DeleteWindowAtom_));
    SendClientMessage(display, window, MarkerAtom_, 0);
}

bool XCloseRequests::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events made by XSendEvent: a marker arrives as 161 (33 + 128) and is
    // compared as 33.
    if ((event->response_type & ~0x80) != XCB_CLIENT_MESSAGE) return false;
    if (reinterpret_cast<const xcb_client_message_event_t*>(event)->type != MarkerAtom_) return false;
    // Queued: the toolkit hands the close request over to its window after the batch of X events
    // that held both, before its next posted events.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [this] { if (OnNotTaken) OnNotTaken(); }, Qt::QueuedConnection);
    // Consumes the marker; the close request has type WM_PROTOCOLS, so it got false above and goes
    // on to the toolkit.
    return true;
}

}  // namespace kelvorn::testsupport
