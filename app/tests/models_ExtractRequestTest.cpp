// The extraction requests on a worker thread: the hidden folder, the
// overwrite questions and the trash, stopping by cancel or close, a full
// destination, and extracting to open with an application.
#include "IsolatedHome.h"
#include "Workspace.h"
#include "models_ExtractSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <sys/mount.h>
#include <sys/resource.h>

using namespace halcyon::test;
using namespace halcyon::test::extracting;

namespace {

// The lines a started viewer wrote, once there are `count` of them (or the
// wait has only bounded a hang).
// While it lives, the desktop's answer for a default application is waited
// for however busy the machine: a slow answer is not the test's subject.
struct PatientDefaultApplicationQuery {
    const std::chrono::milliseconds saved = Workspace::defaultApplicationQueryBudget();
    PatientDefaultApplicationQuery() { Workspace::defaultApplicationQueryBudget() = std::chrono::milliseconds(kHangMs); }
    ~PatientDefaultApplicationQuery() { Workspace::defaultApplicationQueryBudget() = saved; }
    PatientDefaultApplicationQuery(const PatientDefaultApplicationQuery&) = delete;
    PatientDefaultApplicationQuery& operator=(const PatientDefaultApplicationQuery&) = delete;
};

QStringList waitForLines(const QString& record, int count)
{
    QElapsedTimer clock;
    clock.start();
    QStringList lines;
    while (lines.size() < count && clock.elapsed() < kHangMs) {
        QThread::msleep(20);
        lines = QString::fromStdString(readFile(record.toStdString())).split('\n', Qt::SkipEmptyParts);
    }
    return lines;
}

const char* kMakeArchives = R"PY(
import os, random, subprocess, sys, zipfile
out = sys.argv[1]
rng = random.Random(3)

def add(z, name, data, method=zipfile.ZIP_STORED):
    info = zipfile.ZipInfo(name, date_time=(2022, 3, 4, 5, 6, 8))
    info.compress_type = method
    if name.endswith('/'):
        info.external_attr = (0o40755 << 16) | 0x10
    z.writestr(info, data)

with zipfile.ZipFile(out + '/over.zip', 'w') as z:
    add(z, 'a.txt', b'new')
    add(z, 'docs/', b'')
    add(z, 'docs/readme.txt', b'readme')
    add(z, 'new.txt', b'fresh')

with zipfile.ZipFile(out + '/open.zip', 'w') as z:
    add(z, 'notes.txt', b'some notes\n')
    add(z, 'data.unknownext', bytes(range(256)) * 8)
    add(z, 'README', b'read me\n')
    add(z, 'other/notes.txt', b'other notes\n')

# Large and quick to make: zeros, deflated (an entry opened by its info
# takes the info's method, not the archive's), so the archive stays small.
zeros = zipfile.ZipInfo('zeros.bin', date_time=(2022, 3, 4, 5, 6, 8))
zeros.compress_type = zipfile.ZIP_DEFLATED
with zipfile.ZipFile(out + '/zeros.zip', 'w') as z:
    with z.open(zeros, 'w') as f:
        block = bytes(1 << 20)
        for _ in range(256):
            f.write(block)

# Many items at the top, the first large enough for a progress line.
with zipfile.ZipFile(out + '/flat.zip', 'w') as z:
    with z.open(zeros, 'w') as f:
        f.write(bytes(4 << 20))
    for i in range(300):
        z.writestr('f%03d.txt' % i, str(i))

# Many small entries, for what a request holds and gives back.
with zipfile.ZipFile(out + '/many.zip', 'w') as z:
    for i in range(20000):
        z.writestr('d%d/file-%d.txt' % (i // 1000, i), str(i))

with zipfile.ZipFile(out + '/two-mb.zip', 'w') as z:
    add(z, 'two.bin', rng.randbytes(2 << 20))
with zipfile.ZipFile(out + '/three-mb.zip', 'w') as z:
    add(z, 'three.bin', rng.randbytes(3 << 20))

# A small encrypted entry first, whose question holds the worker while the
# disk fills up, then plain entries that no longer fit.
with open(out + '/lock.txt', 'wb') as f:
    f.write(b'locked')
subprocess.check_call(['zip', '-q', '-P', 'secret', 'fill.zip', 'lock.txt'], cwd=out, stdout=subprocess.DEVNULL)
with zipfile.ZipFile(out + '/fill.zip', 'a') as z:
    add(z, 'part1.bin', rng.randbytes(300000))
    add(z, 'part2.bin', rng.randbytes(300000))
)PY";

class ExtractRequestTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_folder = new TempFolder;
        s_ready = haveCommand("zip") && makeArchives(*s_folder, kMakeArchives);
    }
    static void TearDownTestSuite()
    {
        delete s_folder;
        s_folder = nullptr;
    }
    void SetUp() override
    {
        if (!s_ready)
            GTEST_SKIP() << "python3 or zip cannot make the test archives";
        // The trash of a home of the test's own, on the file system of its
        // temporary folders.
        environment.set("HOME", home.path());
        environment.set("XDG_DATA_HOME", home.path() + "/data");
        // The system's MIME types, but none of its applications.
        environment.set("XDG_DATA_DIRS", home.path() + "/system");
        QDir().mkpath(home.path() + "/system");
        QFile::link("/usr/share/mime", home.path() + "/system/mime");
        destination = home.path() + "/out";
        QDir().mkpath(destination);
    }

    static QString archive(const char* name) { return qpath(s_folder->file(name)); }
    static void write(const QString& path, const QByteArray& data)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
    }

    IsolatedHome home;
    Environment environment;
    QString destination;
    static TempFolder* s_folder;
    static bool s_ready;
};

TempFolder* ExtractRequestTest::s_folder = nullptr;
bool ExtractRequestTest::s_ready = false;

TEST_F(ExtractRequestTest, ClashingItemsAreAskedAboutAndReplacedOnesGoToTheTrash)
{
    write(destination + "/a.txt", "old");
    write(destination + "/docs/old.txt", "old doc");
    write(destination + "/keep.txt", "keep");
    Session session(archive("over.zip"));
    ASSERT_TRUE(session.opened);
    session.overwriteAnswers = {false, true};
    session.extract(session.everything(), destination);

    ASSERT_EQ(session.questions.size(), 2);
    EXPECT_EQ(session.questions[0], "Replace item on disk: An item named \"a.txt\" already exists in this location on "
                                    "disk. Do you really want to replace it?");
    EXPECT_TRUE(session.questions[1].contains("\"docs\""));
    // Declined: untouched. Accepted: replaced whole, never merged.
    EXPECT_EQ(readFile((destination + "/a.txt").toStdString()), "old");
    EXPECT_EQ(treeOf(destination + "/docs"), QStringList{"readme.txt"});
    EXPECT_EQ(readFile((home.path() + "/data/Trash/files/docs/old.txt").toStdString()), "old doc");
    EXPECT_EQ(readFile((destination + "/new.txt").toStdString()), "fresh");
    EXPECT_EQ(treeOf(destination), QStringList({"a.txt", "docs", "docs/readme.txt", "keep.txt", "new.txt"}));
    EXPECT_EQ(session.tree()->statusInfo(), "3 files in 1 folder");
    EXPECT_FALSE(session.tree()->isProcessingDocument());

    // One answer for all: asked once, every clash replaced.
    Session again(archive("over.zip"));
    again.overwriteAnswers = {true};
    again.applyToAll = true;
    again.extract(again.everything(), destination);
    EXPECT_EQ(again.questions.size(), 1);
    EXPECT_EQ(readFile((destination + "/a.txt").toStdString()), "new");
    EXPECT_TRUE(again.errors.isEmpty());
}

TEST_F(ExtractRequestTest, RequestsThatCannotStartLeaveNoTrace)
{
    Session session(archive("over.zip"));
    ASSERT_TRUE(session.opened);
    // Another request runs: nothing happens, nothing is posted.
    session.tree()->setProcessingDocument(true);
    session.extract(session.everything(), destination);
    EXPECT_TRUE(treeOf(destination).isEmpty());
    EXPECT_TRUE(session.errors.isEmpty() && session.progressLines.isEmpty());
    session.tree()->setProcessingDocument(false);

    // No hidden folder can be made where the destination is missing.
    session.extract(session.everything(), destination + "/missing");
    EXPECT_EQ(session.errors, QStringList{"Can't extract files to specified destination."});
    EXPECT_FALSE(session.tree()->isProcessingDocument());
    EXPECT_FALSE(session.document->isCancelling());
}

// Cancel and close, each at the first progress line of a large entry.
class ExtractStopTest : public ExtractRequestTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ExtractStopTest, StopsBetweenBlocksAndLeavesNothing)
{
    const bool closing = GetParam();
    auto* session = new Session(archive("zeros.zip"));
    ASSERT_TRUE(session->opened);
    // The work waits for the stop sent on its first line.
    session->document->holdsWorkerUntilShown = true;
    session->onProgress = [session, closing] {
        session->onProgress = nullptr;
        if (closing) {
            session->closed = true;
            session->document->close();
        } else {
            session->document->setCancelling(true);
        }
    };
    HCTreeModel* tree = session->tree();
    const QList<VFNodePtr> all = session->everything();
    session->run([&] { tree->extractNodesToDestination(all, destination); });
    EXPECT_TRUE(treeOf(destination).isEmpty());
    EXPECT_TRUE(session->errors.isEmpty());
    // The stop is in before the work goes on: it ends at the block after the
    // first line of the entry's 256 MiB.
    EXPECT_LE(session->progressLines.size(), 2);
    if (!closing) {
        EXPECT_FALSE(session->document->isCancelling());
        EXPECT_EQ(tree->statusInfo(), "1 file in 0 folders");
    }
    delete session;
}

INSTANTIATE_TEST_SUITE_P(CancelOrClose, ExtractStopTest, ::testing::Bool());

// Many items at the top whose names are free in the destination are written
// in place, where moving each out of a hidden folder would cost as much
// again; a few go through the hidden folder. Either way a stopped request
// leaves the destination as it found it.
TEST_F(ExtractRequestTest, ManyItemsWhoseNamesAreFreeAreWrittenInPlaceAndAStopTakesThemBack)
{
    write(destination + "/keep.txt", "keep");
    for (const char* name : {"flat.zip", "zeros.zip"}) {
        const bool many = QString::fromLatin1(name) == "flat.zip";
        for (const bool stop : {false, true}) {
            SCOPED_TRACE(std::string(name) + (stop ? " stopped" : " finished"));
            Session session(archive(name));
            ASSERT_TRUE(session.opened);
            // Seen at the first progress line: the entry on its way, the
            // work waiting until the line is seen.
            session.document->holdsWorkerUntilShown = true;
            QStringList during;
            bool seen = false;
            session.onProgress = [&] {
                if (seen)
                    return;
                seen = true;
                during = QDir(destination).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
                if (stop)
                    session.document->setCancelling(true);
            };
            session.extract(session.everything(), destination);
            ASSERT_EQ(during.size(), 2);
            EXPECT_EQ(during[0], many ? "keep.txt" : during[0]);
            EXPECT_EQ(during[1], many ? "zeros.bin" : "keep.txt");
            if (!many) {
                EXPECT_TRUE(during[0].startsWith(".Halcyon-")) << during[0].toStdString();
            }
            EXPECT_TRUE(session.errors.isEmpty());
            EXPECT_TRUE(session.questions.isEmpty());
            const QStringList after = treeOf(destination);
            EXPECT_EQ(after.size(), stop ? 1 : many ? 302 : 2);
            EXPECT_TRUE(after.contains("keep.txt"));
            EXPECT_EQ(readFile((destination + "/keep.txt").toStdString()), "keep");
            if (!stop) {
                EXPECT_EQ(QFileInfo(destination + "/zeros.bin").size(), many ? 4 << 20 : 256 << 20);
                for (const QString& item : after)
                    if (item != "keep.txt")
                        QFile::remove(destination + u'/' + item);
            }
        }
    }
}

// glibc: what a request freed is given back to the system, not kept for the
// process. The sanitizers bring an allocator of their own.
#if !defined(__SANITIZE_ADDRESS__)
namespace {
long statusKiB(const char* field)
{
    const QStringList lines = QString::fromStdString(readFile("/proc/self/status")).split('\n');
    for (const QString& line : lines)
        if (line.startsWith(QLatin1String(field)))
            return line.mid(int(std::strlen(field))).trimmed().split(' ').first().toLong();
    return 0;
}

long heapInUseKiB()
{
    const struct mallinfo2 info = ::mallinfo2();
    return long((info.uordblks + info.hblkhd) / 1024);
}
}  // namespace

TEST_F(ExtractRequestTest, AFinishedRequestGivesItsMemoryBack)
{
    Session session(archive("many.zip"));
    ASSERT_TRUE(session.opened);
    // A first request loads what the process keeps once loaded (the
    // system's type tables and the like): only the second one is measured.
    const QString first = destination + "/first";
    QDir().mkpath(first);
    session.extract(session.everything(), first);
    ASSERT_TRUE(session.errors.isEmpty());
    QDir(first).removeRecursively();
    const long opened = statusKiB("VmRSS:");
    const long openedInUse = heapInUseKiB();
    // The peak from here on is the request's own.
    writeFile("/proc/self/clear_refs", "5");
    session.extract(session.everything(), destination);
    ASSERT_TRUE(session.errors.isEmpty());
    ASSERT_EQ(treeOf(destination).size(), 20000 + 20);
    const long took = statusKiB("VmHWM:") - opened;
    ASSERT_GT(took, 4 << 10) << "the request took too little to tell";
    // Its lists are freed: the allocator's own count, whatever threads and
    // arenas did the work.
    const long kept = heapInUseKiB() - openedInUse;
    EXPECT_LT(kept, took / 4) << "took " << took << " KiB, kept " << kept << " KiB in use";
    // And what it freed went back to the system: trimming now finds little.
    // On a loaded machine the main thread may still hold what the worker
    // queued for it when the request ends, freed after the trim: a third of
    // what the request took at most, against more than all of it when
    // nothing is given back.
    const long resident = statusKiB("RssAnon:");
    ::malloc_trim(0);
    const long untrimmed = resident - statusKiB("RssAnon:");
    EXPECT_LT(untrimmed, took / 2) << "took " << took << " KiB, " << untrimmed << " KiB freed but still held";
}
#endif

// A small file system of its own, unmounted again at the end.
class SmallVolume {
public:
    explicit SmallVolume(const QString& path)
        : m_path(path)
    {
        QDir().mkpath(path);
        m_mounted = ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", 0, "size=1m") == 0;
    }
    ~SmallVolume()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }

private:
    QString m_path;
    bool m_mounted = false;
};

TEST_F(ExtractRequestTest, FullDestinationReportsAndLeavesItAsItWas)
{
    // Too large from the start: refused before anything is written, on the
    // free space the test gives, whatever this machine's disk holds.
    write(destination + "/keep.txt", "keep");
    {
        FixedFreeSpace space(1 << 20);
        Session session(archive("two-mb.zip"));
        session.extract(session.everything(), destination);
        ASSERT_EQ(session.errors.size(), 1);
        EXPECT_EQ(session.errors[0], "Not enough free disk space available to extract files. 2.0 MB of free disk "
                                     "space is needed, while only 1.0 MB is available. Free some disk space before "
                                     "extracting.");
        EXPECT_EQ(treeOf(destination), QStringList{"keep.txt"});
    }

    // Fills up while the worker waits for a password: a real small volume.
    SmallVolume volume(home.path() + "/volume");
    if (!volume.mounted())
        GTEST_SKIP() << "a 1 MiB tmpfs cannot be mounted here (needs root); the injected failure below still runs";
    const QString small = home.path() + "/volume/dest";
    write(small + "/keep.txt", "keep");
    Session session(archive("fill.zip"));
    session.passwordAnswers = {{"secret", 1}};
    session.onPasswordRequest = [&] {
        QFile file(home.path() + "/volume/filler");
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray(700000, 'f'));
    };
    session.extract(session.everything(), small);
    ASSERT_EQ(session.errors.size(), 1);
    EXPECT_EQ(session.errors[0],
              QString("An error occured while extracting file \"part2.bin\". Error code: %1.\nNo space left on device.")
                  .arg(ENOSPC));
    EXPECT_EQ(treeOf(small), QStringList{"keep.txt"});
    EXPECT_EQ(readFile((small + "/keep.txt").toStdString()), "keep");
    EXPECT_FALSE(session.document->isCancelling());
}

TEST_F(ExtractRequestTest, FailedWriteLeavesNoPartialFile)
{
    // Files may not grow beyond 1 MiB while the entry of 3 MiB is written.
    write(destination + "/keep.txt", "keep");
    Session session(archive("three-mb.zip"));
    ASSERT_TRUE(session.opened);
    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = 1 << 20;
    ::setrlimit(RLIMIT_FSIZE, &limited);
    session.extract(session.everything(), destination);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    ASSERT_EQ(session.errors.size(), 1);
    EXPECT_EQ(session.errors[0],
              QString("An error occured while extracting file \"three.bin\". Error code: %1.\nFile too large.")
                  .arg(EFBIG));
    EXPECT_EQ(treeOf(destination), QStringList{"keep.txt"});
}

TEST_F(ExtractRequestTest, ExtractAndOpenMovesToAUniqueReadOnlyNameAndOpens)
{
    // A viewer that notes what it is given, the default one for text.
    const QString record = home.path() + "/opened.txt";
    const QString viewer = home.path() + "/viewer.sh";
    write(viewer, QString("#!/bin/sh\necho \"$1\" >> '%1'\n").arg(record).toUtf8());
    QFile::setPermissions(viewer, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    write(home.path() + "/data/applications/halcyon-test-viewer.desktop",
          QString("[Desktop Entry]\nType=Application\nName=Viewer\nExec=%1 %f\n").arg(viewer).toUtf8());
    write(home.configHome() + "/mimeapps.list", "[Default Applications]\ntext/plain=halcyon-test-viewer.desktop\n");

    const PatientDefaultApplicationQuery patientQuery;

    Session session(archive("open.zip"));
    ASSERT_TRUE(session.opened);
    session.run([&] { session.tree()->extractNodesOpenWithApp(session.nodes({"/notes.txt", "/data.unknownext"}), ""); });
    session.run([&] { session.tree()->extractNodesOpenWithApp(session.nodes({"/README"}), viewer); });

    QStringList opened;
    opened = waitForLines(record, 2);
    const QString scratch = home.cacheHome() + "/Halcyon/.temp/tempApp/";
    ASSERT_EQ(opened.size(), 2);
    opened.sort();
    EXPECT_TRUE(QRegularExpression("^" + QRegularExpression::escape(scratch) + "README-[A-Za-z0-9]{6}$")
                    .match(opened[0]).hasMatch()) << opened[0].toStdString();
    EXPECT_TRUE(QRegularExpression("^" + QRegularExpression::escape(scratch) + "notes-[A-Za-z0-9]{6}\\.txt$")
                    .match(opened[1]).hasMatch()) << opened[1].toStdString();
    EXPECT_EQ(readFile(opened[1].toStdString()), "some notes\n");
    EXPECT_EQ(lstatOf(opened[1]).st_mode & 0777, 0400u);
    // No application for the other file: the window is told which one.
    ASSERT_EQ(session.noApplication.size(), 1);
    EXPECT_TRUE(QRegularExpression("/data-[A-Za-z0-9]{6}\\.unknownext$").match(session.noApplication[0]).hasMatch());
    EXPECT_FALSE(session.tree()->isProcessingDocument());

    // Two files of one name (two search hits) both open, each its own.
    std::remove(record.toStdString().c_str());
    session.run([&] { session.tree()->extractNodesOpenWithApp(session.nodes({"/notes.txt", "/other/notes.txt"}), viewer); });
    opened.clear();
    opened = waitForLines(record, 2);
    ASSERT_EQ(opened.size(), 2);
    QStringList contents{QString::fromStdString(readFile(opened[0].toStdString())),
                         QString::fromStdString(readFile(opened[1].toStdString()))};
    contents.sort();
    EXPECT_EQ(contents, QStringList({"other notes\n", "some notes\n"}));
}

}  // namespace
