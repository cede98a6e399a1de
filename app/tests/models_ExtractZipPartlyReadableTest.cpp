// ZIP archives of which some entries cannot be read open with all the others,
// as unzip and bsdtar keep them: the open warning names the rest and why, an
// extraction writes every readable entry and names the others, and an item
// written whole is never said to be missing. Such an archive is not edited.
#include "models_ExtractSupport.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace halcyon::test;
using namespace halcyon::test::extracting;

namespace {

const char* kMakeArchives = R"PY(
import io, struct, sys, zipfile, zlib
out = sys.argv[1]

def info(name, method=zipfile.ZIP_DEFLATED, mode=None, dos=0):
    i = zipfile.ZipInfo(name, date_time=(2020, 1, 2, 3, 4, 6))
    i.compress_type = method
    if mode is not None:
        i.create_system = 3
        i.external_attr = (mode << 16) | dos
    return i

def records(data):
    # (local header, central header) offsets of each entry, in order.
    end = data.rfind(b'PK\x05\x06')
    count, size, at = struct.unpack_from('<HII', data, end + 10)
    found = []
    for _ in range(count):
        n, e, c = struct.unpack_from('<HHH', data, at + 28)
        found.append((struct.unpack_from('<I', data, at + 42)[0], at))
        at += 46 + n + e + c
    return found

# Methods without a decompressor here, one entry each beside readable ones,
# and a strongly encrypted entry, which no password opens here.
b = io.BytesIO()
with zipfile.ZipFile(b, 'w') as z:
    z.writestr(info('docs/'), b'')
    z.writestr(info('docs/plain.txt'), b'plain ' * 100)
    z.writestr(info('docs/big.bz2', zipfile.ZIP_BZIP2), b'\0' * 8000000)
    z.writestr(info('notes.txt', zipfile.ZIP_LZMA), b'lzma ' * 100)
    z.writestr(info('stored.txt', zipfile.ZIP_STORED), b'stored')
    z.writestr(info('strong.txt', zipfile.ZIP_STORED), b'sealed')
data = bytearray(b.getvalue())
local, central = records(data)[-1]
struct.pack_into('<H', data, local + 6, 0x41)
struct.pack_into('<H', data, central + 8, 0x41)
open(out + '/methods.zip', 'wb').write(data)

# Three stored entries whose data the directory makes overlap in three ways.
b = io.BytesIO()
with zipfile.ZipFile(b, 'w') as z:
    for name, fill in (('a.txt', b'A'), ('b.txt', b'B'), ('c.txt', b'C')):
        z.writestr(info(name, zipfile.ZIP_STORED), fill * 100)
plain = bytes(b.getvalue())
entries = records(plain)
directory = entries[0][1]
def damaged(name, change):
    data = bytearray(plain)
    change(data)
    open(out + '/' + name, 'wb').write(data)
damaged('overlap-next.zip', lambda d: struct.pack_into('<II', d, entries[0][1] + 20, 150, 150))
damaged('overlap-same.zip', lambda d: struct.pack_into('<I', d, entries[1][1] + 42, 0))
def quoted(d):
    for local, central in entries[:2]:
        size = directory - local - 35
        struct.pack_into('<II', d, central + 20, size, size)
damaged('overlap-quoted.zip', quoted)

# 65,536 entries: the end record's counts are markers; its Zip64 end record
# is broken, and the entries are read through the ordinary record.
names = ['e%05d' % i for i in range(65535)] + ['last.txt']
body, directory = bytearray(), bytearray()
for name in names:
    content = b'the last entry' if name == 'last.txt' else b''
    fixed = struct.pack('<HHHHHIII', 20, 0, 0, 0x2021, 0x5022, zlib.crc32(content), len(content), len(content))
    directory += b'PK\x01\x02' + bytes([20, 3]) + fixed + struct.pack('<HHHHHII', len(name), 0, 0, 0, 0, 0x81A40000, len(body)) + name.encode()
    body += b'PK\x03\x04' + fixed + struct.pack('<HH', len(name), 0) + name.encode() + content
record = len(body) + len(directory)
zip64 = b'PK\x06\x06' + struct.pack('<QHHIIQQQQ', 44, 45, 45, 0, 0, len(names), len(names), len(directory), len(body))
locator = b'PK\x06\x07' + struct.pack('<IQI', 0, record, 1)
end = b'PK\x05\x06' + struct.pack('<HHHHIIH', 0, 0, 0xFFFF, 0xFFFF, len(directory), len(body), 0)
open(out + '/zip64.zip', 'wb').write(body + directory + b'XK' + zip64[2:] + locator + end)

# Partners whose Mac information cannot be applied: not AppleDouble at all,
# and one whose data no longer matches its checksum.
b = io.BytesIO()
with zipfile.ZipFile(b, 'w') as z:
    z.writestr(info('box/', mode=0o40755, dos=0x10), b'')
    z.writestr(info('._box', zipfile.ZIP_STORED), b'no Mac information here')
    z.writestr(info('box/file.txt'), b'file')
    z.writestr(info('box/._file.txt', zipfile.ZIP_STORED), b'not AppleDouble either')
    z.writestr(info('other.txt'), b'other')
    z.writestr(info('._other.txt', zipfile.ZIP_STORED), b'QQQQQQQQQQQQQQQQQQQQ')
data = bytearray(b.getvalue())
data[data.find(b'QQQQ')] = ord('R')
open(out + '/partners.zip', 'wb').write(data)

# Folders whose Unix modes lack the type bits: one named with "/", one
# marked with the MS-DOS folder bit.
with zipfile.ZipFile(out + '/untyped.zip', 'w') as z:
    z.writestr(info('dir2/', zipfile.ZIP_STORED, mode=0o755), b'')
    z.writestr(info('dir3', zipfile.ZIP_STORED, mode=0o750, dos=0x10), b'')
    z.writestr(info('dir3/inner.txt'), b'inner')
    z.writestr(info('file1', mode=0o644), b'file1')
)PY";

class ExtractZipPartlyReadableTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_folder = new TempFolder;
        s_ready = makeArchives(*s_folder, kMakeArchives);
    }
    static void TearDownTestSuite()
    {
        delete s_folder;
        s_folder = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_ready) << "python3 cannot make the test archives";
        destination = qpath(scratch.file("out"));
        QDir().mkpath(destination);
    }

    static QString archive(const char* name) { return qpath(s_folder->file(name)); }
    QString contents(const QString& path) const { return QString::fromStdString(readFile((destination + '/' + path).toStdString())); }

    TempFolder scratch;
    QString destination;
    static TempFolder* s_folder;
    static bool s_ready;
};

TempFolder* ExtractZipPartlyReadableTest::s_folder = nullptr;
bool ExtractZipPartlyReadableTest::s_ready = false;

TEST_F(ExtractZipPartlyReadableTest, EntriesOfUnknownMethodsAreNamedWithTheirMethodsAndTheRestComesOut)
{
    Session session(archive("methods.zip"));
    ASSERT_TRUE(session.opened);
    EXPECT_EQ(session.tree()->nodes().size(), 7);
    ASSERT_TRUE(session.disk()->isWarningOnOpen());
    QCoreApplication::processEvents();
    ASSERT_EQ(session.openWarnings.size(), 1);
    EXPECT_EQ(session.openWarnings[0],
              "These items are compressed with a method that Halcyon cannot decompress, and cannot be extracted: "
              "docs/big.bz2 (bzip2), notes.txt (LZMA)");

    // What cannot be written claims no room: 8 MB of bzip2 does not stop the rest.
    FixedFreeSpace space(1 << 20);
    session.extract(session.everything(), destination);
    EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join('\n').toStdString();
    EXPECT_TRUE(session.passwordRequests.isEmpty());
    EXPECT_EQ(treeOf(destination), QStringList({"docs", "docs/plain.txt", "stored.txt"}));
    EXPECT_EQ(contents("docs/plain.txt"), QString("plain ").repeated(100));
    EXPECT_EQ(contents("stored.txt"), "stored");
    ASSERT_EQ(session.warnings.size(), 1);
    const QString& warning = session.warnings[0];
    EXPECT_TRUE(warning.contains("docs/big.bz2 (it is compressed with bzip2, which Halcyon cannot decompress)"))
        << warning.toStdString();
    EXPECT_TRUE(warning.contains("notes.txt (it is compressed with LZMA, which Halcyon cannot decompress)"));
    EXPECT_TRUE(warning.contains("These items are encrypted in a way that Halcyon cannot decrypt, and were not "
                                 "extracted: strong.txt"));
    EXPECT_FALSE(warning.contains("damaged"));
}

TEST_F(ExtractZipPartlyReadableTest, AnEntryWhoseDataOverlapsIsRefusedAloneAndTheArchiveIsNotEdited)
{
    const struct {
        const char* archive;
        QStringList refused;
    } cases[] = {
        {"overlap-next.zip", {"a.txt"}},
        {"overlap-same.zip", {"b.txt"}},
        // Read, each entry would give the next ones' bytes again: only the last is kept.
        {"overlap-quoted.zip", {"a.txt", "b.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        TempFolder out;
        const QString folder = qpath(out.path());
        Session session(archive(c.archive));
        ASSERT_TRUE(session.opened);
        session.disk()->isWarningOnOpen();
        QCoreApplication::processEvents();
        ASSERT_EQ(session.openWarnings.size(), 1);
        EXPECT_EQ(session.openWarnings[0],
                  "The archive is damaged: the data of these items overlaps that of other items or of the archive's "
                  "directory, and they cannot be extracted: "
                      + c.refused.join(", "));

        session.extract(session.everything(), folder);
        EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join('\n').toStdString();
        QStringList kept;
        for (const QString name : {"a.txt", "b.txt", "c.txt"}) {
            if (c.refused.contains(name))
                continue;
            kept << name;
            EXPECT_EQ(readFile((folder + '/' + name).toStdString()), std::string(100, char(name[0].toLatin1() - 'a' + 'A')));
        }
        EXPECT_EQ(treeOf(folder), kept);
        ASSERT_EQ(session.warnings.size(), 1);
        for (const QString& name : c.refused)
            EXPECT_TRUE(session.warnings[0].contains(name + " (its data overlaps that of another item in the archive)"))
                << session.warnings[0].toStdString();

        // An edit would move data that two entries claim: it is refused and
        // the archive stays as it was.
        const std::string before = readFile(archive(c.archive).toStdString());
        session.run([&] { session.tree()->deleteNodes(session.nodes({"/c.txt"})); });
        ASSERT_EQ(session.errors.size(), 1);
        EXPECT_TRUE(session.errors[0].startsWith(QString("Cannot open archive \"%1\" for modifying.").arg(c.archive)))
            << session.errors[0].toStdString();
        EXPECT_EQ(readFile(archive(c.archive).toStdString()), before);
        EXPECT_NE(session.tree()->nodeForFullName("/c.txt"), nullptr);
    }
}

TEST_F(ExtractZipPartlyReadableTest, AZip64EndRecordThatCannotBeReadIsReadAround)
{
    Session session(archive("zip64.zip"));
    ASSERT_TRUE(session.opened);
    EXPECT_EQ(session.disk()->numberOfEntries(), 65536);
    session.disk()->isWarningOnOpen();
    QCoreApplication::processEvents();
    ASSERT_EQ(session.openWarnings.size(), 1);
    EXPECT_EQ(session.openWarnings[0], "The archive is damaged: its Zip64 end record cannot be read, and its items were "
                                       "read through its ordinary end record.");
    session.extract(session.nodes({"/last.txt", "/e00000", "/e65534"}), destination);
    EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join('\n').toStdString();
    EXPECT_TRUE(session.warnings.isEmpty()) << session.warnings.join('\n').toStdString();
    EXPECT_EQ(treeOf(destination), QStringList({"e00000", "e65534", "last.txt"}));
    EXPECT_EQ(contents("last.txt"), "the last entry");
}

TEST_F(ExtractZipPartlyReadableTest, ItemsWhoseMacInformationCannotBeAppliedAreOutAndSaidToBeWithoutIt)
{
    Session session(archive("partners.zip"));
    // A partner that fails its checksum no longer keeps the archive shut.
    ASSERT_TRUE(session.opened);
    EXPECT_FALSE(session.disk()->isWarningOnOpen());
    session.extract(session.everything(), destination);
    EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join('\n').toStdString();
    EXPECT_EQ(treeOf(destination), QStringList({"box", "box/file.txt", "other.txt"}));
    EXPECT_EQ(contents("box/file.txt"), "file");
    EXPECT_EQ(contents("other.txt"), "other");
    const qint64 stamp = QDateTime(QDate(2020, 1, 2), QTime(3, 4, 6), Qt::LocalTime).toSecsSinceEpoch();
    for (const char* item : {"box", "box/file.txt", "other.txt"})
        EXPECT_EQ(lstatOf(destination + '/' + item).st_mtim.tv_sec, stamp) << item;
    ASSERT_EQ(session.warnings.size(), 1);
    EXPECT_EQ(session.warnings[0],
              "These items were extracted without their Mac contents: box/file.txt (its Mac information could not be "
              "applied to it), other.txt (its Mac information is damaged in the archive), box/ (its Mac information "
              "could not be applied to it)");
}

TEST_F(ExtractZipPartlyReadableTest, FoldersWhoseModesLackTheirTypeComeOutAsFolders)
{
    Session session(archive("untyped.zip"));
    ASSERT_TRUE(session.opened);
    EXPECT_FALSE(recordAt(session.tree(), "/dir2")->isLeaf());
    EXPECT_FALSE(recordAt(session.tree(), "/dir3")->isLeaf());
    EXPECT_TRUE(recordAt(session.tree(), "/file1")->isLeaf());
    EXPECT_EQ(session.disk()->numberOfFolders(), 2);
    session.extract(session.everything(), destination);
    EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join('\n').toStdString();
    EXPECT_TRUE(session.warnings.isEmpty()) << session.warnings.join('\n').toStdString();
    EXPECT_TRUE(S_ISDIR(lstatOf(destination + "/dir2").st_mode));
    EXPECT_TRUE(S_ISDIR(lstatOf(destination + "/dir3").st_mode));
    EXPECT_EQ(lstatOf(destination + "/dir3").st_mode & 07777, 0750u);
    EXPECT_EQ(contents("dir3/inner.txt"), "inner");
    EXPECT_EQ(contents("file1"), "file1");
}

}  // namespace

TEST_F(ExtractZipPartlyReadableTest, ASplitArchiveWithoutItsFirstVolumeNamesItAndIsNotEdited)
{
    if (!haveCommand("zip"))
        GTEST_SKIP() << "zip missing";
    // Stored: two files on the first volume, one begun there, one on the last.
    TempFolder work;
    for (const auto& [name, size] : {std::pair{"f1.bin", 30000}, {"f2.bin", 30000}, {"big.bin", 100000}, {"f3.bin", 30000}})
        writeFile(work.file(name), sampleBytes(size_t(size), uint32_t(size + name[1]), false));
    ASSERT_EQ(runCommand({"zip", "-q", "-0", "-s", "64k", "s.zip", "f1.bin", "f2.bin", "big.bin", "f3.bin"}, work.path()).status, 0);
    ASSERT_TRUE(QFile::remove(qpath(work.file("s.z01"))));
    const QString path = qpath(work.file("s.zip"));
    const std::string before = readFile(work.file("s.zip"));

    Session session(path);
    ASSERT_TRUE(session.opened);
    session.extract(session.everything(), destination);
    EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join('\n').toStdString();
    EXPECT_EQ(treeOf(destination), QStringList{"f3.bin"});
    EXPECT_TRUE(readFile((destination + "/f3.bin").toStdString()) == readFile(work.file("f3.bin")));
    ASSERT_EQ(session.warnings.size(), 1);
    for (const QString name : {"f1.bin", "f2.bin", "big.bin"})
        EXPECT_TRUE(session.warnings[0].contains(name + " (the archive's volume \"s.z01\" cannot be read: No such file or directory)"))
            << session.warnings[0].toStdString();

    // Renaming is not offered, as in any split archive; deleting and adding
    // are refused saying which volume is missing.
    EXPECT_FALSE(session.document->areFilesRenamable());
    session.run([&] { session.tree()->deleteNodes(session.nodes({"/f3.bin"})); });
    ASSERT_EQ(session.errors.size(), 1);
    EXPECT_EQ(session.errors[0], "Cannot open archive \"s.zip\" for modifying. Error code: 127.\n"
                                 "The archive's volume \"s.z01\" cannot be read: No such file or directory.");
    EXPECT_EQ(readFile(work.file("s.zip")), before);
    EXPECT_NE(session.tree()->nodeForFullName("/f3.bin"), nullptr);
}
