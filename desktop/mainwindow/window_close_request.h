#pragma once

#include <QByteArray>

namespace mirast::desktop {

// Whether a native event of a window is the window manager's request to
// close it: WM_DELETE_WINDOW on X11, WM_CLOSE on Windows (on other systems a
// "windows_generic_MSG" is read as a NativeWindowMessage, see
// power_broadcast.h). Qt drops such a request without a word while a modal
// dialog blocks the window, so the window takes it itself.
bool isWindowCloseRequest(const QByteArray& eventType, const void* message);

} // namespace mirast::desktop
