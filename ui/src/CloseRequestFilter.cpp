#include "kelvorn/ui/CloseBeforeBox.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace kelvorn::ui {
namespace {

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

CloseBeforeBox::CloseBeforeBox(QWidget& window) : Window_(window) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 == nullptr || x11->connection() == nullptr) return;
    ProtocolsAtom_ = Intern(x11->connection(), "WM_PROTOCOLS");
    DeleteWindowAtom_ = Intern(x11->connection(), "WM_DELETE_WINDOW");
    if (ProtocolsAtom_ == XCB_ATOM_NONE || DeleteWindowAtom_ == XCB_ATOM_NONE) return;
    QCoreApplication::instance()->installNativeEventFilter(this);
    Installed_ = true;
}

CloseBeforeBox::~CloseBeforeBox() {
    if (Installed_ && QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool CloseBeforeBox::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (!Coming_ || eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const xcb_window_t window = static_cast<xcb_window_t>(Window_.internalWinId());
    switch (event->response_type & ~0x80) {
        case XCB_MAP_NOTIFY:
            // The X server orders the events it sends: a request that comes after the box's map was
            // made while the box could be seen.
            if (reinterpret_cast<const xcb_map_notify_event_t*>(event)->window != window) Coming_ = false;
            return false;
        case XCB_CLIENT_MESSAGE: {
            const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
            if (client->window != window || client->format != 32 || client->type != ProtocolsAtom_ ||
                client->data.data32[0] != DeleteWindowAtom_ || Window_.windowHandle() == nullptr)
                return false;
            QCloseEvent close;
            QCoreApplication::sendEvent(Window_.windowHandle(), &close);
            return true;
        }
        default: return false;
    }
}

}  // namespace kelvorn::ui
