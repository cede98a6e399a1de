// Hostile and damaged names: a NUL inside a name, paths deeper than the
// system opens, names that collide, entries below a file, one entry that
// fails among good ones, files named as the top folder, and a damaged AES
// entry. Nothing lands outside the destination, no entry is lost without a
// word, and the rest comes out.
#include "models_ExtractSupport.h"

#include "RarTestUtil.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

using namespace halcyon::test;
using namespace halcyon::test::extracting;

namespace {

// Builds a set of malformed archives once for the whole suite; the tests then open them through a
// Session, extract into a fresh destination and compare the messages and the files on disk.
// Trouble shows up in separate lists that the tests keep apart: openWarnings for what is refused
// while listing, warnings for entries that fail during extraction, and errors, which trouble with
// single entries must not fill. Each test therefore opens first, extracts next and looks at the
// results last. Without python3 or 7z the tests are skipped.
const char* kMakeArchives = R"PY(
import io, os, struct, subprocess, sys, tarfile, zipfile
out = sys.argv[1]

def add(z, name, data, mode=None):
    info = zipfile.ZipInfo(name, (2022, 3, 4, 5, 6, 8))
    info.create_system = 3
    if mode is None:
        mode = 0o40755 if name.endswith('/') else 0o100644
    info.external_attr = mode << 16
    z.writestr(info, data)

# Python cuts names at a NUL: \x01 stands in for it in the names, which are
# then patched in the file (in the local and the central headers).
nul_names = ['..\x01a/..\x01b/made-outside/', '..\x01a/..\x01b/evil.txt', '..\x01a/..\x01b/victim',
             'name\x01.txt', '..\x01/']
with zipfile.ZipFile(out + '/nul.zip', 'w') as z:
    add(z, 'good.txt', b'good')
    add(z, nul_names[0], b'')
    add(z, nul_names[1], b'evil')
    add(z, nul_names[2], 'target', mode=0o120777)
    add(z, nul_names[3], b'cut')
    add(z, nul_names[4], b'', mode=0o40777)
    add(z, 'dir/ok.txt', b'ok')
data = open(out + '/nul.zip', 'rb').read()
for name in nul_names:
    data = data.replace(name.encode(), name.replace('\x01', '\x00').encode())
open(out + '/nul.zip', 'wb').write(data)

with zipfile.ZipFile(out + '/deep.zip', 'w') as z:
    add(z, 'top.txt', b'top')
    add(z, 'd/' * 900 + 'fits.txt', b'fits')
    add(z, 'e/' * 1500 + 'too-deep.txt', b'deep')
    add(z, 'f' * 200 + '/' + ('g' * 200 + '/') * 25 + 'too-long.txt', b'long')

with zipfile.ZipFile(out + '/names.zip', 'w') as z:
    add(z, 'one/readme', b'first')
    add(z, 'two/readme', b'second')
    add(z, 'three/readme', b'third')
    add(z, 'one/notes.txt', b'n1')
    add(z, 'two/notes.txt', b'n2')
    add(z, 'a//c.txt', b'doubled')
    add(z, '//lead/slashes.txt', b'led by two slashes')
    add(z, 'plain', b'a file')
    add(z, 'plain/below.txt', b'below a file')

# Files named as the top folder; the folders of those names are the destination.
with zipfile.ZipFile(out + '/top.zip', 'w') as z:
    add(z, '', b'no name')
    add(z, './', b'dot slash', mode=0o100644)
    add(z, '.', b'dot')
    add(z, '/', b'', mode=0o40755)
    add(z, 'ok.txt', b'ok')
with tarfile.open(out + '/top.tar', 'w', format=tarfile.GNU_FORMAT) as t:
    for name, data in [('./', b'dot slash'), ('.', b'dot'), ('ok.txt', b'ok')]:
        info = tarfile.TarInfo(name)
        info.size = len(data)
        t.addfile(info, io.BytesIO(data))
    info = tarfile.TarInfo('./')
    info.type = tarfile.DIRTYPE
    t.addfile(info)

with zipfile.ZipFile(out + '/failing.zip', 'w') as z:
    add(z, 'first.txt', b'1')
    add(z, 'x' * 300 + '.txt', b'name too long for the system')
    add(z, 'long-link', 'a/' * 2100, mode=0o120777)
    add(z, 'clash/inner.txt', b'makes the folder')
    add(z, 'clash', b'a file where a folder is')
    add(z, 'last.txt', b'2')

os.makedirs(out + '/src', exist_ok=True)
with open(out + '/src/secret.bin', 'wb') as f:
    f.write(os.urandom(100000))
subprocess.check_call(['7z', 'a', '-tzip', '-mem=AES256', '-mx=0', '-psecret', out + '/aes.zip', 'secret.bin'],
                      cwd=out + '/src', stdout=subprocess.DEVNULL)
data = bytearray(open(out + '/aes.zip', 'rb').read())
name_length, extra_length = struct.unpack('<HH', bytes(data[26:30]))
data[30 + name_length + extra_length + 18 + 50000] ^= 0x55
open(out + '/aes-damaged.zip', 'wb').write(bytes(data))
)PY";

// The archives are shared and only read; scratch, with the destination inside it, is new for each
// test, so no test sees another's output.
class ExtractDamagedNamesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_folder = new TempFolder;
        // 7z is looked for first because the script calls it for the AES archive. When it is
        // absent the script does not run and s_ready stays false.
        s_ready = haveCommand("7z") && makeArchives(*s_folder, kMakeArchives);
    }
    static void TearDownTestSuite()
    {
        delete s_folder;
        s_folder = nullptr;
    }
    void SetUp() override
    {
        if (!s_ready)
            GTEST_SKIP() << "python3 or 7z cannot make the test archives";
        outside = qpath(scratch.file("outside"));
        // Two folders below outside, so a name cut to ../../evil.txt would land in
        // outside/evil.txt, still within the tree that the NUL test lists.
        destination = outside + "/inside/out";
        QDir().mkpath(destination);
        ::chmod(QFile::encodeName(destination).constData(), 0750);
    }

    static QString archive(const char* name) { return qpath(s_folder->file(name)); }

    TempFolder scratch;
    QString outside;
    QString destination;
    static TempFolder* s_folder;
    static bool s_ready;
};

TempFolder* ExtractDamagedNamesTest::s_folder = nullptr;
bool ExtractDamagedNamesTest::s_ready = false;

TEST_F(ExtractDamagedNamesTest, NamesWithNulMakeNothingOutsideAndTheRestComesOut)
{
    // A NUL ends a C string, so the system would take ..\0a for .. and name\0.txt for a file
    // called name. The five entries with such names must be refused whole, while good.txt and
    // dir/ok.txt come out.
    Session session(archive("nul.zip"));
    ASSERT_TRUE(session.opened);
    session.extract(session.everything(), destination);

    EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join('\n').toStdString();
    // Nothing beside the destination or above it, no link, no folder.
    EXPECT_EQ(treeOf(outside), QStringList({"inside", "inside/out", "inside/out/dir", "inside/out/dir/ok.txt",
                                             "inside/out/good.txt"}));
    // The script gives its folders the modes 0755 or 0777, so 0750 shows that no folder entry's
    // mode was put on the destination.
    EXPECT_EQ(lstatOf(destination).st_mode & 07777, 0750u);
    EXPECT_EQ(readFile((destination + "/good.txt").toStdString()), "good");
    EXPECT_EQ(readFile((destination + "/dir/ok.txt").toStdString()), "ok");
    ASSERT_EQ(session.warnings.size(), 1);
    // These words stand behind the NULs, so finding them shows that the names are reported whole:
    // cut at the first NUL, each would read only as two dots.
    for (const QString& refused : {QStringLiteral("evil.txt"), QStringLiteral("victim"), QStringLiteral("made-outside")})
        EXPECT_TRUE(session.warnings[0].contains(refused)) << refused.toStdString();
}

// Listing applies the limits of extraction: paths deeper or longer than a
// destination takes are named when the archive opens, and never listed.
TEST_F(ExtractDamagedNamesTest, PathsDeeperThanTheSystemOpensAreRefusedOneByOne)
{
    // Each refused path breaks one limit alone. The e path has 1500 folders but only 3012
    // characters; the one to too-long.txt has 26 folders but 5238 characters, beyond Linux's 4096.
    // The d path, with 900 folders and 1808 characters, keeps both.
    Session session(archive("deep.zip"));
    ASSERT_TRUE(session.opened);
    // Not even the first folder of a refused path may be listed, or extracting everything would
    // leave an empty e behind.
    EXPECT_EQ(session.tree()->nodeForFullName("/e"), nullptr);
    session.extract(session.everything(), destination);

    EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join('\n').toStdString();
    EXPECT_EQ(readFile((destination + "/top.txt").toStdString()), "top");
    EXPECT_EQ(readFile((destination + "/" + QString("d/").repeated(900) + "fits.txt").toStdString()), "fits");
    EXPECT_TRUE(session.warnings.isEmpty()) << session.warnings.join('\n').toStdString();
    ASSERT_EQ(session.openWarnings.size(), 1);
    EXPECT_TRUE(session.openWarnings[0].contains("deeper than 1,024 folders"));
    EXPECT_TRUE(session.openWarnings[0].contains("too-deep.txt"));
    EXPECT_TRUE(session.openWarnings[0].contains("too-long.txt"));
}

TEST_F(ExtractDamagedNamesTest, SameNamedSelectionsAllComeOutUnderFreeNames)
{
    Session session(archive("names.zip"));
    ASSERT_TRUE(session.opened);
    // Search hits from three folders, as the search table selects them.
    session.extract(session.nodes({"/one/readme", "/two/readme", "/three/readme", "/one/notes.txt", "/two/notes.txt"}),
                    destination);
    EXPECT_TRUE(session.errors.isEmpty());
    EXPECT_TRUE(session.warnings.isEmpty());
    // The number goes before the extension, as in notes 2.txt, and rises with each further clash:
    // three files named readme give readme, readme 2 and readme 3.
    EXPECT_EQ(treeOf(destination), QStringList({"notes 2.txt", "notes.txt", "readme", "readme 2", "readme 3"}));
    QStringList contents;
    for (const char* name : {"readme", "readme 2", "readme 3", "notes.txt", "notes 2.txt"})
        contents << QString::fromStdString(readFile((destination + "/" + name).toStdString()));
    // Sorted, because the test leaves open which file gets the plain name; what counts is that
    // each of the five contents appears once.
    contents.sort();
    EXPECT_EQ(contents, QStringList({"first", "n1", "n2", "second", "third"}));
}

TEST_F(ExtractDamagedNamesTest, DoubledSlashesArePlacedAndEntriesBelowAFileAreReported)
{
    Session session(archive("names.zip"));
    ASSERT_TRUE(session.opened);
    // The doubled slash in a//c.txt must not add a folder with an empty name to the tree.
    ASSERT_NE(session.tree()->nodeForFullName("/a/c.txt"), nullptr);
    EXPECT_TRUE(HCRecord(session.tree()->nodeForFullName("/a/c.txt"))->isLeaf());
    session.extract(session.everything(), destination);

    EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join('\n').toStdString();
    EXPECT_EQ(readFile((destination + "/a/c.txt").toStdString()), "doubled");
    // Leading slashes, however many, are dropped: the file is no folder.
    EXPECT_TRUE(HCRecord(session.tree()->nodeForFullName("/lead/slashes.txt"))->isLeaf());
    EXPECT_EQ(readFile((destination + "/lead/slashes.txt").toStdString()), "led by two slashes");
    // plain is stored ahead of plain/below.txt. The file keeps its content and the entry below it
    // is given up, since plain cannot be both file and folder.
    EXPECT_EQ(readFile((destination + "/plain").toStdString()), "a file");
    EXPECT_EQ(readFile((destination + "/three/readme").toStdString()), "third");
    ASSERT_EQ(session.warnings.size(), 1);
    // With the system's cause: the folder it needs is a file.
    EXPECT_TRUE(session.warnings[0].contains("plain/below.txt (Not a directory)")) << session.warnings[0].toStdString();
}

TEST_F(ExtractDamagedNamesTest, OneFailingEntryDoesNotStopTheOthers)
{
    // Three entries fail for different reasons: a name of 304 characters, over the usual limit of
    // 255; a link target of 4200, over 4096; and a file named like a folder. They stand between
    // first.txt and last.txt, so last.txt shows that the work went on.
    Session session(archive("failing.zip"));
    ASSERT_TRUE(session.opened);
    session.extract(session.everything(), destination);

    EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join('\n').toStdString();
    EXPECT_EQ(readFile((destination + "/first.txt").toStdString()), "1");
    EXPECT_EQ(readFile((destination + "/last.txt").toStdString()), "2");
    // clash/inner.txt comes earlier and makes the folder; the later file clash may neither replace
    // it nor remove what it holds.
    EXPECT_EQ(readFile((destination + "/clash/inner.txt").toStdString()), "makes the folder");
    ASSERT_EQ(session.warnings.size(), 1);
    const QString& warning = session.warnings[0];
    EXPECT_TRUE(warning.contains("These items could not be extracted")) << warning.toStdString();
    for (const char* reported : {"xxxxxx", "long-link (the link's target is too long)", "clash (Is a directory)"})
        EXPECT_TRUE(warning.contains(reported)) << reported << "\n" << warning.toStdString();
    // A name longer than the system takes is told as such.
    EXPECT_TRUE(warning.contains("longer or deeper than the system can open: xxxxxx")) << warning.toStdString();
}

// A file whose name leaves nothing but the top folder ("", ".", "./") has
// no place in the destination: each family names it when the archive opens,
// and the rest comes out.
TEST_F(ExtractDamagedNamesTest, FilesNamedAsTheTopFolderAreNamedWhenTheArchiveOpens)
{
    const QString rar = qpath(scratch.file("top.rar"));
    writeFile(rar.toStdString(), rartest::BuildRar5({{"", "no name"}, {"./", "dot slash"}, {"ok.txt", "ok"}}));
    const struct {
        QString path;
        QString type;
        // The refused names as the message prints them, quoted and joined by commas. In the RAR
        // row the ./ entry is reported as an empty name too.
        const char* names;
    } cases[] = {
        // "./" is a folder, whatever its mode, as other readers take it: the top one.
        {archive("top.zip"), HCZipArchiveType, R"("", ".")"},
        {archive("top.tar"), HCTarArchiveType, R"("./", ".")"},
        {rar, HCRarArchiveType, R"("", "")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        Session session(c.path, c.type);
        ASSERT_TRUE(session.opened);
        // The return value is not needed. This call and the pass through the event loop come
        // before openWarnings is read, because here the messages are checked ahead of the
        // extraction.
        session.document->diskModel()->isWarningOnOpen();
        QCoreApplication::processEvents();
        EXPECT_EQ(fullNames(session.tree()), QStringList{"/ok.txt"});
        ASSERT_EQ(session.openWarnings.size(), 1);
        EXPECT_EQ(session.openWarnings[0], QStringLiteral("Entries of the archive \"%1\" that are named as its top "
                                                          "folder but are no folder are not shown: %2.")
                                               .arg(QFileInfo(c.path).fileName(), c.names));
        const QString into = destination + u'/' + QFileInfo(c.path).suffix();
        QDir().mkpath(into);
        session.extract(session.everything(), into);
        EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join('\n').toStdString();
        EXPECT_TRUE(session.warnings.isEmpty()) << session.warnings.join('\n').toStdString();
        EXPECT_EQ(treeOf(into), QStringList{"ok.txt"});
    }
}

TEST_F(ExtractDamagedNamesTest, DamagedAesEntryWithTheRightPasswordIsCalledDamaged)
{
    // The script changes one byte halfway into 100000 bytes stored without compression. The
    // password check at the front of the entry is untouched, so the right password is accepted and
    // the damage shows only in the data.
    Session session(archive("aes-damaged.zip"));
    ASSERT_TRUE(session.opened);
    // Set before extracting, so nothing has to ask. The empty passwordRequests below then shows
    // that damage does not lead to a prompt for a password that was right.
    session.document->setFileParameters({{HCFilePasswordKey, HCPasswordData("secret")}});
    session.extract(session.everything(), destination);

    EXPECT_TRUE(session.passwordRequests.isEmpty()) << session.passwordRequests.join('\n').toStdString();
    ASSERT_EQ(session.warnings.size(), 1);
    EXPECT_TRUE(session.warnings[0].contains("secret.bin (the entry is damaged")) << session.warnings[0].toStdString();
    EXPECT_FALSE(session.warnings[0].contains("password")) << session.warnings[0].toStdString();
    // Data decrypted before the damage was found must not stay behind as a file that looks whole.
    EXPECT_TRUE(treeOf(destination).isEmpty());
}

}  // namespace
