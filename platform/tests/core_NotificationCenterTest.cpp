/*
 * Checks who receives a posted notification and on which thread: by name and sender, until the
 * observer is destroyed, and from a worker to the main thread.
 */
#include "NotificationCenter.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

TEST(NotificationCenter, DeliversByNameAndObjectAndStopsWithObserver)
{
    NotificationCenter center;
    QObject a, b;
    int anyCount = 0, aCount = 0;
    auto* observer = new QObject;
    center.addObserver(observer, "Changed", nullptr, [&](const Notification&) { ++anyCount; });
    center.addObserver(observer, "Changed", &a, [&](const Notification& n) {
        ++aCount;
        EXPECT_EQ(n.userInfo.value("description").toString(), "hello");
    });
    center.post("Changed", &a, {{"description", "hello"}});
    center.post("Changed", &b, {{"description", "other"}});
    center.post("Other", &a);
    // The handler with a null object takes the posts from both a and b but not Other, which makes
    // 2; the one bound to a sees only the first.
    EXPECT_EQ(anyCount, 2);
    EXPECT_EQ(aCount, 1);
    delete observer;
    center.post("Changed", &a, {{"description", "hello"}});
    EXPECT_EQ(anyCount, 2);
}

TEST(NotificationCenter, PostOnMainThreadFromWorker)
{
    NotificationCenter center;
    QObject observer;
    Qt::HANDLE deliveredOn = nullptr;
    center.addObserver(&observer, "Progress", nullptr, [&](const Notification&) {
        deliveredOn = QThread::currentThreadId();
    });
    std::unique_ptr<QThread> worker(QThread::create([&] {
        center.postOnMainThread("Progress", nullptr, {}, true);
    }));
    worker->start();
    // The handler has to run on this thread, so events are processed here until the worker ends.
    while (!worker->isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker->wait();
    EXPECT_EQ(deliveredOn, QThread::currentThreadId());
}
