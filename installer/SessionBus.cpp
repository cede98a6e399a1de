#include "SessionBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>

namespace SessionBus {

void reloadServiceFiles()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    const QDBusMessage reload = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ReloadConfig"));
    // Answered once the daemon has read its folders again.
    bus.call(reload, QDBus::Block, 5000);
}

}  // namespace SessionBus
