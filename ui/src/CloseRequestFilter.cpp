/*
 * Turns a window manager's WM_DELETE_WINDOW message into a close event for the window as soon as
 * the raw X event is read. The constructor interns the two atoms that the native event filter
 * compares against, and installs the filter only on X. Box_ tracks a coming message box: once its
 * window is mapped, requests are left to Qt.
 */
#include "kelvorn/ui/CloseRequestFilter.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace kelvorn::ui {
namespace {

// Creates the atom if the server lacks it; a failed request gives XCB_ATOM_NONE. The caller of xcb
// owns the reply, hence the free.
std::uint32_t Intern(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (reply == nullptr) return XCB_ATOM_NONE;
    const std::uint32_t atom = reply->atom;
    std::free(reply);
    return atom;
}

}  // namespace

CloseRequestFilter::CloseRequestFilter(QWidget& window) : Window_(window) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 == nullptr || x11->connection() == nullptr) return;
    ProtocolsAtom_ = Intern(x11->connection(), "WM_PROTOCOLS");
    DeleteWindowAtom_ = Intern(x11->connection(), "WM_DELETE_WINDOW");
    if (ProtocolsAtom_ == XCB_ATOM_NONE || DeleteWindowAtom_ == XCB_ATOM_NONE) return;
    QCoreApplication::instance()->installNativeEventFilter(this);
    Installed_ = true;
}

CloseRequestFilter::~CloseRequestFilter() {
    // The application object may be gone first, leaving nothing to remove the filter from.
    if (Installed_ && QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool CloseRequestFilter::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (Box_ == Box::Up || eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // Unlike winId(), this never creates a native window; it gives 0 until one exists.
    const xcb_window_t window = static_cast<xcb_window_t>(Window_.internalWinId());
    // The top bit marks events sent by another client: 0xA1 becomes 0x21, XCB_CLIENT_MESSAGE.
    switch (event->response_type & ~0x80) {
        case XCB_MAP_NOTIFY:
            // The X server orders the events it sends: a request that comes after the box's map was
            // made while the box could be seen.
            if (Box_ == Box::Coming && reinterpret_cast<const xcb_map_notify_event_t*>(event)->window != window)
                Box_ = Box::Up;
            return false;
        case XCB_CLIENT_MESSAGE: {
            const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
            if (window == 0 || client->window != window || client->format != 32 || client->type != ProtocolsAtom_ ||
                client->data.data32[0] != DeleteWindowAtom_)
                return false;
            // Straight to the window's close handling: not through the toolkit's queue, nor its
            // check of whether a box blocks the window.
            QCloseEvent close;
            QCoreApplication::sendEvent(&Window_, &close);
            // Taken here, so Qt does not handle the same request again.
            return true;
        }
        default: return false;
    }
}

// Must run before the application object, whose event dispatcher is chosen by this variable; a
// non-empty value already set is kept.
void PrepareEventLoop() {
    if (qEnvironmentVariableIsEmpty("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");
}

}  // namespace kelvorn::ui
