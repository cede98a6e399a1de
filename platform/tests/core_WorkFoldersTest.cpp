// Work folders of a process that ended are taken back by a later process,
// and those of a process that ends normally by that process; only what the
// process recorded in them goes: not those of a process that still runs,
// not a folder made again under a journaled name, not what a link inside
// leads to, not what the user put in one.
#include "TestSupport.h"
#include "VFWorkFolder.h"
#include "WorkFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>

using halcyon::test::TempFolder;

namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// Through the system call: a path that is not UTF-8 has no QString form.
bool touch(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, "partial output", 14) == 14;
    return ::close(fd) == 0 && written;
}

bool exists(const QByteArray& path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

void expectExitedWell(pid_t child)
{
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
}

// A folder the child still holds when it dies.
std::shared_ptr<VFWorkFolder>& heldToTheEnd(std::shared_ptr<VFWorkFolder> folder)
{
    return *new std::shared_ptr<VFWorkFolder>(std::move(folder));
}

// Runs `work` in a forked child that keeps a journal and ends as a killed
// process does: no exit handlers.
void inKilledChild(const QString& journal, const std::function<void()>& work)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!WorkFolders::keepJournal(journal))
            ::_exit(3);
        work();
        ::_exit(0);
    }
    expectExitedWell(child);
}

TEST(WorkFolders, TheFoldersOfAKilledProcessGoAtTheNextStartAndNothingElseDoes)
{
    TempFolder folder;
    const QString journal = QString::fromStdString(folder.path()) + "/jobs";
    // Beside the user's items, one of them with a name that is not UTF-8.
    const QByteArray items = native(QString::fromStdString(folder.path())) + "/caf\xe9";
    ASSERT_EQ(::mkdir(items.constData(), 0755), 0);
    const QByteArray outside = native(QString::fromStdString(folder.path())) + "/precious.txt";
    ASSERT_TRUE(touch(outside));

    const QByteArray shared = QByteArray(QString::fromStdString(folder.file("madeAgain.txt")).toUtf8());
    inKilledChild(journal, [&] {
        const auto& work = heldToTheEnd(WorkFolders::make(items));
        if (!work)
            ::_exit(4);
        const QByteArray killed = WorkFolders::nativePath(*work);
        if (!touch(killed + "/part.bin") || !work->adopt("part.bin"))
            ::_exit(6);
        ::symlink(outside.constData(), (killed + "/link").constData());
        work->adopt("link");
        // One folder the killed process removed, and someone made again under its name.
        const auto& again = heldToTheEnd(WorkFolders::make(items));
        const QByteArray remade = WorkFolders::nativePath(*again);
        ::rmdir(remade.constData());
        ::mkdir(remade.constData(), 0700);
        QFile note(QFile::decodeName(shared));
        if (!note.open(QIODevice::WriteOnly))
            ::_exit(5);
        note.write(killed + '\n' + remade);
    });
    QFile note(QFile::decodeName(shared));
    ASSERT_TRUE(note.open(QIODevice::ReadOnly));
    const QList<QByteArray> made = note.readAll().split('\n');
    ASSERT_EQ(made.size(), 2);
    ASSERT_TRUE(exists(made[0]));

    // This process keeps a journal too, and runs: its folders stay.
    ASSERT_TRUE(WorkFolders::keepJournal(journal));
    const auto running = WorkFolders::make(items);
    ASSERT_TRUE(running);
    const QByteArray mine = WorkFolders::nativePath(*running);
    EXPECT_TRUE(WorkFolders::isWorkFolderName(mine.mid(mine.lastIndexOf('/') + 1)));

    // One journal a folder, both the killed process's.
    EXPECT_EQ(WorkFolders::removeLeftovers(journal), 2);
    EXPECT_FALSE(exists(made[0]));
    EXPECT_TRUE(exists(made[1])) << "a folder made again under the name is not the journaled one";
    EXPECT_TRUE(exists(outside)) << "a link inside is removed, never followed";
    EXPECT_TRUE(exists(mine));
    EXPECT_EQ(QDir(journal).entryList(QDir::Files).size(), 1) << "only the running process's journal is left";
    EXPECT_TRUE(running->takeBack());
    EXPECT_FALSE(exists(mine));
}

TEST(WorkFolders, ARemovalToldToStopLeavesTheRestAndTheJournalToTheNextOne)
{
    TempFolder folder;
    const QString journal = QString::fromStdString(folder.path()) + "/jobs";
    const QByteArray where = native(QString::fromStdString(folder.path()));
    const QByteArray shared = native(QString::fromStdString(folder.file("made.txt")));
    inKilledChild(journal, [&] {
        const auto& work = heldToTheEnd(WorkFolders::make(where));
        QFile note(QFile::decodeName(shared));
        const QByteArray killed = work ? WorkFolders::nativePath(*work) : QByteArray();
        if (!work || !touch(killed + "/a.bin") || !work->adopt("a.bin") || !touch(killed + "/b.bin")
            || !work->adopt("b.bin") || !note.open(QIODevice::WriteOnly))
            ::_exit(4);
        note.write(killed);
    });
    QFile note(QFile::decodeName(shared));
    ASSERT_TRUE(note.open(QIODevice::ReadOnly));
    const QByteArray killed = note.readAll();
    ASSERT_TRUE(exists(killed + "/a.bin"));

    const std::atomic<bool> stop{true};
    EXPECT_EQ(WorkFolders::removeLeftovers(journal, &stop), 0);
    EXPECT_TRUE(exists(killed + "/a.bin") && exists(killed + "/b.bin"));
    EXPECT_EQ(QDir(journal).entryList(QDir::Files).size(), 1);

    EXPECT_EQ(WorkFolders::removeLeftovers(journal), 1);
    EXPECT_FALSE(exists(killed));
    EXPECT_TRUE(QDir(journal).entryList(QDir::Files).isEmpty());
}

TEST(WorkFolders, AnOlderJournalsFolderGivesUpWhatItHoldsBesideIt)
{
    // An older version journaled whole folders, with no record of what was
    // made in them: nothing there is known to be ours.
    TempFolder folder;
    const QString journal = QString::fromStdString(folder.path()) + "/jobs";
    const QByteArray where = native(QString::fromStdString(folder.path()));
    const QByteArray old = where + "/.Halcyon-abc123";
    ASSERT_EQ(::mkdir(old.constData(), 0700), 0);
    ASSERT_TRUE(touch(old + "/photos.zip"));
    struct statx st {};
    ASSERT_EQ(::statx(AT_FDCWD, old.constData(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st), 0);
    const bool born = st.stx_mask & STATX_BTIME;
    const QByteArray line = QByteArray::number((quint64(st.stx_dev_major) << 32) | st.stx_dev_minor) + ' '
                            + QByteArray::number(quint64(st.stx_ino)) + ' '
                            + QByteArray::number(born ? qint64(st.stx_btime.tv_sec) : 0) + ' '
                            + QByteArray::number(born ? quint32(st.stx_btime.tv_nsec) : 0) + ' ' + old.toHex() + '\n';
    ASSERT_TRUE(QDir().mkpath(journal));
    QFile older(journal + "/999999999-1");
    ASSERT_TRUE(older.open(QIODevice::WriteOnly));
    older.write(line);
    older.close();

    EXPECT_EQ(WorkFolders::removeLeftovers(journal), 1);
    EXPECT_FALSE(exists(old));
    EXPECT_TRUE(exists(where + "/photos.zip"));
    EXPECT_TRUE(QDir(journal).entryList(QDir::Files).isEmpty());
}

// The child of the next test: a fresh process (a forked copy of this one
// would run the exit handlers of threads it does not have), which keeps a
// journal in the folder it is given, leaves a work folder there holding its
// own items and a file of the user's, and ends normally as a host that quits.
TEST(WorkFolders, DISABLED_EndNormally)
{
    const QByteArray where = qgetenv("HALCYON_WORK_FOLDERS_CHILD");
    ASSERT_FALSE(where.isEmpty());
    ASSERT_TRUE(WorkFolders::keepJournal(QFile::decodeName(where) + "/jobs"));
    // Still held when the process ends, as a cancelled job's may be.
    const auto& held = heldToTheEnd(WorkFolders::make(where));
    ASSERT_TRUE(held);
    const QByteArray made = WorkFolders::nativePath(*held);
    ASSERT_TRUE(touch(made + "/left.bin"));
    ASSERT_TRUE(held->adopt("left.bin"));
    ASSERT_EQ(::mkdir((made + "/part").constData(), 0700), 0);
    ASSERT_TRUE(held->adopt("part"));
    ASSERT_TRUE(touch(made + "/part/users.txt"));
}

TEST(WorkFolders, AProcessThatEndsNormallyTakesWhatItLeftAndItsJournalAndKeepsTheUsers)
{
    TempFolder folder;
    const QString journal = QString::fromStdString(folder.path()) + "/jobs";
    const QByteArray where = native(QString::fromStdString(folder.path()));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("HALCYON_WORK_FOLDERS_CHILD", where.constData(), 1);
        ::unsetenv("GTEST_SHARD_INDEX");
        ::unsetenv("GTEST_TOTAL_SHARDS");
        ::execl("/proc/self/exe", "platform_core_tests", "--gtest_also_run_disabled_tests",
                "--gtest_filter=WorkFolders.DISABLED_EndNormally", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    expectExitedWell(child);
    EXPECT_EQ(QDir(QString::fromStdString(folder.path())).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"jobs", "users.txt"}));
    EXPECT_TRUE(QDir(journal).entryList(QDir::Files).isEmpty());
}

}  // namespace
