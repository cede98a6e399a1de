/*
 * Finds out whether an X or Wayland display can really be reached, by connecting to it and hanging
 * up at once. usablePlatform reads the environment, lists candidate platforms in order and returns
 * the first that its probe can open.
 */
#include "DisplayProbe.h"

#include <QDir>
#include <QLibraryInfo>
#include <QList>
#include <QtGlobal>

#include <cstring>
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace DisplayProbe {

namespace {

// Declared here, with the function types, so that no xcb header is needed to build; the pointer is
// only passed back to the library.
struct XcbConnection;
using Connect = XcbConnection* (*)(const char*, int*);
using HasError = int (*)(XcbConnection*);
using Disconnect = void (*)(XcbConnection*);

// Without this plugin Qt cannot use even a compositor that accepts connections.
bool hasWaylandPlugin()
{
    const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"));
    return !platforms.entryList({QStringLiteral("libqwayland*.so")}, QDir::Files).isEmpty();
}

}  // namespace

bool canOpenX11(const QByteArray& display)
{
    if (display.isEmpty())
        return false;
    // Loaded only here: the installer needs no X library where it runs
    // without a display, and Qt's own X plugin cannot work without it.
    void* xcb = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!xcb)
        return false;
    const auto connect = reinterpret_cast<Connect>(::dlsym(xcb, "xcb_connect"));
    const auto hasError = reinterpret_cast<HasError>(::dlsym(xcb, "xcb_connection_has_error"));
    const auto disconnect = reinterpret_cast<Disconnect>(::dlsym(xcb, "xcb_disconnect"));
    bool opened = false;
    if (connect && hasError && disconnect) {
        XcbConnection* connection = connect(display.constData(), nullptr);
        // xcb_connect returns a connection object even when it fails, so the error check decides,
        // and the object must be released either way.
        opened = connection && hasError(connection) == 0;
        if (connection)
            disconnect(connection);
    }
    ::dlclose(xcb);
    return opened;
}

bool canOpenWayland(const QByteArray& display)
{
    if (display.isEmpty())
        return false;
    QByteArray path = display;
    if (!path.startsWith('/')) {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        if (runtime.isEmpty())
            return false;
        // "wayland-0" with runtime folder "/run/user/1000" gives "/run/user/1000/wayland-0".
        path = runtime + '/' + display;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // `>=` keeps one byte for the closing zero, already there from the zeroed address.
    if (size_t(path.size()) >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool opened = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return opened;
}

QByteArray usablePlatform()
{
    const QByteArray chosen = qgetenv("QT_QPA_PLATFORM");
    // A list such as "wayland;xcb" is tried in its order, as Qt does.
    QList<QByteArray> candidates = chosen.split(';');
    // Splitting an empty value yields one empty item, replaced here. An unset or unknown session
    // type tries xcb first.
    if (chosen.isEmpty())
        candidates = qgetenv("XDG_SESSION_TYPE") == "wayland" ? QList<QByteArray>{"wayland", "xcb"}
                                                               : QList<QByteArray>{"xcb", "wayland"};
    for (const QByteArray& candidate : std::as_const(candidates)) {
        // Options after a colon are cut off, in the returned name too.
        const qsizetype colon = candidate.indexOf(':');
        const QByteArray name = (colon < 0 ? candidate : candidate.left(colon)).trimmed();
        if (name == "xcb") {
            if (canOpenX11(qgetenv("DISPLAY")))
                return name;
        } else if (name.startsWith("wayland")) {
            if (hasWaylandPlugin() && canOpenWayland(qgetenv("WAYLAND_DISPLAY")))
                return name;
        } else if (!name.isEmpty()) {
            // offscreen, minimal, vnc...: no display server to reach.
            return name;
        }
    }
    // Reached when each candidate failed or was blank.
    return {};
}

}  // namespace DisplayProbe
