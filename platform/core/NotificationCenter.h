#pragma once
// The process-local notification centre: post by name with an object and a
// user-info map; observers register by name and, optionally, by object.

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <vector>

struct Notification {
    QString name;
    QObject* object = nullptr;
    QVariantMap userInfo;
};

class NotificationCenter : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    // Delivers notifications named `name` (any name when empty) whose object is
    // `object` (any object when null) to `handler`, on the posting thread, for
    // as long as `observer` lives. Returns an id for removeObserver.
    quint64 addObserver(QObject* observer, const QString& name, const QObject* object, Handler handler);
    void removeObserver(quint64 id);
    // Removes every registration of `observer`, or only those for `name`.
    void removeObserver(QObject* observer, const QString& name = {});

    // Synchronous delivery on the calling thread.
    void post(const QString& name, QObject* object = nullptr, const QVariantMap& userInfo = {});
    // Delivery on the main (GUI) thread; `wait` blocks the caller until delivered.
    void postOnMainThread(const QString& name, QObject* object = nullptr,
                          const QVariantMap& userInfo = {}, bool wait = false);

private:
    struct Registration {
        quint64 id;
        QPointer<QObject> observer;
        QObject* observerKey;
        QString name;
        const QObject* object;
        Handler handler;
    };
    QMutex m_mutex;
    std::vector<Registration> m_registrations;
    quint64 m_nextId = 1;
};
