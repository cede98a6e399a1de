// Tar archives that peers write in shapes of their own, opened, extracted and changed as the
// window does: GNU incremental dumps, folders stored as files named with a slash, a later volume
// of a multi-volume archive read alone, a file stored twice with hard links to each copy, a
// single end block with junk after it, and archives joined one after another.
#include "models_EditSupport.h"
#include "models_ExtractSupport.h"
#include "models_TarSupport.h"

#include "HCEntryRecord.h"

#include <QDir>
#include <QFile>

#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace halcyon::test;
using namespace halcyon::test::extracting;
using namespace halcyon::test::tar;

namespace {

// The system's own starts at once; a version manager's shim on PATH takes most of a second.
std::string python()
{
    return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

const char* kMakeShapes = R"SH(
set -e
mkdir -p src/d/sub && cd src
printf hello > d/a.txt && printf x > d/sub/b
head -c 30000 /dev/urandom > big.bin && printf small > s.txt && head -c 5000 /dev/urandom > mid.bin
tar -g ../snap -cf ../level0.tar d
printf more > d/c.txt && rm d/a.txt
tar -g ../snap -cf ../incremental.tar d
tar -cM -L 20 -f ../volume1.tar -f ../volume2.tar big.bin s.txt mid.bin
tar -cf ../plain.tar d s.txt mid.bin
cat ../plain.tar ../volume2.tar > ../joined.tar
# A file stored again by tar -r after its hard link, and a file and its link stored after it.
mkdir ../again && cd ../again
printf first > f && ln f l && tar -cf ../relinked.tar f l && rm f && printf 'second, longer' > f && tar -rf ../relinked.tar f
rm l && tar -cf ../restored.tar f && ln f l && tar -rf ../restored.tar f l
# GNU tar given a folder and the items in it again stores each again as a hard link to itself.
mkdir ../given && cd ../given && mkdir sub && printf hello > sub/f && ln -s f sub/d && tar -cf ../given-twice.tar sub sub/f sub/d
cd ../src
tar -b 3000 -cf ../records.tar d s.txt mid.bin
cat ../records.tar ../volume2.tar > ../joined-far.tar
cd .. && "$PY" - <<'PY'
import io, tarfile
t = tarfile.open('twice.tar', 'w', format=tarfile.GNU_FORMAT)
def add(name, data=b'', **kw):
    i = tarfile.TarInfo(name); i.size = len(data); i.mtime = 1600000000; i.mode = kw.pop('mode', 0o644)
    for k, v in kw.items(): setattr(i, k, v)
    t.addfile(i, io.BytesIO(data) if data else None)
add('target', b'first\n')
add('link-to-first', type=tarfile.LNKTYPE, linkname='target')
add('target', b'second, longer\n', mode=0o600)
add('link-to-second', type=tarfile.LNKTYPE, linkname='target')
add('other.txt', b'other\n')
t.close()
# A link leading out stored first under a file's name, and a hard link to it.
t = tarfile.open('outward.tar', 'w', format=tarfile.GNU_FORMAT)
add('target', type=tarfile.SYMTYPE, linkname='../outside', mode=0o777)
add('link', type=tarfile.LNKTYPE, linkname='target')
add('target', b'file\n')
t.close()
# Hard links whose targets write the path of their file otherwise.
t = tarfile.open('written.tar', 'w', format=tarfile.GNU_FORMAT)
add('ustar/linktest1', type=tarfile.DIRTYPE, mode=0o755)
add('ustar/linktest1/regtype', b'regular\n')
add('./ustar/linktest2/lnktype', type=tarfile.LNKTYPE, linkname='./ustar/linktest1/regtype')
add('./dotted.txt', b'dotted\n')
add('to-dotted', type=tarfile.LNKTYPE, linkname='dotted.txt')
add('double', type=tarfile.LNKTYPE, linkname='ustar//linktest1/./regtype')
add('twice', b'first\n')
add('to-first', type=tarfile.LNKTYPE, linkname='./twice')
add('twice', b'second, longer\n')
t.close()
# Hard links to a symbolic link that stays inside where it stands, from elsewhere.
t = tarfile.open('to-a-link.tar', 'w', format=tarfile.GNU_FORMAT)
add('a/b/s', type=tarfile.SYMTYPE, linkname='../../x', mode=0o777)
add('s-at-the-top', type=tarfile.LNKTYPE, linkname='a/b/s')
add('c/d/s-as-deep', type=tarfile.LNKTYPE, linkname='a/b/s')
add('a/b/s-beside', type=tarfile.LNKTYPE, linkname='./a/b/s')
t.close()
# Folders as some writers store them: files whose names end in "/".
t = tarfile.open('slash.tar', 'w', format=tarfile.USTAR_FORMAT)
add('plain/', type=tarfile.REGTYPE, mode=0o750)
add('plain/in.txt', b'in\n')
add('contiguous/', type=tarfile.CONTTYPE, mode=0o755)
add('contiguous/in.txt', b'in too\n')
t.close()
# What some writers leave: the entries, one end block, then a block of junk.
raw = open('plain.tar', 'rb').read()
t = tarfile.open('plain.tar'); t.getmembers(); end = t.offset; t.close()
open('junk.tar', 'wb').write(raw[:end] + b'\0' * 512 + b'junk' * 128)
PY
)SH";

class TarPeerShapesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = new TempFolder;
        const CommandResult made = runCommand({"env", "PY=" + python(), "sh", "-c", kMakeShapes}, folder->path());
        ASSERT_EQ(made.status, 0) << made.output;
    }
    static void TearDownTestSuite() { delete folder; }

    // The plain archive of that name in a kind, compressed by its peer.
    static QString inKind(const std::string& name, const Kind& kind)
    {
        const std::string archive = folder->file(name + "-" + kind.name + kind.suffix);
        EXPECT_TRUE(compressWith(kind.compress, folder->file(name + ".tar"), archive)) << kind.name;
        return qpath(archive);
    }

    static inline TempFolder* folder = nullptr;
};

// Each item below a folder: its path, kind, permissions and bytes (a link's target).
std::vector<std::string> itemsBelow(const QString& root)
{
    std::vector<std::string> items;
    for (const QString& path : treeOf(root)) {
        const QString full = root + u'/' + path;
        const struct stat st = lstatOf(full);
        const QString kind = S_ISDIR(st.st_mode) ? "folder" : S_ISLNK(st.st_mode) ? "link " + linkTarget(full) : "file";
        const QString bytes = S_ISREG(st.st_mode) ? QString::fromLatin1(bytesOf(full).left(64).toHex()) : QString();
        items.push_back((path + u' ' + kind + u' ' + QString::number(st.st_mode & 0777, 8) + u' ' + bytes).toStdString());
    }
    return items;
}

std::vector<std::string> gnuExtraction(const QString& archive, const QString& destination)
{
    QDir().mkpath(destination);
    runCommand({"tar", "-xf", archive.toStdString(), "-C", destination.toStdString()});
    return itemsBelow(destination);
}

// Opens the plain archive of that name in the folder, whose tree must show these full names,
// extracts everything without an error or a warning, and holds what came out against GNU tar's
// and bsdtar's extractions; the folder it went into.
QString extractedAsPeers(const TempFolder& folder, const char* name, const QStringList& shown)
{
    const QString archive = qpath(folder.file(std::string(name) + ".tar"));
    const QString ours = qpath(folder.file(std::string("ours-") + name));
    Session session(archive, HCTarArchiveType);
    EXPECT_TRUE(session.opened);
    if (!session.opened)
        return ours;
    EXPECT_EQ(fullNames(session.tree()), shown);
    QDir().mkpath(ours);
    session.extract(session.everything(), ours);
    EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join(u'\n').toStdString();
    EXPECT_TRUE(session.warnings.isEmpty()) << session.warnings.join(u'\n').toStdString();
    const std::vector<std::string> gnu = gnuExtraction(archive, qpath(folder.file(std::string("gnu-") + name)));
    EXPECT_EQ(itemsBelow(ours), gnu);
    const QString bsd = qpath(folder.file(std::string("bsd-") + name));
    QDir().mkpath(bsd);
    runCommand({"bsdtar", "-xf", archive.toStdString(), "-C", bsd.toStdString()});
    EXPECT_EQ(itemsBelow(bsd), gnu);
    return ours;
}

// Every entry as Python reads it: type, mode, owner, time, link and a digest of the data, keyed
// by the name without a trailing "/".
std::map<std::string, std::string> pythonMembers(const QString& archive, const Kind& kind)
{
    static const char* script = R"PY(
import hashlib, subprocess, sys, tarfile, io
path, kind = sys.argv[1], sys.argv[2]
data = subprocess.run(['uncompress', '-c', path], capture_output=True).stdout if kind == 'compress' else open(path, 'rb').read()
with tarfile.open(fileobj=io.BytesIO(data), errors='surrogateescape') as t:
    for m in t:
        body = t.extractfile(m).read() if m.isreg() else b''
        print('%s\t%s %o %d %d %d %s %s' % (m.name.rstrip('/'), m.type.decode(), m.mode, m.uid, m.gid, m.mtime, m.linkname,
                                           hashlib.sha1(body).hexdigest()))
)PY";
    const CommandResult result = runCommand({python(), "-c", script, archive.toStdString(), kind.name});
    EXPECT_EQ(result.status, 0) << result.output;
    std::map<std::string, std::string> members;
    std::istringstream in(result.output);
    for (std::string line; std::getline(in, line);)
        if (const std::size_t tab = line.find('\t'); tab != std::string::npos)
            members[line.substr(0, tab)] = line.substr(tab + 1);
    return members;
}

}  // namespace

// Folders of an incremental dump ('D'), and folders stored as files whose names end in "/".
TEST_F(TarPeerShapesTest, FoldersOfOtherWritersOpenAndExtractAsGnuTarDoes)
{
    const struct {
        const char* archive;
        const char* folder;
    } cases[] = {{"level0", "/d/sub"}, {"incremental", "/d/sub"}, {"slash", "/contiguous"}};
    for (const Kind& kind : kinds()) {
        for (const auto& [name, folderName] : cases) {
            SCOPED_TRACE(std::string(kind.name) + " " + name);
            const QString archive = inKind(name, kind);
            Session session(archive, kind.type);
            ASSERT_TRUE(session.opened);
            EXPECT_TRUE(session.openWarnings.isEmpty()) << session.openWarnings.join(u'\n').toStdString();
            const HCEntryRecord* record = recordAt(session.tree(), folderName);
            ASSERT_TRUE(record);
            EXPECT_FALSE(record->isLeaf());
            const QString ours = qpath(folder->file(std::string("ours-") + name + kind.name));
            QDir().mkpath(ours);
            session.extract(session.everything(), ours);
            EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join(u'\n').toStdString();
            EXPECT_TRUE(session.warnings.isEmpty()) << session.warnings.join(u'\n').toStdString();
            EXPECT_EQ(itemsBelow(ours), gnuExtraction(archive, qpath(folder->file(std::string("gnu-") + name + kind.name))));
        }
    }
}

// The rest of a file that the first volume began is no file: it is named, and the rest comes out
// as GNU tar extracts it.
TEST_F(TarPeerShapesTest, ALaterVolumeAloneNamesThePieceItBeginsWith)
{
    const QString archive = qpath(folder->file("volume2.tar"));
    Session session(archive, HCTarArchiveType);
    ASSERT_TRUE(session.opened);
    EXPECT_EQ(fullNames(session.tree()), QStringList({"/mid.bin", "/s.txt"}));
    const QString warning = openWarning(*session.document);
    EXPECT_TRUE(warning.contains("Damaged entries") && warning.contains("big.bin")) << warning.toStdString();
    const QString ours = qpath(folder->file("ours-volume2"));
    QDir().mkpath(ours);
    session.extract(session.everything(), ours);
    EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join(u'\n').toStdString();
    EXPECT_EQ(itemsBelow(ours), gnuExtraction(archive, qpath(folder->file("gnu-volume2"))));
}

// The later copy of a path is the one shown and extracted; a hard link between two copies is
// linked to the earlier one, as GNU tar and bsdtar link it, and one after the later copy to that.
TEST_F(TarPeerShapesTest, HardLinksToAFileStoredTwiceTakeTheCopyBeforeThem)
{
    const struct {
        const char* name;
        QStringList shown;
        std::vector<std::pair<QString, QString>> linked;  // items of one file
        std::vector<std::pair<QString, QString>> apart;  // items of two
    } cases[] = {
        {"twice", {"/link-to-first", "/link-to-second", "/other.txt", "/target"},
         {{"link-to-second", "target"}}, {{"link-to-first", "target"}}},
        {"relinked", {"/f", "/l"}, {}, {{"l", "f"}}},
        {"restored", {"/f", "/l"}, {{"l", "f"}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString ours = extractedAsPeers(*folder, c.name, c.shown);
        for (const auto& [a, b] : c.linked)
            EXPECT_EQ(lstatOf(ours + u'/' + a).st_ino, lstatOf(ours + u'/' + b).st_ino) << a.toStdString();
        for (const auto& [a, b] : c.apart)
            EXPECT_NE(lstatOf(ours + u'/' + a).st_ino, lstatOf(ours + u'/' + b).st_ino) << a.toStdString();
    }
    // The link and the file it names chosen alone: the copy before the link is its data. The
    // link alone names a file that is not extracted, as GNU tar fails on it.
    Session session(qpath(folder->file("twice.tar")), HCTarArchiveType);
    ASSERT_TRUE(session.opened);
    const QString chosen = qpath(folder->file("ours-twice-chosen"));
    QDir().mkpath(chosen);
    session.extract(session.nodes({"/target", "/link-to-first"}), chosen);
    EXPECT_TRUE(session.warnings.isEmpty()) << session.warnings.join(u'\n').toStdString();
    EXPECT_EQ(treeOf(chosen), QStringList({"link-to-first", "target"}));
    EXPECT_EQ(bytesOf(chosen + "/link-to-first"), "first\n");
    EXPECT_EQ(bytesOf(chosen + "/target"), "second, longer\n");
    const QString alone = qpath(folder->file("ours-twice-alone"));
    QDir().mkpath(alone);
    session.extract(session.nodes({"/link-to-first"}), alone);
    EXPECT_EQ(session.warnings.join(u'\n').toStdString(),
              "These items could not be extracted: link-to-first (it is a hard link to an item that was not extracted)");
    EXPECT_TRUE(treeOf(alone).isEmpty());
    // A hard link to a symbolic link that leads out would be one: it is not made.
    Session outward(qpath(folder->file("outward.tar")), HCTarArchiveType);
    ASSERT_TRUE(outward.opened);
    const QString out = qpath(folder->file("ours-outward"));
    QDir().mkpath(out);
    outward.extract(outward.everything(), out);
    EXPECT_EQ(outward.warnings.join(u'\n').toStdString(),
              "These items could not be extracted: link (it is a hard link to an item that was not extracted)");
    EXPECT_EQ(treeOf(out), QStringList({"target"}));
    EXPECT_EQ(bytesOf(out + "/target"), "file\n");
}

// Hard links as GNU tar and bsdtar make them: to a file whose path the link writes otherwise ("./x"
// for "x", "a//b"), and to itself, as GNU tar stores an item it is given again: the item is shown
// and extracted as it was stored first.
TEST_F(TarPeerShapesTest, HardLinksComeOutAsGnuTarAndBsdtarMakeThem)
{
    const struct {
        const char* name;
        QStringList shown;
        std::vector<QStringList> linked;  // the names of each file that has several
    } cases[] = {
        {"given-twice", {"/sub", "/sub/d", "/sub/f"}, {}},
        {"written",
         {"/dotted.txt", "/double", "/to-dotted", "/to-first", "/twice", "/ustar", "/ustar/linktest1",
          "/ustar/linktest1/regtype", "/ustar/linktest2", "/ustar/linktest2/lnktype"},
         {{"double", "ustar/linktest1/regtype", "ustar/linktest2/lnktype"}, {"dotted.txt", "to-dotted"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString ours = extractedAsPeers(*folder, c.name, c.shown);
        for (const QStringList& names : c.linked)
            for (const QString& name : names)
                EXPECT_EQ(lstatOf(ours + u'/' + name).st_ino, lstatOf(ours + u'/' + names.first()).st_ino)
                    << name.toStdString();
    }
    // Chosen alone: the item given twice is the link it was first, and a link written with "./"
    // finds its file chosen with it.
    Session given(qpath(folder->file("given-twice.tar")), HCTarArchiveType);
    ASSERT_TRUE(given.opened);
    const QString chosen = qpath(folder->file("ours-given-chosen"));
    QDir().mkpath(chosen);
    given.extract(given.nodes({"/sub/d"}), chosen);
    EXPECT_TRUE(given.warnings.isEmpty()) << given.warnings.join(u'\n').toStdString();
    EXPECT_EQ(linkTarget(chosen + "/d"), "f");
    Session written(qpath(folder->file("written.tar")), HCTarArchiveType);
    ASSERT_TRUE(written.opened);
    const QString pair = qpath(folder->file("ours-written-chosen"));
    QDir().mkpath(pair);
    written.extract(written.nodes({"/ustar/linktest1/regtype", "/ustar/linktest2/lnktype"}), pair);
    EXPECT_TRUE(written.warnings.isEmpty()) << written.warnings.join(u'\n').toStdString();
    EXPECT_EQ(treeOf(pair), QStringList({"lnktype", "regtype"}));
    EXPECT_EQ(lstatOf(pair + "/lnktype").st_ino, lstatOf(pair + "/regtype").st_ino);
    // Deleted, the item given twice leaves no link to it behind.
    const QString edited = qpath(folder->file("given-twice-edited.tar"));
    ASSERT_TRUE(QFile::copy(qpath(folder->file("given-twice.tar")), edited));
    QuietDocument document;
    ASSERT_TRUE(document.open(edited, HCTarArchiveType));
    ModelWatcher watcher(document);
    remove(document, {"/sub/d"});
    EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join(u'\n').toStdString();
    EXPECT_EQ(peerNames(edited), QStringList({"sub/", "sub/f", "sub/f"}));
}

// Both peers give a symbolic link a second name wherever a hard link asks for it, also where it
// then leads out of the destination: that one is not made, and the warning names it.
TEST_F(TarPeerShapesTest, AHardLinkNeverGivesASymbolicLinkANameFromWhichItLeadsOut)
{
    const QString archive = qpath(folder->file("to-a-link.tar"));
    Session session(archive, HCTarArchiveType);
    ASSERT_TRUE(session.opened);
    const QString ours = qpath(folder->file("ours-to-a-link"));
    QDir().mkpath(ours);
    session.extract(session.everything(), ours);
    EXPECT_EQ(session.warnings.join(u'\n').toStdString(),
              "These items were not extracted, since they would have been written outside the destination folder: "
              "s-at-the-top");
    std::vector<std::string> expected = gnuExtraction(archive, qpath(folder->file("gnu-to-a-link")));
    std::erase_if(expected, [](const std::string& item) { return item.starts_with("s-at-the-top "); });
    EXPECT_EQ(itemsBelow(ours), expected);
    for (const char* name : {"/a/b/s-beside", "/c/d/s-as-deep"})
        EXPECT_EQ(lstatOf(ours + name).st_ino, lstatOf(ours + "/a/b/s").st_ino) << name;
}

// A delete and an add in every kind: GNU tar and bsdtar read the result, the stream passes its
// peer's test, and every entry neither touched is as Python read it before.
TEST_F(TarPeerShapesTest, EditsKeepWhatTheyDoNotTouch)
{
    const QString added = qpath(folder->file("added.txt"));
    writeFile(added.toStdString(), "added\n");
    struct Case {
        const char* archive;
        QString removed;  // full name in the tree
        std::string stored;  // its name as Python lists it
    };
    const std::vector<Case> cases = {
        {"incremental", "/d/c.txt", "d/c.txt"},
        {"level0", "/d/sub", "d/sub"},
        {"junk", "/s.txt", "s.txt"},
    };
    for (const Kind& kind : kinds()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kind.name) + " " + c.archive);
            const QString archive = inKind(c.archive, kind);
            std::map<std::string, std::string> kept = pythonMembers(archive, kind);
            // Python takes the times that GNU incremental headers keep for a prefix of the name.
            std::erase_if(kept, [&](const auto& member) {
                const std::string& name = member.first;
                return name == c.stored || name.ends_with("/" + c.stored) || name.find(c.stored + "/") != std::string::npos;
            });
            QuietDocument document;
            ASSERT_TRUE(document.open(archive, kind.type));
            ModelWatcher watcher(document);
            remove(document, {c.removed});
            add(document, {added});
            EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join(u'\n').toStdString();
            expectPeersAccept(archive, kind);
            // What was added compares equal to its file, in GNU tar's own compare.
            const CommandResult compared = runCommand({"tar", "-d", "-f", archive.toStdString(), "-C", folder->path(), "added.txt"});
            EXPECT_EQ(compared.status, 0) << compared.output;
            std::map<std::string, std::string> now = pythonMembers(archive, kind);
            EXPECT_EQ(now.erase("added.txt"), 1u);
            EXPECT_EQ(now, kept);
        }
    }
}

// Archives joined one after another: peers list the first alone, and so does the tree; a change,
// which would write the first anew and lose the others, is refused and leaves the file as it was.
// So too where the first was written in records of 1.5 MB (tar -b 3000), which puts the other far
// past its end blocks, where GNU tar -i still finds it.
TEST_F(TarPeerShapesTest, AnArchiveJoinedAfterTheEndIsNeverLostToAChange)
{
    const QString added = qpath(folder->file("added.txt"));
    writeFile(added.toStdString(), "added\n");
    const CommandResult far = runCommand({"tar", "-itf", folder->file("joined-far.tar")});
    EXPECT_NE(far.output.find("big.bin"), std::string::npos) << far.output;
    for (const std::string shape : {"joined", "joined-far"}) {
        for (const Kind& kind : kinds()) {
            SCOPED_TRACE(shape + " " + kind.name);
            const QString archive = inKind(shape, kind);
            const QByteArray before = bytesOf(archive);
            QuietDocument document;
            ASSERT_TRUE(document.open(archive, kind.type));
            EXPECT_EQ(fullNames(document.treeModel()).join(u' ').toStdString(), "/d /d/c.txt /d/sub /d/sub/b /mid.bin /s.txt");
            EXPECT_EQ(openWarning(document), "");
            ModelWatcher watcher(document);
            remove(document, {"/s.txt"});
            add(document, {added});
            ASSERT_EQ(watcher.errors.size(), 2);
            EXPECT_TRUE(watcher.errors.first().contains("another archive follows its end")) << watcher.errors.first().toStdString();
            EXPECT_EQ(watcher.errors.last(), watcher.errors.first());
            EXPECT_EQ(bytesOf(archive), before);
        }
    }
}

// An archive followed by other data: a file joined after its end blocks (as `cat` joins files), a
// further gzip member or bzip2 stream of another file, or bytes after the compressed stream,
// which gzip and bzip2 pass over. A change would write the archive
// anew and lose them: it is refused and the file stays as it was. Zeros after the stream are
// padding, and go (junk in the last record is the junk case of the edits above).
TEST_F(TarPeerShapesTest, OtherDataAfterTheArchiveIsNeverLostToAChange)
{
    const QString added = qpath(folder->file("added.txt"));
    writeFile(added.toStdString(), "added\n");
    const std::string plain = folder->file("plain.tar");
    struct Case {
        const char* name;
        QString type;
        std::string make;  // a shell line writing the file named by $OUT from $TAR
        bool refused;
    };
    const std::vector<Case> cases = {
        {"tar then text", HCTarArchiveType, "(cat $TAR; echo notes) > $OUT", true},
        {"tar without record padding, then text", HCTarArchiveType,
         "\"$PY\" -c 'import sys, tarfile\nt = tarfile.open(sys.argv[1]); t.getmembers()\n"
         "sys.stdout.buffer.write(open(sys.argv[1], \"rb\").read()[:t.offset + 1024] + b\"notes\")' $TAR > $OUT",
         true},
        {"tar then a gzip text", HCTarArchiveType, "(cat $TAR; echo readme | gzip -c) > $OUT", true},
        {"tar then zeros", HCTarArchiveType, "(cat $TAR; head -c 30000 /dev/zero) > $OUT", false},
        {"gzip then a gzip text", HCGzipCompressedFileType, "(gzip -c $TAR; echo readme | gzip -c) > $OUT", true},
        {"gzip then bytes", HCGzipCompressedFileType, "(gzip -c $TAR; printf 'signed by me') > $OUT", true},
        {"gzip then a block of text", HCGzipCompressedFileType, "(gzip -c $TAR; yes text | head -c 2048 | gzip -c) > $OUT",
         true},
        {"bzip2 then a bzip2 text", HCBzip2CompressedFileType, "(bzip2 -c $TAR; echo readme | bzip2 -c) > $OUT", true},
        {"bzip2 then bytes", HCBzip2CompressedFileType, "(bzip2 -c $TAR; printf 'signed by me') > $OUT", true},
        {"gzip then zeros", HCGzipCompressedFileType, "(gzip -c $TAR; head -c 3000 /dev/zero) > $OUT", false},
        {"gzip with its last zeros in a member of their own", HCGzipCompressedFileType,
         "(head -c -4096 $TAR | gzip -c; tail -c 4096 $TAR | gzip -c) > $OUT", false},
        {"gzip then an empty gzip member", HCGzipCompressedFileType, "(gzip -c $TAR; gzip -c < /dev/null) > $OUT",
         false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char* suffix = c.type == HCGzipCompressedFileType  ? ".tar.gz"
                           : c.type == HCBzip2CompressedFileType ? ".tar.bz2"
                                                                 : ".tar";
        const std::string out = folder->file("after-" + std::to_string(++n) + suffix);
        ASSERT_EQ(runCommand({"env", "TAR=" + plain, "OUT=" + out, "PY=" + python(), "sh", "-c", c.make}).status, 0);
        const QString archive = qpath(out);
        const QByteArray before = bytesOf(archive);
        QuietDocument document;
        ASSERT_TRUE(document.open(archive, c.type));
        EXPECT_EQ(fullNames(document.treeModel()).join(u' ').toStdString(), "/d /d/c.txt /d/sub /d/sub/b /mid.bin /s.txt");
        ModelWatcher watcher(document);
        remove(document, {"/s.txt"});
        add(document, {added});
        if (c.refused) {
            ASSERT_EQ(watcher.errors.size(), 2);
            EXPECT_TRUE(watcher.errors.first().contains("other data follows its end")) << watcher.errors.first().toStdString();
            EXPECT_EQ(watcher.errors.last(), watcher.errors.first());
            EXPECT_EQ(bytesOf(archive), before);
        } else {
            EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join(u'\n').toStdString();
            QStringList names = peerNames(archive);
            names.sort();
            EXPECT_EQ(names.join(u' ').toStdString(), "added.txt d/ d/c.txt d/sub/ d/sub/b mid.bin");
        }
    }
}
