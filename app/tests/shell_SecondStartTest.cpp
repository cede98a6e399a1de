#include "IsolatedHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>

namespace {
// A session bus of the test's own, so the running copy is not the user's.
struct PrivateBus {
    QProcess daemon;
    QString address;
    PrivateBus()
    {
        if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
            return;
        daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        if (!daemon.waitForStarted() || !daemon.waitForReadyRead(5000))
            return;
        address = QString::fromUtf8(daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        daemon.kill();
        daemon.waitForFinished();
    }
};

void startHalcyon(QProcess& process, const QString& busAddress, const QStringList& arguments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", busAddress);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(env);
    process.start(HALCYON_PROGRAM, arguments);
}

bool waitUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QThread::msleep(20);
    return done();
}
}  // namespace

TEST(SecondStart, HandsItsFileToTheRunningHalcyonAndLeavesItsScratchFilesAlone)
{
    PrivateBus bus;
    if (bus.address.isEmpty())
        GTEST_SKIP() << "cannot start a session bus";
    halcyon::test::IsolatedHome home;
    const QString marker = home.cacheHome() + "/Halcyon/.temp/tempApp/in-use";

    QProcess first;
    startHalcyon(first, bus.address, {});
    ASSERT_TRUE(first.waitForStarted());
    // The first start has emptied its scratch folder once it exists.
    ASSERT_TRUE(waitUntil([&] { return QDir(home.cacheHome() + "/Halcyon/.temp/tempApp").exists(); }, 10000));
    QThread::msleep(200);
    QFile(marker).open(QIODevice::WriteOnly);

    QProcess second;
    startHalcyon(second, bus.address, {home.path() + "/archive.zip"});
    ASSERT_TRUE(second.waitForFinished(15000)) << "the second start kept running";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_TRUE(QFile::exists(marker));

    first.terminate();
    if (!first.waitForFinished(5000))
        first.kill();
    first.waitForFinished();
}
