/*
 * Recognises a close request in the raw event passed in by its caller. The event type names the
 * structure behind the pointer, so it is compared before any cast; a null message or a type not
 * handled here gives false.
 */
#include "desktop/mainwindow/window_close_request.h"

#include "desktop/mainwindow/power_broadcast.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#ifdef Q_OS_WIN
#include <windows.h>
#endif
#if defined(MIRAST_WITH_XCB) && QT_CONFIG(xcb)
#define MIRAST_READS_X11 1
#include <xcb/xcb.h>
#endif

namespace mirast::desktop {
namespace {

bool isWindowsClose(const void* message)
{
#ifdef Q_OS_WIN
    return static_cast<const MSG*>(message)->message == WM_CLOSE;
#else
    constexpr std::uint32_t kCloseMessage = 0x0010;
    return static_cast<const NativeWindowMessage*>(message)->message == kCloseMessage;
#endif
}

#ifdef MIRAST_READS_X11
// Atoms are the X server's numbers for names; they stay for the connection's life.
xcb_atom_t atomNamed(xcb_connection_t* connection, const char* name)
{
    // The 1 asks for the atom only if it already exists, so an unknown name yields XCB_ATOM_NONE
    // and nothing is created on the server.
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

bool isX11Close(const void* message)
{
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks an event sent by another client, as a window manager's request is: 0xa1 &
    // 0x7f is 33, XCB_CLIENT_MESSAGE.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto* client = static_cast<const xcb_client_message_event_t*>(message);
    // data32 below is meaningful only for 32-bit items.
    if (client->format != 32)
        return false;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return false;
    // Each lookup waits for a reply from the server, so the result is kept in a static.
    static const xcb_atom_t protocols = atomNamed(x11->connection(), "WM_PROTOCOLS");
    static const xcb_atom_t deleteWindow = atomNamed(x11->connection(), "WM_DELETE_WINDOW");
    // Other protocol messages, such as a ping, share this type; the first data word tells them
    // apart.
    return protocols != XCB_ATOM_NONE && client->type == protocols && client->data.data32[0] == deleteWindow;
}
#endif

} // namespace

bool isWindowCloseRequest(const QByteArray& eventType, const void* message)
{
    if (!message)
        return false;
    if (eventType == "windows_generic_MSG")
        return isWindowsClose(message);
#ifdef MIRAST_READS_X11
    if (eventType == "xcb_generic_event_t")
        return isX11Close(message);
#endif
    return false;
}

} // namespace mirast::desktop
