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
        for (QProcess* stub : {&host, &nautilus, &thunar}) {
            stub->kill();
            stub->waitForFinished();
        }
        if (!m_oldPath.isNull())
            qputenv("PATH", m_oldPath);
        InstallerFixture::TearDown();
    }
    // The stub runs on a desktop of its own, which a restart must keep.
    // `windows`: the folders its windows show, as Nautilus tells them;
    // `arguments`: its command line when not just its bus name.
    void startStub(QProcess& stub, const QString& busName, const QString& pidFile = {}, const QString& windows = {},
                   const QStringList& arguments = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HALCYON_STUB_MARKER", QString::fromStdString(folder.file(busName.toStdString())));
        environment.insert("HALCYON_STUB_NAME", busName);
        environment.insert("DISPLAY", ":47");
        if (!windows.isEmpty())
            environment.insert("HALCYON_STUB_WINDOWS", windows);
        stub.setProcessEnvironment(environment);
        stub.setWorkingDirectory(QString::fromStdString(folder.path()));
        stub.start(QStringLiteral(STUB_HOST), arguments.isEmpty() ? QStringList{busName} : arguments);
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

    // The arguments of each start of the stub that stands for a program.
    QStringList startsOf(const QString& busName) const
    {
        QStringList starts;
        for (const QByteArray& line : readText(QString::fromStdString(folder.file(busName.toStdString()))).split('\n'))
            if (line.startsWith("arguments "))
                starts << QString::fromLocal8Bit(line.mid(10));
        return starts;
    }
    // Until the stub has started `count` times.
    bool waitForStarts(const QString& busName, qsizetype count) const
    {
        QElapsedTimer clock;
        clock.start();
        while (startsOf(busName).size() < count && clock.elapsed() < halcyon::test::kHangMs)
            QThread::msleep(10);
        return startsOf(busName).size() >= count;
    }
    // Until the stub's marker holds the line.
    bool waitForNote(const QString& busName, const QByteArray& line) const
    {
        const QString marker = QString::fromStdString(folder.file(busName.toStdString()));
        QElapsedTimer clock;
        clock.start();
        while (!readText(marker).split('\n').contains(line) && clock.elapsed() < halcyon::test::kHangMs)
            QThread::msleep(10);
        return readText(marker).split('\n').contains(line);
    }
    // Ends the stub started again, and waits until its name is free.
    void stopRestarted(const QString& busName)
    {
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        const QDBusReply<uint> again = bus->servicePid(busName);
        if (again.isValid())
            ::kill(pid_t(again.value()), SIGTERM);
        QElapsedTimer clock;
        clock.start();
        while (bus->isServiceRegistered(busName) && clock.elapsed() < halcyon::test::kHangMs)
            QThread::msleep(10);
        ASSERT_FALSE(bus->isServiceRegistered(busName));
    }

    QProcess host, nautilus, thunar;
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
    EXPECT_TRUE(readText(QString::fromStdString(folder.file("com.vantor.HalcyonCM"))).split('\n').contains("quit"));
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

TEST_F(RestartTest, NautilusGetsItsWindowsBackInTheOrderTheyWereOpened)
{
    // Window 3 is still loading its folder: it tells none.
    const QString windows = "/org/gnome/Nautilus/window/10=file:///c,file:///c2;/org/gnome/Nautilus/window/2=file:///b;"
                            "/org/gnome/Nautilus/window/3=;/org/gnome/Nautilus/window/1=file:///a%20b";
    const QString pidFile = QFileInfo(ran).absolutePath() + "/nautilus.pid";
    EXPECT_EQ(FileManagerRestart::openWindows("org.gnome.Nautilus"), QStringList());
    // Started from a command line: it starts again with its windows in place
    // of what that command line opened.
    startStub(nautilus, "org.gnome.Nautilus", pidFile, windows, {"file:///a%20b"});
    EXPECT_EQ(FileManagerRestart::openWindows("org.gnome.Nautilus"),
              QStringList({"file:///a%20b", "file:///b", "file:///c"}));
    FileManagerRestart::restart();
    ASSERT_TRUE(waitForStarts("org.gnome.Nautilus", 2));
    EXPECT_EQ(startsOf("org.gnome.Nautilus").last(), "--new-window file:///a%20b file:///b file:///c");
    ASSERT_TRUE(waitForOwner("org.gnome.Nautilus"));
    stopRestarted("org.gnome.Nautilus");
    ASSERT_TRUE(nautilus.waitForFinished(halcyon::test::kHangMs));

    // Started by the bus as a service: started so again, then asked for them.
    QFile::remove(QString::fromStdString(folder.file("org.gnome.Nautilus")));
    QProcess service;
    startStub(service, "org.gnome.Nautilus", pidFile, windows, {"--gapplication-service"});
    FileManagerRestart::restart();
    ASSERT_TRUE(waitForStarts("org.gnome.Nautilus", 3));
    EXPECT_EQ(startsOf("org.gnome.Nautilus"),
              QStringList({"--gapplication-service", "--gapplication-service",
                           "--new-window file:///a%20b file:///b file:///c"}));
    // The window start hands over to the service and ends; the service is
    // stopped only then, or that start could take the name it left.
    ASSERT_TRUE(waitForNote("org.gnome.Nautilus", "name taken"));
    stopRestarted("org.gnome.Nautilus");
    service.waitForFinished(halcyon::test::kHangMs);
}

TEST_F(RestartTest, TheQuestionSaysThatThunarsWindowsDoNotComeBack)
{
    const QString notice = " Thunar is started again as it was first started: the windows it opened since then do "
                           "not come back.";
    ASSERT_TRUE(install(bundle(3), {"Current User", "Restart Later"}));
    EXPECT_EQ(answerer->lastText(), successText("current user"));
    startStub(thunar, "org.xfce.Thunar");
    ASSERT_TRUE(install(bundle(4), {"Current User", "Restart Later"}));
    EXPECT_EQ(answerer->lastText(), successText("current user") + notice);
    ASSERT_TRUE(uninstall({"Restart Later"}));
    EXPECT_TRUE(answerer->lastText().endsWith(notice)) << answerer->lastText().toStdString();
}

TEST_F(RestartTest, RestartLaterLeavesThemRunning)
{
    startStub(host, "com.vantor.HalcyonCM");
    ASSERT_TRUE(install(bundle(3), {"Current User", "Restart Later"}));
    // A quit would have been noted before the installer went on: its call
    // waits for the host's answer.
    EXPECT_FALSE(readText(QString::fromStdString(folder.file("com.vantor.HalcyonCM"))).split('\n').contains("quit"));
    EXPECT_EQ(host.state(), QProcess::Running);
    EXPECT_FALSE(QFileInfo::exists(ran));
}

}  // namespace
