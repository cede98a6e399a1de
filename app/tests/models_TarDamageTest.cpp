// Damaged and lying tar archives: the entries GNU tar keeps are kept, and
// every other entry is named with its reason; a size that lies does not
// decide the free-space check; odd but harmless names come out as the files
// they name.
#include "models_ExtractSupport.h"
#include "models_TarSupport.h"

#include "HCEntryRecord.h"
#include "HCZipText.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>

using namespace halcyon::test;
using namespace halcyon::test::extracting;
using namespace halcyon::test::tar;

namespace {

const char* kMakeArchives = R"PY(
import bz2, gzip, subprocess, sys
out = sys.argv[1]
def header(name, size=0, typ=b'0', size_field=None):
    h = bytearray(512)
    h[0:len(name)] = name
    h[100:108] = b'0000644\0'; h[108:116] = b'0000000\0'; h[116:124] = b'0000000\0'
    h[124:136] = size_field or b'%011o\0' % size
    h[136:148] = b'14000000000\0'
    h[156:157] = typ
    h[257:265] = b'ustar\x0000'
    h[148:156] = b' ' * 8
    h[148:156] = b'%06o\0 ' % sum(h)
    return bytes(h)
def entry(name, data=b'', typ=b'0'):
    return header(name, len(data), typ) + data + b'\0' * (-len(data) % 512)
end = b'\0' * 1024
def write(name, data):
    open(out + '/' + name, 'wb').write(data)

# Two good entries, then one that claims 100 GiB of which 5,000 bytes are there.
huge = header(b'huge.bin', size_field=bytes([0x80]) + (100 << 30).to_bytes(11, 'big')) + b'x' * 5000
lying = entry(b'one.txt', b'one\n') + entry(b'two.txt', b'two\n') + huge
write('lying.tar', lying)
write('lying.tar.gz', gzip.compress(lying))

write('names.tar', entry(b'./', typ=b'5') + entry(b'.', typ=b'5') + entry(b'./.', typ=b'5')
      + entry(b'a//b.txt', b'abc') + entry(b'./c/./d.txt', b'cd') + entry(b'./in.txt', b'in\n') + end)
write('dotfile.tar', entry(b'in.txt', b'in\n') + entry(b'./.', b'not a folder') + end)

# Seven entries; the fourth's name changed after its checksum was made.
seven = b''
for i in range(1, 8):
    e = bytearray(entry(b'file%d.txt' % i, bytes([96 + i]) * 700))
    if i == 4:
        e[0] = ord('F')
    seven += bytes(e)
write('badsum.tar', seven + end)

# Forty entries of text: whole with a wrong checksum at the end, and damaged in the middle.
forty = b''
for i in range(40):
    text = b''.join(b'entry %d word %d\n' % (i, w * 7919 % 1013) for w in range(200))[:3000]
    forty += entry(b'f%02d.txt' % i, text)
packed = bytearray(gzip.compress(forty + end))
crc = bytearray(packed); crc[-8] ^= 0x5A
write('badcrc.tar.gz', bytes(crc))
middle = bytearray(packed); middle[len(middle) * 45 // 100] ^= 0xFF
write('middle.tar.gz', bytes(middle))
# The same in bzip2 blocks of 100 kB, damaged in the second block; and as .Z, cut in the middle.
blocks = bytearray(bz2.compress(forty + end, 1))
blocks[len(blocks) * 85 // 100] ^= 0xFF
write('middle.tar.bz2', bytes(blocks))
unix = subprocess.run(['compress', '-c'], input=forty + end, stdout=subprocess.PIPE, check=True).stdout
write('cut.tar.Z', unix[:len(unix) // 2])

# A compressed disk image whose first 1.5 MiB are zeros: no tar archive.
image = b'\0' * (3 << 19) + b'the data of a disk image' * 100
write('image.gz', gzip.compress(image))
write('image.bz2', bz2.compress(image))

# Names in KOI8-R that differ only in bytes that are not UTF-8 (privet, PRIVET), in a folder of
# such a name; beside them a byte that code page 437 reads as a UTF-8 name's letter, in either order.
privet = bytes([0xD0, 0xD2, 0xC9, 0xD7, 0xC5, 0xD4])
folder = bytes([0xD0, 0xC1, 0xD0, 0xCB, 0xC1])
write('koi8.tar', entry(folder + b'/', typ=b'5') + entry(folder + b'/' + privet, b'lower\n')
      + entry(folder + b'/' + bytes(c + 0x20 for c in privet), b'upper\n') + entry(privet, b'top\n') + end)
write('lookalike.tar', entry(b'\x80.txt', b'byte\n') + entry('\u00c7.txt'.encode(), b'utf8\n') + end)
write('lookalike2.tar', entry('\u00c7.txt'.encode(), b'utf8\n') + entry(b'\x80.txt', b'byte\n') + end)

# A bad first header, a volume label and an old folder with a size: GNU tar keeps the rest.
label = bytearray(header(b'label', typ=b'V')); label[257:265] = b'ustar  \0'
label[148:156] = b' ' * 8; label[148:156] = b'%06o\0 ' % sum(label)
odd = bytearray(entry(b'first.txt', b'first\n'))
odd[0] = ord('F')
odd += bytes(label) + header(b'dir/', 0, b'5') + entry(b'in.txt', b'in\n')
write('odd.tar', bytes(odd) + end)

# Two damaged entries in a row between good ones: both are named.
def damaged(name, data):
    e = bytearray(entry(name, data)); e[0] = ord(chr(e[0]).upper()); return bytes(e)
write('stretch.tar', entry(b'one.txt', b'one\n') + damaged(b'two.txt', b't' * 700) + damaged(b'three.txt', b'h' * 1500)
      + entry(b'four.txt', b'four\n') + end)

# Raw disk images: a boot record, a file system's data, and in it a tar archive of two files,
# 64 KiB in (near) or 1.5 MiB in (far); compressed, named as one file and as a tar archive.
import random
def image(at, size):
    rng = random.Random(at)
    img = bytearray(rng.randbytes(size))
    img[0:11] = b'\xeb\x3c\x90MSWIN4.1'; img[510:512] = b'\x55\xaa'
    inner = entry(b'a.txt', b'alpha\n') + entry(b'b.txt', b'beta\n') + end
    img[at:at + len(inner)] = inner
    return bytes(img)
near = image(64 << 10, 256 << 10)
far = image(3 << 19, 2 << 20)
write('disk.tar', near)
write('far.tar', far)
write('disk.img.gz', gzip.compress(near, 1))
write('disk.tar.gz', gzip.compress(near, 1))
write('far.tar.gz', gzip.compress(far, 1))
write('disk.img.bz2', bz2.compress(near, 1))
write('disk.img.Z', subprocess.run(['compress', '-c'], input=near, stdout=subprocess.PIPE).stdout)

# AppleDouble partners: one of a file the archive holds, one of none.
write('orphan.tar', entry(b'kept.txt', b'kept\n') + entry(b'._kept.txt', b'x' * 10) + entry(b'._lonely', b'alone\n') + end)

# A pax record whose length lies, before ok.txt.
record = b'30 path=ok-long-name.txt\n'
write('pax.tar', header(b'PaxHeaders/ok.txt', len(record), b'x') + record + b'\0' * (-len(record) % 512)
      + entry(b'ok.txt', b'fine\n') + end)
)PY";

// Gives a test its own folder with the archives in it, and keeps two extractions apart:
// peerExtraction() holds what GNU tar makes of an archive, destination() is where the session
// under test writes.
class TarDamageTest : public ::testing::Test {
protected:
    // The ASSERT keeps the test body from running when the archives could not be made.
    void SetUp() override { ASSERT_TRUE(makeArchives(folder, kMakeArchives)); }

    QString archive(const char* name) const { return qpath(folder.file(name)); }

    // GNU tar's extraction of the archive, for comparison.
    QString peerExtraction(const char* name)
    {
        const QString into = qpath(folder.file(std::string("peer-") + name));
        QDir().mkpath(into);
        // The exit status is not looked at: GNU tar reports an error for a damaged archive and
        // still leaves the files it could extract, and those are the measure.
        runCommand({"tar", "-xf", folder.file(name), "-C", into.toStdString()});
        return into;
    }

    QString destination(const char* name)
    {
        // The same name gives the same folder, and mkpath() also succeeds when it is there
        // already. Tests rely on this to look again at a folder filled before, or to extract into
        // it once more.
        const QString into = qpath(folder.file(std::string("ours-") + name));
        QDir().mkpath(into);
        return into;
    }

    TempFolder folder;
};

// Every file of the peer's extraction that ours has holds the same bytes.
void expectSameFiles(const QString& ours, const QString& theirs)
{
    // Walks our files only, so a file that GNU tar alone has goes unnoticed here; where the sets
    // have to match, the tests compare treeOf() as well. Folders are passed over, having no bytes
    // to compare.
    for (const QString& name : treeOf(ours)) {
        if (QFileInfo(ours + u'/' + name).isFile()) {
            EXPECT_EQ(bytesOf(ours + u'/' + name), bytesOf(theirs + u'/' + name)) << name.toStdString();
        }
    }
}

}  // namespace

TEST_F(TarDamageTest, ASizeThatLiesDecidesNoFreeSpaceCheckAndItsEntryIsNamed)
{
    // 1 GiB is free against the 100 GiB that the header of huge.bin claims, so a check that
    // believed the header would refuse the extraction. The object lives to the end of the test,
    // and set() lowers the figure for the last part.
    FixedFreeSpace space(quint64(1) << 30);
    for (const auto& [name, type] : {std::pair{"lying.tar", HCTarArchiveType}, {"lying.tar.gz", HCGzipCompressedFileType}}) {
        SCOPED_TRACE(name);
        Session session(archive(name), type);
        ASSERT_TRUE(session.opened);
        const QString into = destination(name);
        session.extract(session.everything(), into);
        EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join(u'\n').toStdString();
        EXPECT_EQ(treeOf(into), QStringList({"one.txt", "two.txt"}));
        EXPECT_EQ(bytesOf(into + "/two.txt"), "two\n");
        // The entry that was cut off is missing from the folder but is no error: a single warning
        // gives its name and the reason.
        ASSERT_EQ(session.warnings.size(), 1);
        EXPECT_TRUE(session.warnings.first().contains("damaged or incomplete")) << session.warnings.first().toStdString();
        EXPECT_TRUE(session.warnings.first().contains("huge.bin")) << session.warnings.first().toStdString();
    }
    // What the archive does hold still has to fit.
    space.set(1000);
    // The archive holds 5,008 bytes of file data, 4 + 4 for the two good files and 5,000 of
    // huge.bin, and 1,000 are free now.
    Session session(archive("lying.tar"), HCTarArchiveType);
    ASSERT_TRUE(session.opened);
    session.extract(session.everything(), destination("small"));
    ASSERT_EQ(session.errors.size(), 1);
    EXPECT_TRUE(session.errors.first().startsWith("Not enough free disk space")) << session.errors.first().toStdString();
    // destination() returns the folder used above, so an empty tree shows that the refusal came
    // before anything was left there.
    EXPECT_TRUE(treeOf(destination("small")).isEmpty());
}

TEST_F(TarDamageTest, DoubledSlashesAndDotsNameTheItemsGnuTarMakes)
{
    Session session(archive("names.tar"), HCTarArchiveType);
    ASSERT_TRUE(session.opened);
    // Six entries make five items. The names ./, . and ./. all mean the top folder and add
    // nothing; /a and /c have no entries of their own and come from the paths of the files in
    // them.
    EXPECT_EQ(fullNames(session.tree()), QStringList({"/a", "/a/b.txt", "/c", "/c/d.txt", "/in.txt"}));
    EXPECT_TRUE(session.openWarnings.isEmpty()) << session.openWarnings.join(u'\n').toStdString();
    const QString into = destination("names.tar");
    session.extract(session.everything(), into);
    EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join(u'\n').toStdString();
    EXPECT_TRUE(session.warnings.isEmpty()) << session.warnings.join(u'\n').toStdString();
    const QString theirs = peerExtraction("names.tar");
    EXPECT_EQ(treeOf(into), treeOf(theirs));
    EXPECT_TRUE(QFileInfo(into + "/a/b.txt").isFile());
    expectSameFiles(into, theirs);

    // A file named as the top folder has nowhere to go: it is named.
    Session dotFile(archive("dotfile.tar"), HCTarArchiveType);
    // Here ./. is a regular file with data, where names.tar has it as a folder. It can't become an
    // item, so the tree lacks it and the warning has to name it.
    ASSERT_TRUE(dotFile.opened);
    EXPECT_EQ(fullNames(dotFile.tree()), QStringList({"/in.txt"}));
    dotFile.document->diskModel()->isWarningOnOpen();
    ASSERT_EQ(dotFile.openWarnings.size(), 1);
    EXPECT_TRUE(dotFile.openWarnings.first().contains("./.")) << dotFile.openWarnings.first().toStdString();
}

// A bad header in the middle loses only its own entry, which is named; two in a row are both
// named. GNU tar extracts the same files.
TEST_F(TarDamageTest, ABadHeaderInTheMiddleLosesOnlyItsOwnEntryWhichIsNamed)
{
    // The text looked for in stretch.tar runs from the colon to the full stop, so it is found only
    // when exactly these two names are listed, in archive order. The file counts are the good
    // entries: 7 - 1 and 4 - 2.
    const struct {
        const char* name;
        const char* named;  // in the warning after opening
        qsizetype files;
    } cases[] = {{"badsum.tar", "\"File4.txt\"", 6}, {"stretch.tar", ": \"Two.txt\", \"Three.txt\".", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session session(archive(c.name), HCTarArchiveType);
        ASSERT_TRUE(session.opened);
        // The result is dropped. The call has to come before the look at openWarnings, just as
        // openWarning() makes it while its observer is listening.
        session.document->diskModel()->isWarningOnOpen();
        ASSERT_EQ(session.openWarnings.size(), 1);
        EXPECT_TRUE(session.openWarnings.first().contains(c.named)) << session.openWarnings.first().toStdString();
        const QString into = destination(c.name);
        session.extract(session.everything(), into);
        EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join(u'\n').toStdString();
        const QString theirs = peerExtraction(c.name);
        // Held against a fixed number first, since the comparison of the two trees would also pass
        // if both extractions came out empty.
        EXPECT_EQ(treeOf(into).size(), c.files);
        EXPECT_EQ(treeOf(into), treeOf(theirs));
        expectSameFiles(into, theirs);
    }
}

// A compressed disk image that holds a tar archive in its file system: named as one compressed
// file it is offered for decompression (as 7z gives the image); named as a tar archive it lists
// what GNU tar lists, saying what was passed over to reach it ("This does not look like a tar
// archive", GNU tar exits 2; bsdtar refuses it), or, where no header comes within the search,
// is no tar archive.
TEST_F(TarDamageTest, ADiskImageHoldingATarIsNoTarArchive)
{
    // The peers are run first, so that the expectations below rest on what they really do with
    // such a file.
    const CommandResult gnu = runCommand({"tar", "-tf", folder.file("disk.tar.gz")});
    EXPECT_EQ(gnu.status, 2);
    EXPECT_NE(gnu.output.find("This does not look like a tar archive"), std::string::npos) << gnu.output;
    EXPECT_NE(runCommand({"bsdtar", "-tf", folder.file("disk.tar.gz")}).status, 0);
    struct Case {
        const char* name;
        QString type;
        bool asks;
        QStringList listed;  // when it opens as an archive
        const char* says;    // in the warning after opening, or in the reason it is refused
    };
    // disk.img.gz and disk.tar.gz hold the same image and are opened as the same type, so the name
    // alone decides between the question and the listing. In far.tar.gz the inner archive starts
    // at 1.5 MiB, beyond the 1.0 MB searched, and the file is offered for decompression in spite
    // of its name. far.tar has nothing to decompress and is refused.
    const std::vector<Case> cases = {
        {"disk.img.gz", HCGzipCompressedFileType, true, {}, ""},
        {"disk.img.bz2", HCBzip2CompressedFileType, true, {}, ""},
        {"disk.img.Z", HCUnixCompressedFileType, true, {}, ""},
        {"far.tar.gz", HCGzipCompressedFileType, true, {}, ""},
        {"disk.tar.gz", HCGzipCompressedFileType, false, {"/a.txt", "/b.txt"},
         "does not begin with a tar header: its first 64.0 KB were passed over"},
        {"disk.tar", HCTarArchiveType, false, {"/a.txt", "/b.txt"}, "its first 64.0 KB were passed over"},
        {"far.tar", HCTarArchiveType, false, {}, "it holds no tar archive: none of its first 1.0 MB reads as a tar header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The handler notes that it was asked and answers yes in one expression, the value of the
        // assignment.
        bool asked = false;
        HCTarDiskModel::decompressQuestion() = [&](const QString&) { return asked = true; };
        QuietDocument document;
        const bool opened = document.open(archive(c.name), c.type);
        EXPECT_EQ(asked, c.asks);
        if (c.asks) {
            EXPECT_TRUE(opened);
            // After a yes open() succeeds, but the document has no window: there is no archive to
            // show.
            EXPECT_FALSE(document.hasUI());
        } else if (c.listed.isEmpty()) {
            EXPECT_FALSE(opened);
            // The reason for a refusal is compared as a whole; the warning of an archive that
            // opens need only contain its text.
            EXPECT_EQ(document.diskModel()->openFailureReason().toStdString(), c.says);
        } else {
            ASSERT_TRUE(opened);
            EXPECT_EQ(fullNames(document.treeModel()), c.listed);
            const std::string warning = openWarning(document).toStdString();
            EXPECT_NE(warning.find(c.says), std::string::npos) << warning;
        }
    }
    // The handler is static state that outlives this test, and the last one set refers to a local
    // of the loop. It is replaced before another test can open something.
    HCTarDiskModel::decompressQuestion() = [](const QString&) { return false; };
}

// A file named as one compressed file that does not begin as a tar archive is offered for
// decompression after a look at its start: it is decoded once, by the decompression, however
// large it is.
TEST_F(TarDamageTest, AFileNamedAsOneCompressedFileIsReadOnlyAtItsStartWhenOpened)
{
    writeFile(folder.file("big.img"), sampleBytes(std::size_t(3) << 20, 11, false));
    for (const auto& [name, command, type] :
         {std::tuple{"big.img.gz", "gzip -1 -c", HCGzipCompressedFileType},
          {"big.img.bz2", "bzip2 -1 -c", HCBzip2CompressedFileType}, {"big.img.Z", "compress -c", HCUnixCompressedFileType}}) {
        SCOPED_TRACE(name);
        const CommandResult made = runCommand({"sh", "-c", std::string(command) + " < big.img > " + name}, folder.path());
        // compress ends with 2, not 0, when its output would be larger than the input; that is no
        // failure here.
        ASSERT_TRUE(made.status == 0 || made.status == 2) << made.output;
        HCTarDiskModel::decompressQuestion() = [](const QString&) { return true; };
        QuietDocument document;
        // Taken after the archive was made, so the difference counts what the opening reads. The
        // image is 3 MiB before packing, and less than 1 MiB may be read.
        const uint64_t before = ioCounters().read;
        ASSERT_TRUE(document.open(archive(name), type));
        EXPECT_FALSE(document.hasUI());
        EXPECT_LT(ioCounters().read - before, uint64_t(1) << 20);
    }
    HCTarDiskModel::decompressQuestion() = [](const QString&) { return false; };
}

TEST_F(TarDamageTest, ADecompressionErrorKeepsWhatWasDecodedBeforeItAndNamesTheDamage)
{
    // Forty entries of 512 + 3,072 bytes make 143,360 bytes of tar. In badcrc.tar.gz they are all
    // intact, as just the stored checksum behind the data is wrong; the two middle archives have
    // one changed byte inside the stream, and cut.tar.Z stops halfway.
    const std::pair<const char*, QString> archives[] = {{"badcrc.tar.gz", HCGzipCompressedFileType},
                                                        {"middle.tar.gz", HCGzipCompressedFileType},
                                                        {"middle.tar.bz2", HCBzip2CompressedFileType},
                                                        {"cut.tar.Z", HCUnixCompressedFileType}};
    for (const auto& [name, type] : archives) {
        SCOPED_TRACE(name);
        bool asked = false;
        HCTarDiskModel::decompressQuestion() = [&](const QString&) { return asked = true; };
        Session session(archive(name), type);
        ASSERT_TRUE(session.opened);
        // What was decoded before the damage shows a tar archive, so the file must not be offered
        // for decompression instead.
        EXPECT_FALSE(asked);
        session.document->diskModel()->isWarningOnOpen();
        ASSERT_EQ(session.openWarnings.size(), 1);
        EXPECT_TRUE(session.openWarnings.first().contains("damaged")) << session.openWarnings.first().toStdString();
        // A checksum covers all the data before it: every entry with data is in doubt, and named.
        if (type != HCUnixCompressedFileType) {
            // The .Z format carries no checksum, so cut.tar.Z can end too early but can't fail a
            // check, and it is left out here and after the extraction.
            EXPECT_TRUE(session.openWarnings.first().contains("fails its check")) << session.openWarnings.first().toStdString();
            EXPECT_TRUE(session.openWarnings.first().contains("\"f00.txt\"")) << session.openWarnings.first().toStdString();
        }
        const QString into = destination(name);
        session.extract(session.everything(), into);
        EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join(u'\n').toStdString();
        if (type != HCUnixCompressedFileType) {
            // The list starts with the first entry, though the damage lies further on: once the
            // check has failed, nothing decoded under it is proved good.
            ASSERT_EQ(session.warnings.size(), 1);
            EXPECT_TRUE(session.warnings.first().contains("may be damaged: f00.txt, f01.txt")) << session.warnings.first().toStdString();
        }
        const QString theirs = peerExtraction(name);
        // GNU tar may leave the entry it was writing when the damage came
        // cut short; every whole one is ours too.
        EXPECT_GE(treeOf(theirs).size(), 10);
        EXPECT_GE(treeOf(into).size(), treeOf(theirs).size() - 1);
        expectSameFiles(into, theirs);
    }
    // Looks at the folder the loop filled. All forty files are there, because the fault is in the
    // checksum and not in the data.
    EXPECT_EQ(treeOf(destination("badcrc.tar.gz")).size(), 40);
    HCTarDiskModel::decompressQuestion() = [](const QString&) { return false; };
}

TEST_F(TarDamageTest, APaxRecordThatLiesKeepsItsEntry)
{
    // The record says it is 30 bytes long but has 25, so it can't be taken at its word. Its path,
    // ok-long-name.txt, is not used, and the file comes out as ok.txt, the name in its own header.
    Session session(archive("pax.tar"), HCTarArchiveType);
    ASSERT_TRUE(session.opened);
    const QString into = destination("pax.tar");
    session.extract(session.everything(), into);
    EXPECT_EQ(treeOf(into), treeOf(peerExtraction("pax.tar")));
    EXPECT_EQ(bytesOf(into + "/ok.txt"), "fine\n");
}

TEST_F(TarDamageTest, ACheckThatFailsIsToldWhenExtractingFromTheStreamOrFromTheOpensCopy)
{
    // The open keeps the decoded stream, and then the extraction reads that copy; without the
    // copy it reads the compressed file and meets the failure itself. Either way every item
    // written is named.
    for (const bool keepCopy : {true, false}) {
        SCOPED_TRACE(keepCopy ? "from the copy" : "from the stream");
        // Opened anew in each pass, and before the time stamp is changed: the copy is kept by the
        // open, and the later change is what sets it aside. utimensat() without times sets them to
        // now and leaves the archive's bytes alone.
        Session session(archive("badcrc.tar.gz"), HCGzipCompressedFileType);
        ASSERT_TRUE(session.opened);
        // The copy stands for the archive only as long as the archive is as it was.
        if (!keepCopy)
            ::utimensat(AT_FDCWD, QFile::encodeName(archive("badcrc.tar.gz")).constData(), nullptr, 0);
        const QString into = destination(keepCopy ? "copy" : "stream");
        // Asked for in reverse order, yet the warning lists f05.txt first. That file lies near the
        // start of the stream, well before the checksum at its end, and is in doubt all the same.
        session.extract(session.nodes({"/f39.txt", "/f05.txt"}), into);
        EXPECT_EQ(treeOf(into), QStringList({"f05.txt", "f39.txt"}));
        ASSERT_EQ(session.warnings.size(), 1);
        EXPECT_TRUE(session.warnings.first().contains("fails its check")) << session.warnings.first().toStdString();
        EXPECT_TRUE(session.warnings.first().contains("f05.txt, f39.txt")) << session.warnings.first().toStdString();
    }
}

TEST_F(TarDamageTest, ACompressedFileThatStartsWithMoreZerosThanTheLookIsNoEmptyArchive)
{
    // Both images start with 1,572,864 zero bytes. Two zero blocks of 512 bytes end a tar archive,
    // so a look that met only zeros could take the file for an archive with nothing in it; the
    // question has to come instead.
    for (const auto& [name, type] : {std::pair{"image.gz", HCGzipCompressedFileType}, {"image.bz2", HCBzip2CompressedFileType}}) {
        SCOPED_TRACE(name);
        bool asked = false;
        HCTarDiskModel::decompressQuestion() = [&](const QString&) { return asked = true; };
        QuietDocument accepted;
        ASSERT_TRUE(accepted.open(archive(name), type));
        EXPECT_TRUE(asked);
        EXPECT_FALSE(accepted.hasUI());
        // Cancel on the question ends the opening without an error.
        HCTarDiskModel::decompressQuestion() = [](const QString&) { return false; };
        // open() returns false as it does for a failure, so the difference is in failures, which
        // presentOpenFailure() fills: it has to stay empty. The handler set here also remains as
        // the answer for later tests.
        QuietDocument declined;
        EXPECT_FALSE(declined.open(archive(name), type));
        EXPECT_TRUE(declined.failures.isEmpty()) << declined.failures.join(u'\n').toStdString();
    }
}

namespace {
// The names in a folder (a path in the system's bytes) as the system has them.
QList<QByteArray> rawNamesIn(const QByteArray& folder)
{
    // std::filesystem hands the names over as bytes, where a listing in QString would have to
    // decode them first. The order of a directory walk is not fixed, so the names are sorted to
    // make two folders comparable.
    QList<QByteArray> names;
    for (const auto& item : std::filesystem::directory_iterator(folder.toStdString()))
        names << QByteArray::fromStdString(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
}  // namespace

TEST_F(TarDamageTest, NamesThatAreNotUtf8StayApartAndComeOutUnderTheirOwnBytes)
{
    // The numbers are items in the tree: koi8.tar has a folder, two files in it and one beside it.
    // In the lookalikes, byte 0x80 is the letter Ç in code page 437, the same letter the other
    // entry spells in UTF-8, so the two would fall together if told apart by the decoded name
    // alone.
    for (const auto& [name, entries] : {std::pair{"koi8.tar", 4}, {"lookalike.tar", 2}, {"lookalike2.tar", 2}}) {
        SCOPED_TRACE(name);
        Session session(archive(name), HCTarArchiveType);
        ASSERT_TRUE(session.opened);
        EXPECT_EQ(fullNames(session.tree()).size(), entries) << fullNames(session.tree()).join(u',').toStdString();
        const QString into = destination(name);
        session.extract(session.everything(), into);
        EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join(u'\n').toStdString();
        EXPECT_TRUE(session.warnings.isEmpty()) << session.warnings.join(u'\n').toStdString();
        // The names GNU tar writes, each file with its own bytes.
        const QByteArray ours = QFile::encodeName(into);
        const QByteArray theirs = QFile::encodeName(peerExtraction(name));
        EXPECT_EQ(rawNamesIn(ours), rawNamesIn(theirs));
        // One level down is enough: the folder in koi8.tar holds files and no further folders.
        // Walking GNU tar's names is safe for ours too, since the two lists were compared just
        // before.
        for (const QByteArray& item : rawNamesIn(theirs)) {
            if (std::filesystem::is_directory((theirs + '/' + item).toStdString())) {
                EXPECT_EQ(rawNamesIn(ours + '/' + item), rawNamesIn(theirs + '/' + item));
                for (const QByteArray& inner : rawNamesIn(theirs + '/' + item))
                    EXPECT_EQ(readFile((ours + '/' + item + '/' + inner).toStdString()),
                              readFile((theirs + '/' + item + '/' + inner).toStdString()));
            } else {
                EXPECT_EQ(readFile((ours + '/' + item).toStdString()), readFile((theirs + '/' + item).toStdString()));
            }
        }
    }
    // A name that is taken in the destination: that item goes in under the name it shows, and
    // what was there stays.
    const QByteArray privet("\xD0\xD2\xC9\xD7\xC5\xD4");
    // The loop above has filled this folder, so the name made of the item's own bytes is taken.
    const QString into = destination("koi8.tar");
    Session again(archive("koi8.tar"), HCTarArchiveType);
    ASSERT_TRUE(again.opened);
    // The tree is asked with the decoded name behind a slash, while the file on disk was written
    // under the raw bytes.
    again.extract(again.nodes({u'/' + HCZipDecodeText(privet)}), into);
    ASSERT_EQ(again.warnings.size(), 1);
    EXPECT_TRUE(again.warnings.first().contains("under their names as shown")) << again.warnings.first().toStdString();
    // Two files now hold the same text: the earlier one under its raw bytes, the new one under the
    // name as shown.
    EXPECT_EQ(readFile((QFile::encodeName(into) + '/' + privet).toStdString()), "top\n");
    EXPECT_EQ(bytesOf(into + u'/' + HCZipDecodeText(privet)), "top\n");
}

TEST_F(TarDamageTest, ABadFirstHeaderALabelAndAFolderWithASizeKeepWhatGnuTarKeeps)
{
    Session session(archive("odd.tar"), HCTarArchiveType);
    ASSERT_TRUE(session.opened);
    // The first header fails its checksum, so its file is missing, and the volume label makes no
    // item. The folder and the file after it remain.
    EXPECT_EQ(fullNames(session.tree()), QStringList({"/dir", "/in.txt"}));
    session.document->diskModel()->isWarningOnOpen();
    ASSERT_EQ(session.openWarnings.size(), 1);
    EXPECT_TRUE(session.openWarnings.first().contains("\"First.txt\"")) << session.openWarnings.first().toStdString();
    const QString into = destination("odd.tar");
    session.extract(session.everything(), into);
    EXPECT_EQ(treeOf(into), treeOf(peerExtraction("odd.tar")));
}

TEST_F(TarDamageTest, APartnerWithoutItsItemIsAnEntryOfItsOwn)
{
    Session session(archive("orphan.tar"), HCTarArchiveType);
    ASSERT_TRUE(session.opened);
    // ._kept.txt is not listed, being the partner of kept.txt; ._lonely has no item to belong to
    // and stands in the tree itself. fullNames() sorts, which puts the dot before the k.
    EXPECT_EQ(fullNames(session.tree()), QStringList({"/._lonely", "/kept.txt"}));
    const QString into = destination("orphan.tar");
    session.extract(session.everything(), into);
    EXPECT_EQ(bytesOf(into + "/._lonely"), "alone\n");
    EXPECT_EQ(bytesOf(into + "/kept.txt"), "kept\n");
}
