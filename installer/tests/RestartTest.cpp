// "Restart Now" asks the running host to quit and tells the user's running
// file managers to quit with their own command; "Restart Later" does neither.
#include "InstallerTestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QThread>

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
        // Stand-ins for the file managers' programs, noting how they were run.
        const QString bin = QString::fromStdString(folder.path()) + "/bin";
        for (const char* program : {"nautilus", "thunar"}) {
            writeText(bin + "/" + QLatin1String(program), "#!/bin/sh\necho \"$0 $*\" >> " + (bin + "/ran").toLocal8Bit() + "\n");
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
    void startStub(QProcess& stub, const QString& busName)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HALCYON_STUB_MARKER", QString::fromStdString(folder.file(busName.toStdString())));
        stub.setProcessEnvironment(environment);
        stub.start(QStringLiteral(STUB_HOST), {busName});
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        QElapsedTimer clock;
        clock.start();
        while (!bus->isServiceRegistered(busName) && clock.elapsed() < halcyon::test::kHangMs)
            QThread::msleep(10);
        ASSERT_TRUE(bus->isServiceRegistered(busName));
    }

    QProcess host, nautilus;
    QString ran;

private:
    QByteArray m_oldPath;
};

TEST_F(RestartTest, RestartNowQuitsTheHostAndTheRunningFileManagerOnly)
{
    startStub(host, "com.vantor.HalcyonCM");
    startStub(nautilus, "org.gnome.Nautilus");
    ASSERT_TRUE(install(bundle(3), {"Current User", "Restart Now"}));
    EXPECT_TRUE(host.waitForFinished(halcyon::test::kHangMs));
    EXPECT_EQ(readText(QString::fromStdString(folder.file("com.vantor.HalcyonCM"))).split('\n').value(1), "quit");
    // Thunar is not running, so it is not started just to be told to quit.
    EXPECT_EQ(readText(ran), QFileInfo(ran).absolutePath().toLocal8Bit() + "/nautilus -q\n");
}

TEST_F(RestartTest, RestartLaterLeavesThemRunning)
{
    startStub(host, "com.vantor.HalcyonCM");
    ASSERT_TRUE(install(bundle(3), {"Current User", "Restart Later"}));
    EXPECT_FALSE(host.waitForFinished(300));
    EXPECT_FALSE(QFileInfo::exists(ran));
}

}  // namespace
