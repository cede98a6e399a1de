// New ZIP archives and items added to them: peers read back exactly what was
// added, with the chosen compression, encryption, comments, links and Mac
// metadata, and the tree holds what the archive holds.
#include "models_EditSupport.h"

#include "HCEntryRecord.h"
#include "MacMetadata.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

using namespace halcyon::test;

namespace {

// Missing parent folders are made first. A failed ASSERT leaves only this helper, not the calling
// test; the file is flushed and closed when it goes out of scope.
void writeBytes(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

QByteArray sample(size_t size, uint32_t seed, bool compressible)
{
    return QByteArray::fromStdString(sampleBytes(size, seed, compressible));
}

// A new, saved archive document, as the first save of an untitled one leaves it.
std::unique_ptr<QuietDocument> newArchive(const QString& path, const QVariantMap& settings = {})
{
    // The settings go in before the first write, so the archive is created with its comment or
    // volume size. The file name is set only after the write succeeded, and later adds work on
    // that path. On failure the result is null, so callers assert it before use.
    auto document = std::make_unique<QuietDocument>();
    document->setFileType(HCZipArchiveType);
    document->setArchiveParameters(settings);
    if (!document->writeToFile(path, HCZipArchiveType)) {
        ADD_FAILURE() << "cannot create " << path.toStdString();
        return nullptr;
    }
    document->setFileName(path);
    return document;
}

// Every entry of the tree sits at the index the archive gives its name.
void expectIndexesMatch(const HCTreeModel* tree, const QJsonObject& view)
{
    // The archive's member list is the reference: a record's index must lead to that record's own
    // name. value() gives an empty string for an index past the end, so a wrong index shows as a
    // failed comparison and not as a crash.
    const QStringList names = memberNames(view);
    for (const QString& fullName : fullNames(tree)) {
        const HCEntryRecord* record = recordAt(tree, fullName);
        // A negative index means the record has no member of its own to compare with.
        if (record->index() < 0)
            continue;
        // Tree names start with a slash and folders end without one, the reverse of the archive:
        // "/docs/a.txt" becomes "docs/a.txt" and the folder "/docs" becomes "docs/".
        const QString member = fullName.mid(1) + (record->isLeaf() ? "" : "/");
        EXPECT_EQ(names.value(record->index()), member) << fullName.toStdString();
    }
}

class CreateZipTest : public ::testing::Test {
protected:
    // The order of these members matters: dir is built from temp, and archive from dir.
    TempFolder temp;
    QString dir = qpath(temp.path());
    QString archive = dir + "/new.zip";
};

// One add mixes the cases that are easy to lose: an empty file, one too short to compress, nested
// folders, a hidden file, a Finder file, and links with and without a target. The result is
// checked three ways: by unzip and Python, in the live tree, and in the tree of the archive opened
// again.
TEST_F(CreateZipTest, AddsFilesFoldersAndLinksThatPeersReadBack)
{
    const QByteArray text = sample(300000, 1, true);
    const QByteArray noise = sample(100000, 2, false);
    writeBytes(dir + "/src/docs/readme.txt", text);
    writeBytes(dir + "/src/docs/empty.txt", {});
    writeBytes(dir + "/src/docs/tiny.txt", "abc");
    writeBytes(dir + "/src/docs/deep/noise.bin", noise);
    writeBytes(dir + "/src/.hidden", "h");
    writeBytes(dir + "/src/.DS_Store", "finder");
    // Both link targets are relative and are stored as text, so the second link can be made
    // although nothing named "nowhere" exists.
    ASSERT_EQ(::symlink("docs/readme.txt", QFile::encodeName(dir + "/src/link").constData()), 0);
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(dir + "/src/dangling").constData()), 0);

    // The comment of the archive is a parameter of the document's creation, while level and entry
    // comment are file parameters that apply to the items added afterwards.
    auto document = newArchive(archive, {{HCArchiveCommentKey, "made for a test"}});
    ASSERT_TRUE(document);
    document->setFileParameters({{HCCompressionLevelKey, 6}, {HCFileCommentKey, "entry note"}});
    ModelWatcher watcher(*document);
    add(*document, {dir + "/src/docs", dir + "/src/.hidden", dir + "/src/.DS_Store", dir + "/src/link",
                    dir + "/src/dangling"});
    EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join("\n").toStdString();

    unzipTests(archive);
    const QJsonObject view = pythonView(archive);
    EXPECT_EQ(view.value("comment").toString(), "made for a test");
    const auto members = membersByName(view);
    // The .DS_Store file was passed to the add but is missing here, because keeping Mac metadata
    // was not asked for.
    EXPECT_EQ(QStringList(members.keys()),
              QStringList({".hidden", "dangling", "docs/", "docs/deep/", "docs/deep/noise.bin", "docs/empty.txt",
                           "docs/readme.txt", "docs/tiny.txt", "link"}));
    EXPECT_EQ(members["docs/readme.txt"].value("sha1").toString(), sha1Of(text));
    // Method 8 is deflate and 0 is stored. The text must shrink below 300000 / 4 = 75000 bytes,
    // while the three bytes of tiny.txt are expected to be stored even at level 6.
    EXPECT_EQ(members["docs/readme.txt"].value("method").toInt(), 8);
    EXPECT_LT(members["docs/readme.txt"].value("packed").toInt(), text.size() / 4);
    EXPECT_EQ(members["docs/deep/noise.bin"].value("sha1").toString(), sha1Of(noise));
    EXPECT_EQ(members["docs/tiny.txt"].value("method").toInt(), 0);
    EXPECT_EQ(members["docs/readme.txt"].value("comment").toString(), "entry note");
    // A link is a stored member whose data is its target path and whose Unix mode says it is a
    // link. The dangling one must look the same, so adding must not follow links.
    for (const char* link : {"link", "dangling"}) {
        EXPECT_EQ(members[link].value("method").toInt(), 0) << link;
        EXPECT_TRUE(S_ISLNK(members[link].value("attr").toInt())) << link;
    }
    EXPECT_EQ(members["link"].value("sha1").toString(), sha1Of("docs/readme.txt"));

    // unzip makes the link a link again.
    const CommandResult unzipped = runCommand({"unzip", "-q", archive.toStdString(), "-d", temp.file("out")});
    ASSERT_EQ(unzipped.status, 0) << unzipped.output;
    // symLinkTarget() returns an absolute path, so the relative target appears resolved against
    // the folder unzip wrote to.
    EXPECT_EQ(QFileInfo(dir + "/out/link").symLinkTarget(), dir + "/out/docs/readme.txt");

    HCTreeModel* tree = document->treeModel();
    EXPECT_EQ(fullNames(tree), QStringList({"/.hidden", "/dangling", "/docs", "/docs/deep", "/docs/deep/noise.bin",
                                            "/docs/empty.txt", "/docs/readme.txt", "/docs/tiny.txt", "/link"}));
    const HCEntryRecord* link = recordAt(tree, "/link");
    EXPECT_TRUE(link->isLeaf());
    EXPECT_EQ(link->fdType(), HCSymLinkType);
    EXPECT_EQ(link->sizeNumber(), quint64(strlen("docs/readme.txt")));
    EXPECT_EQ(HCRecord(tree->root())->invisibleCount(), 1);
    // Beyond the two samples come 3 bytes of "abc", 1 of "h", 15 for the target "docs/readme.txt"
    // and 7 for "nowhere"; the empty file adds nothing. That makes 400026, with hidden entries and
    // links counted in.
    EXPECT_EQ(HCRecord(tree->root())->sizeNumber(), quint64(text.size() + noise.size() + 3 + 1 + 15 + 7));
    // The hidden entry is the root's last child although its name comes first in the list of full
    // names above.
    EXPECT_EQ(tree->root()->childAtIndex(tree->root()->numberOfChildren() - 1), tree->nodeForFullName("/.hidden"));
    expectIndexesMatch(tree, view);
    // Links count as files: readme, empty, tiny, noise, .hidden and the two links make 7. The
    // folders are docs and docs/deep.
    EXPECT_EQ(document->diskModel()->numberOfFiles(), 7);
    EXPECT_EQ(document->diskModel()->numberOfFolders(), 2);
    EXPECT_EQ(tree->statusInfo(), "7 files in 2 folders");

    // The archive lists as the tree that adding built.
    auto reopened = openZip(archive);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(fullNames(reopened->treeModel()), fullNames(tree));
}

// Level 0 has to store the text unchanged, so its packed size equals the text's size, and level 9
// has to beat level 1. The sizes are collected by level because the comparison needs the results
// of separate archives.
TEST_F(CreateZipTest, CompressesAtTheChosenLevel)
{
    const QByteArray text = sample(400000, 5, true);
    writeBytes(dir + "/text.txt", text);
    QMap<int, qint64> packed;
    for (int level : {0, 1, 9}) {
        SCOPED_TRACE(level);
        const QString path = dir + QString("/level-%1.zip").arg(level);
        auto document = newArchive(path);
        ASSERT_TRUE(document);
        document->setFileParameters({{HCCompressionLevelKey, level}});
        add(*document, {dir + "/text.txt"});
        unzipTests(path);
        const QJsonObject member = membersByName(pythonView(path))["text.txt"];
        EXPECT_EQ(member.value("method").toInt(), level == 0 ? 0 : 8);
        EXPECT_EQ(member.value("sha1").toString(), sha1Of(text));
        packed.insert(level, member.value("packed").toInteger());
        // The tree's packed size is set by the add itself, with no reopening, and must equal what
        // Python reads from the file.
        EXPECT_EQ(qint64(recordAt(document->treeModel(), "/text.txt")->packedNumber()), packed[level]);
    }
    EXPECT_EQ(packed[0], text.size());
    EXPECT_LT(packed[9], packed[1]);
}

// Each tag is tried with a password, and the last tag again with an empty one. Python shows
// whether the entry is encrypted, and 7z has to accept the right password, refuse a wrong one and
// extract the original bytes.
TEST_F(CreateZipTest, EncryptsWithEveryMethodThatPeersDecrypt)
{
    if (!haveCommand("7z"))
        GTEST_SKIP() << "7z is not installed";
    const QByteArray secret = sample(20000, 3, true);
    writeBytes(dir + "/secret.txt", secret);
    writeBytes(dir + "/empty.txt", {});
    struct Case {
        int tag;
        QString password;
        bool encrypted;
    };
    // The password holds a letter outside ASCII, so a mistake in its encoding makes 7z fail. In
    // the last case the password option is on but the password is empty, and the entry must go in
    // unencrypted.
    const Case cases[] = {
        {30007, "pässword", true}, {30008, "pässword", true}, {30009, "pässword", true},
        {30010, "pässword", true}, {30010, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        // The password length keeps the two cases of tag 30010 apart: locked-30010-8.zip and
        // locked-30010-0.zip.
        const QString path = dir + QString("/locked-%1-%2.zip").arg(c.tag).arg(c.password.size());
        auto document = newArchive(path);
        ASSERT_TRUE(document);
        document->setFileParameters({{HCFileUsesPasswordKey, true},
                                     {HCFilePasswordKey, HCPasswordData(c.password)},
                                     {HCEncryptionMethodKey, c.tag}});
        add(*document, {dir + "/secret.txt", dir + "/empty.txt"});

        const auto members = membersByName(pythonView(path));
        EXPECT_EQ(members["secret.txt"].value("sha1").toString(), c.encrypted ? "encrypted" : sha1Of(secret));
        // Empty files go in without encryption.
        EXPECT_EQ(members["empty.txt"].value("sha1").toString(), sha1Of({}));
        const HCEntryRecord* record = recordAt(document->treeModel(), "/secret.txt");
        EXPECT_EQ(record->isEncrypted(), c.encrypted);
        // An encrypted entry gets a type of its own in the tree, "txtLocked", while the empty file
        // beside it stays "txt".
        EXPECT_EQ(record->fdType(), c.encrypted ? "txtLocked" : "txt");
        EXPECT_EQ(recordAt(document->treeModel(), "/empty.txt")->fdType(), "txt");
        if (!c.encrypted)
            continue;
        const std::string password = "-p" + c.password.toStdString();
        const CommandResult tested = runCommand({"7z", "t", password, path.toStdString()});
        EXPECT_EQ(tested.status, 0) << tested.output;
        // Without this check, an archive that 7z could read with no password at all would pass the
        // test above.
        const CommandResult wrong = runCommand({"7z", "t", "-pwrong", path.toStdString()});
        EXPECT_NE(wrong.status, 0);
        // The folder name needs only the tag, because the unencrypted case has left the loop by
        // now. 7z wants the folder joined to -o without a space.
        const CommandResult out = runCommand({"7z", "x", password, "-o" + temp.file("x" + std::to_string(c.tag)),
                                              path.toStdString()});
        EXPECT_EQ(out.status, 0) << out.output;
        EXPECT_EQ(fileBytes(qpath(temp.file("x" + std::to_string(c.tag) + "/secret.txt"))), secret);
    }
}

// The same folder is added with and without preserving, so the difference between the two archives
// comes from that option alone.
TEST_F(CreateZipTest, StoresMacMetadataAsPartnersOnlyWhenAsked)
{
    writeBytes(dir + "/src/box/file.txt", "data fork");
    writeBytes(dir + "/src/box/.DS_Store", "finder");
    // Finder info is 32 bytes long. For a file the first four are the type, here TEXT, and the
    // next four the creator, here ttxt.
    QByteArray fileInfo(32, '\0');
    fileInfo.replace(0, 8, "TEXTttxt");
    ASSERT_TRUE(MacMetadata::writeFinderInfo(dir + "/src/box/file.txt", fileInfo));
    ASSERT_TRUE(MacMetadata::writeResourceFork(dir + "/src/box/file.txt", "resource fork bytes"));
    QByteArray folderInfo(32, '\0');
    // Bytes 8 and 9 hold the Finder flags, high byte first, so 0x04 here sets flag 0x0400. It
    // gives the folder metadata of its own, without which it would have nothing to put in a
    // partner.
    folderInfo[8] = 0x04;  // custom icon
    ASSERT_TRUE(MacMetadata::writeFinderInfo(dir + "/src/box", folderInfo));

    for (bool preserve : {true, false}) {
        SCOPED_TRACE(preserve);
        const QString path = dir + (preserve ? "/mac.zip" : "/plain.zip");
        auto document = newArchive(path);
        ASSERT_TRUE(document);
        document->setFileParameters({{HCPreserveMacKey, preserve}});
        add(*document, {dir + "/src/box"});
        unzipTests(path);
        const QStringList names = memberNames(pythonView(path));
        // Without the option the partners and the .DS_Store file both stay out, which leaves the
        // folder and its one file.
        if (!preserve) {
            EXPECT_EQ(names, QStringList({"box/", "box/file.txt"}));
            continue;
        }
        // The partner of the added folder itself stands at the top of the archive, while that of
        // the file inside it lies under __MACOSX along the same path.
        EXPECT_TRUE(names.contains("._box"));
        EXPECT_TRUE(names.contains("__MACOSX/box/._file.txt"));
        EXPECT_TRUE(names.contains("box/.DS_Store"));
        const HCEntryRecord* file = recordAt(document->treeModel(), "/box/file.txt");
        // The record keeps the partner's position beside its own. If it were -1, value() would
        // give an empty string and the check would fail.
        EXPECT_EQ(names.value(file->indexOfResFork()), "__MACOSX/box/._file.txt");
        // The type comes from the Finder info and not from the extension, which gives "txt" for a
        // file without it.
        EXPECT_EQ(file->fdType(), "'TEXT'");
        // Both forks count: 9 bytes of data and 19 of resource fork make 28. The reopened archive
        // has to reach the same sum.
        EXPECT_EQ(file->sizeNumber(), quint64(strlen("data fork") + strlen("resource fork bytes")));

        // The listing folds both partners back into their entries.
        auto reopened = openZip(path);
        ASSERT_TRUE(reopened);
        HCTreeModel* tree = reopened->treeModel();
        EXPECT_EQ(fullNames(tree), QStringList({"/box", "/box/.DS_Store", "/box/file.txt"}));
        EXPECT_EQ(recordAt(tree, "/box/file.txt")->sizeNumber(), file->sizeNumber());
        EXPECT_EQ(recordAt(tree, "/box/file.txt")->fdType(), "'TEXT'");
        EXPECT_GE(recordAt(tree, "/box")->indexOfResFork(), 0);
    }
}

// The source folder shares the name docs and the file a.txt with the archive, adds b.txt and lacks
// keep.txt, so replacing and merging give different contents.
TEST_F(CreateZipTest, AsksBeforeReplacingAndKeepsWhatTheUserKeeps)
{
    const CommandResult made = runCommand({"python3", "-c", R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('docs/', b'')
    z.writestr('docs/a.txt', b'old a')
    z.writestr('docs/keep.txt', b'kept')
)PY", temp.file("base.zip")});
    ASSERT_EQ(made.status, 0) << made.output;
    writeBytes(dir + "/src/docs/a.txt", "new a");
    writeBytes(dir + "/src/docs/b.txt", "new b");

    // The first two values are the answers the watcher gives, the third is how many times it is
    // asked, and the map holds the files and contents left at the end.
    struct Case {
        bool overwrite;
        bool applyToAll;
        int questions;
        QMap<QString, QByteArray> expected;
    };
    // Refusing asks twice, for docs and for docs/a.txt; b.txt is new and needs no question.
    // Replacing docs with the answer applied to all asks once, and keep.txt goes with the old
    // folder because the source has none.
    const Case cases[] = {
        // Refusing the folder still adds what it lacks, and asks about the rest.
        {false, false, 2, {{"docs/a.txt", "old a"}, {"docs/b.txt", "new b"}, {"docs/keep.txt", "kept"}}},
        // Replacing the folder replaces all of it.
        {true, true, 1, {{"docs/a.txt", "new a"}, {"docs/b.txt", "new b"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.overwrite);
        const QString path = dir + QString("/edit-%1.zip").arg(c.overwrite);
        // QFile::copy refuses to overwrite, so an existing file has to go first. Each case starts
        // from a fresh copy of the base archive.
        QFile::remove(path);
        ASSERT_TRUE(QFile::copy(qpath(temp.file("base.zip")), path));
        auto document = openZip(path);
        ASSERT_TRUE(document);
        ModelWatcher watcher(*document, c.overwrite, c.applyToAll);
        add(*document, {dir + "/src/docs"});
        EXPECT_EQ(watcher.questions.size(), c.questions);
        unzipTests(path);
        const QJsonObject view = pythonView(path);
        // The values stay empty, as only the names count here. The map sorts them, so the
        // comparison does not depend on the order of members in the archive; the contents are
        // checked by hash below.
        QMap<QString, QByteArray> files;
        for (const QString& name : memberNames(view))
            if (!name.endsWith('/'))
                files.insert(name, {});
        EXPECT_EQ(files.keys(), c.expected.keys());
        const auto members = membersByName(view);
        for (auto it = c.expected.cbegin(); it != c.expected.cend(); ++it)
            EXPECT_EQ(members[it.key()].value("sha1").toString(), sha1Of(it.value())) << it.key().toStdString();
        // The tree lists the folder before its files, and the sorted keys give the files in the
        // order expected of the tree.
        QStringList expectedNames{"/docs"};
        for (const QString& name : c.expected.keys())
            expectedNames << u'/' + name;
        EXPECT_EQ(fullNames(document->treeModel()), expectedNames);
        expectIndexesMatch(document->treeModel(), view);
    }
}

TEST_F(CreateZipTest, NewSplitArchiveIsWrittenAsVolumes)
{
    // The units multiply by powers of 1024: 5 * 1024 * 1024 = 5242880, 64 * 1024 = 65536 and 2 *
    // 1024 * 1024 * 1024 = 2147483648. These checks stand before the skip, so they run without 7z
    // too.
    EXPECT_EQ(HCZipDiskModel::volumeSizeFor(5, 26951), 5242880u);
    EXPECT_EQ(HCZipDiskModel::volumeSizeFor(64, 26950), 65536u);
    EXPECT_EQ(HCZipDiskModel::volumeSizeFor(2, 26952), 2147483648u);
    if (!haveCommand("7z"))
        GTEST_SKIP() << "7z is not installed";

    // Random-looking data hardly shrinks, which makes the number of volumes predictable: 300000 /
    // 65536 is about 4.6, so four full volumes and a last one.
    const QByteArray noise = sample(300000, 4, false);
    writeBytes(dir + "/src/noise.bin", noise);
    writeBytes(dir + "/src/small.txt", "small");
    const QString path = dir + "/split/volumes.zip";
    // newArchive does not make folders, so this one must exist before the first write.
    QDir().mkpath(dir + "/split");
    auto document = newArchive(path, {{HCVolumeSizeKey, HCZipDiskModel::volumeSizeFor(64, 26950)}});
    ASSERT_TRUE(document);
    auto* disk = static_cast<HCZipDiskModel*>(document->diskModel());
    // The volume size alone makes the archive a split one, before anything has been added.
    EXPECT_TRUE(disk->isSegmentedArchive());
    ModelWatcher watcher(*document);
    add(*document, {dir + "/src/noise.bin", dir + "/src/small.txt"});
    EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join("\n").toStdString();

    // The last volume bears the .zip name and the earlier ones are numbered. Listing hidden files
    // as well would show a working file left behind.
    const QStringList volumes = QDir(dir + "/split").entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(volumes, QStringList({"volumes.z01", "volumes.z02", "volumes.z03", "volumes.z04", "volumes.zip"}));
    const CommandResult tested = runCommand({"7z", "t", path.toStdString()});
    EXPECT_EQ(tested.status, 0) << tested.output;
    const CommandResult out = runCommand({"7z", "x", "-o" + temp.file("out"), path.toStdString()});
    EXPECT_EQ(out.status, 0) << out.output;
    EXPECT_EQ(fileBytes(qpath(temp.file("out/noise.bin"))), noise);
    // Items are numbered in the order they were added, across volumes: noise.bin is 0 and
    // small.txt is 1.
    EXPECT_EQ(recordAt(document->treeModel(), "/small.txt")->index(), 1);
}

// A file that happens to bear the name of a volume the new set needs is the
// user's, not a volume of this archive: the add fails and leaves it.
TEST_F(CreateZipTest, ASplitArchiveDoesNotReplaceAFileNamedLikeItsVolume)
{
    writeBytes(dir + "/src/noise.bin", sample(300000, 5, false));
    const QString path = dir + "/split/volumes.zip";
    // The clash is with the second volume, so a first volume may have been written by the time it
    // matters; the folder listing at the end shows that no volumes.z01 remains.
    writeBytes(dir + "/split/volumes.z02", "the user's file");
    auto document = newArchive(path, {{HCVolumeSizeKey, HCZipDiskModel::volumeSizeFor(64, 26950)}});
    ASSERT_TRUE(document);
    // The archive as first saved is kept for comparison, since a failed add has to leave it the
    // same byte for byte.
    const QByteArray empty = fileBytes(path);
    ModelWatcher watcher(*document);
    add(*document, {dir + "/src/noise.bin"});
    // This is an ASSERT because the next check reads errors[0], which an empty list does not have.
    ASSERT_EQ(watcher.errors.size(), 1);
    // Said in words, naming the file, not as "Error code: 17" over the add's last item.
    EXPECT_EQ(watcher.errors[0], "Cannot save the changed archive \"volumes.zip\"; it is left as it was.\n"
                                 "A file named \"volumes.z02\" is in the way.");
    EXPECT_EQ(fileBytes(dir + "/split/volumes.z02"), "the user's file");
    EXPECT_EQ(fileBytes(path), empty);
    EXPECT_EQ(QDir(dir + "/split").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"volumes.z02", "volumes.zip"}));
    // The tree must also be back to empty, or it would show an item the archive does not hold.
    EXPECT_TRUE(fullNames(document->treeModel()).isEmpty());
}

}  // namespace
