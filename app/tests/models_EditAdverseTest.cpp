// Edits of archives in every writable family when the world is not kind: the
// archive behind a link or with other names, places that refuse writing, an
// archive that another program changed after it was opened, items that are
// no files, and names that the family cannot hold. Whatever happens, the
// archive is either edited whole or left byte for byte, peers read it, and
// nothing stays beside it.
#include "models_EditSupport.h"
#include "models_TarSupport.h"

#include "HCEntryRecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

using namespace halcyon::test;

namespace {

struct Family {
    const char* name;
    QString type;
    const char* suffix;
    std::vector<std::string> make;  // makes the archive (its path follows) from names in the working folder
};

const std::vector<Family>& families()
{
    static const std::vector<Family> all{
        {"zip", HCZipArchiveType, ".zip", {"zip", "-qrD"}},
        {"tar", HCTarArchiveType, ".tar", {"tar", "-cf"}},
        {"gzip", HCGzipCompressedFileType, ".tar.gz", {"tar", "-czf"}},
        {"bzip2", HCBzip2CompressedFileType, ".tar.bz2", {"tar", "-cjf"}},
        {"compress", HCUnixCompressedFileType, ".tar.Z", {"tar", "-cZf"}},
    };
    return all;
}

bool isZip(const Family& family)
{
    return family.type == HCZipArchiveType;
}

void makeArchive(const Family& family, const QString& path, const QString& folder, const QStringList& names)
{
    std::vector<std::string> argv = family.make;
    argv.push_back(path.toStdString());
    for (const QString& name : names)
        argv.push_back(name.toStdString());
    const CommandResult made = runCommand(argv, folder.toStdString());
    ASSERT_EQ(made.status, 0) << made.output;
}

// The member names peers read, sorted; peers test the archive sound. A ZIP
// archive's view by Python is kept in *view when one is given.
QStringList peerMembers(const Family& family, const QString& path, QJsonObject* view = nullptr)
{
    if (!isZip(family)) {
        const auto kind = std::find_if(tar::kinds().begin(), tar::kinds().end(),
                                       [&](const tar::Kind& k) { return k.type == family.type; });
        tar::expectPeersAccept(path, *kind);
        QStringList names = tar::peerNames(path);
        names.sort();
        return names;
    }
    const CommandResult tested = runCommand({"7z", "t", path.toStdString()});
    EXPECT_EQ(tested.status, 0) << tested.output;
    const QJsonObject seen = pythonView(path);
    if (view)
        *view = seen;
    QStringList names = memberNames(seen);
    if (!names.isEmpty())
        unzipTests(path);
    names.sort();
    return names;
}

std::unique_ptr<QuietDocument> openArchive(const Family& family, const QString& path)
{
    auto document = std::make_unique<QuietDocument>();
    if (!document->open(path, family.type)) {
        ADD_FAILURE() << "cannot open " << path.toStdString();
        return nullptr;
    }
    return document;
}

// A new, empty archive saved at the path, as the window makes one.
std::unique_ptr<QuietDocument> newArchive(const Family& family, const QString& path)
{
    auto document = std::make_unique<QuietDocument>();
    document->setFileType(family.type);
    if (!document->writeToFile(path, family.type)) {
        ADD_FAILURE() << "cannot create " << path.toStdString();
        return nullptr;
    }
    document->setFileName(path);
    return document;
}

void rename(HCDocument& document, const QString& fullName, const QString& name)
{
    HCTreeModel* tree = document.treeModel();
    VFNodePtr node(tree->nodeForFullName(fullName));
    runOnWorker([&] { tree->renameNode(node, name); });
}

class EditAdverseTest : public ::testing::Test {
protected:
    TempFolder temp;
    const QString root = qpath(temp.path());

    void SetUp() override
    {
        writeFile(temp.file("items/a.txt"), "alpha");
        writeFile(temp.file("items/b.txt"), "beta");
        writeFile(temp.file("items/c.txt"), "gamma");
        writeFile(temp.file("other/x.txt"), "x");
        writeFile(temp.file("other/y.txt"), "y");
        writeFile(temp.file("new/new.txt"), "new");
    }

    // "a.txt", "b.txt", "c.txt" in a folder of its own.
    QString freshArchive(const Family& family, const QString& folder)
    {
        QDir().mkpath(root + u'/' + folder);
        const QString path = root + u'/' + folder + "/archive" + family.suffix;
        makeArchive(family, path, root + "/items", {"a.txt", "b.txt", "c.txt"});
        return path;
    }
};

// The link stays a link and its target takes the edit, with its mode and
// owner. A second name of the archive keeps the archive as it was, whole:
// writing through it in place could not be undone halfway.
TEST_F(EditAdverseTest, EditsChangeALinksTargetAndKeepModeAndOwner)
{
    for (const Family& family : families()) {
        SCOPED_TRACE(family.name);
        const QString target = freshArchive(family, QString("real-") + family.name);
        const QString second = QFileInfo(target).path() + "/second" + family.suffix;
        ASSERT_EQ(::link(QFile::encodeName(target).constData(), QFile::encodeName(second).constData()), 0);
        const QByteArray before = fileBytes(target);
        ::chmod(QFile::encodeName(target).constData(), 0600);
        // Another owner where this process may give one.
        (void)!::chown(QFile::encodeName(target).constData(), 4321, 8765);
        struct stat was {};
        ::stat(QFile::encodeName(target).constData(), &was);
        const QString link = root + "/links-" + family.name + "/archive" + family.suffix;
        QDir().mkpath(QFileInfo(link).path());
        const QByteArray relative = "../real-" + QByteArray(family.name) + "/archive" + family.suffix;
        ASSERT_EQ(::symlink(relative.constData(), QFile::encodeName(link).constData()), 0);

        auto document = openArchive(family, link);
        ASSERT_TRUE(document);
        ModelWatcher watcher(*document);
        add(*document, {root + "/new/new.txt"});
        remove(*document, {"/b.txt"});
        QStringList expected{"a.txt", "c.txt", "new.txt"};
        if (isZip(family)) {
            rename(*document, "/c.txt", "renamed.txt");
            expected = QStringList{"a.txt", "new.txt", "renamed.txt"};
        }
        EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join(u'\n').toStdString();
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        EXPECT_EQ(QFile::symLinkTarget(link), QFileInfo(target).canonicalFilePath());
        EXPECT_EQ(peerMembers(family, target), expected);
        struct stat now {};
        ::stat(QFile::encodeName(target).constData(), &now);
        EXPECT_EQ(now.st_mode & 07777, 0600u);
        EXPECT_EQ(now.st_uid, was.st_uid);
        EXPECT_EQ(now.st_gid, was.st_gid);
        EXPECT_EQ(fileBytes(second), before);
        EXPECT_EQ(besides(link), QStringList{QFileInfo(link).fileName()});
        EXPECT_EQ(besides(target), QStringList({"archive" + QString(family.suffix), "second" + QString(family.suffix)}));
    }
}

// A folder mounted read-only, and an archive the system keeps from any
// change (even the superuser's): each edit fails with the system's reason,
// and the archive, the tree and the folder stay as they were.
TEST_F(EditAdverseTest, PlacesThatRefuseWritingFailClearly)
{
    for (const RefusingPlace& place : refusingPlaces()) {
        for (const Family& family : families()) {
            SCOPED_TRACE(std::string(place.name) + " " + family.name);
            const QString path = freshArchive(family, QString("locked-") + place.name + family.name);
            const QByteArray bytes = fileBytes(path);
            PlaceLock lock(place, path);
            if (!lock.locked())
                GTEST_SKIP() << place.name << " cannot be made here";
            auto document = openArchive(family, path);
            ASSERT_TRUE(document);
            ModelWatcher watcher(*document);
            add(*document, {root + "/new/new.txt"});
            remove(*document, {"/b.txt"});
            if (isZip(family))
                rename(*document, "/c.txt", "renamed.txt");
            const int edits = isZip(family) ? 3 : 2;
            ASSERT_EQ(watcher.errors.size(), edits);
            for (const QString& error : watcher.errors)
                EXPECT_TRUE(error.contains(place.reason)) << error.toStdString();
            EXPECT_EQ(fullNames(document->treeModel()), QStringList({"/a.txt", "/b.txt", "/c.txt"}));
            EXPECT_TRUE(lock.unlock());
            EXPECT_EQ(fileBytes(path), bytes);
            EXPECT_EQ(besides(path), QStringList{QFileInfo(path).fileName()});
        }
    }
}

// The window's indexes count the entries of the archive it listed. When
// another program (or another window) changed the archive since, a ZIP edit
// by those indexes would take out or rename other entries than the chosen
// ones: it is refused, and the archive keeps the other's data. A tar edit
// finds its entries by name: it changes only what has the chosen name.
TEST_F(EditAdverseTest, AnArchiveChangedAfterItWasOpenedKeepsTheOthersData)
{
    enum class Change { replaced, appended, editedElsewhere };
    enum class Edit { add, remove, rename };
    for (const Family& family : families()) {
        // The peer makes each archive once; each case edits copies.
        const QString made = freshArchive(family, QString("made-") + family.name);
        const QString otherMade = root + "/made-" + family.name + "/other" + family.suffix;
        makeArchive(family, otherMade, root + "/other", {"x.txt", "y.txt"});
        QDir().mkpath(root + "/changed");
        for (Change change : {Change::replaced, Change::appended, Change::editedElsewhere}) {
            for (Edit edit : {Edit::add, Edit::remove, Edit::rename}) {
                if (!isZip(family) && (edit == Edit::rename || change == Change::appended))
                    continue;
                SCOPED_TRACE(std::string(family.name) + " change " + std::to_string(int(change)) + " edit "
                             + std::to_string(int(edit)));
                const QString path = root + "/changed/archive" + family.suffix;
                ASSERT_TRUE(QFile::copy(made, path));
                auto document = openArchive(family, path);
                ASSERT_TRUE(document);
                QStringList others;
                if (change == Change::replaced) {
                    const QString other = root + "/other" + family.suffix;
                    ASSERT_TRUE(QFile::copy(otherMade, other));
                    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()), 0);
                    others = QStringList{"x.txt", "y.txt"};
                } else if (change == Change::appended) {
                    ASSERT_EQ(runCommand({"zip", "-q", path.toStdString(), "x.txt"}, root.toStdString() + "/other").status, 0);
                    others = QStringList{"a.txt", "b.txt", "c.txt", "x.txt"};
                } else {
                    auto elsewhere = openArchive(family, path);
                    ASSERT_TRUE(elsewhere);
                    ModelWatcher watcher(*elsewhere);
                    remove(*elsewhere, {"/a.txt"});
                    ASSERT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join(u'\n').toStdString();
                    others = QStringList{"b.txt", "c.txt"};
                }
                const QByteArray bytes = fileBytes(path);
                ModelWatcher watcher(*document);
                if (edit == Edit::add)
                    add(*document, {root + "/new/new.txt"});
                else if (edit == Edit::remove)
                    remove(*document, {"/b.txt"});
                else
                    rename(*document, "/b.txt", "renamed.txt");
                if (isZip(family)) {
                    ASSERT_EQ(watcher.errors.size(), 1);
                    EXPECT_TRUE(watcher.errors[0].endsWith("\nThe archive changed on disk after it was opened; open it again."))
                        << watcher.errors[0].toStdString();
                    EXPECT_EQ(fileBytes(path), bytes);
                    EXPECT_EQ(fullNames(document->treeModel()), QStringList({"/a.txt", "/b.txt", "/c.txt"}));
                } else if (edit == Edit::remove && change == Change::replaced) {
                    // Nothing of the chosen name is there to delete.
                    EXPECT_EQ(watcher.errors.size(), 1);
                    EXPECT_EQ(fileBytes(path), bytes);
                } else {
                    EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join(u'\n').toStdString();
                    if (edit == Edit::add)
                        others << "new.txt";
                    else
                        others.removeAll("b.txt");
                }
                others.sort();
                EXPECT_EQ(peerMembers(family, path), others);
                EXPECT_EQ(besides(path), QStringList{QFileInfo(path).fileName()});
                QFile::remove(path);
            }
        }
    }
}

// A dropped folder holding a pipe, a socket, a device, links that lead round
// in a circle, and the archive itself; the archive dropped on itself too.
// Nothing hangs on the pipe, what is no file or folder stays out, and the
// archive goes in as it stood before the edit, once per name.
TEST_F(EditAdverseTest, ItemsThatAreNoFilesAndTheArchiveItselfGoInFinitely)
{
    const QString drop = root + "/drop";
    QDir().mkpath(drop + "/loop/inner");
    writeFile(temp.file("drop/plain.txt"), "plain");
    ASSERT_EQ(::mkfifo(QFile::encodeName(drop + "/fifo").constData(), 0644), 0);
    const bool device = ::mknod(QFile::encodeName(drop + "/null").constData(), S_IFCHR | 0644, makedev(1, 3)) == 0;
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = QFile::encodeName(drop + "/socket");
    ASSERT_LT(socketPath.size(), qsizetype(sizeof address.sun_path));
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    ASSERT_EQ(::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::symlink("..", QFile::encodeName(drop + "/loop/inner/up").constData()), 0);
    for (const Family& family : families()) {
        SCOPED_TRACE(family.name);
        const QString path = drop + "/archive" + family.suffix;
        makeArchive(family, path, root + "/items", {"a.txt"});
        const QByteArray before = fileBytes(path);
        auto document = openArchive(family, path);
        ASSERT_TRUE(document);
        ModelWatcher watcher(*document);
        add(*document, {drop, path, drop + "/fifo"});
        EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join(u'\n').toStdString();
        const QString self = "archive" + QString(family.suffix);
        QStringList expected{"a.txt", "drop/", "drop/loop/", "drop/loop/inner/", "drop/loop/inner/up", "drop/plain.txt",
                             "drop/" + self, self};
        expected.sort();
        EXPECT_EQ(peerMembers(family, path), expected);
        const CommandResult inner = isZip(family) ? runCommand({"unzip", "-p", path.toStdString(), self.toStdString()})
                                                  : runCommand({"tar", "-xOf", path.toStdString(), self.toStdString()});
        EXPECT_EQ(QByteArray::fromStdString(inner.output), before);
        EXPECT_EQ(besides(path).filter(QFileInfo(path).fileName()), QStringList{QFileInfo(path).fileName()});
        QFile::remove(path);
    }
    ::close(socket);
    (void)device;
}

// A folder dropped where a file of its name stands: kept out, it keeps its
// contents out too, as they would go below a file; taken, it replaces the file.
TEST_F(EditAdverseTest, AFolderDeclinedOverAFileOfItsNameStaysOutWhole)
{
    writeFile(temp.file("drop/a.txt/inner.txt"), "inner");
    for (const Family& family : families()) {
        for (const bool overwrite : {false, true}) {
            SCOPED_TRACE(std::string(family.name) + (overwrite ? " taken" : " kept out"));
            const QString path = freshArchive(family, "clash");
            const QByteArray before = fileBytes(path);
            auto document = openArchive(family, path);
            ASSERT_TRUE(document);
            ModelWatcher watcher(*document, overwrite);
            add(*document, {root + "/drop/a.txt"});
            EXPECT_EQ(watcher.questions.size(), 1);
            EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join(u'\n').toStdString();
            if (!overwrite) {
                EXPECT_EQ(fileBytes(path), before);
                EXPECT_EQ(fullNames(document->treeModel()), QStringList({"/a.txt", "/b.txt", "/c.txt"}));
            } else {
                EXPECT_EQ(peerMembers(family, path), QStringList({"a.txt/", "a.txt/inner.txt", "b.txt", "c.txt"}));
                EXPECT_EQ(fullNames(document->treeModel()),
                          QStringList({"/a.txt", "/a.txt/inner.txt", "/b.txt", "/c.txt"}));
            }
            QFile::remove(path);
        }
    }
    // The same when the file comes first in the same drop, into an archive
    // with entries and into a new one.
    writeFile(temp.file("files/n"), "file");
    writeFile(temp.file("drop/n/inner.txt"), "inner");
    for (const Family& family : families()) {
        for (const bool fresh : {false, true}) {
            SCOPED_TRACE(std::string(family.name) + (fresh ? " new" : ""));
            const QString path = fresh ? root + "/one-drop/new" + family.suffix : freshArchive(family, "one-drop");
            QDir().mkpath(root + "/one-drop");
            auto opened = fresh ? newArchive(family, path) : openArchive(family, path);
            ASSERT_TRUE(opened);
            HCDocument& document = *opened;
            ModelWatcher watcher(document, false);
            add(document, {root + "/files/n", root + "/drop/n"});
            EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join(u'\n').toStdString();
            const QStringList kept = fresh ? QStringList() : QStringList({"a.txt", "b.txt", "c.txt"});
            EXPECT_EQ(peerMembers(family, path), kept + QStringList({"n"}));
            EXPECT_EQ(fullNames(document.treeModel()), QStringList(fresh ? QStringList() : QStringList({"/a.txt", "/b.txt", "/c.txt"})) + QStringList({"/n"}));
            QFile::remove(path);
        }
    }
}

// Two items of one name in one drop (search hits from two folders), into an
// archive with entries and into a new one: the first goes in, and the other
// is named after the add instead of staying out without a word. Folders of
// one name merge; only what clashes in them is named.
TEST_F(EditAdverseTest, TwoDroppedItemsOfOneNameAddTheFirstAndNameTheOther)
{
    writeFile(temp.file("one/n"), "one");
    writeFile(temp.file("two/n"), "two");
    writeFile(temp.file("dir/n/inner.txt"), "inner");
    writeFile(temp.file("also/n/inner.txt"), "also inner");
    writeFile(temp.file("also/n/more.txt"), "more");
    const struct {
        const char* what;
        QStringList drop;
        QStringList members;  // besides those of an archive with entries
        QStringList leftOut;
    } cases[] = {
        {"two files", {"one/n", "two/n"}, {"n"}, {"two/n"}},
        {"a file, then a folder", {"one/n", "dir/n"}, {"n"}, {"dir/n"}},
        {"a folder, then a file", {"dir/n", "one/n"}, {"n/", "n/inner.txt"}, {"one/n"}},
        {"two folders", {"dir/n", "also/n"}, {"n/", "n/inner.txt", "n/more.txt"}, {"also/n/inner.txt"}},
    };
    for (const Family& family : families()) {
        // One archive made by the peer, copied for each case.
        const QString made = freshArchive(family, QString("made-") + family.name);
        for (const bool fresh : {false, true}) {
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(family.name) + (fresh ? " new, " : ", ") + c.what);
                QDir().mkpath(root + "/drops");
                const QString path = root + "/drops/" + (fresh ? "new" : "archive") + family.suffix;
                if (!fresh) {
                    ASSERT_TRUE(QFile::copy(made, path));
                }
                auto document = fresh ? newArchive(family, path) : openArchive(family, path);
                ASSERT_TRUE(document);
                ModelWatcher watcher(*document);
                QStringList drop;
                for (const QString& item : c.drop)
                    drop << root + u'/' + item;
                add(*document, drop);
                EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join(u'\n').toStdString();
                EXPECT_TRUE(watcher.questions.isEmpty()) << watcher.questions.join(u'\n').toStdString();
                QStringList leftOut;
                for (const QString& item : c.leftOut)
                    leftOut << root + u'/' + item;
                EXPECT_EQ(watcher.warnings, QStringList{"These items were not added, since another item added has the "
                                                        "same name in the same folder of the archive: "
                                                        + leftOut.join(", ")});
                QStringList members = fresh ? QStringList() : QStringList({"a.txt", "b.txt", "c.txt"});
                members << c.members;
                members.sort();
                EXPECT_EQ(peerMembers(family, path), members);
                document.reset();
                QFile::remove(path);
            }
        }
    }
}

// A backslash is a folder separator to ZIP readers, this program's among
// them: a name that holds one cannot be stored as it is, and is refused
// before the archive changes. Tar names keep it, and a line break, byte for
// byte.
TEST_F(EditAdverseTest, NamesWithBackslashesOrLineBreaks)
{
    writeFile(temp.file("odd/back\\slash.txt"), "one name");
    writeFile(temp.file("odd/back/slash.txt"), "two names");
    writeFile(temp.file("odd/line\nbreak.txt"), "broken");
    for (const Family& family : families()) {
        SCOPED_TRACE(family.name);
        const QString path = freshArchive(family, QString("odd-") + family.name);
        const QByteArray bytes = fileBytes(path);
        auto document = openArchive(family, path);
        ASSERT_TRUE(document);
        ModelWatcher watcher(*document);
        add(*document, {root + "/odd"});
        if (isZip(family)) {
            ASSERT_EQ(watcher.errors.size(), 1);
            EXPECT_TRUE(watcher.errors[0].startsWith(
                "An error occured while archiving file \"odd/back\\slash.txt\". Error code: 202\n"))
                << watcher.errors[0].toStdString();
            EXPECT_TRUE(watcher.errors[0].contains("backslash")) << watcher.errors[0].toStdString();
            EXPECT_EQ(fileBytes(path), bytes);
            EXPECT_EQ(fullNames(document->treeModel()), QStringList({"/a.txt", "/b.txt", "/c.txt"}));
            EXPECT_EQ(besides(path), QStringList{QFileInfo(path).fileName()});
            continue;
        }
        EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join(u'\n').toStdString();
        // Python reads the names' bytes as they are stored; .Z it reads through uncompress.
        const std::string reader = family.type == HCUnixCompressedFileType ? "uncompress -c" : "cat";
        const CommandResult listed = runCommand(
            {"sh", "-c", reader + " < \"$0\" | python3 -c 'import sys, tarfile\n"
                         "print(sorted(tarfile.open(fileobj=sys.stdin.buffer, mode=\"r|*\").getnames()))'",
             path.toStdString()});
        EXPECT_EQ(listed.output, "['a.txt', 'b.txt', 'c.txt', 'odd', 'odd/back', 'odd/back/slash.txt', "
                                 "'odd/back\\\\slash.txt', 'odd/line\\nbreak.txt']\n");
        EXPECT_EQ(runCommand({"tar", "-xOf", path.toStdString(), "odd/back\\slash.txt"}).output, "one name");
    }
}

// A folder or a file that cannot be read, or an item in a folder that cannot
// be searched, is named in the error, and the archive stays as it was:
// nothing is taken for whole that is not. Into an archive with entries and
// into a new one (which tar fills while it walks).
TEST_F(EditAdverseTest, UnreadableItemsAreNamedAndNothingChanges)
{
    writeFile(temp.file("locked/folder/inside.txt"), "inside");
    writeFile(temp.file("locked/file.txt"), "file");
    writeFile(temp.file("locked/searchless/inside.txt"), "inside");
    writeFile(temp.file("locked/readable.txt"), "readable");
    struct Locked {
        const char* item;
        mode_t mode;
        const char* named;
    };
    // A folder that may be listed but not searched: its items cannot be looked at.
    for (const Locked& lock : {Locked{"folder", 0, "folder"}, Locked{"file.txt", 0, "file.txt"},
                               Locked{"searchless", 0444, "searchless/inside.txt"}}) {
        const char* locked = lock.item;
        const QByteArray lockedPath = QFile::encodeName(root + "/locked/" + locked);
        ::chmod(lockedPath.constData(), lock.mode);
        struct Unlock {
            const QByteArray& path;
            ~Unlock() { ::chmod(path.constData(), 0755); }
        } unlock{lockedPath};
        for (const Family& family : families()) {
            for (bool fresh : {false, true}) {
                SCOPED_TRACE(std::string(locked) + " " + family.name + (fresh ? " new" : ""));
                const QString folder = QString("unreadable-") + family.name + (fresh ? "-new" : "");
                std::unique_ptr<QuietDocument> document;
                QString path;
                if (fresh) {
                    path = root + u'/' + folder + "/archive" + family.suffix;
                    QDir().mkpath(QFileInfo(path).path());
                    document = std::make_unique<QuietDocument>();
                    document->setFileType(family.type);
                    ASSERT_TRUE(document->writeToFile(path, family.type));
                    document->setFileName(path);
                } else {
                    path = freshArchive(family, folder);
                    document = openArchive(family, path);
                    ASSERT_TRUE(document);
                }
                const QByteArray bytes = fileBytes(path);
                const QStringList names = fullNames(document->treeModel());
                ModelWatcher watcher(*document);
                HCTreeModel* tree = document->treeModel();
                HCInsertParams params{{root + "/locked"}, VFNodePtr(tree->root()), false};
                bool unprivileged = false;
                runOnWorker([&] {
                    unprivileged = readAsOwnerOnThisThread();
                    tree->insertChildrenWithParams(params);
                });
                if (!unprivileged)
                    GTEST_SKIP() << "the power to read past modes cannot be given up here";
                ASSERT_EQ(watcher.errors.size(), 1);
                // The ZIP family's message keeps its own spelling.
                EXPECT_TRUE(watcher.errors[0].startsWith(family.type == HCZipArchiveType
                                                             ? "An error occured while archiving file \""
                                                             : "An error occurred while archiving file \""))
                    << watcher.errors[0].toStdString();
                EXPECT_TRUE(watcher.errors[0].section(u'\n', 0, 0).contains("locked/" + QString(lock.named)))
                    << watcher.errors[0].toStdString();
                EXPECT_EQ(fileBytes(path), bytes);
                EXPECT_EQ(fullNames(tree), names);
                EXPECT_EQ(besides(path), QStringList{QFileInfo(path).fileName()});
            }
        }
    }
}

// Deleting a folder that the archive only names in its members' paths takes
// the members; deleting the rest leaves an archive with no entries that
// peers read and that takes new ones.
TEST_F(EditAdverseTest, DeletingEverythingLeavesAnEmptyArchive)
{
    writeFile(temp.file("loose/d/x.txt"), "x");
    writeFile(temp.file("loose/d/e/y.txt"), "y");
    writeFile(temp.file("loose/top.txt"), "top");
    for (const Family& family : families()) {
        SCOPED_TRACE(family.name);
        const QString path = root + "/emptied/archive" + family.suffix;
        QDir().mkpath(QFileInfo(path).path());
        // Members only: no entries of their folders.
        makeArchive(family, path, root + "/loose",
                    isZip(family) ? QStringList{"d/x.txt", "d/e/y.txt", "top.txt"}
                                  : QStringList{"--no-recursion", "d/x.txt", "d/e/y.txt", "top.txt"});
        auto document = openArchive(family, path);
        ASSERT_TRUE(document);
        ModelWatcher watcher(*document);
        remove(*document, {"/d"});
        EXPECT_EQ(peerMembers(family, path), QStringList{"top.txt"});
        remove(*document, {"/top.txt"});
        EXPECT_TRUE(peerMembers(family, path).isEmpty());
        EXPECT_TRUE(fullNames(document->treeModel()).isEmpty());
        add(*document, {root + "/new/new.txt"});
        EXPECT_EQ(peerMembers(family, path), QStringList{"new.txt"});
        EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join(u'\n').toStdString();
        QFile::remove(path);
    }
}

// A ZIP archive may hold a name more than once ("./a.txt" is "a.txt"); the
// window shows one item for them all. Deleting, replacing or renaming the
// item leaves none of them behind, as tar's edits do, and the counts follow.
TEST_F(EditAdverseTest, ANameStoredTwiceInAZipGoesWhole)
{
    const char* script = R"PY(
import sys, warnings, zipfile
warnings.simplefilter('ignore')
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('a.txt', b'older')
    z.writestr('b.txt', b'b')
    z.writestr('./a.txt', b'shown')
    z.writestr('d/x.txt', b'x')
    z.writestr('d/x.txt', b'x again')
)PY";
    const QString made = root + "/twice/made.zip";
    QDir().mkpath(QFileInfo(made).path());
    ASSERT_EQ(runCommand({"python3", "-c", script, made.toStdString()}).status, 0);
    enum class Edit { remove, replace, rename };
    for (Edit edit : {Edit::remove, Edit::replace, Edit::rename}) {
        SCOPED_TRACE(int(edit));
        const QString path = root + "/twice/archive.zip";
        QFile::remove(path);
        ASSERT_TRUE(QFile::copy(made, path));
        auto document = openArchive(families()[0], path);
        ASSERT_TRUE(document);
        ASSERT_EQ(fullNames(document->treeModel()), QStringList({"/a.txt", "/b.txt", "/d", "/d/x.txt"}));
        ModelWatcher watcher(*document);
        QStringList expected{"b.txt"};
        if (edit == Edit::remove) {
            remove(*document, {"/a.txt"});
        } else if (edit == Edit::replace) {
            add(*document, {root + "/items/a.txt"});
            expected << "a.txt";
        } else {
            rename(*document, "/a.txt", "z.txt");
            expected << "z.txt";
        }
        remove(*document, {"/d"});
        EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join(u'\n').toStdString();
        expected.sort();
        QJsonObject view;
        EXPECT_EQ(peerMembers(families()[0], path, &view), expected);
        const QMap<QString, QJsonObject> members = membersByName(view);
        if (edit == Edit::replace) {
            EXPECT_EQ(members.value("a.txt").value("sha1").toString(), sha1Of("alpha"));
        } else if (edit == Edit::rename) {
            EXPECT_EQ(members.value("z.txt").value("sha1").toString(), sha1Of("shown"));
        }
        EXPECT_EQ(document->diskModel()->numberOfFiles(), expected.size());
        expected.replaceInStrings(QRegularExpression("^"), "/");
        EXPECT_EQ(fullNames(document->treeModel()), expected);
    }
}

}  // namespace
