// New tar archives of every kind, adding and deleting: peers accept every
// result, kept entries keep their bytes, the archive keeps its mode, and a
// failed or cancelled edit leaves the archive byte for byte as it was.
#include "models_EditSupport.h"
#include "models_TarSupport.h"

#include "HCEntryRecord.h"
#include "HCTarDiskModel.h"
#include "MacMetadata.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <csignal>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace halcyon::test;
using namespace halcyon::test::tar;

namespace {

// Run in a fresh folder by the kind-by-kind test. The 110 n's with ".txt" make a 114-byte name,
// longer than the 100 bytes a tar header's name field holds, and the octal escapes give the
// accented name as exact UTF-8 bytes. One link leads to a file and the other to nothing, so both
// cases of a chosen link occur. With set -e a failing step fails the whole script, which the
// caller asserts on.
const char* kMakeItems = R"SH(
set -e
mkdir -p items/folder/inner
printf 'one\n' > items/one.txt
head -c 300000 /dev/urandom > items/folder/inner/random.bin
printf 'deep' > "items/folder/$(printf 'n%.0s' $(seq 110)).txt"
printf 'accent' > "items/R$(printf '\303\251')sum$(printf '\303\251').txt"
ln -s one.txt items/link
ln -s missing items/dangling
chmod 750 items/folder
)SH";

// Creates an empty archive through the document's own save, then gives the document the path, so
// that later edits of the same document work on that file. It returns a value, and a fatal ASSERT
// needs a void function, so it records the failure and returns null; callers must check the result
// before using it.
std::unique_ptr<QuietDocument> newArchive(const QString& path, const QString& type)
{
    auto document = std::make_unique<QuietDocument>();
    document->setFileType(type);
    if (!document->writeToFile(path, type)) {
        ADD_FAILURE() << "cannot create " << path.toStdString();
        return nullptr;
    }
    document->setFileName(path);
    return document;
}

// Reads one entry's data through GNU tar, which finds the compression by itself. A name stored
// twice would come out as both contents in a row, so comparing with the expected bytes also shows
// that a replaced entry left no second copy. A hard-link entry has no data of its own and should
// be checked by extracting the whole archive.
QByteArray member(const QString& archive, const QString& name)
{
    const CommandResult result = runCommand({"tar", "-xOf", archive.toStdString(), name.toStdString()});
    EXPECT_EQ(result.status, 0) << name.toStdString() << ": " << result.output;
    return QByteArray::fromStdString(result.output);
}

// Keeps the permission, set-id and sticky bits and drops the file type. The struct starts zeroed,
// so a path that is missing gives 0, which no expected mode here equals. A symbolic link is not
// followed.
mode_t modeOf(const QString& path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

// Lists the archive itself too, in name order. Hidden names are included because a temporary file
// or work folder left behind by an edit may be hidden, and the tests compare the whole list to
// catch it.
QStringList besideArchive(const QString& archive)
{
    return QDir(QFileInfo(archive).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Every entry of the tree sits at the index where GNU tar lists its name.
void expectIndexesMatch(const HCTreeModel* tree, const QStringList& names)
{
    // Walks the tree and not the peer's list, so it proves that each indexed node has its entry,
    // but not that each entry has a node; the tests compare the names separately for that.
    for (const QString& fullName : fullNames(tree)) {
        const HCEntryRecord* record = recordAt(tree, fullName);
        if (record->index() < 0)
            continue;
        // Turns a tree name into tar's form: "/folder/inner" becomes "folder/inner/" and
        // "/one.txt" becomes "one.txt". A folder stored without its closing slash would not match,
        // so the tests with such folders compare the stored name of the record instead.
        const QString stored = fullName.mid(1) + (record->isLeaf() ? "" : "/");
        // An index past the end of the list yields an empty string here, so it shows up as a
        // mismatch and does not read out of range.
        EXPECT_EQ(names.value(record->index()), stored) << fullName.toStdString();
    }
}

// Takes one document per archive kind through create, add, replace and delete without reopening
// it, so every step builds on the indexes and names the step before left in the tree. After each
// step the tree is compared with what GNU tar lists.
TEST(EditTarTest, NewAddReplaceAndDeleteInEveryKind)
{
    TempFolder folder;
    ASSERT_EQ(runCommand({"sh", "-c", kMakeItems}, folder.path()).status, 0);
    const QString items = qpath(folder.file("items"));
    // Seven bytes for "folder/", 110 n's and ".txt" make 121 bytes, so the name cannot go whole
    // into the 100-byte name field and needs a long-name form that peers must be able to read
    // back.
    const QString longName = "folder/" + QString(110, u'n') + ".txt";
    for (const Kind& kind : kinds()) {
        const QString archive = qpath(folder.file(std::string("archives/new") + kind.suffix));
        QDir().mkpath(QFileInfo(archive).path());
        auto document = newArchive(archive, kind.type);
        ASSERT_TRUE(document);
        expectPeersAccept(archive, kind);
        // A new archive opens as empty, in this program and in peers.
        {
            QuietDocument reopened;
            EXPECT_TRUE(reopened.open(archive, kind.type)) << kind.name;
            EXPECT_TRUE(peerNames(archive).isEmpty());
        }
        ::chmod(QFile::encodeName(archive).constData(), 0640);
        // Must exist before the add: it answers the overwrite question from the main thread while
        // the worker waits in the edit. By default its answer is to overwrite.
        ModelWatcher watcher(*document);
        QStringList paths;
        // The System filter is needed for the dangling link, which Qt leaves out of a listing
        // otherwise. Without it the link would never be offered to the add, and the later check
        // that it is not stored would prove nothing.
        for (const QString& name : QDir(items).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
            paths << items + u'/' + name;
        add(*document, paths);
        EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join(u'\n').toStdString();
        expectPeersAccept(archive, kind);
        QStringList names = peerNames(archive);
        EXPECT_TRUE(names.contains(longName)) << kind.name;
        EXPECT_TRUE(names.contains(QString::fromUtf8("R\xc3\xa9sum\xc3\xa9.txt"))) << kind.name;
        EXPECT_FALSE(names.contains("dangling"));
        EXPECT_EQ(member(archive, "folder/inner/random.bin"), fileBytes(items + "/folder/inner/random.bin"));
        expectIndexesMatch(document->treeModel(), names);
        // The mode was set to 0640 with chmod after the archive was created, behind the document's
        // back. An edit that puts a new file in place of the old one must carry the mode over, or
        // the default of a new file would show here.
        EXPECT_EQ(modeOf(archive), 0640u);

        // A clash replaces the entry: it is stored once, with the new bytes.
        const QString replacement = qpath(folder.file(std::string("re-") + kind.name + "/one.txt"));
        // Each kind gets its own source folder, and the file keeps the name one.txt, because it is
        // the last part of the path that clashes with the entry at the top of the archive.
        QDir().mkpath(QFileInfo(replacement).path());
        writeFile(replacement.toStdString(), "replaced");
        add(*document, {replacement});
        // One clash asks once. None would mean the entry was replaced or doubled without asking,
        // and more would mean the answer did not settle the clash.
        EXPECT_EQ(watcher.questions.size(), 1);
        names = peerNames(archive);
        EXPECT_EQ(names.count("one.txt"), 1) << kind.name;
        EXPECT_EQ(member(archive, "one.txt"), "replaced");
        EXPECT_EQ(member(archive, "folder/inner/random.bin"), fileBytes(items + "/folder/inner/random.bin"));
        expectIndexesMatch(document->treeModel(), names);

        remove(*document, {"/folder"});
        EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join(u'\n').toStdString();
        expectPeersAccept(archive, kind);
        names = peerNames(archive);
        // The filter matches anywhere in a name, so this covers the folder entry and everything
        // below it, including the long-named file and random.bin.
        EXPECT_TRUE(names.filter("folder").isEmpty()) << names.join(u' ').toStdString();
        EXPECT_EQ(member(archive, "one.txt"), "replaced");
        EXPECT_FALSE(document->treeModel()->nodeForFullName("/folder"));
        expectIndexesMatch(document->treeModel(), names);
        EXPECT_EQ(modeOf(archive), 0640u);
        // The archive has the folder "archives" to itself, so the list must hold its name and
        // nothing else. This is also why the archive is removed at the end of each round: a
        // leftover would fail the check for the next kind.
        EXPECT_EQ(besideArchive(archive), QStringList({QFileInfo(archive).fileName()}));
        QFile::remove(archive);
    }
}

// An AppleDouble partner, the "._" file beside a file, is stored as an entry of its own for peers
// but belongs to its file in the tree. The test follows one through add, reopening and delete,
// next to a file that has no partner.
TEST(EditTarTest, PartnersAreWrittenListedAndDeletedWithTheirFiles)
{
    TempFolder folder;
    // The shared Python text comes first because it defines the appledouble() function that the
    // script calls. With "python3 -c" the folder passed after the script is sys.argv[1].
    const std::string script = std::string(kAppleDoublePython) + R"PY(
import os, sys
os.makedirs(sys.argv[1] + '/mac', exist_ok=True)
open(sys.argv[1] + '/mac/doc.txt', 'wb').write(b'document')
open(sys.argv[1] + '/mac/._doc.txt', 'wb').write(appledouble(b'resource', b'TEXT', b'ttxt'))
open(sys.argv[1] + '/mac/plain.txt', 'wb').write(b'plain')
)PY";
    ASSERT_EQ(runCommand({"python3", "-c", script, folder.path()}).status, 0);
    const QString archive = qpath(folder.file("mac.tgz"));
    auto document = newArchive(archive, HCGzipCompressedFileType);
    ASSERT_TRUE(document);
    // Set before the add, which is the step that writes the partner into the archive.
    document->setFileParameters({{HCPreserveMacKey, true}});
    ModelWatcher watcher(*document);
    add(*document, {qpath(folder.file("mac"))});
    EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join(u'\n').toStdString();
    const QStringList names = peerNames(archive);
    EXPECT_TRUE(names.contains("mac/._doc.txt")) << names.join(u' ').toStdString();
    EXPECT_FALSE(names.contains("mac/._plain.txt"));
    {
        QuietDocument reopened;
        ASSERT_TRUE(reopened.open(archive, HCGzipCompressedFileType));
        // Reopening shows what the stored archive says and not what the adding document remembers.
        // The partner turns up as the file's type and as its resource fork name, and it has no
        // node of its own.
        const HCEntryRecord* doc = recordAt(reopened.treeModel(), "/mac/doc.txt");
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->fdType(), "'TEXT'");
        EXPECT_EQ(doc->value(HCResForkNameKey).toString(), "mac/._doc.txt");
        EXPECT_FALSE(reopened.treeModel()->nodeForFullName("/mac/._doc.txt"));
    }
    remove(*document, {"/mac/doc.txt"});
    EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join(u'\n').toStdString();
    // The delete names doc.txt alone, yet "mac/._doc.txt" must go as well. Left behind, it would
    // be a partner without a file, which peers would extract as a stray item.
    EXPECT_EQ(peerNames(archive), QStringList({"mac/", "mac/plain.txt"}));
}

// GNU tar stores the name with each accented letter as one code point, the bytes C3 A9. A delete
// that looked for a decomposed spelling, a plain e followed by a combining accent, would compare
// different bytes and find no entry.
TEST(EditTarTest, PrecomposedNamesFromPeersAreDeletedByTheirBytes)
{
    TempFolder folder;
    const std::string name = "R\xc3\xa9sum\xc3\xa9.txt";
    writeFile(folder.file(name), "accent");
    writeFile(folder.file("other.txt"), "other");
    ASSERT_EQ(runCommand({"tar", "-cf", "peer.tar", name, "other.txt"}, folder.path()).status, 0);
    QuietDocument document;
    ASSERT_TRUE(document.open(qpath(folder.file("peer.tar")), HCTarArchiveType));
    ModelWatcher watcher(document);
    remove(document, {u'/' + QString::fromStdString(name)});
    EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join(u'\n').toStdString();
    EXPECT_EQ(peerNames(qpath(folder.file("peer.tar"))), QStringList({"other.txt"}));
}

// A folder the archive only implies goes from the counts with the entries
// deleted below it.
TEST(EditTarTest, DeletingAnImpliedFolderCountsItOut)
{
    TempFolder folder;
    ::mkdir(folder.file("a").c_str(), 0755);
    writeFile(folder.file("a/b.txt"), "b");
    writeFile(folder.file("c.txt"), "c");
    // "a/" itself is not stored: the archive only implies it.
    ASSERT_EQ(runCommand({"tar", "--no-recursion", "-cf", "peer.tar", "a/b.txt", "c.txt"}, folder.path()).status, 0);
    QuietDocument document;
    ASSERT_TRUE(document.open(qpath(folder.file("peer.tar")), HCTarArchiveType));
    // The archive stores two files and no folder, so this 1 comes from the implied folder. It has
    // to be counted on opening for the fall to 0 after the delete to mean anything.
    ASSERT_EQ(document.diskModel()->numberOfFolders(), 1);
    ModelWatcher watcher(document);
    remove(document, {"/a"});
    EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join(u'\n').toStdString();
    EXPECT_EQ(peerNames(qpath(folder.file("peer.tar"))), QStringList({"c.txt"}));
    EXPECT_EQ(document.diskModel()->numberOfFiles(), 1);
    EXPECT_EQ(document.diskModel()->numberOfFolders(), 0);
}

// Covers a damaged source, an item that disappears and a cancel. In each case both the bytes on
// disk and the names in the tree must be as before, since a tree that ran ahead of the archive
// would mislead the next edit.
TEST(EditTarTest, FailedAndCancelledEditsLeaveTheArchiveAsItWas)
{
    TempFolder folder;
    // The 300,000 random bytes hardly compress, so they make up nearly all of the packed file, and
    // a cut at two thirds falls inside their data. The 100 MB of zeros stay outside src and serve
    // as the item whose writing is cancelled.
    ASSERT_EQ(runCommand({"sh", "-c",
                          "mkdir -p src archives && printf a > src/a.txt && head -c 300000 /dev/urandom > src/b.bin && "
                          "head -c 100000000 /dev/zero > big.bin && "
                          "tar -czf archives/whole.tar.gz -C src . && "
                          "head -c $(( $(stat -c %s archives/whole.tar.gz) * 2 / 3 )) archives/whole.tar.gz > "
                          "archives/cut.tar.gz"},
                         folder.path())
                  .status,
              0);
    const QString whole = qpath(folder.file("archives/whole.tar.gz"));
    const QString cut = qpath(folder.file("archives/cut.tar.gz"));
    const QByteArray wholeBytes = fileBytes(whole);
    const QByteArray cutBytes = fileBytes(cut);
    // Taken before the first edit and compared after the last block, so one check at the end
    // covers leftovers from all three cases.
    const QStringList beside = besideArchive(whole);

    // A damaged archive cannot be changed.
    {
        QuietDocument document;
        // The cut archive still opens and lists what was read, so the refusal has to come from the
        // edit itself and not from the opening.
        ASSERT_TRUE(document.open(cut, HCGzipCompressedFileType));
        const QStringList before = fullNames(document.treeModel());
        ModelWatcher watcher(document);
        add(document, {qpath(folder.file("src/a.txt"))});
        remove(document, {before.first()});
        // One error for the add and one for the delete: the first refusal must neither silence the
        // second nor let it through.
        EXPECT_EQ(watcher.errors.size(), 2);
        EXPECT_EQ(fileBytes(cut), cutBytes);
        EXPECT_EQ(fullNames(document.treeModel()), before);
    }
    // An item that is gone by the time it is written.
    {
        QuietDocument document;
        ASSERT_TRUE(document.open(whole, HCGzipCompressedFileType));
        const QStringList before = fullNames(document.treeModel());
        ModelWatcher watcher(document);
        const QString vanishing = qpath(folder.file("vanishing.txt"));
        writeFile(vanishing.toStdString(), "soon gone");
        // The disk model is called directly, with a hand-made node, so that the file can already
        // be gone when the writing starts. The record therefore needs both of its names set here:
        // the tree's with a leading slash and the archive's without.
        auto* disk = static_cast<HCTarDiskModel*>(document.diskModel());
        auto record = std::make_unique<HCEntryRecord>();
        record->setFullName("/vanishing.txt");
        record->setFullNameInTar("vanishing.txt");
        record->setLeaf(true);
        QFile::remove(vanishing);
        const QList<HCNewNode> nodes{{VFNode::treeNodeWithContent(std::move(record)), "/", {}}};
        runOnWorker([&] { disk->archiveFiles({vanishing}, nodes, {}); });
        ASSERT_EQ(watcher.errors.size(), 1);
        EXPECT_TRUE(watcher.errors.first().contains("vanishing.txt")) << watcher.errors.first().toStdString();
        EXPECT_FALSE(disk->lastEditCommitted());
        document.setCancelling(false);
        EXPECT_EQ(fileBytes(whole), wholeBytes);
        EXPECT_EQ(fullNames(document.treeModel()), before);
    }
    // A cancel while a large item is written.
    {
        QuietDocument document;
        ASSERT_TRUE(document.open(whole, HCGzipCompressedFileType));
        const QStringList before = fullNames(document.treeModel());
        ModelWatcher watcher(document);
        document.holdsWorkerUntilShown = true;
        QObject observer;
        // The first progress report sets the cancel flag. The item is 100 MB so that there is
        // still writing left to stop when that report arrives; a small file could be finished by
        // then.
        NotificationCenter::defaultCenter().addObserver(&observer, HCDocumentModelsProgressInfoChangedNotification,
                                                        document.diskModel(),
                                                        [&](const Notification&) { document.setCancelling(true); });
        add(document, {qpath(folder.file("big.bin"))});
        // A cancel is the user's wish and not a failure, so it must not be reported as an error,
        // although the archive stays unchanged in both cases.
        EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join(u'\n').toStdString();
        EXPECT_EQ(fileBytes(whole), wholeBytes);
        EXPECT_EQ(fullNames(document.treeModel()), before);
    }
    EXPECT_EQ(besideArchive(whole), beside);
}

TEST(EditTarTest, FullDiskFailsWithAMessageAndKeepsTheArchive)
{
    TempFolder folder;
    const std::string mountPoint = folder.file("small");
    ASSERT_EQ(runCommand({"mkdir", "-p", mountPoint}).status, 0);
    if (runCommand({"mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", mountPoint}).status != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    // Unmounts on every way out of the test, including a failed ASSERT, which returns early. It is
    // declared after the temporary folder and before the documents, so the documents are destroyed
    // first, then the file system is unmounted, and the folder is removed last.
    struct Unmount {
        std::string path;
        ~Unmount() { runCommand({"umount", path}); }
    } unmount{mountPoint};
    // The sizes make the add impossible: 1,200,000 and 3,000,000 bytes are 4,200,000, more than
    // the 4,194,304 bytes of the 4 MiB file system, even before a second copy of the kept entry is
    // counted. The source big.bin lies outside the small file system and takes no space from it.
    ASSERT_EQ(runCommand({"sh", "-c", "head -c 1200000 /dev/urandom > small/keep.bin && tar -cf small/a.tar -C small "
                                      "keep.bin && rm small/keep.bin && head -c 3000000 /dev/urandom > big.bin"},
                         folder.path())
                  .status,
              0);
    const QString archive = qpath(mountPoint + "/a.tar");
    const QByteArray before = fileBytes(archive);
    QuietDocument document;
    ASSERT_TRUE(document.open(archive, HCTarArchiveType));
    ModelWatcher watcher(document);
    add(document, {qpath(folder.file("big.bin"))});
    ASSERT_EQ(watcher.errors.size(), 1);
    EXPECT_EQ(fileBytes(archive), before);
    // The tree must not show big.bin either: its node may stay only when the edit that stores it
    // is complete.
    EXPECT_EQ(fullNames(document.treeModel()), QStringList({"/keep.bin"}));
    EXPECT_EQ(besideArchive(archive), QStringList({"a.tar"}));

    // The first add to a new archive, written as the items are met.
    const QString fresh = qpath(mountPoint + "/new.tar");
    // The first archive still takes about 1.2 MB, which leaves less than 3,000,000 bytes free, so
    // this add runs out of space as well.
    auto created = newArchive(fresh, HCTarArchiveType);
    ASSERT_TRUE(created);
    // An empty tar is not an empty file, as it holds its end blocks. Comparing with these bytes
    // shows that the failed add left a valid empty archive and not a truncated one.
    const QByteArray empty = fileBytes(fresh);
    ModelWatcher freshWatcher(*created);
    add(*created, {qpath(folder.file("big.bin"))});
    EXPECT_EQ(freshWatcher.errors.size(), 1);
    EXPECT_EQ(fileBytes(fresh), empty);
    EXPECT_TRUE(fullNames(created->treeModel()).isEmpty());
    EXPECT_EQ(besideArchive(archive), QStringList({"a.tar", "new.tar"}));
}

// A new archive saved over a file the user chose to replace: the file stays
// whole until the new archive is, and a second name of it keeps its bytes.
TEST(EditTarTest, ANewArchiveReplacesAFileOnlyWhenWritten)
{
    TempFolder folder;
    const QString target = qpath(folder.file("new.tar"));
    const QString other = qpath(folder.file("other-name"));
    writeFile(folder.file("new.tar"), "the user's file");
    // Both names now lead to one file on disk. If the new archive were written into that file, the
    // bytes under the other name would change too; putting a new file under the first name leaves
    // them alone.
    ASSERT_EQ(::link(QFile::encodeName(target).constData(), QFile::encodeName(other).constData()), 0);
    {
        // No file may grow past 1,000 bytes: an empty tar cannot be written.
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        ::getrlimit(RLIMIT_FSIZE, &old);
        // The soft limit alone is lowered, so the process may raise it again afterwards. The end
        // of a tar is two zero blocks of 512 bytes, 1,024 in all, which is just over the 1,000
        // allowed. The signal is ignored because its default action would end the process;
        // ignored, the write returns an error instead.
        rlimit small = old;
        small.rlim_cur = 1000;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        QuietDocument document;
        document.setFileType(HCTarArchiveType);
        // Saves directly and not through newArchive(), which would record the expected refusal as
        // a test failure. The limit holds for the whole process, so it is lifted before the result
        // is checked and anything else is written.
        const bool written = document.writeToFile(target, HCTarArchiveType);
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previous);
        EXPECT_FALSE(written);
    }
    EXPECT_EQ(fileBytes(target), "the user's file");
    EXPECT_EQ(besideArchive(target), QStringList({"new.tar", "other-name"}));

    auto document = newArchive(target, HCTarArchiveType);
    ASSERT_TRUE(document);
    EXPECT_TRUE(peerNames(target).isEmpty());
    // The old bytes live on under the second name, which proves that the save replaced the name
    // and did not overwrite the file.
    EXPECT_EQ(fileBytes(other), "the user's file");
    EXPECT_EQ(besideArchive(target), QStringList({"new.tar", "other-name"}));

    // Through a symbolic link, the file it leads to is replaced.
    const QString link = qpath(folder.file("link.tar"));
    // The link's target is relative and is resolved from the folder of the link, so it leads to
    // other-name beside it.
    ASSERT_EQ(::symlink("other-name", QFile::encodeName(link).constData()), 0);
    // The type passed in decides the format, not the name: link.tar receives a gzip archive, and
    // the gzip test on other-name shows that the data arrived at the end of the link.
    ASSERT_TRUE(newArchive(link, HCGzipCompressedFileType));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(runCommand({"gzip", "-t", other.toStdString()}).status, 0);
    EXPECT_EQ(besideArchive(target), QStringList({"link.tar", "new.tar", "other-name"}));
}

// A new archive takes its first add as the items are met, so nodes and data come into being
// together. A cancel must take back both, and the same document must then be able to do a full
// add.
TEST(EditTarTest, CancelledFirstAddLeavesTheNewArchiveEmpty)
{
    TempFolder folder;
    ASSERT_EQ(runCommand({"sh", "-c",
                          "mkdir -p src/inner archives && printf a > src/a.txt && "
                          "head -c 100000000 /dev/zero > src/inner/big.bin && printf b > other.txt"},
                         folder.path())
                  .status,
              0);
    // Cancelled in the walk of the last item chosen, and before the next one.
    const QString src = qpath(folder.file("src"));
    for (const QStringList& chosen : {QStringList{src}, QStringList{src, qpath(folder.file("other.txt"))}}) {
        const QString archive = qpath(folder.file("archives/new.tar"));
        auto document = newArchive(archive, HCTarArchiveType);
        ASSERT_TRUE(document);
        const QByteArray empty = fileBytes(archive);
        ModelWatcher watcher(*document);
        document->holdsWorkerUntilShown = true;
        QObject observer;
        NotificationCenter::defaultCenter().addObserver(&observer, HCDocumentModelsProgressInfoChangedNotification,
                                                        document->diskModel(),
                                                        [&](const Notification&) { document->setCancelling(true); });
        add(*document, chosen);
        EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join(u'\n').toStdString();
        EXPECT_FALSE(document->diskModel()->lastEditCommitted());
        EXPECT_EQ(fileBytes(archive), empty);
        EXPECT_TRUE(fullNames(document->treeModel()).isEmpty());
        EXPECT_EQ(besideArchive(archive), QStringList({"new.tar"}));
        // The document takes the next add.
        document->setCancelling(false);
        // Without this the next add's progress would set the cancel flag again and the check that
        // the document still works would fail.
        NotificationCenter::defaultCenter().removeObserver(&observer);
        add(*document, {qpath(folder.file("src/a.txt"))});
        EXPECT_EQ(peerNames(archive), QStringList({"a.txt"}));
        QFile::remove(archive);
    }
}

// The plug-in's archive job writes its new archive in a hidden work folder
// beside the target. The user drops a file there as the first progress
// shows, and the job is stopped.
struct ArchiveJobDocument : QuietDocument {
    // Called at the first progress report and empty from then on, so it also tells the test
    // whether a report ever came.
    std::function<void()> onProgress;
    bool reportsToDocument() const override { return true; }
    void updateProgressInfoWithModel(HCDiskModel*) override
    {
        // The exchange empties the member before the call is made, so a further report finds
        // nothing to run, even one that arrives while the callback is still working.
        if (onProgress)
            std::exchange(onProgress, {})();
    }
};

TEST(EditTarTest, AStoppedArchiveJobKeepsWhatTheUserPutInItsWorkFolder)
{
    TempFolder folder;
    ASSERT_EQ(runCommand({"sh", "-c", "mkdir -p src archives && head -c 3000000 /dev/zero > src/big.bin"}, folder.path())
                  .status,
              0);
    const QString archive = qpath(folder.file("archives/new.tar"));
    ArchiveJobDocument document;
    // The same steps as newArchive(), spelled out because that helper makes a plain QuietDocument
    // and this test needs its own document type.
    document.setFileType(HCTarArchiveType);
    ASSERT_TRUE(document.writeToFile(archive, HCTarArchiveType));
    document.setFileName(archive);
    document.holdsWorkerUntilShown = true;
    document.onProgress = [&] {
        // The work folder's name is not fixed, so it is looked up by the part it is known to
        // contain. If no such folder existed, nothing would be written and the final listing would
        // lack mine.txt.
        for (const QString& hidden : besideArchive(archive).filter(".Halcyon-"))
            writeFile(folder.file("archives/" + hidden.toStdString() + "/mine.txt"), "the user's");
        document.setCancelling(true);
    };
    add(document, {qpath(folder.file("src"))});
    // An emptied callback means that progress was shown and the file was dropped. If it were still
    // set, the job would have ended without being stopped and the checks below would say nothing
    // about stopping.
    EXPECT_FALSE(document.onProgress) << "no progress showed";
    EXPECT_FALSE(document.diskModel()->lastEditCommitted());
    // The hidden work folder is gone, but the user's file has been moved out of it to a place
    // beside the archive, under its own name.
    EXPECT_EQ(besideArchive(archive), QStringList({"mine.txt", "new.tar"}));
    EXPECT_EQ(fileBytes(qpath(folder.file("archives/mine.txt"))), "the user's");
}

// Read from each file as it is written: the Finder type names the kind, the
// invisible flag hides the item and counts in its folder.
TEST(EditTarTest, AddedItemsTakeTheirFinderInformation)
{
    TempFolder folder;
    ASSERT_EQ(runCommand({"sh", "-c", "mkdir box && printf t > box/typed.txt && printf p > box/plain.dat"},
                         folder.path()).status, 0);
    // Finder information is 32 bytes: four of type, four of creator, two of flags, then the rest.
    // Here that is 8 + 1 + 1 + 22 = 32. The flags are big-endian, so 0x40 followed by 0 is 0x4000,
    // the invisible bit.
    QByteArray info("TEXTttxt");
    info.append(char(0x40)).append(char(0)).append(22, '\0');
    ASSERT_TRUE(MacMetadata::writeFinderInfo(qpath(folder.file("box/typed.txt")), info));
    auto document = newArchive(qpath(folder.file("box.tar")), HCTarArchiveType);
    ASSERT_TRUE(document);
    ModelWatcher watcher(*document);
    add(*document, {qpath(folder.file("box"))});
    EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join(u'\n').toStdString();
    const HCEntryRecord* typed = recordAt(document->treeModel(), "/box/typed.txt");
    const HCEntryRecord* plain = recordAt(document->treeModel(), "/box/plain.dat");
    ASSERT_TRUE(typed && plain);
    EXPECT_EQ(typed->fdType(), "'TEXT'");
    EXPECT_TRUE(typed->isInvisible());
    EXPECT_NE(plain->fdType(), "'TEXT'");
    EXPECT_FALSE(plain->isInvisible());
    // The folder counts typed.txt alone. plain.dat has no Finder information, so it neither takes
    // the type nor adds to the count.
    EXPECT_EQ(recordAt(document->treeModel(), "/box")->invisibleCount(), 1);
    EXPECT_EQ(peerNames(qpath(folder.file("box.tar"))), QStringList({"box/", "box/plain.dat", "box/typed.txt"}));
}

// File names on Linux are bytes and need not be valid text. The test checks that such names
// survive the way from disk to tree to archive and back, and that the tree can still address them
// for a delete.
TEST(EditTarTest, NamesThatAreNotUtf8KeepTheirBytes)
{
    TempFolder folder;
    // A folder of Latin-1 name with a file of two bytes that no encoding
    // starts with, an empty folder; twice, for a new and a filled archive.
    ASSERT_EQ(runCommand({"sh", "-c",
                          "set -e; for top in raw raw2; do mkdir -p \"$top/$(printf 'caf\351')\" $top/empty; "
                          "printf bytes > \"$top/$(printf 'caf\351')/$(printf '\377\376').txt\"; done"},
                         folder.path())
                  .status,
              0);
    const QString archive = qpath(folder.file("names.tar"));
    auto document = newArchive(archive, HCTarArchiveType);
    ASSERT_TRUE(document);
    ModelWatcher watcher(*document);
    add(*document, {qpath(folder.file("raw"))});
    add(*document, {qpath(folder.file("raw2"))});
    EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join(u'\n').toStdString();
    // Names are kept as byte strings, since decoding them as UTF-8 would replace the very bytes
    // under test. The literal quoting style stops tar from printing them as escapes. Sorting makes
    // the comparison independent of the order in which the folders were read.
    auto rawNames = [&] {
        const CommandResult r = runCommand({"tar", "--quoting-style=literal", "-tf", archive.toStdString()});
        EXPECT_EQ(r.status, 0) << r.output;
        std::vector<std::string> names;
        std::istringstream lines(r.output);
        for (std::string line; std::getline(lines, line);)
            names.push_back(line);
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::string cafe = "caf\351/";
    const std::string file = cafe + "\377\376.txt";
    EXPECT_EQ(rawNames(), std::vector<std::string>({"raw/", "raw/" + cafe, "raw/" + file, "raw/empty/", "raw2/",
                                                    "raw2/" + cafe, "raw2/" + file, "raw2/empty/"}));
    const TempFolder out;
    ASSERT_EQ(runCommand({"tar", "-xf", archive.toStdString(), "-C", out.path()}).status, 0);
    EXPECT_EQ(runCommand({"cat", out.file("raw2/" + file)}).output, "bytes");
    // Deleted by the bytes they are stored with.
    const QString cafeNode = QFile::decodeName(QByteArray("/raw/caf\351"));
    ASSERT_TRUE(document->treeModel()->nodeForFullName(cafeNode));
    remove(*document, {cafeNode});
    EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join(u'\n').toStdString();
    // The folder and the file inside it are gone, two entries in all, while the folder of the same
    // name under raw2 stays.
    EXPECT_EQ(rawNames(), std::vector<std::string>({"raw/", "raw/empty/", "raw2/", "raw2/" + cafe, "raw2/" + file,
                                                    "raw2/empty/"}));
}

TEST(EditTarTest, DeletedHardLinkTargetsPassTheirDataOnFromOneEditToTheNext)
{
    TempFolder folder;
    // Tar stores the data once, with a, and writes b and c as links to it. Deleting a therefore
    // cannot just drop its entry, or b and c would point at nothing. The files 0.txt and d.txt lie
    // on either side to show that neighbours are not disturbed.
    ASSERT_EQ(runCommand({"sh", "-c",
                          "mkdir src && printf before > src/0.txt && head -c 70000 /dev/urandom > src/a && "
                          "ln src/a src/b && ln src/a src/c && printf after > src/d.txt && "
                          "tar -cf links.tar -C src 0.txt a b c d.txt"},
                         folder.path())
                  .status,
              0);
    const QString archive = qpath(folder.file("links.tar"));
    const QByteArray data = fileBytes(qpath(folder.file("src/a")));
    QuietDocument document;
    ASSERT_TRUE(document.open(archive, HCTarArchiveType));
    ModelWatcher watcher(document);
    // b takes a's data and c links to b; then c takes b's data.
    for (const QString& gone : {QStringLiteral("a"), QStringLiteral("b")}) {
        remove(document, {u'/' + gone});
        EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join(u'\n').toStdString();
        expectPeersAccept(archive, kinds().front());
        expectIndexesMatch(document.treeModel(), peerNames(archive));
        const TempFolder peerOut;
        ASSERT_EQ(runCommand({"tar", "-xf", archive.toStdString(), "-C", peerOut.path()}).status, 0);
        // Checked by extracting everything, because after the first round c is still a link and
        // its data comes from the entry for b.
        EXPECT_EQ(fileBytes(qpath(peerOut.file("c"))), data);
    }
    EXPECT_EQ(peerNames(archive), QStringList({"0.txt", "c", "d.txt"}));
    EXPECT_EQ(document.diskModel()->numberOfFiles(), 3);
    // What follows the deleted entries comes out of the archive as it now is.
    const TempFolder out;
    HCTreeModel* tree = document.treeModel();
    // d.txt is asked for before c although it lies after it in the archive. Both have moved since
    // the archive was opened, so positions kept from the first listing would give the wrong bytes.
    runOnWorker([&] { tree->extractNodesToDestination({VFNodePtr(tree->nodeForFullName("/d.txt")), VFNodePtr(tree->nodeForFullName("/c"))}, qpath(out.path())); });
    EXPECT_EQ(fileBytes(qpath(out.file("d.txt"))), "after");
    EXPECT_EQ(fileBytes(qpath(out.file("c"))), data);
}

// GNU tar's own archive of the same items serves as the expected result, so modes, owners, sizes,
// times and link targets are checked together without being spelled out.
TEST(EditTarTest, AddedTreesListAsGnuTarsOwnArchiveOfThem)
{
    TempFolder folder;
    // Folders several deep and beside each other, a folder and a file named
    // in UTF-8, hard links within and across folders, links, long names.
    ASSERT_EQ(runCommand({"sh", "-c",
                          "set -e; mkdir -p items/a/b/c items/z \"items/$(printf 'd\\303\\251j\\303\\240')\" && "
                          "printf one > items/a/1.txt && printf deep > items/a/b/c/2.txt && "
                          "head -c 70000 /dev/urandom > items/a/b/h1 && ln items/a/b/h1 items/a/b/h2 && ln items/a/b/h1 items/z/h3 && "
                          "printf x > \"items/$(printf 'd\\303\\251j\\303\\240')/$(printf 'n%.0s' $(seq 120))\" && "
                          "ln -s ../a/1.txt items/z/link && : > items/z/empty && printf top > single.txt"},
                         folder.path())
                  .status,
              0);
    const QString archive = qpath(folder.file("new.tar"));
    auto document = newArchive(archive, HCTarArchiveType);
    ASSERT_TRUE(document);
    ModelWatcher watcher(*document);
    const QString items = qpath(folder.file("items"));
    // The paths are given in the same order as in the tar command below, with single.txt from
    // outside the items folder, so both archives hold all four at their top level.
    add(*document, {items + "/a", items + QString::fromUtf8("/d\xc3\xa9j\xc3\xa0"), items + "/z", qpath(folder.file("single.txt"))});
    EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join(u'\n').toStdString();
    expectPeersAccept(archive, kinds().front());
    // GNU tar in name order; each name of a hard-linked file is stored
    // whole, as an add stores it.
    ASSERT_EQ(runCommand({"sh", "-c", "tar --sort=name --hard-dereference -cf theirs.tar -C items a \"$(printf 'd\\303\\251j\\303\\240')\" z -C .. single.txt"},
                         folder.path()).status, 0);
    // Numeric owners and UTC times make the text independent of the machine's user names and time
    // zone. The lines are sorted, so this compares what is stored for each entry and not the
    // order; the index check after it covers the order within the document's own archive.
    auto verbose = [](const std::string& path) {
        const CommandResult r = runCommand({"env", "TZ=UTC", "tar", "--utc", "--numeric-owner", "-tvf", path});
        EXPECT_EQ(r.status, 0) << r.output;
        QStringList lines = QString::fromStdString(r.output).split(u'\n', Qt::SkipEmptyParts);
        lines.sort();
        return lines.join(u'\n').toStdString();
    };
    EXPECT_EQ(verbose(archive.toStdString()), verbose(folder.file("theirs.tar")));
    expectIndexesMatch(document->treeModel(), peerNames(archive));
    const TempFolder out;
    ASSERT_EQ(runCommand({"tar", "-xf", archive.toStdString(), "-C", out.path()}).status, 0);
    EXPECT_EQ(fileBytes(qpath(out.file("z/h3"))), fileBytes(items + "/a/b/h1"));
}

}  // namespace

// Deletes copy the kept entries from where the listing (or the last edit)
// placed them: one after another in one document they leave what GNU tar's
// own deletes leave, also for long-name records and hard links; so do
// deletes from an archive with a name stored twice and from one changed
// behind the document's back.
TEST(EditTarTest, DeletesOneAfterAnotherLeaveWhatGnuTarsDeletesLeave)
{
    TempFolder folder;
    // 134 bytes, past the 100-byte name field, so GNU tar writes an extra 'L' record before the
    // entry. A delete has to remove that record together with its entry, or the long name would be
    // applied to the next one.
    const std::string longName = std::string(130, 'n') + ".txt";
    ASSERT_EQ(runCommand({"sh", "-c",
                          "mkdir src && cd src && printf one > 1.txt && head -c 70000 /dev/urandom > big && "
                          "printf long > " + longName + " && ln big hard && printf twice > same && "
                          "printf four > 4.txt && printf last > z.txt && "
                          "tar -cf ../ours.tar 1.txt big " + longName + " hard same 4.txt z.txt && "
                          "cp ../ours.tar ../peer.tar && cp ../ours.tar ../twice.tar && "
                          "printf again > same && tar -rf ../twice.tar same"},
                         folder.path())
                  .status,
              0);
    struct Step {
        const char* archive;
        QStringList names;
    };
    const std::vector<Step> steps = {
        {"ours.tar", {"/1.txt"}},                                        // the first entry
        {"ours.tar", {"/hard", QString::fromStdString("/" + longName)}},  // a link, and 'L' records with their entry
        {"ours.tar", {"/z.txt"}},                                        // the last entry
        {"twice.tar", {"/same"}},                                        // both entries of the name
    };
    // The documents stay open between steps, so the second and third deletes from ours.tar start
    // from the positions the previous delete left in memory and not from a new listing.
    std::map<std::string, std::unique_ptr<QuietDocument>> documents;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.archive + (u' ' + step.names.join(u' ')).toStdString());
        const QString archive = qpath(folder.file(step.archive));
        const std::string peer = folder.file(std::string("peer-") + step.archive);
        auto& document = documents[step.archive];
        // On the first step for an archive the document is opened and the peer's copy is made,
        // before either side has changed anything. Later steps for it go on with both.
        if (!document) {
            document = std::make_unique<QuietDocument>();
            ASSERT_TRUE(document->open(archive, HCTarArchiveType));
            ASSERT_EQ(runCommand({"cp", archive.toStdString(), peer}).status, 0);
        }
        ModelWatcher watcher(*document);
        remove(*document, step.names);
        EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join(u'\n').toStdString();
        // GNU tar removes every entry that has the name, which is the behaviour the twice.tar step
        // expects from the document too. Its names have no leading slash, so the tree's is cut
        // off.
        std::vector<std::string> command{"tar", "--delete", "-f", peer};
        for (const QString& name : step.names)
            command.push_back(name.mid(1).toStdString());
        ASSERT_EQ(runCommand(command).status, 0);
        expectPeersAccept(archive, kinds().front());
        EXPECT_EQ(runCommand({"tar", "-tvf", archive.toStdString()}).output, runCommand({"tar", "-tvf", peer}).output);
        expectIndexesMatch(document->treeModel(), peerNames(archive));
    }
    const QString archive = qpath(folder.file("ours.tar"));
    EXPECT_EQ(member(archive, "big"), fileBytes(qpath(folder.file("src/big"))));
    EXPECT_EQ(member(archive, "4.txt"), "four");

    // An add places the entries it appends; the delete after it copies around them.
    QuietDocument& document = *documents["ours.tar"];
    ModelWatcher watcher(document);
    add(document, {qpath(folder.file("src/1.txt"))});
    remove(document, {"/4.txt"});
    // After the three steps ours.tar holds big, same and 4.txt. The add puts 1.txt at the end and
    // the delete takes 4.txt from between, so the appended entry has to move forward with its data
    // intact.
    EXPECT_EQ(peerNames(archive), QStringList({"big", "same", "1.txt"}));
    expectIndexesMatch(document.treeModel(), peerNames(archive));
    EXPECT_EQ(member(archive, "1.txt"), "one");

    // Changed by a peer since it was listed: the delete goes by name.
    ASSERT_EQ(runCommand({"sh", "-c", "printf added > added.txt && tar -rf ours.tar added.txt"}, folder.path()).status, 0);
    remove(document, {"/same"});
    EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join(u'\n').toStdString();
    // added.txt was never in this document's tree, yet the delete must keep it: copying from
    // remembered positions alone would lose what the peer appended.
    EXPECT_EQ(peerNames(archive), QStringList({"big", "1.txt", "added.txt"}));
    EXPECT_EQ(member(archive, "added.txt"), "added");
}

// A first add to a new archive notes where each entry it writes begins and
// what name it stores, as a listing would have found them: deletes after it,
// one after another, leave the rest as it was, for long-name records, a
// folder whose stored name just fits the header without its "/", and hard
// links. (GNU tar's own delete drops the last entry of an archive that ends
// without padding to its record size, so it is no oracle here.)
TEST(EditTarTest, DeletesAfterAFirstAddLeaveTheRestAsItWas)
{
    TempFolder folder;
    // Six bytes of "items/" and 93 f's make 99, and the closing slash would bring it to 100.
    const std::string fits = "items/" + std::string(93, 'f');  // 99 bytes
    const std::string longName = "items/a/" + std::string(120, 'n') + ".txt";
    ASSERT_EQ(runCommand({"sh", "-c",
                          "set -e; mkdir -p items/a " + fits + " && printf one > items/a/1.txt && printf long > " + longName
                              + " && printf inner > " + fits + "/x && head -c 70000 /dev/urandom > items/h1 && "
                              "ln items/h1 items/h2 && printf last > items/z.txt"},
                         folder.path())
                  .status,
              0);
    const QString archive = qpath(folder.file("new.tar"));
    auto document = newArchive(archive, HCTarArchiveType);
    ASSERT_TRUE(document);
    ModelWatcher watcher(*document);
    add(*document, {qpath(folder.file("items"))});
    ASSERT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join(u'\n').toStdString();
    QStringList expected = peerNames(archive);
    // The nine are items, a, 1.txt, the long name, the folder of f's, its x, h1, h2 and z.txt. A
    // wrong count would mean that the add failed to store something, and the steps below would
    // then compare against a wrong starting point.
    ASSERT_EQ(expected.size(), 9);
    const std::vector<QStringList> steps = {
        {"/items/a/1.txt"},
        {QString::fromStdString("/" + longName), QString::fromStdString("/" + fits + "/x")},
        {QString::fromStdString("/" + fits)},
        {"/items/z.txt"},
        {"/items/h1"},  // a hard link's target: its data goes to the link
    };
    for (const QStringList& names : steps) {
        SCOPED_TRACE(names.join(u' ').toStdString());
        remove(*document, names);
        EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join(u'\n').toStdString();
        // A stored folder may or may not end in a slash, so both spellings are dropped from the
        // expected list. What remains keeps its order, which the comparison after it relies on.
        for (const QString& name : names)
            expected.removeIf([&name](const QString& stored) { return stored == name.mid(1) || stored == name.mid(1) + u'/'; });
        const QStringList stored = peerNames(archive);
        EXPECT_EQ(stored, expected);
        // Each record names its entry exactly as stored, at its index.
        for (const QString& fullName : fullNames(document->treeModel())) {
            const HCEntryRecord* record = recordAt(document->treeModel(), fullName);
            if (record->index() >= 0) {
                // Compares with the name the record holds and not with one built from the tree,
                // since a slash added by rule would be wrong for the folder of f's.
                EXPECT_EQ(stored.value(record->index()).toUtf8(), record->fullNameInTar()) << fullName.toStdString();
            }
        }
    }
    // The entry for h1 is gone, so h2 must now carry the 70,000 bytes itself for GNU tar to be
    // able to print them.
    EXPECT_EQ(member(archive, "items/h2"), fileBytes(qpath(folder.file("items/h1"))));
    EXPECT_EQ(peerNames(archive), QStringList({"items/", "items/a/", "items/h2"}));
}

// An add to an archive that has entries: a folder whose name fits the
// header only without its "/" is stored without it, and must still delete.
TEST(EditTarTest, AFolderAddedLaterWithAFullHeaderNameDeletes)
{
    TempFolder folder;
    const std::string fits(99, 'f');
    ASSERT_EQ(runCommand({"sh", "-c", "set -e; printf first > first.txt && mkdir " + fits + " && printf in > " + fits + "/x"},
                         folder.path())
                  .status,
              0);
    const QString archive = qpath(folder.file("new.tar"));
    auto document = newArchive(archive, HCTarArchiveType);
    ASSERT_TRUE(document);
    ModelWatcher watcher(*document);
    // Added on its own so that the folder then goes into an archive that already has an entry,
    // which is the case this test is about.
    add(*document, {qpath(folder.file("first.txt"))});
    add(*document, {qpath(folder.file(fits))});
    ASSERT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join(u'\n').toStdString();
    const QString stored = QString::fromStdString(fits);
    const QStringList names = peerNames(archive);
    ASSERT_EQ(names, QStringList({"first.txt", stored, stored + "/x"}));
    // The record must hold the name without the slash, as it was written. With a slash it would
    // not match the stored entry, and the delete that follows could miss the folder.
    EXPECT_EQ(recordAt(document->treeModel(), "/" + stored)->fullNameInTar(), names.value(1).toUtf8());
    remove(*document, {"/" + stored});
    EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join(u'\n').toStdString();
    // Deleting the folder takes x with it, so the first file is all that is left.
    EXPECT_EQ(peerNames(archive), QStringList({"first.txt"}));
}

// Two chosen folders of one name, written as met: the first is taken with
// its contents, of the second only what the first does not hold, into the
// first's node; the tree and the archive hold each name once.
TEST(EditTarTest, ChosenFoldersOfOneNameMergeIntoTheFirst)
{
    TempFolder folder;
    ASSERT_EQ(runCommand({"sh", "-c", "set -e; mkdir -p x/a/in y/a/in && printf x1 > x/a/1 && printf y1 > y/a/1 && "
                                      "printf y2 > y/a/2 && printf .y > y/a/in/.hidden"},
                         folder.path())
                  .status,
              0);
    const QString archive = qpath(folder.file("new.tar"));
    auto document = newArchive(archive, HCTarArchiveType);
    ASSERT_TRUE(document);
    ModelWatcher watcher(*document);
    // Both paths end in "a" and so claim the same place in the archive. From the second folder, 2
    // and in/.hidden are new, while 1 and in are already held by the first.
    add(*document, {qpath(folder.file("x/a")), qpath(folder.file("y/a"))});
    EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join(u'\n').toStdString();
    // The archive keeps the order of writing: all of the first folder, then the additions from the
    // second. Its a/, a/1 and a/in/ are not stored again.
    EXPECT_EQ(peerNames(archive), QStringList({"a/", "a/1", "a/in/", "a/2", "a/in/.hidden"}));
    // The watcher answers overwrite questions with yes, yet the first folder's bytes stay, so a
    // clash between two chosen items is settled in favour of the earlier one.
    EXPECT_EQ(member(archive, "a/1"), "x1");
    // The tree lists a/2 before a/in although the archive stores it after, so the indexes do not
    // simply rise along the tree, and the index check at the end has to look each one up.
    EXPECT_EQ(fullNames(document->treeModel()), QStringList({"/a", "/a/1", "/a/2", "/a/in", "/a/in/.hidden"}));
    EXPECT_EQ(document->treeModel()->root()->numberOfChildren(), 1);
    EXPECT_EQ(document->treeModel()->nodeForFullName("/a")->numberOfChildren(), 3);
    // The hidden file came from the second folder but counts in the node made for the first, which
    // shows that the merge keeps the folder's count up to date.
    EXPECT_EQ(recordAt(document->treeModel(), "/a/in")->invisibleCount(), 1);
    expectIndexesMatch(document->treeModel(), peerNames(archive));
}
