#pragma once
// Notifications between processes of one user: a signal on the D-Bus session
// bus that every process receives, the sender included. Observers run on the
// main thread from the event loop, never inside post(). Without a session bus
// notifications reach this process's observers only.
//
// Processes see each other's notifications only when they share the
// configuration folder ($XDG_CONFIG_HOME), that is, the same preference files.

#include "NotificationCenter.h"

#include <QObject>
#include <QString>

#include <functional>

class DistributedNotificationCenter : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const QString& name, const QString& object)>;

    static DistributedNotificationCenter& defaultCenter();

    // Delivers notifications named `name` (any when empty) whose object string
    // is `object` (any when empty) for as long as `observer` lives.
    quint64 addObserver(QObject* observer, const QString& name, const QString& object, Handler handler);
    void removeObserver(quint64 id);
    void removeObserver(QObject* observer, const QString& name = {});

    void post(const QString& name, const QString& object);

    // True while notifications travel over the session bus.
    bool isDistributing() const { return m_onBus; }

private slots:
    void receive(const QString& scope, const QString& name, const QString& object);

private:
    DistributedNotificationCenter();
    static QString scope();

    NotificationCenter m_observers;
    bool m_onBus = false;
};
