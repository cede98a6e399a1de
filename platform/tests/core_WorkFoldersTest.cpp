// Work folders of a process that ended are removed by a later process, and
// nothing else is: not those of a process that still runs, not a folder made
// again under a journaled name, not what a link inside leads to.
#include "TestSupport.h"
#include "WorkFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using halcyon::test::TempFolder;

namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

void touch(const QByteArray& path)
{
    QFile file(QFile::decodeName(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("partial output");
}

bool exists(const QByteArray& path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

// Runs `work` in a child that keeps a journal, then ends it: with `exit`
// as a process that ends normally, else as one that is killed.
void inChild(const QString& journal, bool normalExit, const std::function<void()>& work)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!WorkFolders::keepJournal(journal))
            ::_exit(3);
        work();
        if (normalExit)
            std::exit(0);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
}

TEST(WorkFolders, TheFoldersOfAKilledProcessGoAtTheNextStartAndNothingElseDoes)
{
    TempFolder folder;
    const QString journal = QString::fromStdString(folder.path()) + "/jobs";
    // Beside the user's items, one of them with a name that is not UTF-8.
    const QByteArray items = native(QString::fromStdString(folder.path())) + "/caf\xe9";
    ASSERT_EQ(::mkdir(items.constData(), 0755), 0);
    const QByteArray outside = native(QString::fromStdString(folder.path())) + "/precious.txt";
    touch(outside);

    const QByteArray shared = QByteArray(QString::fromStdString(folder.file("madeAgain.txt")).toUtf8());
    inChild(journal, false, [&] {
        const QByteArray killed = WorkFolders::make(items);
        if (killed.isEmpty())
            ::_exit(4);
        touch(killed + "/part.bin");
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

TEST(WorkFolders, AProcessThatEndsNormallyTakesWhatItLeftAndItsJournal)
{
    TempFolder folder;
    const QString journal = QString::fromStdString(folder.path()) + "/jobs";
    const QByteArray where = native(QString::fromStdString(folder.path()));
    inChild(journal, true, [&] { touch(WorkFolders::make(where) + "/left.bin"); });
    EXPECT_EQ(QDir(QString::fromStdString(folder.path())).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"jobs"}));
    EXPECT_TRUE(QDir(journal).entryList(QDir::Files).isEmpty());
}

}  // namespace
