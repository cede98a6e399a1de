// ZIP archives written by peer tools open as entry trees that hold exactly
// what zipinfo lists, with AppleDouble partners folded into their entries.
#include "HCZipDiskModel.h"
#include "HCZipMemberNames.h"
#include "HCZipTreeModel.h"
#include "models_Support.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cstring>

#include <gtest/gtest.h>

using namespace halcyon::test;

namespace {

// Python writes the archives whose every byte the tests need to know, and a
// manifest of each member's index, packed and unpacked size.
const char* kMakeArchives = R"PY(
import json, struct, sys, zipfile
out = sys.argv[1]

def appledouble(ftype, flags, fork):
    head = struct.pack('>II16sH', 0x00051607, 0x00020000, b'\0' * 16, 2)
    head += struct.pack('>III', 9, 50, 32) + struct.pack('>III', 2, 82, len(fork))
    return head + ftype + b'ttxt' + struct.pack('>H', flags) + b'\0' * 22 + fork

def add(z, name, data, comment=b'', method=zipfile.ZIP_DEFLATED):
    info = zipfile.ZipInfo(name, date_time=(2020, 1, 2, 3, 4, 6))
    info.compress_type = method
    info.comment = comment
    if name.endswith('/'):
        info.external_attr = (0o40755 << 16) | 0x10
    z.writestr(info, data)

def manifest(path):
    with zipfile.ZipFile(path) as z:
        return {i.filename: [n, i.compress_size, i.file_size] for n, i in enumerate(z.infolist())}

def mac(path, reverse):
    with zipfile.ZipFile(path, 'w') as z:
        add(z, 'docs/', b'')
        add(z, 'docs/readme.txt', b'r' * 100, comment=b'first file')
        add(z, '__MACOSX/', b'')
        add(z, '__MACOSX/docs/', b'')
        add(z, '__MACOSX/docs/._readme.txt', appledouble(b'TEXT', 0, b'f' * 50))
        add(z, '._early.txt', appledouble(b'\0\0\0\0', 0x4000, b''))
        add(z, 'early.txt', b'early')
        add(z, 'docs/sub/', b'')
        add(z, 'docs/._sub', appledouble(b'\0\0\0\0', 0, b'g' * 30))
        add(z, '.hidden', b'h')
        add(z, 'orphan/._ghost', appledouble(b'TEXT', 0, b''))
        add(z, 'implied/deep/file.bin', bytes(range(256)) * 4, method=zipfile.ZIP_STORED)
        add(z, '/abs.txt', b'abs')
        add(z, './dot.txt', b'dot')
        add(z, 'docs/README.TXT', b'case')
        # The same archive with its directory in the reverse order of the data.
        if reverse:
            z.filelist.reverse()

mac(out + '/mac.zip', False)
mac(out + '/mac-reversed.zip', True)

with zipfile.ZipFile(out + '/zip64.zip', 'w') as z:
    with z.open('big.txt', 'w', force_zip64=True) as f:
        f.write(b'z' * 5000)
    z.writestr('small.txt', b'small')

with zipfile.ZipFile(out + '/empty.zip', 'w') as z:
    pass

# A name stored twice, with a partner between the two.
import warnings
warnings.simplefilter('ignore')
with zipfile.ZipFile(out + '/twice.zip', 'w') as z:
    add(z, '._dup.txt', appledouble(b'TEXT', 0, b'early fork'))
    add(z, 'dup.txt', b'one')
    add(z, '._dup.txt', appledouble(b'TEXT', 0, b'between'))
    add(z, 'dup.txt', b'second')
    add(z, 'other.txt', b'x')

json.dump({name: manifest(out + '/' + name) for name in ['mac.zip', 'zip64.zip']}, open(out + '/manifest.json', 'w'))
)PY";

// One Python run writes the archives and the manifest for the whole suite. The tests then read the
// archives through a document or straight through HCZipDiskModel, and take the expected indexes
// and packed sizes from the manifest and not from literals, because packed sizes depend on the
// zlib that Python uses.
class ZipListingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_folder = new TempFolder;
        writeFile(s_folder->file("make.py"), kMakeArchives);
        // If python3 is missing or the script fails, s_ready stays false, no manifest is read and
        // SetUp skips the tests.
        s_ready = haveCommand("python3") && runCommand({"python3", "make.py", s_folder->path()}, s_folder->path()).status == 0;
        if (s_ready) {
            const QJsonDocument json = QJsonDocument::fromJson(QByteArray::fromStdString(readFile(s_folder->file("manifest.json"))));
            s_manifest = new QJsonObject(json.object());
        }
    }
    static void TearDownTestSuite()
    {
        // Deleting a null pointer does nothing, so this also holds when the script failed and no
        // manifest was made.
        delete s_manifest;
        delete s_folder;
        s_manifest = nullptr;
        s_folder = nullptr;
    }
    void SetUp() override
    {
        // member() dereferences s_manifest without a check; the skip is what keeps a test from
        // getting there while it is null.
        if (!s_ready)
            GTEST_SKIP() << "python3 cannot write the test archives";
    }

    static QString archive(const std::string& name) { return qpath(s_folder->file(name)); }
    // [index, packed, size] of a member, from Python's reading of the archive.
    static QList<qint64> member(const QString& archiveName, const QString& name)
    {
        // The name has to be spelled as the archive stores it, "./dot.txt" and "docs/sub/", not as
        // the tree shows it. The manifest holds mac.zip and zip64.zip; anything else gives an
        // empty list, which must not be indexed.
        QList<qint64> values;
        // JSON numbers are doubles, which hold whole numbers exactly up to 2^53, far above the
        // sizes used here.
        for (const QJsonValue& v : (*s_manifest)[archiveName].toObject()[name].toArray())
            values << qint64(v.toDouble());
        return values;
    }

    static TempFolder* s_folder;
    static QJsonObject* s_manifest;
    static bool s_ready;
};

// The static members are declared without inline in the class, so they need these definitions.
TempFolder* ZipListingTest::s_folder = nullptr;
QJsonObject* ZipListingTest::s_manifest = nullptr;
bool ZipListingTest::s_ready = false;

// The entries zipinfo lists, as the tree must show them: partners and
// "__MACOSX" left out, every folder a path implies added.
QStringList expectedFromZipinfo(const QString& path)
{
    const CommandResult listing = runCommand({"zipinfo", "-1", path.toStdString()});
    // A set, because a folder can be both stored and implied, and is implied again by each item
    // below it.
    QSet<QString> names;
    for (QString name : QString::fromStdString(listing.output).split(u'\n', Qt::SkipEmptyParts)) {
        QString trimmed = name;
        // Folders are stored as "docs/sub/". Without the slash the last part of the path is the
        // folder's name, which the test for "._" below depends on.
        while (trimmed.endsWith(u'/'))
            trimmed.chop(1);
        // Skipping comes before the parent folders are added, so "orphan/._ghost" does not bring
        // "/orphan" into the expected tree: a partner without its file leaves no trace.
        if (trimmed.mid(trimmed.lastIndexOf(u'/') + 1).startsWith(QLatin1String("._")) || name.startsWith("__MACOSX"))
            continue;
        // "/abs.txt" and "./dot.txt" are listed as stored, while the tree has them as "/abs.txt"
        // and "/dot.txt". One leading slash and one "./" are taken off, which is enough for the
        // names in these archives.
        if (trimmed.startsWith(u'/'))
            trimmed.remove(0, 1);
        if (trimmed.startsWith(QLatin1String("./")))
            trimmed.remove(0, 2);
        // "implied/deep/file.bin" adds "/implied" and "/implied/deep" here, and the whole path is
        // added after the loop.
        for (qsizetype slash = trimmed.indexOf(u'/'); slash > 0; slash = trimmed.indexOf(u'/', slash + 1))
            names.insert(u'/' + trimmed.left(slash));
        names.insert(u'/' + trimmed);
    }
    QStringList sorted(names.begin(), names.end());
    // The set has no order of its own, and the lists are compared item by item.
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

qint64 localSeconds(int y, int mo, int d, int h, int mi, int s)
{
    // ZIP's basic time fields carry no time zone and are read as local time. They count seconds in
    // steps of two, so the archives use an even second, 6, which comes back unchanged.
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime).toSecsSinceEpoch();
}

TEST_F(ZipListingTest, MacArchiveFoldsPartnersAndShowsWhatZipinfoLists)
{
    QuietDocument doc;
    ASSERT_TRUE(doc.open(archive("mac.zip")));
    const HCTreeModel* tree = doc.treeModel();
    EXPECT_EQ(fullNames(tree), expectedFromZipinfo(archive("mac.zip")));

    const auto readme = member("mac.zip", "docs/readme.txt");
    const auto readmePartner = member("mac.zip", "__MACOSX/docs/._readme.txt");
    const HCEntryRecord* r = recordAt(tree, "/docs/readme.txt");
    ASSERT_TRUE(r);
    // The partner holds 50 bytes of header, 32 of Finder data and then the 50 bytes of the fork.
    // The size shown counts the fork and leaves out the 82 bytes before it.
    EXPECT_EQ(r->sizeNumber(), 100u + 50u);
    // The packed size, unlike the size, takes the partner as a whole member, since its header was
    // compressed along with the fork.
    EXPECT_EQ(r->packedNumber(), quint64(readme[1] + readmePartner[1]));
    EXPECT_EQ(r->index(), readme[0]);
    EXPECT_EQ(r->indexOfResFork(), readmePartner[0]);
    // A type code from the partner goes before the file extension and is shown in quotes. The
    // partner of early.txt has four zero bytes for a type, so that file falls back to "txt" below.
    EXPECT_EQ(r->value(HCFDTypeKey).toString(), "'TEXT'");
    EXPECT_EQ(r->value(HCCommentKey).toString(), "first file");
    EXPECT_EQ(r->value(HCModifDateKey).toDateTime().toSecsSinceEpoch(), localSeconds(2020, 1, 2, 3, 4, 6));
    EXPECT_EQ(r->value(HCSizeKey).toString(), "150 bytes");
    EXPECT_FALSE(r->isEncrypted());

    // A partner met before its file, with the invisible Finder flag.
    const HCEntryRecord* early = recordAt(tree, "/early.txt");
    EXPECT_TRUE(early->isInvisible());
    EXPECT_EQ(early->sizeNumber(), 5u);
    // The partner is stored before early.txt, so it has to be kept until its file turns up.
    EXPECT_EQ(early->indexOfResFork(), member("mac.zip", "._early.txt")[0]);
    EXPECT_EQ(early->value(HCFDTypeKey).toString(), "txt");
    EXPECT_EQ(HCRecord(tree->root())->invisibleCount(), 2);  // early.txt and .hidden

    // A folder's packed total counts its own partner, its size does not.
    const auto subPartner = member("mac.zip", "docs/._sub");
    const HCEntryRecord* sub = recordAt(tree, "/docs/sub");
    EXPECT_EQ(sub->value(HCFDTypeKey).toString(), HCFolderType);
    EXPECT_EQ(sub->packedNumber(), quint64(subPartner[1]));
    EXPECT_EQ(sub->resForkPackedNumber(), quint64(subPartner[1]));
    EXPECT_EQ(sub->sizeNumber(), 0u);
    // The sum is readme.txt with its fork, the empty folder sub, and the 4 bytes of README.TXT.
    // The two readme names differ in case alone and must stay two entries.
    EXPECT_EQ(recordAt(tree, "/docs")->sizeNumber(), 150u + 0u + 4u);

    // Folders only the paths imply, numbered in order of their names.
    EXPECT_EQ(recordAt(tree, "/implied")->index(), -10000000);
    EXPECT_EQ(recordAt(tree, "/implied/deep")->index(), -9999999);
    EXPECT_EQ(recordAt(tree, "/implied/deep/file.bin")->value(HCFDTypeKey).toString(), "bin");
    // The member is stored without compression, so its packed size is the 256 * 4 bytes of its
    // data.
    EXPECT_EQ(recordAt(tree, "/implied/deep/file.bin")->packedNumber(), 1024u);
    EXPECT_EQ(recordAt(tree, "/abs.txt")->index(), member("mac.zip", "/abs.txt")[0]);
    EXPECT_EQ(recordAt(tree, "/dot.txt")->index(), member("mac.zip", "./dot.txt")[0]);

    // Counts: every member, but only visible entries as files and folders,
    // and the folders only the paths name ("/implied", "/implied/deep").
    const HCDiskModel* disk = doc.diskModel();
    // Of the 15 members, four are partners and two are "__MACOSX" folders, which leaves seven
    // files and the folders docs and docs/sub. The two implied folders bring the folders to four
    // but are not members, so they do not raise the 15.
    EXPECT_EQ(disk->numberOfEntries(), 15);
    EXPECT_EQ(disk->numberOfFiles(), 7);
    EXPECT_EQ(disk->numberOfFolders(), 4);
    EXPECT_EQ(disk->statusInfo(), "7 files in 4 folders");

    // Sorted: visible children by name without regard to case, then hidden.
    QStringList rootOrder;
    for (const VFNodePtr& child : tree->root()->children())
        rootOrder << HCRecord(child.get())->name();
    // Folders are not grouped apart from files: docs stands between abs.txt and dot.txt. early.txt
    // is among the hidden because of its Finder flag, though its name has no leading dot.
    EXPECT_EQ(rootOrder, QStringList({"abs.txt", "docs", "dot.txt", "implied", ".hidden", "early.txt"}));
}

// A later entry of a name replaces the earlier one, with what was folded
// into it; the partner that waited for the first entry went into that one.
TEST_F(ZipListingTest, NameStoredTwiceKeepsTheLaterEntry)
{
    QuietDocument doc;
    // The model is asked directly, without opening the document, so that the listing can be
    // checked before a tree is built from it.
    doc.setFileName(archive("twice.zip"));
    HCZipDiskModel model(&doc);
    const std::unique_ptr<HCListing> listing = model.attributesOfFilesInArchiveOfType(HCZipArchiveType);
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->size(), 2);
    EXPECT_EQ(listing->keys(), QStringList({"dup.txt", "other.txt"}));
    const HCEntryRecord* dup = listing->record("dup.txt");
    ASSERT_TRUE(dup);
    // The directory holds a partner, dup.txt, a partner, dup.txt and other.txt, numbered from 0,
    // so the later dup.txt is number 3 and its data "second" is 6 bytes long.
    EXPECT_EQ(dup->index(), 3);
    EXPECT_EQ(dup->sizeNumber(), 6u);
    // -1 means no partner. The one at index 2 comes before the later dup.txt but was folded into
    // the entry already there, and went when that entry was replaced.
    EXPECT_EQ(dup->indexOfResFork(), -1);

    ASSERT_TRUE(doc.open(archive("twice.zip")));
    EXPECT_EQ(fullNames(doc.treeModel()), QStringList({"/dup.txt", "/other.txt"}));
    EXPECT_EQ(recordAt(doc.treeModel(), "/dup.txt")->index(), 3);
    EXPECT_EQ(recordAt(doc.treeModel(), "/dup.txt")->sizeNumber(), 6u);
    // The file count includes the replaced entry: dup.txt twice and other.txt make 3, although the
    // tree shows two files.
    EXPECT_EQ(doc.diskModel()->numberOfFiles(), 3);
}

// A directory in the order of its data is walked one header at a time, any
// other read whole: both give the same records, partners folded alike.
TEST_F(ZipListingTest, DirectoryInAnyOrderListsTheSameRecords)
{
    // Turns a listing into lines of text, so that one comparison covers the records, their order
    // and the totals, and a mismatch shows which line differs.
    auto describe = [](const QString& path) {
        QuietDocument doc;
        doc.setFileName(path);
        HCZipDiskModel model(&doc);
        const std::unique_ptr<HCListing> listing = model.attributesOfFilesInArchiveOfType(HCZipArchiveType);
        QStringList lines;
        // An unreadable archive gives no lines at all. The check for 10 lines below catches that,
        // so two failures cannot pass as equal.
        if (!listing)
            return lines;
        for (const QString& key : listing->keys()) {
            const HCEntryRecord* r = listing->record(key);
            // Each arg() fills the lowest numbered marker left, so the calls must stay in the
            // order of the markers.
            lines << QStringLiteral("%1 %2 %3 %4 %5 %6 %7%8%9 [%10] %11")
                         .arg(key)
                         .arg(r->index())
                         .arg(r->indexOfResFork())
                         .arg(r->sizeNumber())
                         .arg(r->packedNumber())
                         .arg(r->value(HCFDTypeKey).toString())
                         .arg(int(r->isLeaf()))
                         .arg(int(r->isInvisible()))
                         .arg(int(r->isEncrypted()))
                         .arg(r->value(HCCommentKey).toString())
                         .arg(r->modificationTime().value_or(-1));
        }
        lines << QStringLiteral("%1 entries, %2").arg(model.numberOfEntries()).arg(model.statusInfo());
        return lines;
    };
    const QStringList walked = describe(archive("mac.zip"));
    // Nine entries and the line of totals. The folders that only paths imply are not among the
    // listing's keys; they appear when the tree is built.
    ASSERT_EQ(walked.size(), 10) << walked.join(u'\n').toStdString();
    // The lines contain the index, so it must follow the order of the data and not the place in
    // the directory: docs/readme.txt is 1 in both archives, though its record stands at 13 in the
    // reversed directory.
    EXPECT_EQ(describe(archive("mac-reversed.zip")), walked);
}

TEST_F(ZipListingTest, ReindexingReadsEveryIndexBackIntoTheTree)
{
    QuietDocument doc;
    ASSERT_TRUE(doc.open(archive("mac.zip")));
    HCTreeModel* tree = doc.treeModel();
    // Three entries with a partner, one of them a folder, and one without. Their indexes are set
    // to values that no member has, so a right value afterwards must have been read from the
    // archive.
    for (const char* name : {"/docs/readme.txt", "/early.txt", "/docs/sub", "/dot.txt"}) {
        recordAt(tree, name)->setIndex(999);
        recordAt(tree, name)->setIndexOfResFork(888);
    }
    doc.diskModel()->reindexNodes();
    EXPECT_EQ(recordAt(tree, "/docs/readme.txt")->index(), member("mac.zip", "docs/readme.txt")[0]);
    EXPECT_EQ(recordAt(tree, "/docs/readme.txt")->indexOfResFork(), member("mac.zip", "__MACOSX/docs/._readme.txt")[0]);
    EXPECT_EQ(recordAt(tree, "/early.txt")->indexOfResFork(), member("mac.zip", "._early.txt")[0]);
    // The tree's "/docs/sub" has to be matched with the stored name "docs/sub/", just as
    // "/dot.txt" has to be matched with "./dot.txt".
    EXPECT_EQ(recordAt(tree, "/docs/sub")->index(), member("mac.zip", "docs/sub/")[0]);
    EXPECT_EQ(recordAt(tree, "/docs/sub")->indexOfResFork(), member("mac.zip", "docs/._sub")[0]);
    EXPECT_EQ(recordAt(tree, "/dot.txt")->index(), member("mac.zip", "./dot.txt")[0]);
    // An entry without a partner keeps whatever it had.
    EXPECT_EQ(recordAt(tree, "/dot.txt")->indexOfResFork(), 888);
    EXPECT_EQ(doc.diskModel()->numberOfFiles(), 7);
    // Two folders, not the four counted on opening: reindexing counts the members of the archive,
    // and "/implied" and "/implied/deep" are not stored in it.
    EXPECT_EQ(doc.diskModel()->numberOfFolders(), 2);
}

TEST_F(ZipListingTest, Zip64AndEmptyArchives)
{
    QuietDocument doc;
    ASSERT_TRUE(doc.open(archive("zip64.zip")));
    EXPECT_EQ(fullNames(doc.treeModel()), expectedFromZipinfo(archive("zip64.zip")));
    const HCEntryRecord* big = recordAt(doc.treeModel(), "/big.txt");
    EXPECT_EQ(big->sizeNumber(), 5000u);
    // Python was made to write Zip64 fields for big.txt although its 5,000 bytes do not need them,
    // so the sizes are tested without a huge file.
    EXPECT_EQ(big->packedNumber(), quint64(member("zip64.zip", "big.txt")[1]));

    // An archive without members is just an end record. It must open as an empty tree and not be
    // taken for a broken file.
    QuietDocument empty;
    ASSERT_TRUE(empty.open(archive("empty.zip")));
    EXPECT_TRUE(fullNames(empty.treeModel()).isEmpty());
    EXPECT_EQ(empty.diskModel()->statusInfo(), "0 files in 0 folders");
}

// A name that is its own key is handed back as it is (no copy); any other is
// taken apart. The names sit in a larger buffer, as in a directory record,
// so that nothing is read past a name's end.
TEST(ZipEntryKeyTest, NamesAreTheirOwnKeyOnlyWhenPlain)
{
    // One leading "/" or "./" and one trailing "/" can be left out by narrowing the view, so
    // "/a/b.txt" is still its own key. A doubled slash or a "." between slashes needs the parts
    // joined anew: "a//b" becomes "a/b". ".." and names that start with a dot are kept as they
    // are.
    const struct {
        const char* name;
        const char* key;
        bool own;
    } cases[] = {
        {"a/b.txt", "a/b.txt", true},     {"/a/b.txt", "a/b.txt", true},  {"./a", "a", true},
        {"a/", "a", true},                {"a/.b", "a/.b", true},          {"a/../b", "a/../b", true},
        {"..", "..", true},               {".a/b", ".a/b", true},          {"", "", true},
        {"a//b", "a/b", false},           {"a/./b", "a/b", false},         {"a/.", "a", false},
        {".", "", false},                 {"././a", "a", false},           {"//a", "a", false},
        {"a/b/.//c/", "a/b/c", false},    {"a/.//", "a", false},           {"/./", "", true},
    };
    for (const auto& c : cases) {
        // What follows the name is itself made of slashes and dots, so reading too far would
        // change the key or the way it is made.
        const QByteArray stored = QByteArray(c.name) + "/./x//";
        const QByteArrayView name(stored.constData(), qsizetype(std::strlen(c.name)));
        // Declared before the view and in the same scope, so that a key built in it stays valid
        // through the checks.
        QByteArray buffer;
        const QByteArrayView key = HCZipEntryKey(name, buffer);
        EXPECT_EQ(key, QByteArrayView(c.key)) << c.name;
        // The key's address tells whether it was copied: a key that is a slice of the name points
        // into the stored bytes.
        const bool own = key.data() >= stored.constData() && key.data() < stored.constData() + stored.size();
        EXPECT_EQ(own, c.own) << c.name;
    }
}

TEST_F(ZipListingTest, PeerToolArchivesListAsZipinfoDoes)
{
    if (!haveCommand("zip") || !haveCommand("7z") || !haveCommand("zipinfo"))
        GTEST_SKIP() << "zip, 7z or zipinfo missing";
    TempFolder work;
    // The tree has nested folders, a hidden folder with a file in it and an empty folder, which an
    // archive without folder entries cannot show.
    QDir().mkpath(qpath(work.file("tree/a/b")));
    QDir().mkpath(qpath(work.file("tree/.dot")));
    QDir().mkpath(qpath(work.file("tree/empty")));
    writeFile(work.file("tree/a/b/c.txt"), "c");
    writeFile(work.file("tree/a/d.txt"), "dd");
    writeFile(work.file("tree/.dot/x"), "x");
    ASSERT_EQ(runCommand({"zip", "-r", "-q", "tool.zip", "tree"}, work.path()).status, 0);
    // -D leaves the folder entries out, so every folder of nodirs.zip has to be worked out from
    // the paths of its files.
    ASSERT_EQ(runCommand({"zip", "-r", "-D", "-q", "nodirs.zip", "tree"}, work.path()).status, 0);
    ASSERT_EQ(runCommand({"7z", "a", "-tzip", "-bd", "seven.zip", "tree"}, work.path()).status, 0);
    // Zip64 end records and extra fields throughout.
    ASSERT_EQ(runCommand({"zip", "-r", "-q", "-fz", "zip64.zip", "tree"}, work.path()).status, 0);
    // Makes sure that zip really wrote a Zip64 end record; without it the case would pass without
    // testing Zip64 at all.
    ASSERT_NE(readFile(work.file("zip64.zip")).find("PK\x06\x06"), std::string::npos);

    for (const char* name : {"tool.zip", "nodirs.zip", "seven.zip", "zip64.zip"}) {
        SCOPED_TRACE(name);
        QuietDocument doc;
        ASSERT_TRUE(doc.open(qpath(work.file(name))));
        EXPECT_EQ(fullNames(doc.treeModel()), expectedFromZipinfo(qpath(work.file(name))));
        // A folder the archive does not store is made up, and never hidden.
        const bool stored = std::string(name) != "nodirs.zip";
        EXPECT_EQ(recordAt(doc.treeModel(), "/tree/.dot")->isInvisible(), stored);
        EXPECT_EQ(HCRecord(doc.treeModel()->nodeForFullName("/tree"))->invisibleCount(), stored ? 1 : 0);
        // A made-up folder has a negative index, a stored one the number of its member.
        EXPECT_EQ(recordAt(doc.treeModel(), "/tree/a/b")->index() < 0, !stored);
        // c.txt has 1 byte and d.txt 2. The total has to reach through the folder b, which has no
        // size of its own.
        EXPECT_EQ(recordAt(doc.treeModel(), "/tree/a")->sizeNumber(), 3u);
    }
}

TEST_F(ZipListingTest, EncryptedEntriesAreLockedKinds)
{
    if (!haveCommand("zip") || !haveCommand("7z"))
        GTEST_SKIP() << "zip or 7z missing";
    TempFolder work;
    writeFile(work.file("plain.txt"), "plain text");
    writeFile(work.file("secret.txt"), std::string(3000, 's'));
    ASSERT_EQ(runCommand({"zip", "-q", "traditional.zip", "plain.txt"}, work.path()).status, 0);
    // Adds a second member to the same archive. The password applies to secret.txt, so the archive
    // mixes plain and encrypted members.
    ASSERT_EQ(runCommand({"zip", "-q", "-P", "pw", "traditional.zip", "secret.txt"}, work.path()).status, 0);
    ASSERT_EQ(runCommand({"7z", "a", "-tzip", "-bd", "-pSecret", "-mem=AES256", "aes.zip", "secret.txt"}, work.path()).status, 0);

    // Packed sizes leave out the encryption header and trailer.
    struct Case {
        const char* archive;
        quint64 overhead;
    };
    // Traditional encryption puts 12 bytes before the data. AES-256 puts a 16-byte salt and a
    // 2-byte password check before it and a 10-byte authentication code after it, 28 in all.
    for (const Case& c : {Case{"traditional.zip", 12}, Case{"aes.zip", 28}}) {
        SCOPED_TRACE(c.archive);
        QuietDocument doc;
        ASSERT_TRUE(doc.open(qpath(work.file(c.archive))));
        const HCEntryRecord* secret = recordAt(doc.treeModel(), "/secret.txt");
        ASSERT_TRUE(secret);
        EXPECT_TRUE(secret->isEncrypted());
        // The kind is the extension with "Locked" added, and it is known without a password, since
        // names and sizes are not encrypted in these archives.
        EXPECT_EQ(secret->value(HCFDTypeKey).toString(), "txtLocked");
        EXPECT_EQ(secret->sizeNumber(), 3000u);
        const CommandResult sizes = runCommand(
            {"python3", "-c", "import sys,zipfile; print(zipfile.ZipFile(sys.argv[1]).getinfo('secret.txt').compress_size)",
             work.file(c.archive)});
        // Python reports the size in the directory, which includes the encryption bytes; adding
        // them to ours must give the same number. The output is trimmed because print ends it with
        // a line end.
        EXPECT_EQ(secret->packedNumber() + c.overhead, QString::fromStdString(sizes.output).trimmed().toULongLong());
    }
    // Encryption belongs to the member and not to the archive: plain.txt, beside the encrypted
    // file, keeps its ordinary kind.
    QuietDocument doc;
    ASSERT_TRUE(doc.open(qpath(work.file("traditional.zip"))));
    EXPECT_FALSE(recordAt(doc.treeModel(), "/plain.txt")->isEncrypted());
    EXPECT_EQ(recordAt(doc.treeModel(), "/plain.txt")->value(HCFDTypeKey).toString(), "txt");
}

TEST_F(ZipListingTest, SplitArchiveCountsItsFirstVolumeAndRefusesRenaming)
{
    if (!haveCommand("zip"))
        GTEST_SKIP() << "zip missing";
    TempFolder work;
    // The data must stay well above 64 KB after packing, or zip would have nothing to split.
    writeFile(work.file("noise.bin"), sampleBytes(200000, 7, false));
    ASSERT_EQ(runCommand({"zip", "-q", "-s", "64k", "split.zip", "noise.bin"}, work.path()).status, 0);
    QuietDocument doc;
    ASSERT_TRUE(doc.open(qpath(work.file("split.zip"))));
    // The cast is unchecked and rests on the document having opened a ZIP archive.
    const auto* disk = static_cast<const HCZipDiskModel*>(doc.diskModel());
    // In a split archive the .zip file is the last volume and usually shorter, so the volume size
    // has to come from split.z01, the first.
    EXPECT_EQ(disk->volumeSize(), quint64(QFileInfo(qpath(work.file("split.z01"))).size()));
    EXPECT_FALSE(doc.areFilesRenamable());
    EXPECT_TRUE(doc.areFilesAppendable());
    EXPECT_TRUE(doc.areFilesDeletable());
    EXPECT_EQ(recordAt(doc.treeModel(), "/noise.bin")->sizeNumber(), 200000u);
}

// Damaged, truncated and foreign files with a ZIP name: the read fails with
// the message, leaves no tree and does not touch the file.
TEST_F(ZipListingTest, BrokenFilesFailToOpenAndStayUntouched)
{
    const std::string mac = readFile(s_folder->file("mac.zip"));
    std::string garbledDirectory = mac;
    // The central directory's offset is in the end record, 16 bytes in.
    const size_t end = garbledDirectory.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(end, std::string::npos);
    // The offset is stored with its lowest byte first. The casts to uint8_t keep bytes above 127
    // from turning negative, and the highest byte is widened before the shift so that it cannot
    // reach the sign bit of an int.
    const uint32_t directory = uint8_t(mac[end + 16]) | uint8_t(mac[end + 17]) << 8 | uint8_t(mac[end + 18]) << 16 |
                               uint32_t(uint8_t(mac[end + 19])) << 24;
    // Inverting 40 bytes destroys the signature and most of the fixed part of the first directory
    // record, while the end record still points to it correctly.
    for (size_t i = directory; i < directory + 40; ++i)
        garbledDirectory[i] = char(~garbledDirectory[i]);
    std::string lyingEnd = mac;
    // Bytes 8 to 11 are two 16-bit counts, the entries on this disk and in the whole archive, and
    // both are overwritten.
    lyingEnd.replace(end + 8, 4, "\xff\xff\xff\xff");  // 65535 entries
    lyingEnd.replace(end + 16, 4, "\xff\xff\xff\x7f");  // 2 GiB in

    // half.zip has lost its end record altogether and does not pass for an archive. no-end.zip
    // keeps the first 12 of the record's 22 bytes, signature included, so it is recognised and
    // called damaged.
    const struct {
        const char* name;
        std::string bytes;
        const char* reason;  // why, as the failure says it
    } cases[] = {
        {"text.zip", "this is not an archive at all\n", "not a ZIP archive"},
        {"empty.zip", "", "not a ZIP archive"},
        {"half.zip", mac.substr(0, mac.size() / 2), "not a ZIP archive"},
        {"no-end.zip", mac.substr(0, mac.size() - 10), "the archive is damaged"},
        {"garbled.zip", garbledDirectory, "the archive is damaged"},
        {"lying.zip", lyingEnd, "the archive is damaged"},
    };
    TempFolder work;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(work.file(c.name), c.bytes);
        QuietDocument doc;
        EXPECT_FALSE(doc.open(qpath(work.file(c.name))));
        EXPECT_EQ(doc.failures, QStringList{qpath(work.file(c.name))});
        // The start of the reason is compared, so the message may go on with details.
        EXPECT_TRUE(doc.diskModel()->openFailureReason().startsWith(c.reason))
            << doc.diskModel()->openFailureReason().toStdString();
        EXPECT_EQ(readFile(work.file(c.name)), c.bytes);
        // The one node left is the root, so nothing read before the failure stays in the tree.
        EXPECT_EQ(doc.treeModel()->nodes().size(), 1);
    }
}

}  // namespace
