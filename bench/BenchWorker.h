// Runs a request on a worker while this thread serves its events, as the
// window does, so what the models post to the main thread is handled.
#pragma once

#include <QEventLoop>
#include <QMetaObject>

#include <functional>
#include <thread>

inline void runOnWorker(const std::function<void()>& request)
{
    QEventLoop loop;
    std::thread worker([&] {
        request();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
}
