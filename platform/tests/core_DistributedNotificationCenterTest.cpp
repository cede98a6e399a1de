/*
 * Checks how the notification center delivers: later, on the main thread, filtered by name and
 * object, and only for the process's own preference folder. The tests post, then run the event
 * loop through waitFor until the observer has recorded what they expect.
 */
#include "DistributedNotificationCenter.h"
#include "IsolatedHome.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>

using halcyon::test::IsolatedHome;

namespace {
// Runs out of time silently, so the expectations after it have to report what did not arrive.
void waitFor(const std::function<bool()>& done, int ms = halcyon::test::kHangMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}
}  // namespace

TEST(DistributedNotificationCenter, DeliversLaterOnTheMainThreadFilteredByNameAndObject)
{
    IsolatedHome home;
    auto& center = DistributedNotificationCenter::defaultCenter();
    QObject observer;
    QStringList seen;
    Qt::HANDLE thread = nullptr;
    center.addObserver(&observer, "Changed", "Model", [&](const QString& name, const QString& object) {
        seen << name + "/" + object;
        thread = QThread::currentThreadId();
    });
    center.post("Changed", "Model");
    center.post("Changed", "Other");
    center.post("Unrelated", "Model");
    EXPECT_TRUE(seen.isEmpty());  // never inside post()
    // Posting from another thread shows that delivery depends on the main event loop and not on
    // the poster's thread.
    std::unique_ptr<QThread> worker(QThread::create([&] { center.post("Changed", "Model"); }));
    worker->start();
    worker->wait();
    waitFor([&] { return seen.size() >= 2; });
    // One more round lets a notification that should have been filtered out arrive and spoil the
    // list.
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, (QStringList{"Changed/Model", "Changed/Model"}));
    EXPECT_EQ(thread, QThread::currentThreadId());
}

TEST(DistributedNotificationCenter, IgnoresNotificationsOfAnotherPreferenceFolder)
{
    auto& center = DistributedNotificationCenter::defaultCenter();
    if (!center.isDistributing())
        GTEST_SKIP() << "no session bus";
    IsolatedHome home;
    QObject observer;
    QStringList seen;
    // With no name or object to filter by, only the preference folder can keep the foreign
    // notification out.
    center.addObserver(&observer, {}, {}, [&](const QString& name, const QString&) { seen << name; });
    // What a process with other preferences sends on the same bus.
    QDBusMessage foreign = QDBusMessage::createSignal("/com/vantor/Halcyon/Notifications",
                                                      "com.vantor.Halcyon.Notifications", "Posted");
    foreign << QString("/elsewhere/config") << QString("Foreign") << QString("HCPrefsModelObject");
    ASSERT_TRUE(QDBusConnection::sessionBus().send(foreign));
    // That something does not arrive cannot be waited for, so a notification of our own, posted
    // after the foreign one, marks when to look.
    center.post("Ours", "HCPrefsModelObject");
    waitFor([&] { return seen.contains("Ours"); });
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, QStringList{"Ours"});
}
