#pragma once
// Whether a display can be opened, as Qt's platform plugins would open it,
// before a QApplication tries: Qt ends the program when the display its
// environment names cannot be opened, and a display variable left over from
// a session that has ended names one that is gone.

#include <QByteArray>

namespace DisplayProbe {

// An X server by the DISPLAY value, through libxcb as Qt connects.
bool canOpenX11(const QByteArray& display);
// A Wayland compositor by the WAYLAND_DISPLAY value: its socket (a name in
// $XDG_RUNTIME_DIR, or a path) accepts a connection.
bool canOpenWayland(const QByteArray& display);

// The platform plugin that can be opened: the first of those QT_QPA_PLATFORM
// lists that can (one that needs no display server, such as "offscreen",
// always can), or without it "xcb" or "wayland", the session's own type
// first; empty when no display can be opened.
QByteArray usablePlatform();

}  // namespace DisplayProbe
