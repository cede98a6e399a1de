// ZIP archives whose end records or directory records say less than, or
// other than, what the directory holds, opened as the window opens them:
// every item a peer reads is listed and extracted, damage is named, and an
// edit either leaves an archive the peers read whole or is refused, saying
// so, with the archive left as it was.
#include "models_EditSupport.h"
#include "models_ExtractSupport.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace halcyon::test;
using namespace halcyon::test::extracting;

namespace {

// Offsets into a central record count from its signature: 20 is the compressed size, 24 the
// uncompressed size and 30 the extra field length. raw() puts the local records first, then the
// directory, then the end records, so a length field can be patched afterwards without moving a
// byte. With a.txt and b.txt the local records take 41 and 40 bytes and the directory two records
// of 51, so it starts at 81 and is 102 bytes long, where size-short.zip records 92.
const char* kMakeShapes = R"PY(
import struct, sys, zlib
out = sys.argv[1]

def le16(v): return struct.pack('<H', v)

# Stored entries written byte by byte: (name, data, central extra, central
# fields to mark 0xFFFFFFFF at their offsets). The end record's counts, size
# and offset may be given; zip64 adds Zip64 end records before it.
def raw(entries, count=None, zip64=None, size=None, offset=None, comment=b''):
    body, directory, start = [], [], 0
    for name, data, extra, marked in entries:
        crc, n = zlib.crc32(data), name.encode()
        fixed = struct.pack('<HHHHHIII', 10, 0, 0, 0, 0x21, crc, len(data), len(data))
        local = b'PK\x03\x04' + fixed + struct.pack('<HH', len(n), 0) + n + data
        record = bytearray(b'PK\x01\x02' + bytes([20, 3]) + fixed
                           + struct.pack('<HHHHHII', len(n), len(extra), 0, 0, 0, 0x81A40000, start) + n + extra)
        for at in marked:
            struct.pack_into('<I', record, at, 0xFFFFFFFF)
        body.append(local)
        directory.append(bytes(record))
        start += len(local)
    directory = b''.join(directory)
    data = b''.join(body) + directory
    if zip64 is not None:
        record = len(data)
        data += b'PK\x06\x06' + struct.pack('<QHHIIQQQQ', 44, 45, 45, 0, 0, zip64, zip64, len(directory), start)
        data += b'PK\x06\x07' + struct.pack('<IQI', 0, record, 1)
    c = len(entries) & 0xFFFF if count is None else count
    data += b'PK\x05\x06' + struct.pack('<HHHHIIH', 0, 0, c, c, len(directory) if size is None else size,
                                        start if offset is None else offset, len(comment)) + comment
    return data

def write(name, data):
    open(out + '/' + name, 'wb').write(data)

alpha, beta = ('a.txt', b'alpha\n', b'', ()), ('b.txt', b'beta\n', b'', ())
# 65,536 entries: a writer without Zip64 records lets the count wrap to 0.
write('wrapped.zip', raw([('e/%05d' % i, b'', b'', ()) for i in range(65535)] + [('last.txt', b'the last\n', b'', ())]))
# The sizes of a.txt are in a Zip64 field that a lying record hides.
write('hidden-sizes.zip', raw([('a.txt', b'alpha\n', le16(1) + le16(16) + b'\x06\0\0', (20, 24)), beta]))
# Markers in the end record, and a Zip64 end record that counts 77 entries.
write('end64-miscounted.zip', raw([alpha, beta], count=0xFFFF, zip64=77, size=0xFFFFFFFF, offset=0xFFFFFFFF))
# The last record's extra field length runs past the directory and the end of the file.
lying = bytearray(raw([alpha, beta, ('c.txt', b'gamma\n', b'', ())]))
struct.pack_into('<H', lying, lying.rindex(b'PK\x01\x02') + 30, 200)
write('extra-past-end.zip', bytes(lying))
# As Go writes test archives, with a directory size 10 bytes short.
good = raw([alpha, beta], comment=b'This is a zipfile comment.')
write('size-short.zip', raw([alpha, beta], size=len(good) - 22 - 26 - good.index(b'PK\x01\x02') - 10,
                            comment=b'This is a zipfile comment.'))
# The first record's extra field length runs into the second record.
lying = bytearray(raw([alpha, beta, ('c.txt', b'gamma\n', b'', ())]))
struct.pack_into('<H', lying, lying.index(b'PK\x01\x02') + 30, 20)
write('extra-into-next.zip', bytes(lying))
# The end record's comment runs past the end of the file.
cut = bytearray(raw([alpha, beta], comment=b'a comment cut short'))
struct.pack_into('<H', cut, cut.rindex(b'PK\x05\x06') + 20, 100)
write('comment-cut.zip', bytes(cut))
# A Zip64 archive whose central record holds the compressed size in its Zip64
# field and the uncompressed size in its own, while the local header marks
# both sizes and its Zip64 field holds only one of them.
plain = b'This small file is in ZIP64 format.\n' * 4
packer = zlib.compressobj(9, zlib.DEFLATED, -15)
packed = packer.compress(plain) + packer.flush()
crc, c, u = zlib.crc32(plain), len(packed), len(plain)
local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 45, 0, 8, 0, 0x21, crc, 0xFFFFFFFF, 0xFFFFFFFF, 6, 12) + b'README'
local += struct.pack('<HHQ', 1, 8, c) + packed
central = struct.pack('<IBBHHHHHIIIHHHHHII', 0x02014b50, 45, 3, 45, 0, 8, 0, 0x21, crc, 0xFFFFFFFF, u, 6, 12,
                      0, 0, 0, 0o100644 << 16, 0) + b'README' + struct.pack('<HHQ', 1, 8, c)
end64 = struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, 1, 1, len(central), len(local))
end64 += struct.pack('<IIQI', 0x07064b50, 0, len(local) + len(central), 1)
end64 += struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, len(central), len(local), 0)
write('local-zip64-sizes.zip', local + central + end64)
)PY";

// The shapes are written once for the suite, and a test works on a copy, since an edit that went
// through would otherwise change the archive for the tests after it. Most tests let a peer extract
// or list the copy first, compare a Session with that, and try the edit last, when the archive has
// been read as it came.
class ZipDirectoryDamageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Made before the tools are looked for, so that the archives have a place to go and
        // TearDownTestSuite has the same object to delete on either outcome.
        s_folder = new TempFolder;
        // The chain stops at the first thing missing, so the script is not run for a suite that
        // would be skipped anyway.
        s_ready = haveCommand("unzip") && haveCommand("bsdtar") && makeArchives(*s_folder, kMakeShapes);
    }
    static void TearDownTestSuite()
    {
        delete s_folder;
        s_folder = nullptr;
    }
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so the bodies may count on the shapes
        // being there.
        if (!s_ready)
            GTEST_SKIP() << "unzip, bsdtar or python3 is missing or failed";
    }
    // A copy of a shape of the suite, alone in a folder of the test's own.
    std::string copy(const char* shape)
    {
        // "size-short.zip" goes to "size-short.zip.d/size-short.zip". With a folder to itself,
        // expectEditRefused can demand that nothing but the archive lies there afterwards, and one
        // test can copy several shapes.
        QDir().mkpath(qpath(m_scratch.file(shape) + ".d"));
        const std::string path = m_scratch.file(shape) + ".d/" + shape;
        writeFile(path, readFile(s_folder->file(shape)));
        return path;
    }
    // gtest builds a new fixture object for each test, so the folders "ours" and "theirs" do not
    // carry over from one test to the next.
    TempFolder m_scratch;
    static inline TempFolder* s_folder = nullptr;
    static inline bool s_ready = false;
};

// Every file below the folder with its bytes.
std::map<QString, QByteArray> filesIn(const QString& folder)
{
    // The keys are paths relative to the folder, so the maps of two folders are equal when names
    // and bytes agree, wherever the folders lie.
    std::map<QString, QByteArray> files;
    for (const QString& path : treeOf(folder)) {
        // Folders are passed over, so these comparisons do not see a missing empty folder. An
        // empty file does count, as a key with no bytes.
        if (QFileInfo(folder + u'/' + path).isFile())
            files[path] = fileBytes(folder + u'/' + path);
    }
    return files;
}

// Every item of the archive, extracted into a folder of the scratch folder:
// neither the opening nor the extraction says a word.
std::map<QString, QByteArray> extractedWithoutAWord(const TempFolder& scratch, const std::string& archive)
{
    Session session(qpath(archive));
    EXPECT_TRUE(session.opened);
    // ASSERT_TRUE returns without a value and cannot stand in a function that returns a map. The
    // empty map given back here also fails the callers' comparisons, which expect at least one
    // file.
    if (!session.opened)
        return {};
    session.expectOpenWarning({});
    // The folder's name is fixed, so a test should call this once: a second call would find the
    // files of the first among its own.
    const QString ours = qpath(scratch.file("ours"));
    QDir().mkpath(ours);
    session.extract(session.everything(), ours);
    EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join('\n').toStdString();
    EXPECT_TRUE(session.warnings.isEmpty()) << session.warnings.join('\n').toStdString();
    return filesIn(ours);
}

// An edit of a damaged archive is refused saying so, and changes nothing.
void expectEditRefused(const std::string& archive)
{
    // Taken before the document opens the archive, so that a change made by opening it would show
    // as well.
    const std::string before = readFile(archive);
    std::unique_ptr<QuietDocument> document = openZip(qpath(archive));
    ASSERT_TRUE(document);
    ModelWatcher watcher(*document);
    // The archive has to list b.txt, whatever else is wrong with it. The removal is tried on an
    // item that could be read, so the refusal comes from the state of the archive and not from a
    // missing item.
    remove(*document, {"/b.txt"});
    // Exactly one error is wanted, and the assertion also guards the reading of errors[0] below. A
    // failed ASSERT leaves this helper but not the test that called it.
    ASSERT_EQ(watcher.errors.size(), 1);
    EXPECT_TRUE(watcher.errors[0].startsWith(
        QString("Cannot open archive \"%1\" for modifying.").arg(QFileInfo(qpath(archive)).fileName())))
        << watcher.errors[0].toStdString();
    EXPECT_TRUE(watcher.errors[0].contains("damaged")) << watcher.errors[0].toStdString();
    // The refused removal must not leave the tree without an item that the file still holds.
    EXPECT_NE(recordAt(document->treeModel(), "/b.txt"), nullptr);
    // The document is closed before the file is compared, so the comparison covers whatever
    // closing it does to the archive.
    document.reset();
    EXPECT_EQ(readFile(archive), before);
    // The archive must be alone in its folder, which shows that no half-written copy was left
    // beside it.
    EXPECT_EQ(besides(qpath(archive)), QStringList{QFileInfo(qpath(archive)).fileName()});
}

TEST_F(ZipDirectoryDamageTest, ACountThatWrappedListsAndEditsEveryEntry)
{
    const std::string archive = copy("wrapped.zip");
    // A line such as "e/00000" is 7 characters and a line end, 8 bytes, for 65,535 entries;
    // "last.txt" and its line end add 9.
    EXPECT_EQ(runCommand({"bsdtar", "-tf", archive}).output.size(), 65535 * 8 + 9);
    {
        Session session(qpath(archive));
        ASSERT_TRUE(session.opened);
        session.expectOpenWarning({});
        // The end record says 0 here, 65,536 cut to 16 bits, so this number can only come from the
        // directory's own records.
        EXPECT_EQ(session.disk()->numberOfEntries(), 65536);
        const QString out = qpath(m_scratch.file("out"));
        QDir().mkpath(out);
        // The last entry is the one that would be lost if the records were read up to a count too
        // low by one.
        session.extract(session.nodes({"/last.txt"}), out);
        EXPECT_EQ(fileBytes(out + "/last.txt"), "the last\n");
    }
    std::unique_ptr<QuietDocument> document = openZip(qpath(archive));
    ASSERT_TRUE(document);
    ModelWatcher watcher(*document);
    // One entry fewer leaves 65,535, which is 0xFFFF, the value that marks a count as held in a
    // Zip64 record. The edited archive must be readable by peers at just this limit.
    remove(*document, {"/e/00000"});
    EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join('\n').toStdString();
    document.reset();
    unzipTests(qpath(archive));
    // The first and last names show that the right entry went and that the others kept their
    // order.
    const CommandResult listed = runCommand(
        {"python3", "-c", "import sys,zipfile\nn=zipfile.ZipFile(sys.argv[1]).namelist()\nprint(len(n), n[0], n[-1])", archive});
    EXPECT_EQ(listed.output, "65535 e/00001 last.txt\n");
}

// A peer's archive whose extra fields end in padding that a last record's
// length runs past (its end record, whose first byte the peer's copy lacks,
// put back): the item comes out as unzip extracts it, without a word.
TEST_F(ZipDirectoryDamageTest, AnExtraFieldThatLiesIsPassedOver)
{
    std::string bytes = readFile(decodedFixture("test_read_format_zip_extra_padding.zip", m_scratch.path()));
    // Checks that the fixture has its damage at the expected place before a byte is overwritten.
    // The length 4 is needed because the text starts with a zero byte, at which a plain literal
    // would end.
    ASSERT_EQ(bytes.substr(0x84, 4), std::string("\0K\x05\x06", 4));
    bytes[0x84] = 'P';
    const std::string archive = m_scratch.file("padding.zip");
    writeFile(archive, bytes);
    const QString theirs = qpath(m_scratch.file("theirs"));
    ASSERT_EQ(runCommand({"unzip", "-qq", archive, "-d", theirs.toStdString()}).status, 0);

    const auto ours = extractedWithoutAWord(m_scratch, archive);
    EXPECT_EQ(ours, filesIn(theirs));
    // Two empty maps would also be equal, so the number of files is checked too.
    EXPECT_EQ(ours.size(), 1u);
}

// The same where the last record's extra field runs past the directory and
// the end of the file: every item comes out as Python and unzip extract it,
// and an edit, which would write the record as it is, is refused.
TEST_F(ZipDirectoryDamageTest, AnExtraFieldRunningPastTheDirectoryIsPassedOver)
{
    const std::string archive = copy("extra-past-end.zip");
    const QString theirs = qpath(m_scratch.file("theirs"));
    const CommandResult python = runCommand(
        {"python3", "-c", "import sys,zipfile\nzipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])", archive, theirs.toStdString()});
    ASSERT_EQ(python.status, 0) << python.output;
    const QString unzipped = qpath(m_scratch.file("unzipped"));
    // The exit status is left unchecked because unzip also returns non-zero when it has warned but
    // extracted the files. What it wrote is compared with Python's result instead.
    runCommand({"unzip", "-qq", archive, "-d", unzipped.toStdString()});
    EXPECT_EQ(filesIn(unzipped), filesIn(theirs));
    const auto ours = extractedWithoutAWord(m_scratch, archive);
    // The record of c.txt is 51 bytes and claims 200 more, while just the 22 bytes of the end
    // record follow. The literal contents keep three equally wrong results from passing.
    EXPECT_EQ(ours, (std::map<QString, QByteArray>{{"a.txt", "alpha\n"}, {"b.txt", "beta\n"}, {"c.txt", "gamma\n"}}));
    EXPECT_EQ(ours, filesIn(theirs));
    expectEditRefused(archive);
}

// A record whose extra field claims bytes of the record after it: every
// item comes out as 7z extracts it, without a word, and an edit is refused.
TEST_F(ZipDirectoryDamageTest, ARecordRunningIntoTheNextIsTakenUpToIt)
{
    // No other test here needs 7z, so its absence skips this one and not the suite.
    if (!haveCommand("7z"))
        GTEST_SKIP() << "7z is missing";
    const std::string archive = copy("extra-into-next.zip");
    const QString theirs = qpath(m_scratch.file("theirs"));
    // 7z takes the folder joined to its -o switch, not as an argument of its own.
    runCommand({"7z", "x", "-y", "-o" + theirs.toStdString(), archive});
    EXPECT_EQ(filesIn(theirs),
              (std::map<QString, QByteArray>{{"a.txt", "alpha\n"}, {"b.txt", "beta\n"}, {"c.txt", "gamma\n"}}));
    // Taken at its word, the record of a.txt would be 71 bytes long and end 20 bytes into the
    // record of b.txt. All three files must come out, so reading has to go on at byte 51, where
    // the next signature stands.
    EXPECT_EQ(extractedWithoutAWord(m_scratch, archive), filesIn(theirs));
    expectEditRefused(archive);
}

// A local header that marks its Zip64 sizes without holding them: the item
// comes out as Python and unzip extract it, from the central sizes.
TEST_F(ZipDirectoryDamageTest, ALocalHeaderWithoutItsZip64SizesComesOutAsPeersExtractIt)
{
    const std::string archive = copy("local-zip64-sizes.zip");
    const QString theirs = qpath(m_scratch.file("theirs"));
    const CommandResult python = runCommand({"python3", "-c",
                                             "import sys,zipfile\nzipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])",
                                             archive, theirs.toStdString()});
    ASSERT_EQ(python.status, 0) << python.output;
    const QString unzipped = qpath(m_scratch.file("unzipped"));
    runCommand({"unzip", "-qq", archive, "-d", unzipped.toStdString()});
    // The peers must agree with each other first, or there would be no single result to hold ours
    // against.
    EXPECT_EQ(filesIn(unzipped), filesIn(theirs));
    const auto ours = extractedWithoutAWord(m_scratch, archive);
    EXPECT_EQ(ours.size(), 1u);
    EXPECT_EQ(ours, filesIn(theirs));
}

TEST_F(ZipDirectoryDamageTest, AnItemWhoseSizesALyingFieldHidesIsNamedAndTheOthersComeOut)
{
    const std::string archive = copy("hidden-sizes.zip");
    Session session(qpath(archive));
    ASSERT_TRUE(session.opened);
    // The Zip64 field of a.txt claims 16 bytes but has 3, and both size fields in the record hold
    // just the marker, so no size can be had from the directory. The record of b.txt is sound and
    // must not be named.
    session.expectOpenWarning("the records of these items in its directory cannot be read whole, and they cannot be "
                              "extracted: a.txt");
    const QString ours = qpath(m_scratch.file("ours"));
    QDir().mkpath(ours);
    session.extract(session.everything(), ours);
    ASSERT_EQ(session.warnings.size(), 1);
    EXPECT_TRUE(session.warnings[0].contains("a.txt (its record in the archive's directory cannot be read whole)"))
        << session.warnings[0].toStdString();
    // An empty or partial a.txt would show up here as a second key, so the item must leave no file
    // at all.
    EXPECT_EQ(filesIn(ours), (std::map<QString, QByteArray>{{"b.txt", "beta\n"}}));
    // The edit removes b.txt, whose own record is whole, and is refused all the same.
    expectEditRefused(archive);
}

TEST_F(ZipDirectoryDamageTest, EndRecordsThatMisplaceOrMiscountTheDirectoryOpenWithAWarning)
{
    // The Zip64 end record counts 77 items where there are 2, the end record gives 92 bytes for a
    // directory of 102, and the comment length says 100 where 19 bytes follow. In each case the
    // directory itself is intact, so both items must come out.
    const struct {
        const char* shape;
        QString warning;
        std::vector<std::string> peer;  // lists both items, and says the archive is damaged
    } cases[] = {
        {"end64-miscounted.zip",
         "its Zip64 end record is partly wrong, and its items were read from the directory it points to.",
         {"bsdtar", "-tf"}},
        {"size-short.zip",
         "its end record gives its directory a wrong size, and its items were read from where the directory starts.",
         {"unzip", "-Z1"}},
        {"comment-cut.zip", "its comment is cut short by the end of the file.", {"unzip", "-Z1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        const std::string archive = copy(c.shape);
        std::vector<std::string> peer = c.peer;
        peer.push_back(archive);
        // The names are searched for in the output, not compared with the whole of it, since the
        // peer may print its complaint as well.
        const std::string listed = runCommand(peer).output;
        EXPECT_NE(listed.find("a.txt\nb.txt\n"), std::string::npos) << listed;
        {
            // The block closes the session before expectEditRefused opens the same archive.
            Session session(qpath(archive));
            ASSERT_TRUE(session.opened);
            session.expectOpenWarning("The archive is damaged: " + c.warning);
            const QString ours = qpath(m_scratch.file("ours"));
            // The three cases share one scratch folder and expect the same two files, so files
            // left by an earlier case could hide a failed extraction.
            QDir(ours).removeRecursively();
            QDir().mkpath(ours);
            session.extract(session.everything(), ours);
            EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join('\n').toStdString();
            EXPECT_TRUE(session.warnings.isEmpty()) << session.warnings.join('\n').toStdString();
            EXPECT_EQ(filesIn(ours), (std::map<QString, QByteArray>{{"a.txt", "alpha\n"}, {"b.txt", "beta\n"}}));
        }
        expectEditRefused(archive);
    }
}

}  // namespace
