// "Restart Now" asks the running host to quit, tells the user's running file
// managers to quit with their own command and starts them again as they
// ran; "Restart Later" does none of it.
#include "FileManagerRestart.h"
#include "InstallerTestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QThread>

#include <csignal>

using namespace installer_test;

namespace {

class RestartTest : public InstallerFixture {
protected:
    void SetUp() override
    {
        InstallerFixture::SetUp();
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "needs a session bus (dbus-run-session)";
        m_oldPath = qgetenv("PATH");
        // Stand-ins for the file managers' programs, noting how they were
        // run; "-q" ends the running one, as the real ones do.
        const QString bin = QString::fromStdString(folder.path()) + "/bin";
        for (const char* program : {"nautilus", "thunar"}) {
            writeText(bin + "/" + QLatin1String(program),
                      "#!/bin/sh\necho \"$0 $*\" >> " + (bin + "/ran").toLocal8Bit()
                          + "\n[ \"$1\" = -q ] && kill $(cat " + (bin + "/" + program + ".pid").toLocal8Bit() + ")\nexit 0\n");
            QFile::setPermissions(bin + "/" + QLatin1String(program), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        }
        qputenv("PATH", bin.toLocal8Bit() + ":" + m_oldPath);
        ran = bin + "/ran";
    }
    void TearDown() override
    {
        for (QProcess* stub : {&host, &nautilus}) {
            stub->kill();
            stub->waitForFinished();
        }
        if (!m_oldPath.isNull())
            qputenv("PATH", m_oldPath);
        InstallerFixture::TearDown();
    }
    // The stub runs on a desktop of its own, which a restart must keep.
    void startStub(QProcess& stub, const QString& busName, const QString& pidFile = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HALCYON_STUB_MARKER", QString::fromStdString(folder.file(busName.toStdString())));
        environment.insert("DISPLAY", ":47");
        stub.setProcessEnvironment(environment);
        stub.setWorkingDirectory(QString::fromStdString(folder.path()));
        stub.start(QStringLiteral(STUB_HOST), {busName});
        ASSERT_TRUE(waitForOwner(busName));
        if (!pidFile.isEmpty())
            writeText(pidFile, QByteArray::number(stub.processId()));
    }
    static bool waitForOwner(const QString& busName)
    {
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        QElapsedTimer clock;
        clock.start();
        while (!bus->isServiceRegistered(busName) && clock.elapsed() < halcyon::test::kHangMs)
            QThread::msleep(10);
        return bus->isServiceRegistered(busName);
    }

    QProcess host, nautilus;
    QString ran;

private:
    QByteArray m_oldPath;
};

TEST_F(RestartTest, RestartNowQuitsTheHostAndRestartsTheRunningFileManagerOnly)
{
    startStub(host, "com.vantor.HalcyonCM");
    startStub(nautilus, "org.gnome.Nautilus", QFileInfo(ran).absolutePath() + "/nautilus.pid");
    ASSERT_TRUE(install(bundle(3), {"Current User", "Restart Now"}));
    EXPECT_TRUE(host.waitForFinished(halcyon::test::kHangMs));
    EXPECT_EQ(readText(QString::fromStdString(folder.file("com.vantor.HalcyonCM"))).split('\n').value(1), "quit");
    // Thunar is not running, so it is not started just to be told to quit.
    EXPECT_EQ(readText(ran), QFileInfo(ran).absolutePath().toLocal8Bit() + "/nautilus -q\n");
    EXPECT_TRUE(nautilus.waitForFinished(halcyon::test::kHangMs));
    // Nautilus runs again, as it ran: same program and arguments, same
    // desktop, same folder.
    ASSERT_TRUE(waitForOwner("org.gnome.Nautilus"));
    const QDBusReply<uint> again = QDBusConnection::sessionBus().interface()->servicePid("org.gnome.Nautilus");
    ASSERT_TRUE(again.isValid());
    EXPECT_NE(qint64(again.value()), nautilus.processId());
    const std::optional<FileManagerRestart::StartedAs> restarted = FileManagerRestart::startedAs(again.value());
    ASSERT_TRUE(restarted);
    EXPECT_EQ(restarted->arguments, QStringList({QStringLiteral(STUB_HOST), "org.gnome.Nautilus"}));
    EXPECT_TRUE(restarted->environment.contains("DISPLAY=:47"));
    EXPECT_EQ(restarted->workingFolder, QString::fromStdString(folder.path()));
    ::kill(pid_t(again.value()), SIGTERM);
}

TEST_F(RestartTest, RestartLaterLeavesThemRunning)
{
    startStub(host, "com.vantor.HalcyonCM");
    ASSERT_TRUE(install(bundle(3), {"Current User", "Restart Later"}));
    // A quit would have been noted before the installer went on: its call
    // waits for the host's answer.
    EXPECT_EQ(readText(QString::fromStdString(folder.file("com.vantor.HalcyonCM"))).count('\n'), 1);
    EXPECT_EQ(host.state(), QProcess::Running);
    EXPECT_FALSE(QFileInfo::exists(ran));
}

}  // namespace
