// Extracting from tar archives: the result matches GNU tar's, Mac contents
// come back from partners, hostile entries stay out with a warning, and a
// cancel stops a large item at once.
#include "models_ExtractSupport.h"
#include "models_TarSupport.h"

#include "HCEntryRecord.h"
#include "MacMetadata.h"
#include "TestSupport.h"

#include <QDir>
#include <QtEndian>

#include <csignal>
#include <fcntl.h>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace halcyon::test;
using namespace halcyon::test::extracting;
using namespace halcyon::test::tar;

namespace {

// The tree holds what a plain copy could lose: set-user-ID and sticky bits, a read-only folder, a
// symbolic link, a hard link, and a path of 169 characters, too long for the 100-byte name field
// of a tar header. The random bytes do not compress, so the big file stays big in every kind of
// archive. The last touch must follow the find, which gives all items one date; as a.txt and hard
// are one file, the older date then shows under both names.
const char* kMakeTree = R"SH(
set -e
mkdir -p src/top/bin src/top/dir/sub src/top/empty
mkdir -p "src/top/$(printf 'x%.0s' $(seq 80))"
printf 'alpha\n' > src/top/a.txt
printf '#!/bin/sh\n' > src/top/bin/run.sh
chmod 4755 src/top/bin/run.sh
head -c 1200000 /dev/urandom > src/top/dir/sub/big.bin
printf 'long' > "src/top/$(printf 'x%.0s' $(seq 80))/$(printf 'y%.0s' $(seq 80)).txt"
chmod 1777 src/top/empty
chmod 500 src/top/dir/sub
ln -s ../a.txt src/top/bin/link
ln src/top/a.txt src/top/hard
find src -exec touch -h -d @1614834367 {} +
touch -h -d @1500000000 src/top/a.txt
)SH";

// What two extracted trees are compared by. The data is a file's bytes or a link's target, and
// stays empty for a folder. The inode tells a hard link from a second copy with equal bytes; it
// means something only within one tree, so it is never compared with the peer's.
struct Item {
    QString type;
    mode_t mode;
    qint64 mtime;
    QByteArray data;
    ino_t inode;
};

// Reads a tree into a map keyed by the path relative to root. The map sorts its keys, so the key
// lists of two trees can be compared whatever order their folders were read in.
QMap<QString, Item> itemsBelow(const QString& root)
{
    QMap<QString, Item> items;
    for (const QString& path : treeOf(root)) {
        const struct stat st = lstatOf(root + u'/' + path);
        // The type comes from lstat, so a link counts as a link even when it points to a file or
        // to nothing. The mask 0777 drops set-id and sticky bits: 04755 is kept as 0755, and the
        // tests that care about those bits look at them separately.
        Item item{S_ISDIR(st.st_mode) ? "dir" : S_ISLNK(st.st_mode) ? "link" : "file", mode_t(st.st_mode & 0777),
                  qint64(st.st_mtime), {}, st.st_ino};
        if (S_ISREG(st.st_mode))
            item.data = bytesOf(root + u'/' + path);
        else if (S_ISLNK(st.st_mode))
            item.data = linkTarget(root + u'/' + path).toUtf8();
        items.insert(path, item);
    }
    return items;
}

// The system's tar extracts the same archive into a peer folder, and that result, not a list
// written by hand, is what each kind of compression has to reproduce in type, data, dates and
// permissions.
TEST(ExtractTarTest, EveryKindExtractsAsGnuTarDoes)
{
    TempFolder folder;
    ASSERT_EQ(runCommand({"sh", "-c", kMakeTree}, folder.path()).status, 0);
    ASSERT_EQ(runCommand({"tar", "-cf", "../all.tar", "top"}, folder.file("src")).status, 0);
    // Must come after tar has recorded the 0500 folder. Without write permission on that folder,
    // an ordinary user could not delete the file in it when the test cleans up.
    ASSERT_EQ(runCommand({"chmod", "-R", "u+rwx", "src"}, folder.path()).status, 0);
    const QString peer = qpath(folder.file("peer"));
    QDir().mkpath(peer);
    // Run by root, tar would restore owners and full modes by default. The two options make it
    // behave as it does for an ordinary user, so the expected tree is the same for whoever runs
    // the tests.
    ASSERT_EQ(runCommand({"tar", "--no-same-owner", "--no-same-permissions", "-xf", "../all.tar"}, peer.toStdString())
                  .status,
              0);
    // The extracted tree gets the same chmod below before it is read, so the owner's bits agree on
    // both sides and what is left to differ is the bits of group and others. A chmod does not move
    // modification dates, which are compared later.
    runCommand({"chmod", "-R", "u+rwx", peer.toStdString()});
    QMap<QString, Item> expected = itemsBelow(peer);
    for (const Kind& kind : kinds()) {
        // The .k ending keeps the name different from all.tar whatever the suffix is, so
        // compressing never writes over its own source. The session is told the type through
        // kind.type.
        const std::string archive = folder.file(std::string("all") + kind.suffix + ".k");
        ASSERT_TRUE(compressWith(kind.compress, folder.file("all.tar"), archive));
        Session session(qpath(archive), kind.type);
        ASSERT_TRUE(session.opened) << kind.name;
        const QString destination = qpath(folder.file(std::string("out-") + kind.name));
        QDir().mkpath(destination);
        session.extract(session.everything(), destination);
        EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join(u'\n').toStdString();
        EXPECT_TRUE(session.warnings.isEmpty()) << session.warnings.join(u'\n').toStdString();
        runCommand({"chmod", "-R", "u+rwx", destination.toStdString()});
        const QMap<QString, Item> got = itemsBelow(destination);
        EXPECT_EQ(got.keys(), expected.keys()) << kind.name;
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            // For a path that was not extracted, value() gives an empty Item, so a missing item
            // shows up as failed comparisons under its name and the loop goes on to the others.
            const Item& item = got.value(it.key());
            const std::string where = std::string(kind.name) + " " + it.key().toStdString();
            EXPECT_EQ(item.type, it->type) << where;
            EXPECT_EQ(item.data, it->data) << where;
            // A link is compared by its type and target alone, not by its date. Permissions,
            // further down, are compared for regular files only.
            if (it->type != "link") {
                EXPECT_EQ(item.mtime, it->mtime) << where;
            }
            if (it->type == "file") {
                EXPECT_EQ(item.mode, it->mode & 0777) << where;
            }
        }
        // No set-id or sticky bit comes out of an archive; a hard link is one.
        EXPECT_EQ(lstatOf(destination + "/top/bin/run.sh").st_mode & 07777, 0755u);
        // Equal bytes would also pass for two separate copies; one inode proves that both names
        // lead to the same file.
        EXPECT_EQ(got.value("top/hard").inode, got.value("top/a.txt").inode) << kind.name;
    }
}

// Folders selected out of the archive's order come out alone, each item in
// its place and dated after its contents, and a hard link to an item of
// another selected folder is linked to it.
TEST(ExtractTarTest, ASelectionAcrossFoldersComesOutWithItsHardLinks)
{
    TempFolder folder;
    const char* script = R"SH(
set -e
mkdir -p src/one src/two/deep src/three
printf 'one\n' > src/one/a.txt
printf 'left\n' > src/three/c.txt
printf 'two\n' > src/two/b.txt
ln src/one/a.txt src/two/deep/link
find src -exec touch -h -d @1600000000 {} +
touch -h -d @1500000000 src/two/deep
)SH";
    ASSERT_EQ(runCommand({"sh", "-c", script}, folder.path()).status, 0);
    // The folders are named in this order so that one/a.txt is stored with its data first and
    // two/deep/link only as a hard link to it. Extracting folder two alone would therefore find no
    // bytes for the link in its own entry.
    ASSERT_EQ(runCommand({"tar", "-cf", "../sel.tar", "one", "two", "three"}, folder.file("src")).status, 0);
    for (const Kind& kind : kinds()) {
        const std::string archive = folder.file(std::string("sel") + kind.suffix + ".k");
        ASSERT_TRUE(compressWith(kind.compress, folder.file("sel.tar"), archive));
        Session session(qpath(archive), kind.type);
        ASSERT_TRUE(session.opened) << kind.name;
        const QString destination = qpath(folder.file(std::string("out-") + kind.name));
        QDir().mkpath(destination);
        // Selected in reverse of the archive's order: the link's folder comes first, the folder
        // with the file it points to second. Folder three is left out and must not appear in the
        // list of paths below.
        session.extract(session.nodes({"/two", "/one"}), destination);
        EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join(u'\n').toStdString();
        EXPECT_TRUE(session.warnings.isEmpty()) << session.warnings.join(u'\n').toStdString();
        const QMap<QString, Item> got = itemsBelow(destination);
        EXPECT_EQ(got.keys(), QStringList({"one", "one/a.txt", "two", "two/b.txt", "two/deep", "two/deep/link"}))
            << kind.name;
        EXPECT_EQ(got.value("two/deep/link").inode, got.value("one/a.txt").inode) << kind.name;
        EXPECT_EQ(got.value("two/deep/link").data, "one\n") << kind.name;
        // Making the link inside two/deep sets that folder's date to the present. The stored
        // 1500000000 survives only if the folder is dated after its contents are in place.
        EXPECT_EQ(got.value("two/deep").mtime, 1500000000) << kind.name;
        EXPECT_EQ(got.value("two/b.txt").mtime, 1600000000) << kind.name;
    }
}

// Extracting from a compressed archive reads the stream its opening decoded,
// while the archive is as it was then; a changed archive is read again.
TEST(ExtractTarTest, ACompressedArchiveIsDecodedOnceWhileItStaysAsItWas)
{
    TempFolder folder;
    // The random r.bin goes in first and hardly compresses, so it fills nearly all of the archive,
    // and the middle of the compressed file lies within its data.
    ASSERT_EQ(runCommand({"sh", "-c",
                          "mkdir src && head -c 300000 /dev/urandom > src/r.bin && printf one > src/one.txt && "
                          "tar -cf a.tar -C src r.bin one.txt && gzip -c a.tar > a.tar.gz"},
                         folder.path())
                  .status,
              0);
    const QString archive = qpath(folder.file("a.tar.gz"));
    const QByteArray data = bytesOf(qpath(folder.file("src/r.bin")));
    Session session(archive, HCGzipCompressedFileType);
    ASSERT_TRUE(session.opened);
    // Spoilt in the middle, its size and date kept: only decoding it again would notice.
    const struct stat before = lstatOf(archive);
    {
        // The 256 bytes replace others well inside a file of about 300 KB, so its size does not
        // change. The block closes the file before the dates are put back; a buffered write
        // flushed afterwards would move the modification date again.
        QFile file(archive);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite) && file.seek(before.st_size / 2));
        file.write(QByteArray(256, 'x'));
    }
    // Both times are put back to the nanosecond. Size and modification date then say that nothing
    // happened, and the right bytes below can only come from the stream decoded at opening.
    const struct timespec kept[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(archive).constData(), kept, 0), 0);
    const QString first = qpath(folder.file("first"));
    QDir().mkpath(first);
    session.extract(session.everything(), first);
    EXPECT_TRUE(session.errors.isEmpty() && session.warnings.isEmpty())
        << (session.errors + session.warnings).join(u'\n').toStdString();
    EXPECT_EQ(bytesOf(first + "/r.bin"), data);
    EXPECT_EQ(bytesOf(first + "/one.txt"), "one");

    // Only the date changes now, by ten seconds; size and contents stay as the first extraction
    // found them. That alone must make the model read the file again and meet the spoilt bytes.
    const struct timespec later[2] = {before.st_atim, {before.st_mtim.tv_sec + 10, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(archive).constData(), later, 0), 0);
    const QString second = qpath(folder.file("second"));
    QDir().mkpath(second);
    session.extract(session.everything(), second);
    // Passes when at least one of the two lists has an entry. Both were empty after the first
    // extraction, so whatever is there now comes from the second.
    EXPECT_FALSE(session.errors.isEmpty() && session.warnings.isEmpty());
    EXPECT_NE(bytesOf(second + "/r.bin"), data);
}

TEST(ExtractTarTest, PartnersRestoreMacContents)
{
    TempFolder folder;
    // The partners come in both orders: ._f.txt before its file, ._g.txt and ._h.txt after theirs.
    // The fork of h.txt is 65 MiB of zeros, which bzip2 shrinks to very little, so the archive
    // stays small although the entry is too large to take.
    const std::string script = std::string(kAppleDoublePython) + R"PY(
import io, sys, tarfile
with tarfile.open(sys.argv[1], 'w:bz2') as t:
    for name, data in (('._f.txt', appledouble(b'the fork', b'TEXT', b'ttxt')), ('f.txt', b'data'),
                       ('g.txt', b'more'), ('._g.txt', b'not appledouble at all' * 5),
                       ('h.txt', b'huge fork'), ('._h.txt', appledouble(bytes(65 << 20), b'TEXT', b'ttxt'))):
        info = tarfile.TarInfo(name)
        info.size = len(data)
        info.mtime = 1614834367
        t.addfile(info, io.BytesIO(data))
)PY";
    ASSERT_EQ(runCommand({"python3", "-c", script, folder.file("mac.tar.bz2")}).status, 0);
    Session session(qpath(folder.file("mac.tar.bz2")), HCBzip2CompressedFileType);
    ASSERT_TRUE(session.opened);
    const QString destination = qpath(folder.file("out"));
    QDir().mkpath(destination);
    session.extract(session.everything(), destination);
    EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join(u'\n').toStdString();
    EXPECT_EQ(bytesOf(destination + "/f.txt"), "data");
    EXPECT_EQ(lstatOf(destination + "/f.txt").st_mtime, 1614834367);
    const auto info = MacMetadata::readFinderInfo(destination + "/f.txt");
    ASSERT_TRUE(info.has_value());
    // Finder info starts with the four-character type followed by the creator, so its first eight
    // bytes are the two codes handed to the script, joined.
    EXPECT_EQ(info->left(8), "TEXTttxt");
    EXPECT_EQ(MacMetadata::readResourceFork(destination + "/f.txt").value_or(QByteArray()), "the fork");
    // A partner that is no AppleDouble, or too large to take, leaves its
    // file without metadata, named in a warning.
    EXPECT_EQ(bytesOf(destination + "/g.txt"), "more");
    EXPECT_EQ(bytesOf(destination + "/h.txt"), "huge fork");
    EXPECT_FALSE(MacMetadata::readResourceFork(destination + "/h.txt").has_value());
    // Both failed partners are gathered into a single warning at the end of the request, which has
    // to name each file.
    ASSERT_EQ(session.warnings.size(), 1);
    for (const char* name : {"g.txt", "h.txt"})
        EXPECT_TRUE(session.warnings.first().contains(name)) << session.warnings.first().toStdString();
}

// Entries that aim outside the destination, or are no ordinary items, are mixed with good ones.
// The request must finish without an error, leave the former out and still deliver ok.txt, the
// last entry.
TEST(ExtractTarTest, HostileEntriesStayOutAndTheRestComesOut)
{
    TempFolder folder;
    const QString outside = qpath(folder.file("outside"));
    QDir().mkpath(outside);
    // The order matters for out: the link to the outside folder comes first, then an entry whose
    // path leads through it, which would land outside if the link were followed. The entry ._fifo
    // bears the name of a partner of fifo but is a named pipe, not a file with metadata.
    const char* script = R"PY(
import io, sys, tarfile
def add(t, name, data=b'', kind=tarfile.REGTYPE, link='', mode=0o644):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.mode = mode
    info.size = len(data) if kind == tarfile.REGTYPE else 0
    info.linkname = link
    if kind == tarfile.CHRTYPE:
        info.devmajor, info.devminor = 1, 3
    t.addfile(info, io.BytesIO(data) if kind == tarfile.REGTYPE else None)
with tarfile.open(sys.argv[1], 'w', format=tarfile.GNU_FORMAT) as t:
    add(t, '../escaped.txt', b'up')
    add(t, '/absolute.txt', b'abs')
    add(t, 'out', kind=tarfile.SYMTYPE, link=sys.argv[2])
    add(t, 'out/through.txt', b'through')
    add(t, 'passwd', kind=tarfile.LNKTYPE, link='/etc/passwd')
    add(t, 'setid', b'#!/bin/sh\n', mode=0o6755)
    add(t, 'device', kind=tarfile.CHRTYPE)
    add(t, '._fifo', kind=tarfile.FIFOTYPE)
    add(t, 'fifo', b'')
    add(t, 'ok.txt', b'fine')
)PY";
    ASSERT_EQ(runCommand({"python3", "-c", script, folder.file("hostile.tar"), outside.toStdString()}).status, 0);
    Session session(qpath(folder.file("hostile.tar")), HCTarArchiveType);
    ASSERT_TRUE(session.opened);
    // The destination lies one level below dest, so ../escaped.txt would land in dest itself,
    // where the check on the tree below can see it.
    const QString destination = qpath(folder.file("dest/in"));
    QDir().mkpath(destination);
    session.extract(session.everything(), destination);
    EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join(u'\n').toStdString();
    EXPECT_EQ(bytesOf(destination + "/ok.txt"), "fine");
    EXPECT_EQ(lstatOf(destination + "/setid").st_mode & 07777, 0755u);
    EXPECT_TRUE(treeOf(outside).isEmpty());
    // The listing takes in the destination too, so the entry must not turn up there under a tamed
    // path either: it is skipped, not moved.
    EXPECT_EQ(treeOf(qpath(folder.file("dest"))).filter("escaped").size(), 0);
    EXPECT_FALSE(QFileInfo::exists(destination + "/passwd"));
    EXPECT_FALSE(QFileInfo::exists(destination + "/device"));
    ASSERT_EQ(session.warnings.size(), 1);
    for (const char* name : {"out", "passwd", "device"})
        EXPECT_TRUE(session.warnings.first().contains(name)) << name << ": " << session.warnings.first().toStdString();
}

// Items are made with their final permissions and owner where the system
// gives them so: the result is the archive's, whatever the umask and
// whatever group the destination hands its items.
TEST(ExtractTarTest, PermissionsAndOwnersComeOutExactWhateverTheUmaskAndTheFolder)
{
    TempFolder folder;
    // The entries are d/f0 to d/f7, and no entry describes the folder d. The extraction has to
    // make that folder itself, so d takes its group from where it is made.
    const char* script = R"PY(
import io, sys, tarfile
with tarfile.open(sys.argv[1], 'w', format=tarfile.GNU_FORMAT) as t:
    for i, (mode, uid, gid) in enumerate([(0o644, 0, 0), (0o600, 0, 0), (0o755, 0, 0), (0o666, 0, 0), (0o444, 0, 0),
                                          (0o640, 1234, 5678), (0o750, 0, 5678), (0o644, 1234, 0)]):
        info = tarfile.TarInfo('d/f%d' % i)
        info.mode, info.uid, info.gid, info.size = mode, uid, gid, 3
        t.addfile(info, io.BytesIO(b'abc'))
)PY";
    ASSERT_EQ(runCommand({"python3", "-c", script, folder.file("modes.tar")}).status, 0);
    const bool root = ::geteuid() == 0;
    // Each umask would show in a file that merely got its mode at creation: under 022 the 0666 of
    // f3 would become 0644, under 077 the 0755 of f2 would become 0700. With 0 nothing is masked,
    // so surplus bits would show instead.
    const struct {
        mode_t umask;
        bool foreignGroup;  // a set-group-ID destination of another group
    } cases[] = {{022, false}, {077, false}, {0, false}, {022, true}};
    int round = 0;
    for (const auto& c : cases) {
        // Giving a folder to another group needs root here, so an ordinary user runs the first
        // three cases only.
        if (c.foreignGroup && !root)
            continue;
        const QString destination = qpath(folder.file("out" + std::to_string(round++)));
        QDir().mkpath(destination);
        if (c.foreignGroup) {
            const QByteArray native = QFile::encodeName(destination);
            // On Linux, items made in a set-group-ID folder take that folder's group, and new
            // subfolders pass the bit on. Without a correction the files in d would belong to
            // group 4321, not to the 0 or 5678 stored for them.
            ASSERT_EQ(::chown(native.constData(), 0, 4321), 0);
            ASSERT_EQ(::chmod(native.constData(), 02755), 0);
        }
        // The umask belongs to the whole process, so it also holds for the worker thread that
        // extracts. It is set after the destination was made, which keeps that folder's own
        // permissions the same in every case.
        const mode_t previous = ::umask(c.umask);
        Session session(qpath(folder.file("modes.tar")), HCTarArchiveType);
        ASSERT_TRUE(session.opened);
        session.extract(session.everything(), destination);
        ::umask(previous);
        EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join(u'\n').toStdString();
        // Row i describes d/f followed by i, so the rows must stay in step with the tuples in the
        // script, in order and in number.
        const struct {
            mode_t mode;
            uid_t uid;
            gid_t gid;
        } expected[] = {{0644, 0, 0}, {0600, 0, 0}, {0755, 0, 0}, {0666, 0, 0},
                        {0444, 0, 0}, {0640, 1234, 5678}, {0750, 0, 5678}, {0644, 1234, 0}};
        for (int i = 0; i < 8; ++i) {
            const struct stat st = lstatOf(destination + "/d/f" + QString::number(i));
            const std::string where = "umask " + std::to_string(c.umask) + (c.foreignGroup ? " setgid" : "") + " f"
                                      + std::to_string(i);
            EXPECT_EQ(st.st_mode & 07777, expected[i].mode) << where;
            // Only root can give files to other owners. For an ordinary user the permissions alone
            // are checked, and they must be exact even for entries stored with foreign owners.
            if (root) {
                EXPECT_EQ(st.st_uid, expected[i].uid) << where;
                EXPECT_EQ(st.st_gid, expected[i].gid) << where;
            }
        }
    }
}

TEST(ExtractTarTest, SparseFilesComeOutAsGnuTarExtractsThemWithTheirHoles)
{
    TempFolder folder;
    // Thirty stretches of odd lengths at odd offsets: number 7, for example, starts at 7 * 400000
    // + 2 * 700 = 2801400 and is 900 + 217 = 1117 bytes long. About 40 KB are written in a file of
    // 12099999 bytes, which ends in a hole.
    const char* script = R"PY(
import sys
with open(sys.argv[1], 'wb') as f:
    for i in range(30):
        f.seek(i * 400000 + (i % 5) * 700)
        f.write(bytes([97 + i % 26]) * (900 + 31 * i))
    f.truncate(30 * 400000 + 99999)
)PY";
    ASSERT_EQ(runCommand({"python3", "-c", script, folder.file("holes.img")}).status, 0);
    // 12 MB claimed, a few blocks stored: the holes take no space, so far
    // less free space than the claim is enough.
    FixedFreeSpace space(1 << 20);
    struct Form {
        const char* name;
        std::vector<std::string> options;
        QString type;
    };
    // Old GNU keeps the map of stretches in tar headers, pax 1.0 at the start of the entry's data
    // and pax 0.0 in extended header records, so the same image is read from three layouts, one of
    // them through gzip.
    const std::vector<Form> forms{
        {"old GNU", {"--format=gnu"}, HCTarArchiveType},
        {"pax 1.0", {"--format=pax", "--sparse-version=1.0"}, HCTarArchiveType},
        {"pax 0.0 gzipped", {"--format=pax", "--sparse-version=0.0", "-z"}, HCGzipCompressedFileType},
    };
    for (const Form& form : forms) {
        // Each form writes over the same file. The session of the round before is gone by then, as
        // it lives only as long as the loop's body.
        const std::string archive = folder.file("sparse.tar");
        std::vector<std::string> argv{"tar", "-cS", "-f", archive};
        argv.insert(argv.end(), form.options.begin(), form.options.end());
        argv.insert(argv.end(), {"-C", folder.path(), "holes.img"});
        ASSERT_EQ(runCommand(argv).status, 0) << form.name;
        const QString peer = qpath(folder.file(std::string("peer ") + form.name));
        QDir().mkpath(peer);
        ASSERT_EQ(runCommand({"tar", "-xf", archive, "-C", peer.toStdString()}).status, 0);
        Session session(qpath(archive), form.type);
        ASSERT_TRUE(session.opened) << form.name;
        const QString ours = qpath(folder.file(std::string("ours ") + form.name));
        QDir().mkpath(ours);
        session.extract(session.everything(), ours);
        EXPECT_TRUE(session.errors.isEmpty() && session.warnings.isEmpty()) << form.name;
        const struct stat mine = lstatOf(ours + "/holes.img");
        const struct stat theirs = lstatOf(peer + "/holes.img");
        EXPECT_EQ(mine.st_size, theirs.st_size) << form.name;
        EXPECT_TRUE(bytesOf(ours + "/holes.img") == bytesOf(peer + "/holes.img")) << form.name;
        EXPECT_TRUE(keepsHolesOf((ours + "/holes.img").toStdString(), (peer + "/holes.img").toStdString())) << form.name;
        // A quarter of the size is about 3 MB. Writing the holes out as zeros would take the full
        // 12 MB, while the stored stretches stay far below the limit even when rounded up to whole
        // blocks.
        EXPECT_LT(dataBytes((ours + "/holes.img").toStdString()), uint64_t(mine.st_size) / 4) << form.name;
    }

    // Less free space than the stored stretches is not enough, and the
    // figure needed is theirs: eight whole blocks of 64 KiB in 64 MiB.
    const char* aligned = R"PY(
import sys
with open(sys.argv[1], 'wb') as f:
    for i in range(8):
        f.seek(i * (8 << 20))
        f.write(bytes([49 + i]) * (64 << 10))
    f.truncate(64 << 20)
)PY";
    ASSERT_EQ(runCommand({"python3", "-c", aligned, folder.file("aligned.img")}).status, 0);
    const std::string archive = folder.file("aligned.tar");
    ASSERT_EQ(runCommand({"tar", "-cS", "-f", archive, "--format=pax", "-C", folder.path(), "aligned.img"}).status, 0);
    Session session(qpath(archive), HCTarArchiveType);
    ASSERT_TRUE(session.opened);
    const QString refused = qpath(folder.file("refused"));
    QDir().mkpath(refused);
    // Eight stretches of 64 KiB make exactly 512 KiB. Free space equal to the need is refused,
    // which is why the message shows 512.0 KB twice; one byte more, set further down, is enough.
    space.set(512 << 10);
    session.extract(session.everything(), refused);
    ASSERT_EQ(session.errors.size(), 1);
    EXPECT_EQ(session.errors[0], "Not enough free disk space available to extract files. 512.0 KB of free disk space is "
                                 "needed, while only 512.0 KB is available. Free some disk space before extracting.");
    EXPECT_TRUE(QDir(refused).isEmpty());
    space.set((512 << 10) + 1);
    session.extract(session.everything(), refused);
    // The one error is still that of the refused request; the second request on the same session
    // added none.
    EXPECT_EQ(session.errors.size(), 1);
    EXPECT_EQ(lstatOf(refused + "/aligned.img").st_size, 64 << 20);
}

TEST(ExtractTarTest, EntriesWithoutANameAreSkippedAndTheOthersComeOutAsWithGnuTar)
{
    TempFolder folder;
    ASSERT_TRUE(writeTarWithUnnamedEntries(folder.file("unnamed.tar")));
    const QString peer = qpath(folder.file("peer"));
    QDir().mkpath(peer);
    // The exit status is not asserted, unlike in the other tests: what counts is the tree that tar
    // leaves behind.
    runCommand({"tar", "-xf", folder.file("unnamed.tar"), "-C", peer.toStdString()});
    Session session(qpath(folder.file("unnamed.tar")), HCTarArchiveType);
    ASSERT_TRUE(session.opened);
    const QString ours = qpath(folder.file("ours"));
    QDir().mkpath(ours);
    session.extract(session.everything(), ours);
    EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join(u'\n').toStdString();
    // Without a fixed count, two empty folders would pass the comparison that follows.
    EXPECT_EQ(treeOf(ours).size(), 6);
    EXPECT_EQ(treeOf(ours), treeOf(peer));
    for (const QString& name : treeOf(ours))
        EXPECT_EQ(bytesOf(ours + u'/' + name), bytesOf(peer + u'/' + name)) << name.toStdString();
}

TEST(ExtractTarTest, CancelDuringALargeItemStopsAtOnceAndLeavesNothing)
{
    TempFolder folder;
    // The 256 MiB of zeros compress to a small archive, and the source is deleted at once, so
    // hardly any disk space is used before the extraction starts.
    ASSERT_EQ(runCommand({"sh", "-c", "head -c 268435456 /dev/zero > big.bin && tar -czf big.tar.gz big.bin && rm big.bin"},
                         folder.path())
                  .status,
              0);
    Session session(qpath(folder.file("big.tar.gz")), HCGzipCompressedFileType);
    ASSERT_TRUE(session.opened);
    const QString destination = qpath(folder.file("out"));
    QDir().mkpath(destination);
    // "At once" in bytes: the engine stops within a step or two of its
    // progress after the cancel, however slow the machine or late the
    // waiting worker.
    std::optional<std::uint64_t> writtenAtCancel;
    session.document->holdsWorkerUntilShown = true;
    // Only the first progress message cancels and takes the mark. Later ones find it set and leave
    // it alone, or the bytes written since the cancel would be counted from too late a point.
    session.onProgress = [&] {
        if (!writtenAtCancel) {
            session.document->setCancelling(true);
            writtenAtCancel = ioCounters().written;
        }
    };
    session.extract(session.everything(), destination);
    // Guards the checks below: if no progress had been reported, nothing would have been cancelled
    // and there would be no mark to count from.
    ASSERT_TRUE(writtenAtCancel.has_value());
    // 4 MiB is a small part of the 256 MiB item, so an engine that finished the item before it
    // looked at the cancel would go far beyond it.
    EXPECT_LT(ioCounters().written - *writtenAtCancel, 4u << 20);
    EXPECT_TRUE(treeOf(destination).isEmpty()) << treeOf(destination).join(u' ').toStdString();
    EXPECT_TRUE(session.errors.isEmpty());
}

// A small file whose writing fails after the next entries were made (the disk full, here the
// process's file size limit) ends the request with its name, and nothing of it is left.
TEST(ExtractTarTest, AFileThatCannotBeWrittenEndsTheRunAndLeavesNothing)
{
    TempFolder folder;
    // The folder top/sub is named first, so the 40000-byte file is stored ahead of the five tiny
    // ones.
    ASSERT_EQ(runCommand({"sh", "-c",
                          "mkdir -p top/sub && head -c 40000 /dev/urandom > top/sub/wide.bin && for i in 1 2 3 4 5; "
                          "do echo $i > top/f$i.txt; done && tar -cf small.tar top/sub top/f1.txt top/f2.txt "
                          "top/f3.txt top/f4.txt top/f5.txt"},
                         folder.path())
                  .status,
              0);
    Session session(qpath(folder.file("small.tar")), HCTarArchiveType);
    ASSERT_TRUE(session.opened);
    const QString destination = qpath(folder.file("out"));
    QDir().mkpath(destination);
    writeFile(folder.file("out/keep.txt"), "keep");
    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // By default this signal ends the process that writes past its limit. Ignored, the write fails
    // instead, with the system error whose text the expected message ends in.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // Only the soft limit is lowered, since an ordinary process can raise it again as far as the
    // untouched hard limit. 20000 lies between the tiny files, which fit, and the 40000 bytes of
    // wide.bin, which do not. It holds for writing alone, so the larger archive can still be read.
    limited.rlim_cur = 20000;
    ::setrlimit(RLIMIT_FSIZE, &limited);
    session.extract(session.everything(), destination);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_EQ(session.errors.size(), 1);
    EXPECT_EQ(session.errors[0], "An error occurred while extracting file \"top/sub/wide.bin\".\nFile too large");
    // Not just the broken file is gone but also its folders and any of the five small files
    // already made. What the user had in the destination before stays.
    EXPECT_EQ(treeOf(destination), QStringList{"keep.txt"});
}

}  // namespace
