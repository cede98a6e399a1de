/*
 * Carries notifications between processes as D-Bus signals and hands them to a local
 * NotificationCenter. post sends a signal tagged with the configuration folder; receive drops
 * signals tagged with another folder and passes the rest to m_observers. Without a bus, or when
 * sending fails, post queues receive on the event loop instead, so both ways end in the same
 * filter and the same observers.
 */
#include "DistributedNotificationCenter.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStandardPaths>

namespace {
const char* const kPath = "/com/vantor/Halcyon/Notifications";
const char* const kInterface = "com.vantor.Halcyon.Notifications";
const char* const kMember = "Posted";
const char* const kObjectKey = "object";
}  // namespace

DistributedNotificationCenter& DistributedNotificationCenter::defaultCenter()
{
    // Created on first use and never deleted, so no destructor runs after the application object
    // is gone.
    static DistributedNotificationCenter* center = new DistributedNotificationCenter;
    return *center;
}

DistributedNotificationCenter::DistributedNotificationCenter()
{
    // The first caller may be on another thread; queued calls and signals run on the thread this
    // object belongs to, so it moves to the application's.
    if (QCoreApplication* app = QCoreApplication::instance())
        moveToThread(app->thread());
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The empty service name accepts the signal from any sender on the bus.
    m_onBus = bus.isConnected()
              && bus.connect(QString(), kPath, kInterface, kMember, this,
                             SLOT(receive(QString, QString, QString)));
}

QString DistributedNotificationCenter::scope()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

quint64 DistributedNotificationCenter::addObserver(QObject* observer, const QString& name,
                                                   const QString& object, Handler handler)
{
    // The inner center is given a null object, so the object string travels in userInfo and is
    // compared here: an observer of "A" runs only for "A", one with an empty string for every
    // object.
    return m_observers.addObserver(observer, name, nullptr,
                                   [object, handler = std::move(handler)](const Notification& note) {
                                       const QString sent = note.userInfo.value(kObjectKey).toString();
                                       if (object.isEmpty() || object == sent)
                                           handler(note.name, sent);
                                   });
}

void DistributedNotificationCenter::removeObserver(quint64 id)
{
    m_observers.removeObserver(id);
}

void DistributedNotificationCenter::removeObserver(QObject* observer, const QString& name)
{
    m_observers.removeObserver(observer, name);
}

void DistributedNotificationCenter::post(const QString& name, const QString& object)
{
    const QString here = scope();
    if (m_onBus) {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, kMember);
        signal << here << name << object;
        if (QDBusConnection::sessionBus().send(signal))
            return;  // the bus hands it back to us too
    }
    QMetaObject::invokeMethod(this, [this, here, name, object] { receive(here, name, object); },
                              Qt::QueuedConnection);
}

void DistributedNotificationCenter::receive(const QString& scope, const QString& name, const QString& object)
{
    if (scope != DistributedNotificationCenter::scope())
        return;  // another user's folder of preferences
    m_observers.post(name, nullptr, {{kObjectKey, object}});
}
