// An add, delete or rename that fails or is stopped leaves the archive as it
// was, byte for byte, and leaves nothing beside it; an edit does not hold the
// archive's data in memory.
#include "models_EditSupport.h"

#include "HCEntryRecord.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

using namespace halcyon::test;

namespace {

const char* kMakeArchive = R"PY(
import os, sys, zipfile
size = int(sys.argv[2])
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('first.txt', b'first ' * 100, zipfile.ZIP_DEFLATED)
    z.writestr('big.bin', os.urandom(size), zipfile.ZIP_STORED)
    z.writestr('last.txt', b'last', zipfile.ZIP_DEFLATED)
)PY";

void makeArchive(const QString& path, int bigSize)
{
    const CommandResult made = runCommand({"python3", "-c", kMakeArchive, path.toStdString(), std::to_string(bigSize)});
    ASSERT_EQ(made.status, 0) << made.output;
}

enum class Edit { add, remove, rename };

// Runs one edit of the archive's document: adding the file, deleting
// "/first.txt", or renaming "/big.bin".
void runEdit(HCDocument& document, Edit edit, const QString& file = {})
{
    HCTreeModel* tree = document.treeModel();
    switch (edit) {
    case Edit::add: {
        HCInsertParams params{{file}, VFNodePtr(tree->root()), false};
        runOnWorker([&] { tree->insertChildrenWithParams(params); });
        break;
    }
    case Edit::remove: {
        const QList<VFNodePtr> nodes{VFNodePtr(tree->nodeForFullName("/first.txt"))};
        runOnWorker([&] { tree->deleteNodes(nodes); });
        break;
    }
    case Edit::rename: {
        VFNodePtr node(tree->nodeForFullName("/big.bin"));
        runOnWorker([&] { tree->renameNode(node, "renamed.bin"); });
        break;
    }
    }
}

// What must hold after an edit that did not happen.
void expectUntouched(HCDocument& document, const QString& path, const QByteArray& bytes, const QStringList& names)
{
    EXPECT_EQ(fileBytes(path), bytes);
    EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({QFileInfo(path).fileName()}));
    EXPECT_EQ(fullNames(document.treeModel()), names);
    EXPECT_EQ(HCRecord(document.treeModel()->nodeForFullName("/big.bin"))->name(), "big.bin");
    EXPECT_FALSE(document.isCancelling());
    EXPECT_FALSE(document.treeModel()->isProcessingDocument());
    EXPECT_FALSE(document.diskModel()->isProcessingDocument());
}

const QStringList kNames{"/big.bin", "/first.txt", "/last.txt"};

TEST(EditSafetyTest, FullDiskLeavesArchiveUntouched)
{
    TempFolder temp;
    const QString disk = qpath(temp.file("disk"));
    QDir().mkpath(disk);
    const CommandResult mounted = runCommand({"mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", disk.toStdString()});
    if (mounted.status != 0)
        GTEST_SKIP() << "cannot mount a small file system here: " << mounted.output;
    struct Unmount {
        QString disk;
        ~Unmount() { runCommand({"umount", disk.toStdString()}); }
    } unmount{disk};

    const QString path = disk + "/full.zip";
    writeFile(temp.file("large.bin"), sampleBytes(700000, 7, false));
    // What failed, in the words that name it with the system's code.
    const std::map<Edit, QString> failed{
        {Edit::add, QString("An error occured while archiving file \"large.bin\". Error code: %1").arg(ENOSPC)},
        {Edit::remove, QString("Cannot open archive \"full.zip\" for modifying. Error code: %1.").arg(ENOSPC)},
        {Edit::rename, QString("An error occured while reanming file \"renamed.bin\". Error code: %1").arg(ENOSPC)},
    };
    for (Edit edit : {Edit::add, Edit::remove, Edit::rename}) {
        SCOPED_TRACE(int(edit));
        QFile::remove(path);
        // Any rewrite needs a second copy, which does not fit.
        makeArchive(path, 600000);
        const QByteArray bytes = fileBytes(path);
        auto document = openZip(path);
        ASSERT_TRUE(document);
        ModelWatcher watcher(*document);
        runEdit(*document, edit, qpath(temp.file("large.bin")));
        ASSERT_EQ(watcher.errors.size(), 1);
        // Below it, what the system says of it.
        EXPECT_EQ(watcher.errors[0], failed.at(edit) + u'\n' + QString::fromLocal8Bit(std::strerror(ENOSPC)) + u'.');
        expectUntouched(*document, path, bytes, kNames);
    }
}

TEST(EditSafetyTest, UnreadableSourceLeavesArchiveUntouched)
{
    TempFolder temp;
    const QString path = qpath(temp.file("archive/edit.zip"));
    QDir().mkpath(qpath(temp.file("archive")));
    makeArchive(path, 1000);
    const QByteArray bytes = fileBytes(path);
    writeFile(temp.file("good.txt"), "good");
    auto document = openZip(path);
    ASSERT_TRUE(document);
    ModelWatcher watcher(*document);
    // A file without read permission; root reads those, but not a write-only
    // attribute of the kernel's.
    QString unreadable = qpath(temp.file("locked.txt"));
    writeFile(temp.file("locked.txt"), "locked");
    QFile::setPermissions(unreadable, QFileDevice::WriteOwner);
    if (QFile(unreadable).open(QIODevice::ReadOnly))
        unreadable = "/sys/bus/pci/drivers_probe";
    if (!QFileInfo(unreadable).isFile() || QFile(unreadable).open(QIODevice::ReadOnly))
        GTEST_SKIP() << "no unreadable file can be made here";
    HCTreeModel* tree = document->treeModel();
    HCInsertParams params{{qpath(temp.file("good.txt")), unreadable}, VFNodePtr(tree->root()), false};
    runOnWorker([&] { tree->insertChildrenWithParams(params); });
    ASSERT_EQ(watcher.errors.size(), 1);
    EXPECT_TRUE(watcher.errors[0].startsWith(
        QString("An error occured while archiving file \"%1\". Error code: ").arg(QFileInfo(unreadable).fileName())))
        << watcher.errors[0].toStdString();
    expectUntouched(*document, path, bytes, kNames);
    EXPECT_EQ(document->diskModel()->numberOfFiles(), 3);
}

TEST(EditSafetyTest, CancelledEditsLeaveArchiveUntouched)
{
    TempFolder temp;
    const QString path = qpath(temp.file("archive/edit.zip"));
    QDir().mkpath(qpath(temp.file("archive")));
    // Large enough to show progress before it ends.
    writeFile(temp.file("large.bin"), sampleBytes(8 << 20, 8, false));
    for (Edit edit : {Edit::add, Edit::remove, Edit::rename}) {
        SCOPED_TRACE(int(edit));
        QFile::remove(path);
        makeArchive(path, 8 << 20);
        const QByteArray bytes = fileBytes(path);
        auto document = openZip(path);
        ASSERT_TRUE(document);
        ModelWatcher watcher(*document);
        // The user cancels as soon as the work shows progress; the work waits
        // for the line to be shown.
        document->holdsWorkerUntilShown = true;
        int progressLines = 0;
        QObject observer;
        NotificationCenter::defaultCenter().addObserver(&observer, HCDocumentModelsProgressInfoChangedNotification,
                                                        document->diskModel(), [&](const Notification&) {
                                                            if (progressLines++ == 0)
                                                                document->setCancelling(true);
                                                        });
        runEdit(*document, edit, qpath(temp.file("large.bin")));
        EXPECT_GT(progressLines, 0);
        EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join("\n").toStdString();
        expectUntouched(*document, path, bytes, kNames);
    }
}

// Started as a process of its own by the test below, which kills it.
TEST(EditSafetyTest, DISABLED_AddForKilling)
{
    const QString path = qEnvironmentVariable("HALCYON_KILL_ARCHIVE");
    auto document = openZip(path);
    ASSERT_TRUE(document);
    document->setFileParameters({{HCCompressionLevelKey, 9}});
    HCInsertParams params{{qEnvironmentVariable("HALCYON_KILL_SOURCE")}, VFNodePtr(document->treeModel()->root()), false};
    document->treeModel()->insertChildrenWithParams(params);
}

TEST(EditSafetyTest, KilledProcessLeavesArchiveUntouched)
{
    TempFolder temp;
    const QString path = qpath(temp.file("archive/edit.zip"));
    QDir().mkpath(qpath(temp.file("archive")));
    makeArchive(path, 100000);
    const QByteArray bytes = fileBytes(path);
    writeFile(temp.file("large.bin"), sampleBytes(48 << 20, 9, false));

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("HALCYON_KILL_ARCHIVE", temp.file("archive/edit.zip").c_str(), 1);
        ::setenv("HALCYON_KILL_SOURCE", temp.file("large.bin").c_str(), 1);
        // A sharded run's share is not the child's: it runs its one test.
        ::unsetenv("GTEST_SHARD_INDEX");
        ::unsetenv("GTEST_TOTAL_SHARDS");
        ::execl("/proc/self/exe", "app_models_tests", "--gtest_also_run_disabled_tests",
                "--gtest_filter=EditSafetyTest.DISABLED_AddForKilling", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Killed once the rewrite has written a good part of the new entry into
    // its copy, which the child holds open (unnamed, where the file system
    // allows).
    const QString folder = qpath(temp.file("archive"));
    const QString descriptors = QString("/proc/%1/fd").arg(child);
    bool writing = false;
    for (int i = 0; i < halcyon::test::kHangMs / 10 && !writing; ++i) {
        ::usleep(10000);
        for (const QFileInfo& info : QDir(descriptors).entryInfoList(QDir::Files | QDir::System)) {
            const QString target = info.symLinkTarget();
            if (target.startsWith(folder + '/') && !target.endsWith("/edit.zip"))
                writing = writing || QFileInfo(info.filePath()).size() > qint64(bytes.size()) + (4 << 20);
        }
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(writing) << "the edit never got going";
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(fileBytes(path), bytes);
    unzipTests(path);
    // No copy of the archive stays beside it, and none after it is opened
    // and edited again.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"edit.zip"});
    auto document = openZip(path);
    ASSERT_TRUE(document);
    ModelWatcher watcher(*document);
    HCTreeModel* tree = document->treeModel();
    const QList<VFNodePtr> first{tree->root()->children().first()};
    runOnWorker([&] { tree->deleteNodes(first); });
    EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join("\n").toStdString();
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"edit.zip"});
    unzipTests(path);
}

// Peak resident memory since the last reset, in bytes.
qint64 peakResident()
{
    const QByteArray status = fileBytes("/proc/self/status");
    const qsizetype at = status.indexOf("VmHWM:");
    return at < 0 ? 0 : status.mid(at + 6, status.indexOf('\n', at) - at - 6).trimmed().split(' ').first().toLongLong() * 1024;
}

TEST(EditSafetyTest, EditsDoNotHoldTheArchiveInMemory)
{
    TempFolder temp;
    const QString path = qpath(temp.file("edit.zip"));
    constexpr int kBig = 96 << 20;
    // Replacing the big entry takes it out of the archive as deleting does.
    writeFile(temp.file("new/big.bin"), "new");
    for (Edit edit : {Edit::remove, Edit::rename, Edit::add}) {
        SCOPED_TRACE(int(edit));
        QFile::remove(path);
        makeArchive(path, kBig);
        auto document = openZip(path);
        ASSERT_TRUE(document);
        QFile reset("/proc/self/clear_refs");
        if (!reset.open(QIODevice::WriteOnly) || reset.write("5") != 1)
            GTEST_SKIP() << "the peak of resident memory cannot be reset here";
        reset.close();
        const qint64 before = peakResident();
        ModelWatcher watcher(*document);
        runEdit(*document, edit, qpath(temp.file("new/big.bin")));
        EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join("\n").toStdString();
        EXPECT_EQ(watcher.questions.size(), edit == Edit::add ? 1 : 0);
        EXPECT_LT(peakResident() - before, qint64(kBig / 4));
        unzipTests(path);
    }
}

}  // namespace
