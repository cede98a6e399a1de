/*
 * Keeps a list of registrations under one mutex and delivers each notification by calling the
 * matching handlers one after another. Posting copies the matches under the lock and calls them
 * outside it, checking before each call that the registration still stands. A post for the main
 * thread runs directly when already there and otherwise goes through the application's event
 * queue.
 */
#include "NotificationCenter.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

quint64 NotificationCenter::addObserver(QObject* observer, const QString& name,
                                        const QObject* object, Handler handler)
{
    QMutexLocker lock(&m_mutex);
    const quint64 id = m_nextId++;
    // The observer is kept twice: the QPointer turns null when it dies, while the raw pointer is
    // only compared, so that removal by observer can still match it.
    m_registrations.push_back({id, observer, observer, name, object, std::move(handler)});
    return id;
}

void NotificationCenter::removeObserver(quint64 id)
{
    QMutexLocker lock(&m_mutex);
    std::erase_if(m_registrations, [id](const Registration& r) { return r.id == id; });
}

void NotificationCenter::removeObserver(QObject* observer, const QString& name)
{
    QMutexLocker lock(&m_mutex);
    std::erase_if(m_registrations, [&](const Registration& r) {
        return r.observerKey == observer && (name.isEmpty() || r.name == name);
    });
}

void NotificationCenter::post(const QString& name, QObject* object, const QVariantMap& userInfo)
{
    const Notification note{name, object, userInfo};
    // Handlers run from this copy without the lock; the mutex is not recursive, so a handler that
    // registers or posts would otherwise deadlock. One added during delivery misses this
    // notification.
    std::vector<std::pair<quint64, Handler>> targets;
    {
        QMutexLocker lock(&m_mutex);
        // Observers that died without unregistering are dropped here.
        std::erase_if(m_registrations, [](const Registration& r) { return r.observer.isNull(); });
        for (const auto& r : m_registrations) {
            if ((r.name.isEmpty() || r.name == name) && (!r.object || r.object == object))
                targets.emplace_back(r.id, r.handler);
        }
    }
    for (auto& [id, handler] : targets) {
        bool stillRegistered = false;
        {
            // A handler may remove later observers; honour that before calling them.
            QMutexLocker lock(&m_mutex);
            for (const auto& r : m_registrations)
                if (r.id == id && !r.observer.isNull()) { stillRegistered = true; break; }
        }
        if (stillRegistered)
            handler(note);
    }
}

void NotificationCenter::postOnMainThread(const QString& name, QObject* object,
                                          const QVariantMap& userInfo, bool wait)
{
    QCoreApplication* app = QCoreApplication::instance();
    // Besides saving a detour, this avoids a deadlock: a blocking queued call to one's own thread
    // never returns.
    if (!app || QThread::currentThread() == app->thread()) {
        post(name, object, userInfo);
        return;
    }
    QPointer<QObject> guard(object);
    // Tells a post without an object from one whose object has died, as the guard is null in both
    // cases.
    const bool hadObject = object != nullptr;
    auto deliver = [this, name, guard, hadObject, userInfo]() {
        if (hadObject && guard.isNull())
            return;  // the object went away before the main thread got to it
        post(name, guard.data(), userInfo);
    };
    QMetaObject::invokeMethod(app, deliver, wait ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
}
