#include "IsolatedHome.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <zlib.h>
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

// The folder the running Halcyon claimed for its scratch files.
QString ownScratchFolder(const QString& cacheHome)
{
    const QDir shared(cacheHome + "/Halcyon/.temp/tempApp");
    for (const QString& lock : shared.entryList({"*.lock"}, QDir::Files | QDir::Hidden))
        if (const QString folder = shared.filePath(lock.chopped(5)); QFileInfo(folder).isDir())
            return folder;
    return {};
}

// Starts Halcyon and, once it has claimed its scratch folder, puts a file of
// its own there, as a drag or a preview would; answers the file's path.
QString startWithScratchFile(QProcess& process, const QString& busAddress, const QString& cacheHome, const QString& name)
{
    startHalcyon(process, busAddress, {});
    QString scratch;
    if (!process.waitForStarted() || !waitUntil([&] { return !(scratch = ownScratchFolder(cacheHome)).isEmpty(); }, halcyon::test::kHangMs))
        return {};
    QFile file(scratch + "/" + name);
    return file.open(QIODevice::WriteOnly) ? file.fileName() : QString();
}

// A gzip file that holds no archive: opening it asks whether to decompress.
QString writePlainGzip(const QString& path)
{
    if (gzFile out = gzopen(QFile::encodeName(path).constData(), "wb")) {
        gzputs(out, "not an archive\n");
        gzclose(out);
    }
    return path;
}
}  // namespace

TEST(SecondStart, IsAnsweredOnceItsFileIsTakenOnAndOpensItItselfWhenTheRunningHalcyonEndsWithoutIt)
{
    PrivateBus bus;
    if (bus.address.isEmpty())
        GTEST_SKIP() << "cannot start a session bus";
    halcyon::test::IsolatedHome home;

    QProcess first;
    const QString marker = startWithScratchFile(first, bus.address, home.cacheHome(), "dragged-out.bin");
    ASSERT_FALSE(marker.isEmpty());

    // The second start's file asks a question in the running Halcyon: the
    // question shows it was taken on, and the second start is answered.
    const QString single = writePlainGzip(home.path() + "/notes.txt.gz");
    const OpenWatch asked(single);
    ASSERT_TRUE(asked.works());
    QProcess second;
    startHalcyon(second, bus.address, {single});
    ASSERT_TRUE(second.waitForFinished(halcyon::test::kHangMs)) << "the second start was not answered";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(asked.waitForOpen(halcyon::test::kHangMs)) << "the running Halcyon never opened the file";

    // A third start's file waits behind the question. The running Halcyon
    // ends before it is answered: the third start opens its file itself.
    const QString archive = writeEmptyZip(home.path() + "/archive.zip");
    const OpenWatch opened(archive);
    ASSERT_TRUE(opened.works());
    QProcess third;
    startHalcyon(third, bus.address, {archive});
    ASSERT_TRUE(third.waitForStarted());
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_TRUE(QFile::exists(marker));
    stop(first);
    EXPECT_TRUE(opened.waitForOpen(halcyon::test::kHangMs)) << third.readAllStandardError().toStdString();
    EXPECT_EQ(third.state(), QProcess::Running);
    stop(third);
}

TEST(NoSessionBus, TwoHalcyonsEachKeepTheirOwnScratchFiles)
{
    halcyon::test::IsolatedHome home;
    QProcess first;
    const QString marker = startWithScratchFile(first, kNoBus, home.cacheHome(), "preview.txt");
    ASSERT_FALSE(marker.isEmpty());

    const QString archive = writeEmptyZip(home.path() + "/archive.zip");
    const OpenWatch opened(archive);
    ASSERT_TRUE(opened.works());
    QProcess second;
    startHalcyon(second, kNoBus, {archive});
    // Once the second has opened its file, it has swept what it would sweep.
    EXPECT_TRUE(opened.waitForOpen(halcyon::test::kHangMs)) << second.readAllStandardError().toStdString();
    EXPECT_TRUE(QFile::exists(marker));
    stop(second);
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
