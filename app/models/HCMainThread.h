#pragma once
// Workers hand interface work to the main thread. The call is dropped when
// the context object has gone by the time the main thread gets to it.

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <utility>

template <typename Function>
void HCPerformOnMainThread(QObject* context, Function&& function, bool wait)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        function();
        return;
    }
    QMetaObject::invokeMethod(context, std::forward<Function>(function),
                              wait ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
}
