// Work folders of a process that ended are removed by a later process, and
// nothing else is: not those of a process that still runs, not a folder made
// again under a journaled name, not what a link inside leads to.
#include "TestSupport.h"
#include "WorkFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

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
        const QByteArray killed = WorkFolders::make(items);
        if (killed.isEmpty())
            ::_exit(4);
        if (!touch(killed + "/part.bin"))
            ::_exit(6);
        ::symlink(outside.constData(), (killed + "/link").constData());
        // One folder the killed process removed, and someone made again under its name.
        const QByteArray again = WorkFolders::make(items);
        ::rmdir(again.constData());
        ::mkdir(again.constData(), 0700);
        QFile note(QFile::decodeName(shared));
        if (!note.open(QIODevice::WriteOnly))
            ::_exit(5);
        note.write(killed + '\n' + again);
    });
    QFile note(QFile::decodeName(shared));
    ASSERT_TRUE(note.open(QIODevice::ReadOnly));
    const QList<QByteArray> made = note.readAll().split('\n');
    ASSERT_EQ(made.size(), 2);
    ASSERT_TRUE(exists(made[0]));

    // This process keeps a journal too, and runs: its folders stay.
    ASSERT_TRUE(WorkFolders::keepJournal(journal));
    const QByteArray mine = WorkFolders::make(items);
    ASSERT_FALSE(mine.isEmpty());
    EXPECT_TRUE(WorkFolders::isWorkFolderName(mine.mid(mine.lastIndexOf('/') + 1)));

    EXPECT_EQ(WorkFolders::removeLeftovers(journal), 1);
    EXPECT_FALSE(exists(made[0]));
    EXPECT_TRUE(exists(made[1])) << "a folder made again under the name is not the journaled one";
    EXPECT_TRUE(exists(outside)) << "a link inside is removed, never followed";
    EXPECT_TRUE(exists(mine));
    EXPECT_EQ(QDir(journal).entryList(QDir::Files).size(), 1) << "only the running process's journal is left";
    EXPECT_TRUE(WorkFolders::removeTree(mine));
}

TEST(WorkFolders, ARemovalToldToStopLeavesTheRestAndTheJournalToTheNextOne)
{
    TempFolder folder;
    const QString journal = QString::fromStdString(folder.path()) + "/jobs";
    const QByteArray where = native(QString::fromStdString(folder.path()));
    const QByteArray shared = native(QString::fromStdString(folder.file("made.txt")));
    inKilledChild(journal, [&] {
        const QByteArray killed = WorkFolders::make(where);
        QFile note(QFile::decodeName(shared));
        if (killed.isEmpty() || !touch(killed + "/a.bin") || !touch(killed + "/b.bin") || !note.open(QIODevice::WriteOnly))
            ::_exit(4);
        note.write(killed);
    });
    QFile note(QFile::decodeName(shared));
    ASSERT_TRUE(note.open(QIODevice::ReadOnly));
    const QByteArray killed = note.readAll();
    ASSERT_TRUE(exists(killed + "/a.bin"));

    const std::atomic<bool> stop{true};
    EXPECT_EQ(WorkFolders::removeLeftovers(journal, &stop), 0);
    EXPECT_FALSE(WorkFolders::removeTree(killed, &stop));
    EXPECT_TRUE(exists(killed + "/a.bin") && exists(killed + "/b.bin"));
    EXPECT_EQ(QDir(journal).entryList(QDir::Files).size(), 1);

    EXPECT_EQ(WorkFolders::removeLeftovers(journal), 1);
    EXPECT_FALSE(exists(killed));
    EXPECT_TRUE(QDir(journal).entryList(QDir::Files).isEmpty());
}

// The child of the next test: a fresh process (a forked copy of this one
// would run the exit handlers of threads it does not have), which keeps a
// journal in the folder it is given, leaves a work folder there and ends
// normally.
TEST(WorkFolders, DISABLED_EndNormally)
{
    const QByteArray where = qgetenv("HALCYON_WORK_FOLDERS_CHILD");
    ASSERT_FALSE(where.isEmpty());
    ASSERT_TRUE(WorkFolders::keepJournal(QFile::decodeName(where) + "/jobs"));
    const QByteArray made = WorkFolders::make(where);
    ASSERT_FALSE(made.isEmpty());
    ASSERT_TRUE(touch(made + "/left.bin"));
}

TEST(WorkFolders, AProcessThatEndsNormallyTakesWhatItLeftAndItsJournal)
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
              QStringList({"jobs"}));
    EXPECT_TRUE(QDir(journal).entryList(QDir::Files).isEmpty());
}

}  // namespace
