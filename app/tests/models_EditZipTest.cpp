// Deleting and renaming entries of ZIP archives, split ones included: what
// goes is gone from the archive and the tree, every other entry keeps its
// bytes, and peers test the result sound. Searching finds entries by name.
#include "models_EditSupport.h"

#include "HCEntryRecord.h"
#include "NotificationCenter.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>

using namespace halcyon::test;

namespace {

// Members with AppleDouble partners of a file and of a folder, a comment, and
// enough data that moving it shows.
const char* kMakeArchive = R"PY(
import os, struct, sys, zipfile
def appledouble(fork):
    head = struct.pack('>II16sH', 0x00051607, 0x00020000, b'\0' * 16, 2)
    head += struct.pack('>III', 9, 50, 32) + struct.pack('>III', 2, 82, len(fork))
    return head + b'TEXTttxt' + b'\0' * 24 + fork
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('a.txt', b'alpha ' * 1000)
    z.writestr('docs/', b'')
    z.writestr('docs/one.txt', b'one ' * 5000)
    z.writestr('__MACOSX/docs/._one.txt', appledouble(b'fork of one'))
    z.writestr('._docs', appledouble(b''))
    z.writestr('docs/two.bin', os.urandom(200000))
    z.writestr('docs/sub/three.txt', b'three')
    info = zipfile.ZipInfo('z.txt')
    info.comment = b'last one'
    z.writestr(info, b'zulu')
)PY";

// The name is left out of the keys, so the same check serves a renamed member and its old self. A
// key missing from both objects compares equal, and so do two empty objects: callers compare the
// lists of member names first, which is what shows a lost member. Equal "packed" and "method"
// beside the checksums mean that an entry packed anew to another size is noticed too.
void expectSameMember(const QJsonObject& before, const QJsonObject& after)
{
    for (const char* key : {"crc", "size", "packed", "method", "sha1", "comment", "attr"})
        EXPECT_EQ(before.value(key), after.value(key)) << before.value("name").toString().toStdString() << " " << key;
}

// The archive from Python and its listing belong to the suite and are only read after they are
// made; the copy, the document and the tree belong to one test. SetUp may be called again within a
// test, and the tests that loop over edits do so to start each case from an untouched archive.
class EditZipTest : public ::testing::Test {
protected:
    // Python makes the archive once; every case edits a copy of its own.
    static void SetUpTestSuite()
    {
        // Plain pointers, because these objects must outlive each single test and go only in
        // TearDownTestSuite. When Python fails, the assertion leaves before the listing is made
        // and "before" stays null, which delete accepts.
        source = new TempFolder;
        const CommandResult made = runCommand({"python3", "-c", kMakeArchive, source->file("edit.zip")});
        ASSERT_EQ(made.status, 0) << made.output;
        before = new QJsonObject(pythonView(qpath(source->file("edit.zip"))));
    }
    static void TearDownTestSuite()
    {
        delete before;
        delete source;
    }

    void SetUp() override
    {
        // QFile::copy refuses to overwrite, so a copy left by an earlier call must go first. On
        // the first call there is nothing to remove and the result is ignored.
        QFile::remove(path);
        ASSERT_TRUE(QFile::copy(qpath(source->file("edit.zip")), path));
        // The assignment destroys the document of an earlier call, and with it the model that
        // "tree" pointed to. The tree must therefore be fetched again right after, and nodes or
        // watchers of the earlier document must not be used past this point.
        document = openZip(path);
        ASSERT_TRUE(document);
        tree = document->treeModel();
    }

    // Takes full names as the tree spells them, with a leading slash and no trailing one, and
    // keeps their order.
    QList<VFNodePtr> nodesFor(const QStringList& fullNames) const
    {
        QList<VFNodePtr> nodes;
        for (const QString& name : fullNames)
            nodes << VFNodePtr(tree->nodeForFullName(name));
        return nodes;
    }

    // Inline, so the definitions stand here and no separate ones are needed outside the class.
    static inline TempFolder* source = nullptr;
    static inline QJsonObject* before = nullptr;
    // The order of these members matters: "path" is initialised from "temp", and as members are
    // destroyed in reverse, the document goes before the folder that holds its archive.
    TempFolder temp;
    QString path = qpath(temp.file("edit.zip"));
    std::unique_ptr<QuietDocument> document;
    HCTreeModel* tree = nullptr;
};

TEST_F(EditZipTest, DeletingRemovesEntriesWithPartnersAndContents)
{
    // The three lists differ in spelling and in content. Nodes have a leading slash, members have
    // none but end in a slash for folders. AppleDouble partners appear only among the members, and
    // a folder known only from the paths below it appears only among the nodes.
    struct Case {
        QStringList deleted;
        QStringList goneMembers;
        QStringList goneNodes;
    };
    // Deleting "/docs" takes six of the eight members, leaving a.txt and z.txt. "/docs/sub" has no
    // member of its own, so it is listed as a gone node but not as a gone member. The last case
    // removes the first and the last member in one call.
    const Case cases[] = {
        {{"/docs/one.txt"}, {"docs/one.txt", "__MACOSX/docs/._one.txt"}, {"/docs/one.txt"}},
        {{"/docs"},
         {"docs/", "docs/one.txt", "__MACOSX/docs/._one.txt", "._docs", "docs/two.bin", "docs/sub/three.txt"},
         {"/docs", "/docs/one.txt", "/docs/two.bin", "/docs/sub", "/docs/sub/three.txt"}},
        {{"/a.txt", "/z.txt"}, {"a.txt", "z.txt"}, {"/a.txt", "/z.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deleted.join(",").toStdString());
        // The framework has already called this once before the test body; calling it again gives
        // every case a fresh copy, as the one before it has been edited.
        SetUp();
        const QStringList namesBefore = fullNames(tree);
        // Made after SetUp, as it must watch the new document, and before the edit, so that no
        // error is missed.
        ModelWatcher watcher(*document);
        const QList<VFNodePtr> nodes = nodesFor(c.deleted);
        // The lambda captures locals by reference and the next lines read the errors and the
        // archive, so the work has to be over when this returns.
        runOnWorker([&] { tree->deleteNodes(nodes); });
        EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join("\n").toStdString();

        unzipTests(path);
        const QJsonObject after = pythonView(path);
        const auto beforeMembers = membersByName(*before);
        const auto afterMembers = membersByName(after);
        // Built by removing names from the old list, so the comparison checks the order as well:
        // the members that stay must not change places among themselves.
        QStringList expected = memberNames(*before);
        for (const QString& gone : c.goneMembers)
            expected.removeAll(gone);
        EXPECT_EQ(memberNames(after), expected);
        for (const QString& name : expected)
            expectSameMember(beforeMembers[name], afterMembers[name]);

        QStringList expectedNodes = namesBefore;
        for (const QString& gone : c.goneNodes)
            expectedNodes.removeAll(gone);
        EXPECT_EQ(fullNames(tree), expectedNodes);
        for (const QString& name : expectedNodes) {
            const HCEntryRecord* record = recordAt(tree, name);
            // The index must be the member's place in the new archive. After "/docs/one.txt" and
            // its partner go, docs/two.bin moves from 5 to 3 and z.txt from 7 to 5; a record left
            // with its old number would name another member. A number past the end gives an empty
            // string from value(), which fails the comparison instead of crashing. Nodes with a
            // negative index are passed over, as there is no member to compare.
            if (record->index() >= 0) {
                EXPECT_EQ(memberNames(after).value(record->index()), name.mid(1) + (record->isLeaf() ? "" : "/"));
            }
        }
        // The counts follow the edit as a fresh listing gives them.
        const std::unique_ptr<QuietDocument> reopened = openZip(path);
        ASSERT_TRUE(reopened);
        // Pointers to member functions let one loop ask both models the same three questions.
        for (auto count : {&HCDiskModel::numberOfEntries, &HCDiskModel::numberOfFiles, &HCDiskModel::numberOfFolders})
            EXPECT_EQ((document->diskModel()->*count)(), (reopened->diskModel()->*count)());
        // An edit must also leave the tree ready for the next one: neither busy nor cancelling,
        // and with a status text that ends in the folder count again.
        EXPECT_FALSE(tree->isProcessingDocument());
        EXPECT_FALSE(document->isCancelling());
        EXPECT_TRUE(tree->statusInfo().endsWith(" folders"));
    }
}

TEST_F(EditZipTest, ARefusedRenameSaysWhyAndChangesNothing)
{
    // In the first case the words up to the first colon and space are a note to the reader and not
    // part of the message; the check below cuts them off.
    const QList<std::pair<QString, QString>> cases{
        {"a.txt", "a sibling's name: An item named \"a.txt\" is already in this folder."},
        {".", "\".\" and \"..\" name folders themselves"},
        {"..", "\".\" and \"..\" name folders themselves"},
        {"x/y", "A name cannot hold \"/\""},
    };
    // Taken once before the first attempt and compared after the last, so a write by any of the
    // refused renames would show.
    const QByteArray bytes = fileBytes(path);
    for (const auto& [name, why] : cases) {
        SCOPED_TRACE(name.toStdString());
        // A new watcher for each case, so its error count starts from nothing.
        ModelWatcher watcher(*document);
        VFNodePtr node(tree->nodeForFullName("/z.txt"));
        runOnWorker([&] { tree->renameNode(node, name); });
        // This has to be an assertion that stops the test, since the lines below index the first
        // error.
        ASSERT_EQ(watcher.errors.size(), 1);
        EXPECT_TRUE(watcher.errors[0].startsWith("Cannot rename \"z.txt\" to \"" + name + "\".\n"))
            << watcher.errors[0].toStdString();
        // Cuts the reader's note from the expected text. In "a sibling's name: An item..." the
        // colon is at 16, so the text from 18 on is looked for; where there is no colon followed
        // by a space, indexOf gives -1 and the whole text is used.
        EXPECT_TRUE(watcher.errors[0].contains(why.mid(why.indexOf(": ") < 0 ? 0 : why.indexOf(": ") + 2)))
            << watcher.errors[0].toStdString();
        EXPECT_EQ(HCRecord(node.get())->name(), "z.txt");
        EXPECT_FALSE(tree->isProcessingDocument());
    }
    EXPECT_EQ(fileBytes(path), bytes);
}

TEST_F(EditZipTest, RenamingMovesEntriesWithPartnersAndContents)
{
    struct Case {
        QString node;
        QString newName;
        QMap<QString, QString> renamed;  // old member -> new member
    };
    // A partner follows its owner by both parts of its path: renaming the file changes the last
    // part to "._uno.txt", while renaming the folder changes the directory under __MACOSX and also
    // the folder's own partner at the top level. a.txt and z.txt are in neither map and must stay
    // as they are.
    const Case cases[] = {
        {"/docs/one.txt", "uno.txt",
         {{"docs/one.txt", "docs/uno.txt"}, {"__MACOSX/docs/._one.txt", "__MACOSX/docs/._uno.txt"}}},
        {"/docs", "papers",
         {{"docs/", "papers/"},
          {"docs/one.txt", "papers/one.txt"},
          {"__MACOSX/docs/._one.txt", "__MACOSX/papers/._one.txt"},
          {"._docs", "._papers"},
          {"docs/two.bin", "papers/two.bin"},
          {"docs/sub/three.txt", "papers/sub/three.txt"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.newName.toStdString());
        SetUp();
        const QStringList namesBefore = fullNames(tree);
        ModelWatcher watcher(*document);
        VFNodePtr node(tree->nodeForFullName(c.node));
        runOnWorker([&] { tree->renameNode(node, c.newName); });
        EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join("\n").toStdString();

        unzipTests(path);
        const QJsonObject after = pythonView(path);
        // Unrenamed members keep their places; renamed ones follow, in the
        // order they had.
        QStringList expected;
        // Collects old names in archive order, because the map would give them sorted by key. For
        // "uno.txt" the expected list is a.txt, docs/, ._docs, docs/two.bin, docs/sub/three.txt,
        // z.txt, and then docs/uno.txt and __MACOSX/docs/._uno.txt.
        QStringList moved;
        for (const QString& name : memberNames(*before))
            (c.renamed.contains(name) ? moved : expected) << name;
        for (const QString& name : moved)
            expected << c.renamed.value(name);
        EXPECT_EQ(memberNames(after), expected);
        const auto beforeMembers = membersByName(*before);
        const auto afterMembers = membersByName(after);
        // value(name, name) falls back to the old name, so members that were not renamed are
        // compared with themselves.
        for (const QString& name : memberNames(*before))
            expectSameMember(beforeMembers[name], afterMembers[c.renamed.value(name, name)]);

        const QString oldPrefix = c.node;
        // Only the last part of the path is replaced: "/docs/one.txt" keeps "/docs/" and becomes
        // "/docs/uno.txt", and "/docs" keeps just "/" and becomes "/papers".
        const QString newPrefix = c.node.left(c.node.lastIndexOf('/') + 1) + c.newName;
        QStringList expectedNodes;
        // Matches the node itself or anything below it. The added slash keeps a sibling that
        // merely begins with the same letters from being counted as content, and mid() carries the
        // rest of the path over, so "/docs/sub/three.txt" becomes "/papers/sub/three.txt".
        for (const QString& name : namesBefore)
            expectedNodes << (name == oldPrefix || name.startsWith(oldPrefix + '/') ? newPrefix + name.mid(oldPrefix.size())
                                                                                    : name);
        // New names can sort elsewhere than the old ones did, so the list is put in order again.
        // The deletion test needs no such step, since removing names keeps a sorted list sorted.
        std::sort(expectedNodes.begin(), expectedNodes.end());
        EXPECT_EQ(fullNames(tree), expectedNodes);
        // Asks through the pointer taken before the rename: the node itself must carry the new
        // name, not only a node found afresh.
        EXPECT_EQ(HCRecord(node.get())->name(), c.newName);
        for (const QString& name : expectedNodes) {
            const HCEntryRecord* record = recordAt(tree, name);
            ASSERT_NE(record, nullptr) << name.toStdString();
            EXPECT_EQ(record->fullName(), name);
            if (record->index() >= 0) {
                EXPECT_EQ(memberNames(after).value(record->index()), name.mid(1) + (record->isLeaf() ? "" : "/"));
            }
        }
    }
}

// Adds the empty name to the refusals and compares the listing of the whole tree. What is reported
// is not looked at here, only that nothing changed.
TEST_F(EditZipTest, RefusedNamesLeaveArchiveAndTreeAlone)
{
    const QByteArray bytes = fileBytes(path);
    const QStringList names = fullNames(tree);
    VFNodePtr node(tree->nodeForFullName("/a.txt"));
    for (const QString& name : {QString("z.txt"), QString("x/y"), QString(".."), QString()}) {
        runOnWorker([&] { tree->renameNode(node, name); });
        EXPECT_EQ(HCRecord(node.get())->name(), "a.txt") << name.toStdString();
    }
    EXPECT_EQ(fileBytes(path), bytes);
    EXPECT_EQ(fullNames(tree), names);
    EXPECT_FALSE(tree->isProcessingDocument());
}

// Stands outside the fixture because Python's zipfile cannot write split archives; zip makes this
// one. The result can still be read with Python, as it ends up in a single file.
TEST(EditSplitZipTest, DeletesAndRenamesInSplitArchives)
{
    if (!haveCommand("zip") || !haveCommand("7z"))
        GTEST_SKIP() << "zip and 7z are needed";
    TempFolder temp;
    const QString dir = qpath(temp.path());
    writeFile(temp.file("big.bin"), sampleBytes(300000, 5, false));
    writeFile(temp.file("small.txt"), "small");
    writeFile(temp.file("other.txt"), sampleBytes(1000, 6, true));
    const CommandResult made =
        runCommand({"zip", "-q", "-s", "64k", "split.zip", "big.bin", "small.txt", "other.txt"}, temp.path());
    ASSERT_EQ(made.status, 0) << made.output;
    // Volumes of 64k hold 65536 bytes, so the 300000 bytes of big.bin fill four and reach into a
    // fifth, which is split.zip itself. The presence of split.z04 proves that the data did not
    // shrink in packing and that the archive really is split.
    ASSERT_TRUE(QFileInfo::exists(dir + "/split.z04"));

    auto document = openZip(dir + "/split.zip");
    ASSERT_TRUE(document);
    HCTreeModel* tree = document->treeModel();
    // The cast is not checked at run time; it relies on openZip having opened a ZIP archive. The
    // assertion keeps the test from passing on an archive that was never split.
    ASSERT_TRUE(static_cast<HCZipDiskModel*>(document->diskModel())->isSegmentedArchive());
    ModelWatcher watcher(*document);
    const QList<VFNodePtr> big{VFNodePtr(tree->nodeForFullName("/big.bin"))};
    runOnWorker([&] { tree->deleteNodes(big); });
    // Looked up only after the deletion, so the second edit starts from the tree and the archive
    // that the first one left.
    VFNodePtr small(tree->nodeForFullName("/small.txt"));
    runOnWorker([&] { tree->renameNode(small, "tiny.txt"); });
    EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join("\n").toStdString();

    // The smaller archive needs one file: no old volume stays beside it, and
    // no hidden folder either.
    EXPECT_EQ(QDir(dir).entryList({"split*", ".Halcyon-*"}, QDir::Files | QDir::Dirs | QDir::Hidden),
              QStringList({"split.zip"}));
    const CommandResult tested = runCommand({"7z", "t", (dir + "/split.zip").toStdString()});
    EXPECT_EQ(tested.status, 0) << tested.output;
    const QJsonObject view = pythonView(dir + "/split.zip");
    // The members were big.bin, small.txt and other.txt. With the first gone, other.txt keeps its
    // place and the renamed one goes behind it, which is why the index of "/tiny.txt" below is 1
    // and not 0.
    EXPECT_EQ(memberNames(view), QStringList({"other.txt", "tiny.txt"}));
    EXPECT_EQ(membersByName(view)["tiny.txt"].value("sha1").toString(), sha1Of("small"));
    EXPECT_EQ(fullNames(tree), QStringList({"/other.txt", "/tiny.txt"}));
    EXPECT_EQ(recordAt(tree, "/tiny.txt")->index(), 1);
}

// Fails the rename with the given number (counted from 0), and only that one.
std::atomic<int> g_renames{0};
// No call has the number -1, so nothing fails until a test sets this. Both counters are atomic
// because the test's thread sets and reads them while the renames may run on a worker.
std::atomic<int> g_failingRename{-1};
int failingRename(const char* from, const char* to)
{
    // The comparison uses the count before the increment, so the first call is number 0, and the
    // failing call is counted as well. Calls after it go through to the real rename, so what is
    // done to recover is not hindered.
    if (g_renames++ == g_failingRename) {
        errno = EXDEV;
        return -1;
    }
    return ::rename(from, to);
}

// Tries the same deletion again and again, failing rename 0, then 1, and so on, until a round
// meets no failure. Every failed round must leave the folder as it was, since the next one opens
// the same archive.
TEST(EditSplitZipTest, AFailureAtAnyVolumeRenameLeavesTheOldSetWhole)
{
    if (!haveCommand("zip"))
        GTEST_SKIP() << "zip is needed";
    TempFolder temp;
    const QString dir = qpath(temp.path());
    writeFile(temp.file("big.bin"), sampleBytes(300000, 5, false));
    writeFile(temp.file("small.txt"), "small");
    ASSERT_EQ(runCommand({"zip", "-q", "-s", "64k", "split.zip", "big.bin", "small.txt"}, temp.path()).status, 0);
    // With the packed files gone the folder holds nothing but volumes, so its contents can be
    // compared as a whole and its size is the number of volumes.
    QDir(dir).remove("big.bin");
    QDir(dir).remove("small.txt");
    const QMap<QString, QByteArray> before = folderContents(dir);
    ASSERT_GE(before.size(), 5);

    // The hook is handed out by reference and shared by the models, so the function found there is
    // kept and put back after the loop.
    HCZipDiskModel::RenameFunction saved = HCZipDiskModel::renameFunction();
    HCZipDiskModel::renameFunction() = &failingRename;
    int failures = 0;
    // The limit only keeps the loop from running forever if errors never stop; the loop normally
    // ends at the break.
    for (int failing = 0; failing < 40; ++failing) {
        SCOPED_TRACE(failing);
        g_renames = 0;
        g_failingRename = failing;
        auto document = openZip(dir + "/split.zip");
        ASSERT_TRUE(document);
        ModelWatcher watcher(*document);
        HCTreeModel* tree = document->treeModel();
        const QList<VFNodePtr> small{VFNodePtr(tree->nodeForFullName("/small.txt"))};
        runOnWorker([&] { tree->deleteNodes(small); });
        // No error must mean that the failing number was never reached, not that a failure was
        // passed over in silence. If an edit takes n renames, they are numbered 0 to n-1; round n
        // is the first without a failure, its count is n, and n failures have been seen by then.
        // With five old volumes that must be at least six.
        if (watcher.errors.isEmpty()) {
            // Past the last rename: the edit went through whole.
            EXPECT_LE(g_renames.load(), failing);
            break;
        }
        ++failures;
        // Compares names and bytes alike, so a volume that is missing, left over or mixed from the
        // two sets is caught.
        EXPECT_EQ(folderContents(dir), before);
        EXPECT_EQ(QDir(dir).entryList({".Halcyon-*"}, QDir::Dirs | QDir::Hidden), QStringList());
    }
    HCZipDiskModel::renameFunction() = saved;
    // Every old volume went aside and every new one came in, one rename each.
    EXPECT_GE(failures, before.size() + 1);
    EXPECT_EQ(QDir(dir).entryList({".Halcyon-*"}, QDir::Dirs | QDir::Hidden), QStringList());
    if (haveCommand("7z")) {
        const CommandResult tested = runCommand({"7z", "t", (dir + "/split.zip").toStdString()});
        EXPECT_EQ(tested.status, 0) << tested.output;
    }
}

// The user puts a file into every hidden folder beside the archive just as
// the first new volume is to come into place (the old ones have gone aside
// by then), and that move fails.
QString g_meddledFolder;
// The number of volumes before the edit. As renames are counted from 0, it is also the number of
// the first one after all old volumes have moved: with three volumes, 0 to 2 set them aside and 3
// is the first to bring in a new one.
int g_oldVolumes = 0;
int renameAfterMeddling(const char* from, const char* to)
{
    if (g_renames++ == g_oldVolumes) {
        // The folders are looked up at this moment, as their names are not known beforehand and
        // they exist only while the edit runs.
        for (const QString& hidden : QDir(g_meddledFolder).entryList({".Halcyon-*"}, QDir::Dirs | QDir::Hidden))
            writeFile((g_meddledFolder + u'/' + hidden + "/mine.txt").toStdString(), "the user's");
        errno = EXDEV;
        return -1;
    }
    return ::rename(from, to);
}

TEST(EditSplitZipTest, AFailedRewriteKeepsWhatTheUserPutInItsHiddenFolders)
{
    if (!haveCommand("zip"))
        GTEST_SKIP() << "zip is needed";
    TempFolder temp;
    const QString dir = qpath(temp.path());
    writeFile(temp.file("big.bin"), sampleBytes(150000, 5, false));
    writeFile(temp.file("small.txt"), "small");
    ASSERT_EQ(runCommand({"zip", "-q", "-s", "64k", "split.zip", "big.bin", "small.txt"}, temp.path()).status, 0);
    QDir(dir).remove("big.bin");
    QDir(dir).remove("small.txt");
    const QMap<QString, QByteArray> before = folderContents(dir);

    HCZipDiskModel::RenameFunction saved = HCZipDiskModel::renameFunction();
    HCZipDiskModel::renameFunction() = &renameAfterMeddling;
    g_renames = 0;
    // Must be set before the edit starts and after the packed files are removed, since it relies
    // on every file in the folder being a volume.
    g_oldVolumes = int(before.size());
    g_meddledFolder = dir;
    auto document = openZip(dir + "/split.zip");
    ASSERT_TRUE(document);
    ModelWatcher watcher(*document);
    HCTreeModel* tree = document->treeModel();
    const QList<VFNodePtr> small{VFNodePtr(tree->nodeForFullName("/small.txt"))};
    runOnWorker([&] { tree->deleteNodes(small); });
    HCZipDiskModel::renameFunction() = saved;
    EXPECT_EQ(watcher.errors.size(), 1);

    // The old set is back whole; the new volumes went with their folder, and
    // the user's files (one from each folder) came out beside it.
    QMap<QString, QByteArray> expected = before;
    // Two hidden folders existed, so two files of the same name come out; the second gets a number
    // in its name instead of replacing the first.
    expected.insert("mine.txt", "the user's");
    expected.insert("mine 2.txt", "the user's");
    EXPECT_EQ(folderContents(dir), expected);
    EXPECT_EQ(QDir(dir).entryList({".Halcyon-*"}, QDir::Dirs | QDir::Hidden), QStringList());
}

// The full names of the search results, sorted and joined; a hit that came
// twice shows twice.
std::string resultNames(const HCTreeModel* tree)
{
    QStringList names;
    for (const VFNodePtr& node : tree->searchResultNodes())
        names << HCRecord(node.get())->fullName();
    // Sorted, so that tests using this do not depend on the order of the hits; the order has a
    // test of its own.
    std::sort(names.begin(), names.end());
    return names.join(' ').toStdString();
}

TEST(SearchZipTest, FindsEntriesByTheirOwnNameWithoutRegardToCase)
{
    TempFolder temp;
    const CommandResult made = runCommand({"python3", "-c", R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for name in ['README', 'src/Thread.c', 'readme-folder/x.txt', 'other.txt', 'src/deep/unread.md']:
        z.writestr(name, b'x')
)PY", temp.file("search.zip")});
    ASSERT_EQ(made.status, 0) << made.output;
    auto document = openZip(qpath(temp.file("search.zip")));
    ASSERT_TRUE(document);
    HCTreeModel* tree = document->treeModel();
    int updates = 0;
    QObject observer;
    NotificationCenter::defaultCenter().addObserver(&observer, HCTreeModelSearchResultUpdatedNotification, tree,
                                                    [&](const Notification&) { ++updates; });
    struct Case {
        QString query;
        QStringList found;
    };
    // "read" is found inside Thread.c and unread.md as well as at the start of a name, but
    // "/readme-folder/x.txt" is not a hit, as only its folder's name holds the word. "src/" finds
    // nothing because no entry's own name contains a slash.
    const Case cases[] = {
        {"read", {"/README", "/readme-folder", "/src/Thread.c", "/src/deep/unread.md"}},
        {"X.TXT", {"/readme-folder/x.txt"}},
        {"src/", {}},
        {"nothing", {}},
        // Folders that only the paths of their members name are found too.
        {"DEEP", {"/src/deep"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        // Reset before the emptying, which is itself counted. That is why the check below asks for
        // more than one update when there are hits.
        updates = 0;
        // The window empties the results before it starts a search.
        tree->updateSearchResults(nullptr);
        // The ticket ties the worker to this search. It is taken before the worker starts, so the
        // tree already counts as searching while the worker has yet to run.
        const HCTreeModel::SearchTicket ticket = tree->beginSearch();
        EXPECT_TRUE(tree->isSearching());
        runOnWorker([&] { tree->searchForQuery(c.query, ticket); });
        EXPECT_EQ(resultNames(tree), c.found.join(' ').toStdString());
        // The emptying, then at least one delivery when anything is found.
        EXPECT_EQ(updates > 1, !c.found.isEmpty());
        EXPECT_FALSE(tree->isSearching());
    }
}

TEST(SearchZipTest, QueriesAreTextNotPatternsAndAccentsMatchHoweverComposed)
{
    // The raw string hands the escapes to Python untouched. The replacement is padded to the
    // length of the old name, 20 bytes: 13 of its own and 7 times "x". Lengths and offsets
    // recorded in the archive thus stay right, and as every occurrence is replaced, the local
    // header and the directory agree.
    TempFolder temp;
    // The last name is not UTF-8 although its entry says it is.
    const CommandResult made = runCommand({"python3", "-c", R"PY(
import sys, zipfile
path = sys.argv[1]
with zipfile.ZipFile(path, 'w') as z:
    for name in ['Re\u0301sume\u0301.txt', 'caf\u00e9.txt', 'a[b]*?.(x)+^$|{1}.txt', 'plain.txt',
                 'stray-\u00e9-placeholder.txt']:
        z.writestr(name, b'x')
data = open(path, 'rb').read()
old = 'stray-\u00e9-placeholder'.encode()
new = b'stray-\xff\xfe-name'
new += b'x' * (len(old) - len(new))
open(path, 'wb').write(data.replace(old, new))
)PY", temp.file("odd.zip")});
    ASSERT_EQ(made.status, 0) << made.output;
    auto document = openZip(qpath(temp.file("odd.zip")));
    ASSERT_TRUE(document);
    HCTreeModel* tree = document->treeModel();
    // However its stray bytes were read, the letters around them are found.
    const QStringList strays = fullNames(tree).filter(QRegularExpression("^/stray-.*-namexxxxxxx\\.txt$"));
    // One match is required before it is used as the expected result below, since the exact name
    // depends on how the stray bytes were decoded.
    ASSERT_EQ(strays.size(), 1) << fullNames(tree).join(' ').toStdString();
    const QString stray = strays[0];
    struct Case {
        QString query;
        QStringList found;
    };
    // The first two pairs store one form of an accented letter and ask for the other. An accent
    // alone finds nothing, although a stored name contains that very character. As a pattern
    // "p.*t" would match plain.txt; as text it matches none.
    const Case cases[] = {
        {QString::fromUtf8("R\u00c9SUM\u00c9"), {QString::fromUtf8("/Re\u0301sume\u0301.txt")}},
        {QString::fromUtf8("cafe\u0301"), {QString::fromUtf8("/caf\u00e9.txt")}},
        {QString::fromUtf8("\u0301"), {}},
        {"[b]*?.(x)+^$|{1}", {"/a[b]*?.(x)+^$|{1}.txt"}},
        {"*", {"/a[b]*?.(x)+^$|{1}.txt"}},
        {"?", {"/a[b]*?.(x)+^$|{1}.txt"}},
        {"p.*t", {}},
        {"\\", {}},
        {"-NAMEX", {stray}},
        {QString(5000, u'a'), {}},
    };
    for (const Case& c : cases) {
        // Cut short so that the query of 5000 letters does not flood a failure message.
        SCOPED_TRACE(c.query.left(40).toStdString());
        tree->updateSearchResults(nullptr);
        const HCTreeModel::SearchTicket ticket = tree->beginSearch();
        runOnWorker([&] { tree->searchForQuery(c.query, ticket); });
        QStringList found = c.found;
        found.sort();
        EXPECT_EQ(resultNames(tree), found.join(' ').toStdString());
    }
}

TEST(SearchZipTest, ManyHitsReachTheWindowInOneDeliveryInTheListsOrder)
{
    // Each delivery makes the window list every hit again: one per hit
    // would cost the square of the hits. The names sort plainly as the list
    // shows them.
    TempFolder temp;
    const CommandResult made = runCommand({"python3", "-c", R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for i in range(6000):
        z.writestr('d%d/s%d/hits%05d' % (i % 7, i % 3, i), b'')
)PY", temp.file("hits.zip")});
    ASSERT_EQ(made.status, 0) << made.output;
    auto document = openZip(qpath(temp.file("hits.zip")));
    ASSERT_TRUE(document);
    HCTreeModel* tree = document->treeModel();
    // The root is taken out, as it is no entry. Single digits and zero-padded numbers make plain
    // sorting agree with the order in which the tree is shown.
    QStringList listed = tree->nodes().keys();
    listed.removeAll("/");
    listed.sort();
    int updates = 0;
    QObject observer;
    NotificationCenter::defaultCenter().addObserver(&observer, HCTreeModelSearchResultUpdatedNotification, tree,
                                                    [&](const Notification&) { ++updates; });
    tree->updateSearchResults(nullptr);
    // Reset after the emptying, unlike in the first search test, so that only deliveries of hits
    // are counted and exactly one is expected.
    updates = 0;
    const HCTreeModel::SearchTicket ticket = tree->beginSearch();
    // Every file and folder: the folders' names hold the letters too.
    runOnWorker([&] { tree->searchForQuery("S", ticket); });
    // Read without sorting, because the order of the results is what is being tested here.
    QStringList found;
    for (const VFNodePtr& node : tree->searchResultNodes())
        found << HCRecord(node.get())->fullName();
    // The 6000 files each have an "s" in "hits", and there are 7 times 3 folders named s0 to s2,
    // all of which occur. The seven folders d0 to d6 lack the letter and must not be found.
    ASSERT_EQ(found.size(), 6000 + 7 * 3);
    EXPECT_EQ(found, listed.filter(QRegularExpression("/s[0-9]+(/|$)")));
    EXPECT_EQ(updates, 1);
}

TEST(SearchZipTest, NewerSearchReplacesOlderOne)
{
    TempFolder temp;
    const CommandResult made = runCommand({"python3", "-c", R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for i in range(300):
        z.writestr('d%d/entry%03d.txt' % (i % 5, i), b'')
)PY", temp.file("many.zip")});
    ASSERT_EQ(made.status, 0) << made.output;
    auto document = openZip(qpath(temp.file("many.zip")));
    ASSERT_TRUE(document);
    HCTreeModel* tree = document->treeModel();
    const QString newer = "entry12";
    // "entry12" matches only entry120 to entry129 of the 300, while the older query "entry"
    // matches them all, so a single hit from the older search would show. The folder is the number
    // modulo 5, as in the script: entry127 lies in d2.
    QStringList expected;
    for (int i = 120; i < 130; ++i)
        expected << QString("/d%1/entry%2.txt").arg(i % 5).arg(i);
    std::sort(expected.begin(), expected.end());

    // However the workers of two searches the user started one after the
    // other run, the results are the newer one's alone.
    enum Order { OlderRunsLast, OlderHitsStillQueued, OlderRunsBeforeTheNewersWorker };
    for (Order order : {OlderRunsLast, OlderHitsStillQueued, OlderRunsBeforeTheNewersWorker}) {
        SCOPED_TRACE(order);
        tree->updateSearchResults(nullptr);
        const HCTreeModel::SearchTicket older = tree->beginSearch();
        // A plain thread that is joined at once blocks the main thread, so whatever the search has
        // posted to it is still waiting when the newer search begins.
        if (order == OlderHitsStillQueued) {
            // Its hits are on their way to the main thread when the user
            // types on.
            std::thread([&] { tree->searchForQuery("entry", older); }).join();
        }
        tree->updateSearchResults(nullptr);
        // From here on the older ticket is out of date. Its worker may run before or after the
        // newer one, and in neither order may it add to the results.
        const HCTreeModel::SearchTicket newest = tree->beginSearch();
        if (order == OlderRunsLast)
            runOnWorker([&] { tree->searchForQuery(newer, newest); });
        if (order != OlderHitsStillQueued)
            runOnWorker([&] { tree->searchForQuery("entry", older); });
        if (order != OlderRunsLast)
            runOnWorker([&] { tree->searchForQuery(newer, newest); });
        EXPECT_EQ(resultNames(tree), expected.join(' ').toStdString());
        EXPECT_FALSE(tree->isSearching());
    }

    // A worker that only starts after its search was stopped finds nothing
    // and leaves the search stopped.
    tree->updateSearchResults(nullptr);
    const HCTreeModel::SearchTicket stopped = tree->beginSearch();
    // Stopping must make the ticket already handed out useless, since the worker holding it cannot
    // be called back.
    tree->setSearching(false);
    runOnWorker([&] { tree->searchForQuery("entry", stopped); });
    EXPECT_EQ(resultNames(tree), "");
    EXPECT_FALSE(tree->isSearching());

    // Nor does a newer search end because an older worker finished.
    const HCTreeModel::SearchTicket first = tree->beginSearch();
    // Begun without stopping the first or emptying the results, so only the tickets tell the two
    // searches apart. The second ends the searching state when its own worker is done, even though
    // it finds nothing.
    const HCTreeModel::SearchTicket second = tree->beginSearch();
    runOnWorker([&] { tree->searchForQuery("entry", first); });
    EXPECT_TRUE(tree->isSearching());
    runOnWorker([&] { tree->searchForQuery("nothing", second); });
    EXPECT_FALSE(tree->isSearching());
}

}  // namespace
