// ZIP entries come out of an archive as unzip writes them: bytes, dates,
// permissions without set-id or sticky bits (folders' too), links; with the
// Mac metadata of their AppleDouble partners; encrypted ones after the
// password handshake; and nothing of a hostile archive lands outside the
// destination.
#include "HCZipCallbacks.h"
#include "MacMetadata.h"
#include "models_ExtractSupport.h"

#include <QDateTime>
#include <QFile>

#include <gtest/gtest.h>


using namespace halcyon::test;
using namespace halcyon::test::extracting;

namespace {

// Builds ZIP archives with a Python script, extracts them through a Session into a scratch folder,
// and compares what comes out with unzip's own result or with fixed values. The archives are made
// once per suite and shared, while each test gets its own destination. Names, sizes, dates and
// passwords in the script are repeated as literals in the tests, so the two have to change
// together. The random data comes from a fixed seed. The last test needs no archive: it feeds byte
// counts straight to the callbacks and reads the progress from a disk model.
const char* kMakeArchives = R"PY(
import os, random, struct, subprocess, sys, time, zipfile
out = sys.argv[1]
rng = random.Random(7)
stamp = time.mktime((2021, 5, 6, 7, 8, 10, 0, 0, -1))

def write(path, data, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data)
    os.chmod(path, mode)

def stamp_tree(top):
    for folder, dirs, files in os.walk(top, topdown=False):
        for name in files + dirs:
            os.utime(os.path.join(folder, name), (stamp, stamp), follow_symlinks=False)
    os.utime(top, (stamp, stamp))

def appledouble(ftype, flags, fork):
    head = struct.pack('>II16sH', 0x00051607, 0x00020000, b'\0' * 16, 2)
    head += struct.pack('>III', 9, 50, 32) + struct.pack('>III', 2, 82, len(fork))
    return head + ftype + b'ttxt' + struct.pack('>H', flags) + b'\0' * 22 + fork

def quiet(*command, cwd):
    subprocess.check_call(command, cwd=cwd, stdout=subprocess.DEVNULL)

# A tree that Info-ZIP stores with links and set-id bits.
src = out + '/src'
write(src + '/tree/readme.txt', b'hello\n' * 100)
write(src + '/tree/bin/blob.bin', rng.randbytes(700000))
write(src + '/tree/bin/tool', b'#!/bin/sh\n', 0o4755)
write(src + '/tree/caf\u00e9.txt', b'accent')
write(src + '/tree/private.txt', b'mine', 0o600)
write(src + '/tree/closed/inside.txt', b'inside', 0o600)
os.chmod(src + '/tree/closed', 0o700)
write(src + '/tree/shared/f', b'f')
os.chmod(src + '/tree/shared', 0o1777)
os.makedirs(src + '/tree/empty')
os.symlink('readme.txt', src + '/tree/link-to-readme')
os.symlink('missing/target', src + '/tree/dangling')
stamp_tree(src + '/tree')
quiet('zip', '-q', '-r', '-y', out + '/peer.zip', 'tree', cwd=src)

# Encrypted: two files, traditional and AES.
write(src + '/enc/first.txt', b'first secret ' * 50)
write(src + '/enc/second.txt', b'second secret ' * 50)
# The tests' wrong password must fail the one-byte key check, as it does 255
# times in 256 over the header zip draws at random: made again until it does.
for attempt in range(64):
    quiet('zip', '-q', '-P', 'secret', out + '/traditional.zip', 'first.txt', 'second.txt', cwd=src + '/enc')
    if subprocess.run(['unzip', '-tqq', '-P', 'wrong', out + '/traditional.zip'],
                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 82:
        break
    os.remove(out + '/traditional.zip')
quiet('7z', 'a', '-tzip', '-mem=AES256', '-psecret', out + '/aes.zip', 'first.txt', 'second.txt', cwd=src + '/enc')

# A file and its partner, sealed with two passwords.
write(src + '/mix/doc.txt', b'document')
write(src + '/mix/._doc.txt', appledouble(b'TEXT', 0, b'fork'))
os.makedirs(src + '/mix/box')
write(src + '/mix/._box', appledouble(b'\0\0\0\0', 0, b''))
# The partners must refuse "one" at the one-byte key check (see above).
for attempt in range(64):
    quiet('zip', '-q', '-P', 'one', out + '/mixed.zip', 'doc.txt', cwd=src + '/mix')
    quiet('zip', '-q', '-P', 'two', out + '/mixed.zip', '._doc.txt', cwd=src + '/mix')
    quiet('zip', '-q', out + '/mixed.zip', 'box', cwd=src + '/mix')
    quiet('zip', '-q', '-P', 'two', out + '/mixed.zip', '._box', cwd=src + '/mix')
    if subprocess.run(['unzip', '-tqq', '-P', 'one', out + '/mixed.zip', '._doc.txt', '._box'],
                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 82:
        break
    os.remove(out + '/mixed.zip')

def add(z, name, data, method=zipfile.ZIP_DEFLATED, mode=None):
    info = zipfile.ZipInfo(name, date_time=(2020, 1, 2, 3, 4, 6))
    info.compress_type = method
    if name.endswith('/'):
        info.external_attr = (0o40755 << 16) | 0x10
    elif mode is not None:
        info.create_system = 3
        info.external_attr = mode << 16
    z.writestr(info, data)

with zipfile.ZipFile(out + '/mac.zip', 'w') as z:
    add(z, 'folder/', b'')
    add(z, 'folder/note.txt', b'n' * 1000)
    add(z, '__MACOSX/folder/._note.txt', appledouble(b'TEXT', 0x0100, rng.randbytes(300000)))
    add(z, '._folder', appledouble(b'\0\0\0\0', 0x4000, b''))
    add(z, 'folder/huge.txt', b'huge fork')
    add(z, '__MACOSX/folder/._huge.txt', appledouble(b'TEXT', 0, bytes(65 << 20)))
    add(z, 'implied/deep/file.bin', b'deep')

def lying(count=None, offset=None):
    image = bytearray(appledouble(b'LIAR', 0, b'fork'))
    if count is not None:
        image[24:26] = struct.pack('>H', count)
    if offset is not None:
        image[42:46] = struct.pack('>I', offset)
    return bytes(image)

with zipfile.ZipFile(out + '/partners.zip', 'w') as z:
    add(z, 'count.txt', b'c')
    add(z, '__MACOSX/._count.txt', lying(count=0xFFFF))
    add(z, 'offset.txt', b'o')
    add(z, '._offset.txt', lying(offset=0xFFFFFF00))
    add(z, 'twice.txt', b't')
    add(z, '._twice.txt', appledouble(b'ONE ', 0, b'first'))
    add(z, '__MACOSX/._twice.txt', appledouble(b'TWO ', 0, b'second'))
    add(z, 'climb.txt', b'l')
    add(z, '__MACOSX/../../._climb.txt', appledouble(b'UP  ', 0, b'up'))
    add(z, '../._climb.txt', appledouble(b'UP  ', 0, b'up'))
    add(z, '__MACOSX/._ghost.txt', appledouble(b'GHST', 0, b'boo'))
    add(z, 'target.txt', b'target')
    add(z, 'link', 'target.txt', mode=0o120777)
    add(z, '._link', appledouble(b'LINK', 0, b'through'))

with zipfile.ZipFile(out + '/hostile.zip', 'w') as z:
    add(z, '../evil.txt', b'evil')
    add(z, 'a/../../evil2.txt', b'evil')
    add(z, '/abs.txt', b'abs')
    add(z, 'good.txt', b'good')
    add(z, 'escape', '/tmp/halcyon-outside', mode=0o120777)
    add(z, 'sub/up', '../../outside', mode=0o120777)
    add(z, 'sub/in', '../good.txt', mode=0o120777)
    # "x/./lnk" is the link's own path: what goes below it would go through it.
    add(z, 'x/lnk', '../sub', mode=0o120777)
    add(z, 'x/./lnk/through.txt', b'evil')
    add(z, 'y/out', '../../outside', mode=0o120777)
    add(z, 'y/./out/kept.txt', b'inside')

with zipfile.ZipFile(out + '/many.zip', 'w') as z:
    for i in range(300):
        add(z, 'small/%03d.bin' % i, rng.randbytes(10000), method=zipfile.ZIP_STORED)
    add(z, 'large.bin', rng.randbytes(1000000), method=zipfile.ZIP_STORED)
)PY";

// The archives belong to the suite and the folders to the single test: googletest builds a new
// fixture object for each test, so nothing extracted by one is seen by the next.
class ExtractZipTest : public ::testing::Test {
protected:
    // Runs once before the first test of a suite. ExtractPasswordTest inherits it but is a suite
    // of its own, so the archives are built again there, after the teardown of the suite before it
    // has released the folder.
    static void SetUpTestSuite()
    {
        s_folder = new TempFolder;
        // The && chain runs the script only when all three commands are there. A failure is just
        // remembered here; SetUp turns it into a skip of each test.
        s_ready = haveCommand("zip") && haveCommand("7z") && haveCommand("unzip") && makeArchives(*s_folder, kMakeArchives);
    }
    static void TearDownTestSuite()
    {
        delete s_folder;
        s_folder = nullptr;
    }
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so a machine without
        // the tools reports skipped tests rather than failures. The destination is then not made.
        if (!s_ready)
            GTEST_SKIP() << "python3, zip, 7z or unzip cannot make the test archives";
        destination = qpath(scratch.file("out"));
        QDir().mkpath(destination);
    }

    // Goes through s_folder, so it can be called only between SetUpTestSuite and
    // TearDownTestSuite.
    static QString archive(const char* name) { return qpath(s_folder->file(name)); }

    // Extracts the archive into `deeper`, a folder of the destination, with
    // `outside` beside the destination where escaping entries would land.
    void extractBesideOutside(Session& session)
    {
        outside = qpath(scratch.file("outside"));
        QDir().mkpath(outside);
        // One level below the destination, so that an entry climbing out by a single ".." still
        // lands inside the scratch folder, where the tests can find it.
        deeper = destination + "/deeper";
        QDir().mkpath(deeper);
        // ASSERT_TRUE returns from this function alone, and needs it to return void. The calling
        // test goes on to its own checks.
        ASSERT_TRUE(session.opened);
        session.extract(session.everything(), deeper);
    }
    QString outside;
    QString deeper;

    TempFolder scratch;
    QString destination;
    static TempFolder* s_folder;
    static bool s_ready;
};

TempFolder* ExtractZipTest::s_folder = nullptr;
bool ExtractZipTest::s_ready = false;

// The date in a ZIP entry's basic header carries no time zone and is read as local time, so the
// expected seconds must be worked out in local time too. It counts in steps of two seconds, which
// is why the dates used here have even seconds.
qint64 localSeconds(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime).toSecsSinceEpoch();
}

TEST_F(ExtractZipTest, PeerArchiveComesOutAsUnzipWritesIt)
{
    Session session(archive("peer.zip"));
    ASSERT_TRUE(session.opened);
    session.extract(session.everything(), destination);
    EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join('\n').toStdString();
    EXPECT_TRUE(session.warnings.isEmpty());

    // unzip extracts the same archive into a folder beside the destination, and its result is the
    // reference. The loop below then needs no list of expected files.
    const QString reference = qpath(scratch.file("unzip"));
    ASSERT_EQ(runCommand({"unzip", "-q", archive("peer.zip").toStdString(), "-d", reference.toStdString()}).status, 0);
    const QStringList paths = treeOf(reference);
    // Has to be an ASSERT: the loop looks up each path in both trees, which makes sense only when
    // both hold the same paths.
    ASSERT_EQ(treeOf(destination), paths);
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        // Both sides are read with lstat, since the tree holds a dangling link that a stat
        // following links could not read.
        const struct stat ours = lstatOf(destination + '/' + path);
        const struct stat theirs = lstatOf(reference + '/' + path);
        ASSERT_EQ(ours.st_mode & S_IFMT, theirs.st_mode & S_IFMT);
        // For a link only the target counts; its own mode and date are left out of the comparison.
        // The type check above already made sure that both sides are links.
        if (S_ISLNK(ours.st_mode)) {
            EXPECT_EQ(linkTarget(destination + '/' + path), linkTarget(reference + '/' + path));
            continue;
        }
        EXPECT_EQ(ours.st_mtim.tv_sec, theirs.st_mtim.tv_sec);
        EXPECT_EQ(ours.st_mode & 07777, theirs.st_mode & 07777);
        // Folders stop at date and permissions; only regular files have bytes to compare.
        if (S_ISREG(ours.st_mode)) {
            EXPECT_EQ(readFile((destination + '/' + path).toStdString()), readFile((reference + '/' + path).toStdString()));
        }
    }
    // Fixed values beside the comparison, so that the result does not rest on unzip alone. The
    // script stores the tool as 04755 and the shared folder as 01777; they must come out as 0755
    // and 0777, with just the top bits gone. The closed folder keeps 0700, although a file had to
    // be written into it.
    EXPECT_EQ(lstatOf(destination + "/tree/bin/tool").st_mode & 07777, 0755u);
    EXPECT_EQ(lstatOf(destination + "/tree/closed").st_mode & 07777, 0700u);
    EXPECT_EQ(lstatOf(destination + "/tree/shared").st_mode & 07777, 0777u);
    EXPECT_EQ(linkTarget(destination + "/tree/dangling"), "missing/target");

    // The hidden folder is gone; the closing line counts the whole archive.
    EXPECT_EQ(QDir(destination).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"tree"});
    EXPECT_EQ(session.tree()->statusInfo(), QString("%1 files in %2 folders")
                                                .arg(session.disk()->numberOfFiles())
                                                .arg(session.disk()->numberOfFolders()));
    EXPECT_FALSE(session.tree()->isProcessingDocument());
    EXPECT_FALSE(session.document->isCancelling());
}

TEST_F(ExtractZipTest, PartnersGiveForksFinderInformationAndFolderDates)
{
    Session session(archive("mac.zip"));
    ASSERT_TRUE(session.opened);
    // Only the two folders are selected. The partners lie under __MACOSX or beside the folder,
    // outside the selection, and must be found for the items all the same.
    session.extract(session.nodes({"/folder", "/implied"}), destination);
    ASSERT_TRUE(session.errors.isEmpty()) << session.errors.join('\n').toStdString();
    // A partner too large to take leaves its file without it, named.
    EXPECT_EQ(readFile((destination + "/folder/huge.txt").toStdString()), "huge fork");
    // The script gives huge.txt a fork of 65 << 20 = 68,157,440 zero bytes. The text is compared
    // whole, so a warning that also named note.txt would fail here.
    EXPECT_EQ(session.warnings.join('\n').toStdString(), "These items were extracted without their Mac contents: "
                                                         "folder/huge.txt (its Mac information could not be applied to it)");

    const QString note = destination + "/folder/note.txt";
    EXPECT_EQ(QFile(note).size(), 1000);
    // An optional without a value means that nothing could be read, so it is asserted before it is
    // used.
    const std::optional<QByteArray> info = MacMetadata::readFinderInfo(note);
    ASSERT_TRUE(info);
    // Four bytes of type, four of creator, then the flags 0x0100 with the high byte first. The
    // length 10 is given because the last byte is zero, and a plain string literal would end
    // before it.
    EXPECT_EQ(info->left(10), QByteArray("TEXTttxt\x01\x00", 10));
    const std::optional<QByteArray> fork = MacMetadata::readResourceFork(note);
    ASSERT_TRUE(fork);
    EXPECT_EQ(fork->size(), 300000);
    // The folder's own partner, and its date set after its contents came out.
    EXPECT_EQ(MacMetadata::readFinderInfo(destination + "/folder")->mid(8, 2), QByteArray("\x40\x00", 2));
    // The same date that add() in the script gives to the entries it writes.
    const qint64 stamp = localSeconds(2020, 1, 2, 3, 4, 6);
    EXPECT_EQ(lstatOf(destination + "/folder").st_mtim.tv_sec, stamp);
    EXPECT_EQ(lstatOf(note).st_mtim.tv_sec, stamp);
    // A folder only the paths imply is made, with what it holds.
    EXPECT_EQ(readFile((destination + "/implied/deep/file.bin").toStdString()), "deep");
    EXPECT_FALSE(QFileInfo::exists(destination + "/__MACOSX"));
}

TEST_F(ExtractZipTest, PartnerSealedWithAnotherPasswordLeavesTheItemWithoutIt)
{
    Session session(archive("mixed.zip"));
    ASSERT_TRUE(session.opened);
    // There is one answer for two passwords: "one" opens doc.txt, but both partners are sealed
    // with "two". The count of one request below shows that a partner which refuses the password
    // does not bring up another question.
    session.passwordAnswers = {{"one", 1}};
    session.extract(session.everything(), destination);
    EXPECT_EQ(session.passwordRequests.size(), 1);
    EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join('\n').toStdString();
    EXPECT_EQ(readFile((destination + "/doc.txt").toStdString()), "document");
    // A value of 32 zero bytes is expected, not an empty optional. Had the partner been applied,
    // the first four bytes would read TEXT.
    EXPECT_EQ(MacMetadata::readFinderInfo(destination + "/doc.txt"), QByteArray(32, '\0'));
    // A folder's partner too: the folder still comes out.
    EXPECT_TRUE(QFileInfo(destination + "/box").isDir());
    // Both are out, and said to be so without their Mac contents.
    ASSERT_EQ(session.warnings.size(), 1);
    // A folder is named with a trailing slash, a file without one, and both share one warning.
    EXPECT_EQ(session.warnings[0], "These items were extracted without their Mac contents: doc.txt (its Mac information "
                                   "is encrypted with another password), box/ (its Mac information is encrypted with "
                                   "another password)");
}

// Partners that lie about their entries, climb out of the archive, come
// twice, belong to nothing or to a link: each item comes out with at most
// one partner's contents, those that lie are named, and nothing lands
// beside the items or through the link.
TEST_F(ExtractZipTest, HostilePartnersTouchOnlyTheirOwnItems)
{
    Session session(archive("partners.zip"));
    extractBesideOutside(session);
    EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join('\n').toStdString();
    // The listing starts at the destination, one level above the extraction folder, so a
    // "._climb.txt" that climbed out by one ".." would show up. There is no ghost.txt either: a
    // partner without an item creates nothing.
    EXPECT_EQ(treeOf(destination), QStringList({"deeper", "deeper/climb.txt", "deeper/count.txt", "deeper/link",
                                                "deeper/offset.txt", "deeper/target.txt", "deeper/twice.txt"}));
    EXPECT_TRUE(treeOf(outside).isEmpty());
    const QByteArray none(32, '\0');
    // Entries read before the lie stay applied; the fork it hides does not.
    EXPECT_EQ(MacMetadata::readFinderInfo(deeper + "/offset.txt").value_or(QByteArray()).left(4), "LIAR");
    // In count.txt's partner the count is 0xFFFF: 65,535 entries of 12 bytes would take 786,420
    // bytes, but the partner has 86, so nothing of it is applied. Both partners of climb.txt have
    // paths that leave the archive. target.txt would show LINK if the link's partner had been
    // written through the link.
    for (const char* name : {"count.txt", "climb.txt", "target.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(MacMetadata::readFinderInfo(deeper + '/' + name), none);
    }
    // offset.txt belongs here too: its partner's second entry, the fork, claims to start at
    // 0xFFFFFF00, while the first, the Finder information at 50, is sound. value_or makes a
    // missing fork and an empty one count alike.
    for (const char* name : {"count.txt", "offset.txt", "climb.txt", "target.txt"})
        EXPECT_EQ(MacMetadata::readResourceFork(deeper + '/' + name).value_or(QByteArray()), QByteArray()) << name;
    // Of two partners, the one the directory holds last.
    EXPECT_EQ(MacMetadata::readFinderInfo(deeper + "/twice.txt").value_or(QByteArray()).left(4), "TWO ");
    // Finder information and fork must come from the same partner; "first" here beside the type
    // "TWO " would mean that the two had been mixed.
    EXPECT_EQ(MacMetadata::readResourceFork(deeper + "/twice.txt").value_or(QByteArray()), "second");
    EXPECT_EQ(linkTarget(deeper + "/link"), "target.txt");
    ASSERT_EQ(session.warnings.size(), 1);
    for (const char* named : {"count.txt", "offset.txt"})
        EXPECT_TRUE(session.warnings[0].contains(named)) << named << ": " << session.warnings[0].toStdString();
}

// Both kinds of encryption, answered as the password sheet would.
class ExtractPasswordTest : public ExtractZipTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ExtractPasswordTest, WrongPasswordIsForgottenAndAskedAgain)
{
    Session session(archive(GetParam()));
    ASSERT_TRUE(session.opened);
    // The answers are used in order, one for each request. The right password must also serve
    // second.txt, since a third request would break the count below.
    session.passwordAnswers = {{"wrong", 1}, {"secret", 1}};
    session.extract(session.everything(), destination);
    // An ASSERT, because both requests are read by index next.
    ASSERT_EQ(session.passwordRequests.size(), 2);
    EXPECT_EQ(session.passwordRequests[0], "Password required to extract file \"first.txt\" from an archive.");
    EXPECT_EQ(session.passwordRequests[1],
              "Incorrect password. Password required to extract file \"first.txt\" from an archive.");
    EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join('\n').toStdString();
    std::string first;
    for (int i = 0; i < 50; ++i)
        first += "first secret ";
    EXPECT_EQ(readFile((destination + "/first.txt").toStdString()), first);
    // "second secret " has 14 characters and the script repeats it 50 times, which makes 700
    // bytes.
    EXPECT_EQ(QFile(destination + "/second.txt").size(), 50 * 14);
    // The exact list also shows that the attempt with the wrong password left no partial file
    // behind.
    EXPECT_EQ(treeOf(destination), QStringList({"first.txt", "second.txt"}));
}

TEST_P(ExtractPasswordTest, GivingUpAnEntrySkipsItAndStoppingLeavesNothing)
{
    {
        Session session(archive(GetParam()));
        ASSERT_TRUE(session.opened);
        // The number beside the text tells how the request was closed: 1 gives a password, 0 gives
        // up this entry only, and 2, used further down, stops the whole run. So first.txt is
        // skipped and the second request is for second.txt.
        session.passwordAnswers = {{"", 0}, {"secret", 1}};
        session.extract(session.everything(), destination);
        EXPECT_EQ(session.passwordRequests.size(), 2);
        EXPECT_TRUE(session.errors.isEmpty());
        EXPECT_EQ(treeOf(destination), QStringList{"second.txt"});
    }
    // A new folder is needed, because the destination already holds second.txt from the run above
    // and could not show that stopping leaves nothing.
    const QString other = qpath(scratch.file("stopped"));
    QDir().mkpath(other);
    Session session(archive(GetParam()));
    session.passwordAnswers = {{"wrong", 1}, {"", 2}};
    session.extract(session.everything(), other);
    EXPECT_EQ(session.passwordRequests.size(), 2);
    EXPECT_TRUE(session.errors.isEmpty());
    EXPECT_TRUE(treeOf(other).isEmpty());
    // Stopping must not leave the document in its cancelling state once the run is over.
    EXPECT_FALSE(session.document->isCancelling());
    // The wrong password is not kept for the next request.
    EXPECT_FALSE(session.document->fileParameters().contains(HCFilePasswordKey)
                 && HCPasswordFromData(session.document->fileParameters().value(HCFilePasswordKey).toByteArray()) == "wrong");
}

// The values are file names the script makes, handed to archive(). Each TEST_P runs once for each
// of them.
INSTANTIATE_TEST_SUITE_P(Encryption, ExtractPasswordTest, ::testing::Values("traditional.zip", "aes.zip"));

TEST_F(ExtractZipTest, HostileArchiveWritesNothingOutsideTheDestination)
{
    Session session(archive("hostile.zip"));
    extractBesideOutside(session);

    // Refused entries are reported as a warning; they are not errors and do not keep the rest from
    // coming out.
    EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join('\n').toStdString();
    EXPECT_TRUE(treeOf(outside).isEmpty());
    // Searches the whole scratch folder, not just `outside`: from the extraction folder,
    // "../evil.txt" would land in the destination, which the check above does not look at.
    EXPECT_EQ(treeOf(qpath(scratch.path())).filter("evil"), QStringList());
    // This is the absolute target of the "escape" link. The check relies on nothing else having
    // made that path on the machine.
    EXPECT_FALSE(QFileInfo::exists("/tmp/halcyon-outside"));
    EXPECT_EQ(readFile((deeper + "/good.txt").toStdString()), "good");
    // An absolute entry is not refused: it loses its leading slash and comes out below the
    // extraction folder.
    EXPECT_EQ(readFile((deeper + "/abs.txt").toStdString()), "abs");
    // A link that stays inside is kept; the others are refused, and so is
    // what would be written through a link, even one that stays inside.
    EXPECT_EQ(linkTarget(deeper + "/sub/in"), "../good.txt");
    // From x, "../sub" leads to a folder inside the extraction folder, so the link itself is kept,
    // and only the entry written below it is refused.
    EXPECT_EQ(linkTarget(deeper + "/x/lnk"), "../sub");
    EXPECT_FALSE(QFileInfo(deeper + "/sub/up").isSymLink());
    EXPECT_FALSE(QFileInfo(deeper + "/escape").isSymLink());
    // With the link refused, its path is free, so the later entry "y/./out/kept.txt" makes a real
    // folder there and is extracted normally.
    EXPECT_FALSE(QFileInfo(deeper + "/y/out").isSymLink());
    EXPECT_EQ(readFile((deeper + "/y/out/kept.txt").toStdString()), "inside");
    ASSERT_EQ(session.warnings.size(), 1);
    // The warning shows the paths as the archive spells them, with their "." and ".." parts, so
    // these names are not cleaned up first.
    for (const char* refused : {"../evil.txt", "a/../../evil2.txt", "escape", "sub/up", "x/./lnk/through.txt", "y/out"})
        EXPECT_TRUE(session.warnings[0].contains(refused)) << refused;
    EXPECT_TRUE(session.tree()->statusInfo().endsWith("folders"));
}

TEST_F(ExtractZipTest, ProgressIsPostedAtMostOncePer204800Bytes)
{
    Session session(archive("many.zip"));
    ASSERT_TRUE(session.opened);
    session.extract(session.everything(), destination);
    ASSERT_TRUE(session.errors.isEmpty());
    // 4,000,000 bytes, stored without compression. 4,000,000 / 204,800 is 19 in whole numbers, so
    // at most 20 lines may appear. The small entries have 10,000 bytes each, so the count has to
    // run on across entries; one line for each entry would already be 300.
    const quint64 total = 300 * 10000 + 1000000;
    EXPECT_EQ(session.disk()->totalBytes(), total);
    // One line per 204,800 bytes at most, and the closing line; the lines
    // are coalesced, but the first one of the run shows.
    EXPECT_LE(quint64(session.progressLines.size()), total / 204800 + 1);
    EXPECT_GE(session.progressLines.size(), 2);
    // 4,000,000 / 1,048,576 = 3.81, shown with one decimal.
    EXPECT_EQ(session.progressLines.last(), "3.8 MB of 3.8 MB");
    EXPECT_EQ(session.disk()->progressDone(), 100.0);
    EXPECT_EQ(treeOf(destination + "/small").size(), 300);
}

// The callbacks against a disk model of their own.
class CallbackModel : public HCDiskModel {
public:
    using HCDiskModel::HCDiskModel;
};

// Makes CallCallback reachable from the test, which can then play the part of the archive code and
// report any number of bytes.
class ProbeCallback : public HCZipMainCallback {
public:
    using HCZipMainCallback::HCZipMainCallback;
    // The result tells whether to go on; false asks for the operation to stop.
    bool step(ZIP_SIZE_TYPE bytes) { return CallCallback(bytes); }
};

TEST(ZipCallbackTest, CountOnAcrossEntriesRefreshEvery204800BytesAndStopOnCancel)
{
    QuietDocument document;
    CallbackModel model(&document);
    // A total of 1,000,000 makes the percentages easy to follow: 300,000 bytes are 30.0.
    model.resetProgress(1000000);
    int lines = 0;
    QObject observer;
    // Counts only the notifications sent by this model, each of which stands for one refresh of
    // the progress line.
    NotificationCenter::defaultCenter().addObserver(&observer, HCDocumentModelsProgressInfoChangedNotification, &model,
                                                    [&](const Notification&) { ++lines; });
    ProbeCallback callback(&model);
    callback.m_iType = CZipActionCallback::cbExtract;
    callback.Init("folder/a.txt", nullptr);
    EXPECT_TRUE(callback.step(100000));
    EXPECT_TRUE(callback.step(100000));
    // 200,000 bytes are still below 204,800; the third step brings them to 300,000 and causes the
    // first refresh.
    EXPECT_EQ(lines, 0);
    EXPECT_TRUE(callback.step(100000));
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(model.progressDone(), 30.0);
    // Ending the entry makes its 300,000 bytes the starting point of the next one. Without this
    // step b.txt would count from zero again.
    callback.CallbackEnd();
    EXPECT_EQ(model.startBytes(), 300000u);

    // The next entry counts on; one large block refreshes at once.
    callback.Init("b.txt", nullptr);
    EXPECT_TRUE(callback.step(250000));
    EXPECT_EQ(model.bytesDone(), 550000u);
    // 250,000 bytes in one step exceed 204,800 on their own. Together with the start they make
    // 550,000, or 537.1 KB at 1,024 bytes each.
    EXPECT_EQ(lines, 2);
    EXPECT_EQ(model.progressInfo(), "537.1 KB of 976.6 KB");
    // Queued events are delivered before the status is read. It names a.txt without its folder,
    // and still does so although b.txt has begun.
    QCoreApplication::processEvents();
    EXPECT_EQ(model.statusInfo(), "Extracting: a.txt");

    document.setCancelling(true);
    // Ten bytes are far too few for a refresh, so cancelling must be noticed at every step and not
    // just when a line is due.
    EXPECT_FALSE(callback.step(10));
    // Putting entries back is never stopped; moving data shows its own share.
    HCZipRestoreCallback restore(&model);
    restore.m_iType = CZipActionCallback::cbGet;
    restore.Init("c.txt", nullptr);
    // The document is still cancelling here, yet the answer is true: stopping halfway through
    // putting entries back would leave them incomplete.
    EXPECT_TRUE(restore.CallCallback(10));
    ProbeCallback moving(&model);
    moving.m_iType = CZipActionCallback::cbDelete;
    moving.Init("d.txt", nullptr);
    // For this action the share is taken from the callback's own total, 100 of 400 = 25.0, and not
    // from the 1,000,000 bytes of the model. The step also returns true while the document is
    // still cancelling.
    moving.SetTotal(400);
    EXPECT_TRUE(moving.step(100));
    EXPECT_EQ(model.progressDone(), 25.0);
}

}  // namespace
