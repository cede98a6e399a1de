// Edits of disk images when the world is not kind: the image behind a link
// or with a mode of its own, places that refuse writing, a full disk, an
// image that another program changed after the window opened it, items
// that are no files, and names that clash. Whatever happens, the image is
// either rewritten whole or left byte for byte, nothing stays beside it or
// attached, and the edits are never lost silently.
#include "models_DmgSupport.h"

#include "HostileImages.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace halcyon::test {
namespace {

struct DmgEditAdverseTest : ::testing::Test {
    IsolatedHome home;
    QString work = home.path() + "/work";
    QStringList alerts;
    void SetUp() override
    {
        if (!haveCommand("7z"))
            GTEST_SKIP() << "7z is missing";
        makeSampleTree(work + "/Sample");
        HCDmgDiskModel::alertFunction() = [this](const QString&, const QString& text) { alerts << text; };
    }
    void TearDown() override { HCDmgDiskModel::alertFunction() = {}; }

    // The sample volume as an image in a folder of its own.
    QString sampleImage(const QString& format, const QString& path)
    {
        QDir().mkpath(QFileInfo(path).path());
        return makeImage(work + "/Sample", format, path);
    }

    std::unique_ptr<DmgDocument> openReadWrite(const QString& image)
    {
        auto doc = std::make_unique<DmgDocument>();
        doc->preference = HCOpenReadWriteTag;
        if (doc->open(image))
            return doc;
        ADD_FAILURE() << "cannot open " << image.toStdString() << ": " << doc->failures.join(' ').toStdString();
        return nullptr;
    }

    // What our own attach lists of the image, opened read-only.
    QStringList namesInImage(const QString& image)
    {
        DmgDocument doc;
        doc.preference = HCOpenReadOnlyTag;
        if (!doc.open(image)) {
            ADD_FAILURE() << "cannot open " << image.toStdString() << ": " << doc.failures.join(' ').toStdString();
            return {};
        }
        const QStringList names = fullNames(doc.tree());
        closeDocument(doc);
        return names;
    }

    void expectPeerTests(const QString& image)
    {
        const CommandResult tested = runCommand({"7z", "t", image.toStdString()});
        EXPECT_EQ(tested.status, 0) << tested.output;
        EXPECT_EQ(tested.output.find("WARNING"), std::string::npos) << tested.output;
    }

    void forgetWorkingCopies()
    {
        QDir(QString::fromLocal8Bit(qgetenv("XDG_CACHE_HOME")) + "/Halcyon/.temp/tempApp").removeRecursively();
    }
};

const QStringList kSampleNames{"/.hidden",         "/Docs",          "/Docs/Inner", "/Docs/Inner/deep.txt",
                               "/Docs/big.bin",    "/Docs/empty.txt", "/Empty Folder", "/flagged.dat",
                               "/link",            "/read me.txt",    "/typed"};
const QStringList kWithoutDocs{"/.hidden", "/Empty Folder", "/flagged.dat", "/link", "/read me.txt", "/typed"};

// The link stays a link and its target takes the rewritten image, with the
// mode and owner it had.
TEST_F(DmgEditAdverseTest, ARewriteChangesALinksTargetAndKeepsItsModeAndOwner)
{
    for (const auto& [format, segmentSize] : {std::pair<QString, QString>{"UDZO", {}}, {"UDRW", {}}, {"UDRO", "200k"}}) {
        SCOPED_TRACE(format.toStdString());
        const QString target = work + "/real-" + format + "/x.dmg";
        QDir().mkpath(QFileInfo(target).path());
        makeImage(work + "/Sample", format, target, segmentSize);
        const QStringList segments = QDir(QFileInfo(target).path()).entryList({"x.*.dmgpart"});
        EXPECT_EQ(segments.isEmpty(), segmentSize.isEmpty());
        ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0600), 0);
        (void)!::chown(QFile::encodeName(target).constData(), 4321, 8765);
        struct stat was {};
        ::stat(QFile::encodeName(target).constData(), &was);
        const QString link = work + "/links-" + format + "/x.dmg";
        QDir().mkpath(QFileInfo(link).path());
        ASSERT_EQ(::symlink(QFile::encodeName("../real-" + format + "/x.dmg").constData(), QFile::encodeName(link).constData()), 0);

        auto doc = openReadWrite(link);
        ASSERT_TRUE(doc);
        remove(*doc, {"/Docs"});
        closeDocument(*doc);
        EXPECT_TRUE(alerts.isEmpty()) << alerts.join('\n').toStdString();
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        EXPECT_EQ(QFile::symLinkTarget(link), QFileInfo(target).canonicalFilePath());
        struct stat now {};
        ::stat(QFile::encodeName(target).constData(), &now);
        EXPECT_EQ(now.st_mode & 07777, 0600u);
        EXPECT_EQ(now.st_uid, was.st_uid);
        EXPECT_EQ(now.st_gid, was.st_gid);
        EXPECT_EQ(besides(link), QStringList{"x.dmg"});
        QStringList left = besides(target);
        EXPECT_EQ(left.removeAll("x.dmg"), 1);
        EXPECT_EQ(left.filter(QRegularExpression("^x\\.\\d{3}\\.dmgpart$")), left);
        EXPECT_EQ(left.isEmpty(), segments.isEmpty());
        for (const QString& segment : std::as_const(left)) {
            ::stat(QFile::encodeName(QFileInfo(target).path() + u'/' + segment).constData(), &now);
            EXPECT_EQ(now.st_mode & 07777, 0600u) << segment.toStdString();
        }
        EXPECT_EQ(namesInImage(target), kWithoutDocs);
        if (segments.isEmpty())
            expectPeerTests(target);
        EXPECT_TRUE(workingCopies().isEmpty());
        EXPECT_TRUE(attachments().isEmpty());
        alerts.clear();
    }
}

// Another program replaced, rewrote, cut short or removed the image while
// the window held it open for writing (or another window wrote it back
// first). Closing does not put the window's copy over the other's: the
// image stays as the other left it, and the edited volume is kept and named.
TEST_F(DmgEditAdverseTest, AnImageChangedOnDiskAfterOpeningKeepsTheOthersData)
{
    enum class Change { replaced, rewrittenInPlace, truncated, removed, writtenByAnotherWindow };
    const QString other = sampleImage("UDRO", work + "/other.dmg");
    for (Change change : {Change::replaced, Change::rewrittenInPlace, Change::truncated, Change::removed,
                          Change::writtenByAnotherWindow}) {
        SCOPED_TRACE(int(change));
        const QString image = sampleImage("UDZO", work + "/changed/x.dmg");
        auto doc = openReadWrite(image);
        ASSERT_TRUE(doc);
        remove(*doc, {"/Docs"});
        const QString mount = doc->disk()->mountPoint();
        const QByteArray path = QFile::encodeName(image);
        switch (change) {
        case Change::replaced:
            ASSERT_TRUE(QFile::copy(other, image + ".new"));
            ASSERT_EQ(::rename(QFile::encodeName(image + ".new").constData(), path.constData()), 0);
            break;
        case Change::rewrittenInPlace: {
            QFile file(image);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(fileBytes(other));
            break;
        }
        case Change::truncated:
            ASSERT_EQ(::truncate(path.constData(), 4096), 0);
            break;
        case Change::removed:
            ASSERT_EQ(::unlink(path.constData()), 0);
            break;
        case Change::writtenByAnotherWindow: {
            auto elsewhere = openReadWrite(image);
            ASSERT_TRUE(elsewhere);
            remove(*elsewhere, {"/typed"});
            closeDocument(*elsewhere);
            ASSERT_TRUE(alerts.isEmpty()) << alerts.join('\n').toStdString();
            break;
        }
        }
        const bool exists = QFileInfo::exists(image);
        const QByteArray left = exists ? fileBytes(image) : QByteArray();
        closeDocument(*doc);
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_TRUE(alerts.first().contains("changed on disk after it was opened")) << alerts.first().toStdString();
        EXPECT_TRUE(alerts.first().contains(mount)) << alerts.first().toStdString();
        EXPECT_EQ(QFileInfo::exists(image), exists);
        if (exists) {
            EXPECT_EQ(fileBytes(image), left);
        }
        EXPECT_EQ(besides(image), exists ? QStringList{"x.dmg"} : QStringList{});
        EXPECT_TRUE(QFileInfo::exists(mount + "/read me.txt"));
        EXPECT_FALSE(QFileInfo::exists(mount + "/Docs"));
        EXPECT_TRUE(attachments().isEmpty());
        alerts.clear();
        forgetWorkingCopies();
        QFile::remove(image);
    }
}

// A folder mounted read-only, and an image the system keeps from any change
// (even the superuser's): closing fails with the system's reason, the image
// stays byte for byte, nothing is left beside it, and the edits wait in the
// volume the message names.
TEST_F(DmgEditAdverseTest, PlacesThatRefuseWritingFailClearlyAndKeepTheEdits)
{
    for (const RefusingPlace& place : refusingPlaces()) {
        SCOPED_TRACE(place.name);
        const QString image = sampleImage("UDZO", work + "/locked-" + place.name + "/x.dmg");
        const QByteArray bytes = fileBytes(image);
        PlaceLock lock(place, image);
        if (!lock.locked())
            GTEST_SKIP() << place.name << " cannot be made here";
        auto doc = openReadWrite(image);
        ASSERT_TRUE(doc);
        remove(*doc, {"/Docs"});
        const QString mount = doc->disk()->mountPoint();
        closeDocument(*doc);
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_TRUE(alerts.first().contains(place.reason)) << alerts.first().toStdString();
        EXPECT_TRUE(alerts.first().contains(mount)) << alerts.first().toStdString();
        EXPECT_FALSE(QFileInfo::exists(mount + "/Docs"));
        EXPECT_TRUE(lock.unlock());
        EXPECT_EQ(fileBytes(image), bytes);
        EXPECT_EQ(besides(image), QStringList{"x.dmg"});
        EXPECT_TRUE(attachments().isEmpty());
        alerts.clear();
        forgetWorkingCopies();
    }
}

// The image's folder fills up while the rebuilt image is written beside it.
TEST_F(DmgEditAdverseTest, AFullDiskDuringTheRewriteKeepsTheImageWhole)
{
    const QString small = work + "/small";
    QDir().mkpath(small);
    if (runCommand({"mount", "-t", "tmpfs", "-o", "size=3m", "tmpfs", small.toStdString()}).status != 0)
        GTEST_SKIP() << "no small volume can be mounted here";
    struct Unmount {
        QString folder;
        ~Unmount() { runCommand({"umount", "-l", folder.toStdString()}); }
    } unmount{small};
    writeBytes(work + "/Drop/noise.bin", QByteArray::fromStdString(sampleBytes(2 << 20, 9, false)));
    const QString image = sampleImage("UDZO", small + "/x.dmg");
    const QByteArray bytes = fileBytes(image);
    auto doc = openReadWrite(image);
    ASSERT_TRUE(doc);
    ModelWatcher watcher(*doc);
    add(*doc, {work + "/Drop/noise.bin"});
    ASSERT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join('\n').toStdString();
    const QString mount = doc->disk()->mountPoint();
    closeDocument(*doc);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.first().contains("space")) << alerts.first().toStdString();
    EXPECT_TRUE(alerts.first().contains(mount)) << alerts.first().toStdString();
    EXPECT_EQ(fileBytes(image), bytes);
    EXPECT_EQ(besides(image), QStringList{"x.dmg"});
    EXPECT_TRUE(attachments().isEmpty());
}

// A pipe, a socket, a device or a file that cannot be read in a dropped
// folder: nothing waits on it, the add fails naming it, and the volume is
// as it was.
TEST_F(DmgEditAdverseTest, ItemsThatCannotGoInFailTheAddNamedWithoutWaiting)
{
    const QString image = sampleImage("UDZO", work + "/x.dmg");
    auto doc = openReadWrite(image);
    ASSERT_TRUE(doc);
    const QString mount = doc->disk()->mountPoint();
    const QMap<QString, QString> before = describeTree(mount);
    const QStringList names = fullNames(doc->tree());
    const auto fifo = [](const QByteArray& path) { return ::mkfifo(path.constData(), 0644) == 0; };
    const auto device = [](const QByteArray& path) {
        return ::mknod(path.constData(), S_IFCHR | 0644, makedev(1, 3)) == 0;
    };
    const auto socket = [](const QByteArray& path) {
        const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
        const bool bound = ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(sock);
        return bound;
    };
    const auto unreadable = [](const QByteArray& path) {
        writeBytes(QFile::decodeName(path), "locked");
        return ::chmod(path.constData(), 0) == 0;
    };
    const struct {
        const char* name;
        std::function<bool(const QByteArray&)> make;
        bool unprivileged;
    } cases[] = {{"fifo", fifo, false}, {"device", device, false}, {"socket", socket, false},
                 {"unreadable", unreadable, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString drop = work + "/drop-" + c.name;
        writeBytes(drop + "/plain.txt", "plain");
        if (!c.make(QFile::encodeName(drop + "/" + c.name)))
            GTEST_SKIP() << c.name << " cannot be made here";
        ModelWatcher watcher(*doc);
        HCTreeModel* tree = doc->tree();
        HCInsertParams params{{drop}, VFNodePtr(tree->root()), false};
        bool unprivileged = !c.unprivileged;
        runOnWorker([&] {
            if (c.unprivileged)
                unprivileged = readAsOwnerOnThisThread();
            tree->insertChildrenWithParams(params);
        });
        if (!unprivileged)
            GTEST_SKIP() << "the power to read past modes cannot be given up here";
        ASSERT_EQ(watcher.errors.size(), 1);
        EXPECT_TRUE(watcher.errors.first().startsWith("An error occurred while archiving file \"" + drop + "/" + c.name + "\""))
            << watcher.errors.first().toStdString();
        EXPECT_EQ(lines(describeTree(mount)), lines(before));
        EXPECT_EQ(fullNames(tree), names);
    }
    closeDocument(*doc);
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join('\n').toStdString();
    EXPECT_TRUE(workingCopies().isEmpty());
}

// Links that lead round in a circle or to the image, and the image itself,
// dropped in a folder and on their own: links go in as links, and the image
// as it stood when the window opened it.
TEST_F(DmgEditAdverseTest, LinkLoopsAndTheImageItselfGoInFinitely)
{
    const QString image = sampleImage("UDZO", work + "/x.dmg");
    const QByteArray bytes = fileBytes(image);
    const QString drop = work + "/drop";
    QDir().mkpath(drop);
    ::symlink("loop-b", QFile::encodeName(drop + "/loop-a").constData());
    ::symlink("loop-a", QFile::encodeName(drop + "/loop-b").constData());
    ::symlink(".", QFile::encodeName(drop + "/self").constData());
    ::symlink(QFile::encodeName(image).constData(), QFile::encodeName(drop + "/image-link").constData());
    auto doc = openReadWrite(image);
    ASSERT_TRUE(doc);
    ModelWatcher watcher(*doc);
    add(*doc, {drop, image});
    EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join('\n').toStdString();
    EXPECT_EQ(fileBytes(doc->disk()->mountPoint() + "/x.dmg"), bytes);
    const QStringList shown = fullNames(doc->tree());
    closeDocument(*doc);
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join('\n').toStdString();
    QStringList expected = kSampleNames;
    expected << "/drop" << "/drop/image-link" << "/drop/loop-a" << "/drop/loop-b" << "/drop/self" << "/x.dmg";
    expected.sort();
    EXPECT_EQ(lines(shown), lines(expected));
    EXPECT_EQ(lines(namesInImage(image)), lines(expected));
    expectPeerTests(image);
    EXPECT_EQ(besides(image), QStringList({"Sample", "drop", "x.dmg"}));
}

// The volume is written back as HFS+, which takes names that differ only
// in case or in composed and decomposed forms for one: an add or a rename
// onto such a name fails naming the item that is there, instead of the
// rewrite renaming one of them behind the window's back. A new case of the
// item's own name is no clash.
TEST_F(DmgEditAdverseTest, NamesTheVolumeCannotTellApartAreRefused)
{
    const QString image = sampleImage("UDZO", work + "/x.dmg");
    writeBytes(work + "/Sample/" + QString::fromUtf8("caf\u00e9"), "composed");
    const QString withCafe = sampleImage("UDZO", work + "/cafe/x.dmg");
    const struct {
        const char* name;
        QString image;
        QString given;  // dropped, or the new name of /typed
        bool renames;
        QString twin;  // the item of the volume named in the error
    } cases[] = {
        {"case of a file", image, "READ ME.TXT", false, "read me.txt"},
        {"a file against a folder", image, "docs", false, "Docs"},
        {"decomposed against composed", withCafe, QString::fromUtf8("cafe\u0301"), false, QString::fromUtf8("caf\u00e9")},
        {"renamed to another's case", image, "READ me.txt", true, "read me.txt"},
        {"renamed to a folder's case", image, "DOCS", true, "Docs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = openReadWrite(c.image);
        ASSERT_TRUE(doc);
        const QString mount = doc->disk()->mountPoint();
        const QMap<QString, QString> before = describeTree(mount);
        const QStringList names = fullNames(doc->tree());
        ModelWatcher watcher(*doc);
        if (c.renames) {
            runOnWorker([&] { doc->tree()->renameNode(VFNodePtr(doc->tree()->nodeForFullName("/typed")), c.given); });
        } else {
            writeBytes(work + "/drop/" + c.given, "dropped");
            add(*doc, {work + "/drop/" + c.given});
            QFile::remove(work + "/drop/" + c.given);
        }
        ASSERT_EQ(watcher.errors.size(), 1);
        EXPECT_TRUE(watcher.errors.first().contains("cannot tell this name from \"" + c.twin + "\""))
            << watcher.errors.first().toStdString();
        EXPECT_EQ(lines(describeTree(mount)), lines(before));
        EXPECT_EQ(fullNames(doc->tree()), names);
        closeDocument(*doc);
        EXPECT_TRUE(alerts.isEmpty()) << alerts.join('\n').toStdString();
    }
    {
        SCOPED_TRACE("a new case of the item's own name");
        auto doc = openReadWrite(image);
        ASSERT_TRUE(doc);
        ModelWatcher watcher(*doc);
        runOnWorker([&] { doc->tree()->renameNode(VFNodePtr(doc->tree()->nodeForFullName("/typed")), "TYPED"); });
        EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join('\n').toStdString();
        closeDocument(*doc);
        EXPECT_TRUE(namesInImage(image).contains("/TYPED"));
    }
}

// Names that are unusual but the volume holds: colons, the longest names
// the disk takes in one-byte and two-byte letters. The rewritten image
// holds exactly the items the window showed.
TEST_F(DmgEditAdverseTest, UnusualNamesComeBackAsShown)
{
    const QString image = sampleImage("UDZO", work + "/x.dmg");
    const QString drop = work + "/names";
    for (const QString& name : {QString("a:b"), QString(255, u'n'), QString(127, QChar(0x00e9))})
        writeBytes(drop + "/" + name, name.toUtf8());
    auto doc = openReadWrite(image);
    ASSERT_TRUE(doc);
    ModelWatcher watcher(*doc);
    QStringList items;
    for (const QString& name : QDir(drop).entryList(QDir::Files))
        items << drop + u'/' + name;
    add(*doc, items);
    EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join('\n').toStdString();
    const QStringList shown = fullNames(doc->tree());
    EXPECT_EQ(shown.size(), kSampleNames.size() + 3);
    closeDocument(*doc);
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join('\n').toStdString();
    EXPECT_EQ(lines(namesInImage(image)), lines(shown));
    expectPeerTests(image);
}

// Deleting everything leaves an empty volume that reads back and takes new items.
TEST_F(DmgEditAdverseTest, DeletingEverythingLeavesAnEmptyImage)
{
    const QString image = sampleImage("UDZO", work + "/x.dmg");
    auto doc = openReadWrite(image);
    ASSERT_TRUE(doc);
    ModelWatcher watcher(*doc);
    QStringList all;
    for (const VFNodePtr& child : doc->tree()->root()->children())
        all << HCRecord(child.get())->fullName();
    remove(*doc, all);
    EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join('\n').toStdString();
    EXPECT_TRUE(fullNames(doc->tree()).isEmpty());
    closeDocument(*doc);
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join('\n').toStdString();
    EXPECT_TRUE(namesInImage(image).isEmpty());
    expectPeerTests(image);
}

// A volume holding items the working copy cannot (a pipe) opens read-only,
// saying so: a rewrite from that copy would drop them from the image.
TEST_F(DmgEditAdverseTest, AVolumeThatCannotBeUnpackedWholeOpensReadOnly)
{
    if (!haveCommand("xorriso"))
        GTEST_SKIP() << "xorriso is missing";
    ASSERT_EQ(::mkfifo(QFile::encodeName(work + "/Sample/pipe").constData(), 0600), 0);
    const QString iso = work + "/pipe.iso";
    ASSERT_EQ(runCommand({"xorriso", "-as", "mkisofs", "-quiet", "-R", "-o", iso.toStdString(), (work + "/Sample").toStdString()})
                  .status,
              0);
    const QString image = work + "/pipe.dmg";
    const ToolResult converted = hdiutil({"convert", iso, "-o", image, "-format", "UDZO"});
    ASSERT_EQ(converted.status, 0) << converted.err.toStdString();
    QFile file(image);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    auto doc = openReadWrite(image);
    ASSERT_TRUE(doc);
    const QStringList warnings = openWarnings(*doc);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains("pipe (devices, pipes and sockets are not unpacked)")) << warnings[0].toStdString();
    EXPECT_TRUE(warnings[0].contains("read-only")) << warnings[0].toStdString();
    EXPECT_FALSE(doc->areFilesAppendable());
    EXPECT_FALSE(doc->areFilesDeletable());
    EXPECT_FALSE(doc->areFilesRenamable());
    EXPECT_TRUE(doc->tree()->nodeForFullName("/read me.txt"));
    closeDocument(*doc);
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join('\n').toStdString();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll() == before);
    EXPECT_TRUE(workingCopies().isEmpty());
    EXPECT_TRUE(attachments().isEmpty());
}

// What a peer reads of an image saved in one of our formats: 7z the image
// itself, xorriso its disk (the ISO 9660 side of the hybrid), as paths
// below the volume with a leading "/".
QStringList sevenZipPaths(const QString& image)
{
    QStringList paths;
    for (const QString& path : sevenZipListing(image).keys())
        paths << u'/' + path;
    return paths;
}

QStringList xorrisoPaths(const QString& image, const QString& scratch)
{
    const QString disk = scratch + "/disk.cdr";
    QFile::remove(disk);
    const ToolResult raw = hdiutil({"convert", image, "-format", "UDTO", "-o", disk});
    EXPECT_EQ(raw.status, 0) << raw.err.toStdString();
    const CommandResult found = runCommand({"xorriso", "-indev", disk.toStdString(), "-find", "/"});
    EXPECT_EQ(found.status, 0) << found.output;
    QStringList paths;
    std::istringstream text(found.output);
    for (std::string line; std::getline(text, line);)
        if (line.size() > 3 && line.front() == '\'' && line.back() == '\'' && line[1] == '/')
            paths << QString::fromStdString(line.substr(1, line.size() - 2));
    paths.sort();
    QFile::remove(disk);
    return paths;
}

// A peer's ISO 9660 image of the folder, in 32 KiB zlib chunks of which the
// one at 64-96 KiB cannot be decoded.
QString damagedIsoImage(const QString& source, const QString& image)
{
    const QString iso = image + ".iso";
    EXPECT_EQ(runCommand({"genisoimage", "-quiet", "-R", "-o", iso.toStdString(), source.toStdString()}).status, 0);
    hostile::ChunkedUdif shape;
    shape.damagedAt = 64 << 10;
    hostile::writeUdifInChunks(image.toStdString(), readFile(iso.toStdString()), shape);
    QFile::remove(iso);
    return image;
}

// Its chunk at 64-96 KiB holds only the records of sixteen folders: opened
// read-write, the window names them as a read-only window does and says,
// before any edit, that saving leaves them out; the rest lists and takes
// an edit, and peers read the saved image as the rest with the edit.
TEST_F(DmgEditAdverseTest, ADamagedChunkOfFolderRecordsCostsOnlyThoseFoldersReadWrite)
{
    if (!haveCommand("genisoimage") || !haveCommand("xorriso"))
        GTEST_SKIP() << "genisoimage or xorriso is missing";
    const QString source = work + "/Folders";
    for (int i = 0; i < 30; ++i) {
        const QString n = QString::number(i).rightJustified(2, u'0');
        writeBytes(source + "/dir" + n + "/f" + n + ".txt", "file in " + n.toUtf8() + "\n");
    }
    writeBytes(source + "/top.txt", "at the top\n");
    const QString image = damagedIsoImage(source, work + "/folders.dmg");
    QString readOnly;
    {
        DmgDocument doc;
        doc.preference = HCOpenReadOnlyTag;
        ASSERT_TRUE(doc.open(image)) << doc.failures.join(' ').toStdString();
        readOnly = openWarnings(doc).value(0);
        closeDocument(doc);
    }
    auto doc = openReadWrite(image);
    ASSERT_TRUE(doc);
    const QStringList atOpening = openWarnings(*doc);
    ASSERT_EQ(atOpening.size(), 1);
    const QString warning = atOpening.first();
    EXPECT_TRUE(warning.startsWith("These items of the image could not be read and are not shown: ")) << warning.toStdString();
    EXPECT_TRUE(warning.contains("Saving a change writes the image without them: they are lost for good."))
        << warning.toStdString();
    EXPECT_TRUE(doc->areFilesAppendable() && doc->areFilesDeletable() && doc->areFilesRenamable());
    QStringList expected{"/new.txt", "/top.txt"};
    int lost = 0;
    for (int i = 0; i < 30; ++i) {
        const QString n = QString::number(i).rightJustified(2, u'0');
        const QString line = "dir" + n + " (its contents cannot be read: a zlib chunk is damaged)";
        EXPECT_EQ(warning.contains(line), readOnly.contains(line)) << line.toStdString();
        const bool named = warning.contains(line);
        EXPECT_NE(named, doc->tree()->nodeForFullName("/dir" + n) != nullptr) << n.toStdString();
        lost += named ? 1 : 0;
        if (!named)
            expected << "/dir" + n << "/dir" + n + "/f" + n + ".txt";
    }
    EXPECT_EQ(lost, 16) << warning.toStdString();
    ModelWatcher watcher(*doc);
    writeBytes(work + "/drop/new.txt", "added after opening\n");
    add(*doc, {work + "/drop/new.txt"});
    EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join('\n').toStdString();
    closeDocument(*doc);
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join('\n').toStdString();
    expected.sort();
    EXPECT_EQ(lines(sevenZipPaths(image)), lines(expected));
    EXPECT_EQ(lines(xorrisoPaths(image, work)), lines(expected));
    expectPeerTests(image);
    EXPECT_TRUE(workingCopies().isEmpty());
    EXPECT_TRUE(attachments().isEmpty());
}

// The chunk holds one file's data instead: the working copy leaves that
// file out and names it, never a file of zeros that a save would keep; the
// saved image holds the others whole.
TEST_F(DmgEditAdverseTest, ADamagedChunkOfFileDataLeavesThatFileOutOfTheWorkingCopy)
{
    if (!haveCommand("genisoimage"))
        GTEST_SKIP() << "genisoimage is missing";
    const QString source = work + "/Chunks";
    // As the peer lays them out: the victim's data fills the chunk at 64-96 KiB.
    const QByteArray first(13000, 'f');
    writeBytes(source + "/a first.txt", first);
    writeBytes(source + "/b victim.txt", QByteArray(32000, 'v'));
    writeBytes(source + "/c last.txt", "the last file\n");
    const QString image = damagedIsoImage(source, work + "/chunks.dmg");
    auto doc = openReadWrite(image);
    ASSERT_TRUE(doc);
    const QStringList atOpening = openWarnings(*doc);
    ASSERT_EQ(atOpening.size(), 1);
    EXPECT_TRUE(atOpening.first().startsWith("These items of the image could not be read and are not shown: b victim.txt "
                                             "(a zlib chunk is damaged)."))
        << atOpening.first().toStdString();
    EXPECT_TRUE(doc->areFilesDeletable());
    EXPECT_FALSE(doc->tree()->nodeForFullName("/b victim.txt"));
    EXPECT_FALSE(QFileInfo::exists(doc->disk()->mountPoint() + "/b victim.txt"));
    ModelWatcher watcher(*doc);
    remove(*doc, {"/c last.txt"});
    EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join('\n').toStdString();
    closeDocument(*doc);
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join('\n').toStdString();
    EXPECT_EQ(namesInImage(image), QStringList({"/a first.txt"}));
    const CommandResult extracted = runCommand({"7z", "x", "-y", ("-o" + work + "/7z").toStdString(), image.toStdString()});
    ASSERT_EQ(extracted.status, 0) << extracted.output;
    EXPECT_EQ(fileBytes(work + "/7z/a first.txt"), first);
}

// Closing takes the working copy's folder back: what the window and the
// command made there goes, with what an edit added; a file another put
// there meanwhile, even in a folder the volume keeps read-only, comes out
// beside it.
TEST_F(DmgEditAdverseTest, ClosingKeepsFilesOthersPutInTheWorkingFolder)
{
    writeBytes(work + "/Drop/Added/new.txt", "new\n");
    MacMetadata::writeResourceFork(work + "/Drop/Added/new.txt", QByteArray(12, 'r'));
    const QString scratch = QString::fromLocal8Bit(qgetenv("XDG_CACHE_HOME")) + "/Halcyon/.temp/tempApp";
    for (const bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "edited" : "unchanged");
        const QString image = sampleImage("UDZO", work + (edited ? "/edited/x.dmg" : "/unchanged/x.dmg"));
        auto doc = openReadWrite(image);
        ASSERT_TRUE(doc);
        const QStringList copies = workingCopies();
        ASSERT_EQ(copies.size(), 1);
        const QString folder = scratch + u'/' + copies.first();
        const QString mount = doc->disk()->mountPoint();
        ASSERT_TRUE(mount.startsWith(folder + u'/')) << mount.toStdString();
        writeBytes(folder + "/mine.txt", "mine\n");
        const QByteArray locked = QFile::encodeName(mount + "/Empty Folder");
        ASSERT_EQ(::chmod(locked.constData(), 0755), 0);
        writeBytes(mount + "/Empty Folder/theirs.txt", "theirs\n");
        ASSERT_EQ(::chmod(locked.constData(), 0555), 0);
        if (edited) {
            ModelWatcher watcher(*doc);
            add(*doc, {work + "/Drop/Added"});
            ASSERT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join('\n').toStdString();
        }
        closeDocument(*doc);
        EXPECT_TRUE(alerts.isEmpty()) << alerts.join('\n').toStdString();
        EXPECT_EQ(QDir(scratch).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
                  (QStringList{"mine.txt", "theirs.txt"}));
        EXPECT_EQ(fileBytes(scratch + "/mine.txt"), "mine\n");
        EXPECT_EQ(fileBytes(scratch + "/theirs.txt"), "theirs\n");
        EXPECT_TRUE(attachments().isEmpty());
        QDir(scratch).removeRecursively();
        alerts.clear();
    }
}

}  // namespace
}  // namespace halcyon::test
