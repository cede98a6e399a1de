/*
 * Runs the updater against a defaults file in an isolated home and looks at both the value in
 * memory and the text on disk. A check stores its time and posts the key it changed; whether that
 * reaches the file at once is up to the delegate. Timed checks need the event loop, so the second
 * test pumps it.
 */
#include "IsolatedHome.h"
#include "NotificationCenter.h"
#include "SUUpdater.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>

using halcyon::test::IsolatedHome;

namespace {
struct Refusing : SUUpdater::Delegate {
    bool updaterShouldSynchronizePreferences(SUUpdater*) override { return false; }
};

QByteArray fileText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
}  // namespace

TEST(SUUpdater, ACheckRecordsItsTimeAndAnnouncesTheKey)
{
    IsolatedHome home;
    const QString path = home.configHome() + "/d.conf";
    UserDefaults defaults(path);
    SUUpdater updater(defaults);
    QObject observer;
    QStringList keys;
    // This centre is shared by the process, so the registration lasts until observer is destroyed.
    NotificationCenter::defaultCenter().addObserver(&observer, SUPrefsKeyChangedNotification, nullptr,
                                                    [&](const Notification& n) { keys << n.userInfo.value("key").toString(); });
    // One second of slack lets the test pass even if the stored time loses its fraction.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    updater.checkForUpdates(nullptr);
    EXPECT_EQ(keys, QStringList{SULastCheckTimeKey});
    EXPECT_GE(defaults.dateForKey(SULastCheckTimeKey), before);
    EXPECT_TRUE(fileText(path).contains("SULastCheckTime"));

    // A delegate that declines keeps the write out of the file for now.
    Refusing refusing;
    updater.setDelegate(&refusing);
    // The first check's time must leave both memory and file, or the checks below would find the
    // old one.
    defaults.removeObjectForKey(SULastCheckTimeKey);
    defaults.synchronize();
    updater.checkForUpdates(nullptr);
    EXPECT_FALSE(fileText(path).contains("SULastCheckTime"));
    // Only the write to the file is held back; the time is still there in memory.
    EXPECT_TRUE(defaults.dateForKey(SULastCheckTimeKey).isValid());
}

TEST(SUUpdater, ScheduledChecksRunUntilTheIntervalIsZero)
{
    IsolatedHome home;
    UserDefaults defaults(home.configHome() + "/d.conf");
    SUUpdater updater(defaults);
    updater.scheduleCheckWithInterval(0.02);
    QElapsedTimer timer;
    timer.start();
    while (!defaults.dateForKey(SULastCheckTimeKey).isValid() && timer.elapsed() < halcyon::test::kHangMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(defaults.dateForKey(SULastCheckTimeKey).isValid());
    updater.scheduleCheckWithInterval(0);
    EXPECT_EQ(updater.scheduledInterval(), 0);
    // With the stored time gone, a valid date after the wait could only come from another check.
    defaults.removeObjectForKey(SULastCheckTimeKey);
    timer.restart();
    while (timer.elapsed() < 100)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_FALSE(defaults.dateForKey(SULastCheckTimeKey).isValid());
}
