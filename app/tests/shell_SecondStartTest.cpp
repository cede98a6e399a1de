#include "IsolatedHome.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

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
        if (!daemon.waitForStarted() || !daemon.waitForReadyRead(halcyon::test::kHangMs))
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

// An empty ZIP archive: its end record alone.
QString writeEmptyZip(const QString& path)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
    return path;
}

// Sees any process open the file: the proof that a document was opened there.
class OpenWatch {
public:
    explicit OpenWatch(const QString& path)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0 && inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_OPEN) < 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~OpenWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool works() const { return m_fd >= 0; }
    bool waitForOpen(int ms) const
    {
        pollfd p{m_fd, POLLIN, 0};
        return m_fd >= 0 && ::poll(&p, 1, ms) > 0;
    }

private:
    int m_fd;
};

void stop(QProcess& process)
{
    process.terminate();
    if (!process.waitForFinished(5000))
        process.kill();
    process.waitForFinished();
}

// Where no session bus answers.
const QString kNoBus = QStringLiteral("unix:path=/nonexistent/halcyon-test-bus");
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
    // The scratch folder is made anew after the old one is removed, and only
    // once the first start owns the bus name: from then on it stays.
    ASSERT_TRUE(waitUntil([&] { return QDir(home.cacheHome() + "/Halcyon/.temp/tempApp").exists(); },
                          halcyon::test::kHangMs));
    QFile(marker).open(QIODevice::WriteOnly);

    const QString archive = writeEmptyZip(home.path() + "/archive.zip");
    const OpenWatch opened(archive);
    ASSERT_TRUE(opened.works());
    QProcess second;
    startHalcyon(second, bus.address, {archive});
    ASSERT_TRUE(second.waitForFinished(halcyon::test::kHangMs)) << "the second start kept running";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    // The second start only passed the name on; the first opened the archive.
    EXPECT_TRUE(opened.waitForOpen(halcyon::test::kHangMs)) << "the running Halcyon never opened the file";
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_TRUE(QFile::exists(marker));
    stop(first);
}

TEST(NoSessionBus, HalcyonStartsAloneAndOpensItsFile)
{
    halcyon::test::IsolatedHome home;
    const QString archive = writeEmptyZip(home.path() + "/archive.zip");
    const OpenWatch opened(archive);
    ASSERT_TRUE(opened.works());
    QProcess alone;
    startHalcyon(alone, kNoBus, {archive});
    ASSERT_TRUE(alone.waitForStarted());
    EXPECT_TRUE(opened.waitForOpen(halcyon::test::kHangMs)) << alone.readAllStandardError().toStdString();
    EXPECT_TRUE(QDir(home.cacheHome() + "/Halcyon/.temp/tempApp").exists());
    EXPECT_EQ(alone.state(), QProcess::Running);
    stop(alone);
}
