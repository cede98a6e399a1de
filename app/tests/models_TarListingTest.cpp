// Opening tar archives of every kind: the tree equals what GNU tar and
// bsdtar list, partners fold into their files, damaged archives open with a
// warning, and files that hold no archive are told apart.
#include "models_TarSupport.h"

#include "HCEntryRecord.h"
#include "HCTarTreeModel.h"
#include "NotificationCenter.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimeZone>
#include <QDir>

using namespace halcyon::test;
using namespace halcyon::test::tar;

namespace {

// The same tree in every archive: modes, a link and a hard link, a path over
// 100 bytes in folders short enough for ustar, a precomposed name, a hidden
// file, an empty folder.
const char* kMakeTree = R"SH(
set -e
mkdir -p src/bin src/dir/sub src/empty
mkdir -p "src/longdir/$(printf 'x%.0s' $(seq 60))"
printf 'alpha\n' > src/a.txt
printf '#!/bin/sh\n' > src/bin/run.sh
chmod 755 src/bin/run.sh
head -c 70000 /dev/urandom > src/dir/sub/deep.bin
printf 'long' > "src/longdir/$(printf 'x%.0s' $(seq 60))/$(printf 'y%.0s' $(seq 60)).txt"
printf 'accent' > "src/R$(printf '\303\251')sum$(printf '\303\251').txt"
printf 'dot' > src/.hidden
chmod 600 src/.hidden
ln -s a.txt src/link
ln src/a.txt src/hard
find src -exec touch -h -d @1614834367 {} +
)SH";

// All tests share one temporary folder, made once, and leave their archives in it. A test must
// therefore make each archive it reads itself: whole.tar, for one, is written by two tests with
// different contents.
class TarListingTest : public ::testing::Test {
protected:
    // Runs once before the first test. The script's touch comes last, after all files and links
    // are made, since each later change inside a folder would move that folder's time again.
    static void SetUpTestSuite()
    {
        folder = new TempFolder;
        const CommandResult made = runCommand({"sh", "-c", kMakeTree}, folder->path());
        ASSERT_EQ(made.status, 0) << made.output;
    }
    static void TearDownTestSuite() { delete folder; }

    // The command runs inside src, so argv must write to "../" plus the same name that is passed
    // first: "../gnu.tar" lands beside src, where the returned path points. Written into src, the
    // archive would become part of the tree it packs.
    static std::string make(const std::string& name, const std::vector<std::string>& argv)
    {
        const CommandResult result = runCommand(argv, folder->path() + "/src");
        EXPECT_EQ(result.status, 0) << result.output;
        return folder->file(name);
    }

    static inline TempFolder* folder = nullptr;
};

// Opens the archive and holds its tree against the verbose listing of the given program, first the
// names as a whole, then each record. It returns void because ASSERT macros leave the function
// with a plain return.
void expectTreeEqualsPeer(const QString& archive, const QString& type, const char* program)
{
    QuietDocument document;
    ASSERT_TRUE(document.open(archive, type)) << archive.toStdString();
    HCTreeModel* tree = document.treeModel();
    const QMap<QString, Listed> peer = peerListing(archive, program);
    // A peer that failed to list anything would otherwise be compared as an empty archive.
    ASSERT_FALSE(peer.isEmpty());
    QStringList expected;
    // The keys of a QMap come sorted, so the expected names are in key order, whatever order the
    // archive has. The archive's own root, listed as "." or as an empty name, has no item in the
    // tree.
    for (const QString& name : peer.keys())
        if (!name.isEmpty() && name != QLatin1String("."))
            expected << u'/' + name;
    EXPECT_EQ(fullNames(tree), expected) << archive.toStdString() << " " << program;
    for (auto it = peer.cbegin(); it != peer.cend(); ++it) {
        const HCEntryRecord* record = recordAt(tree, u'/' + it.key());
        // A missing record was already reported by the comparison of the names; skipping it here
        // keeps the checks below from following a null pointer.
        if (it.key().isEmpty() || it.key() == QLatin1String(".") || !record)
            continue;
        const QString where = archive + " " + it.key();
        // The peer's mode begins with a letter for the kind, which the attributes leave out:
        // "-rwxr-xr-x" is compared as "rwxr-xr-x".
        EXPECT_EQ(record->value(HCAttributesKey).toString(), it->mode.mid(1)) << where.toStdString();
        // Sizes are compared for regular files alone, since a folder's record carries the sum of
        // what lies in it.
        if (it->mode.startsWith(u'-')) {
            EXPECT_EQ(record->sizeNumber(), it->size) << where.toStdString();
        }
        // A folder must not be a leaf even when nothing is in it, as src/empty shows.
        EXPECT_EQ(it->mode.startsWith(u'd'), !record->isLeaf()) << where.toStdString();
        // bsdtar's listing gives no seconds, so times are checked against GNU tar only, to the
        // second and in UTC.
        if (std::string(program) == "tar") {
            EXPECT_EQ(QDateTime::fromSecsSinceEpoch(*record->modificationTime(), QTimeZone::utc())
                          .toString("yyyy-MM-dd HH:mm:ss"),
                      it->time)
                << where.toStdString();
        }
    }
}

TEST_F(TarListingTest, TreesEqualPeerListingsInEveryFormatAndKind)
{
    struct Format {
        const char* name;
        std::vector<std::string> argv;
    };
    const std::vector<Format> formats{
        {"gnu", {"tar", "--format=gnu", "-cf", "../gnu.tar", "."}},
        {"ustar", {"tar", "--format=ustar", "-cf", "../ustar.tar", "."}},
        {"posix", {"tar", "--format=posix", "-cf", "../posix.tar", "."}},
        {"pax", {"bsdtar", "--format=pax", "-cf", "../pax.tar", "."}},
    };
    for (const Format& format : formats) {
        const std::string plain = make(std::string(format.name) + ".tar", format.argv);
        for (const Kind& kind : kinds()) {
            // The kind's name is part of the path, so two kinds with the same suffix would not
            // write over each other's archives.
            const std::string archive = plain + kind.suffix + std::string(".") + kind.name;
            ASSERT_TRUE(compressWith(kind.compress, plain, archive)) << kind.name;
            expectTreeEqualsPeer(qpath(archive), kind.type, "tar");
            expectTreeEqualsPeer(qpath(archive), kind.type, "bsdtar");
        }
    }
    // Several bzip2 streams one after another, as the parallel compressor
    // writes them.
    if (haveCommand("pbzip2")) {
        // gnu.tar comes from the first round of the loop above, so this part has to stay after it.
        const std::string plain = folder->file("gnu.tar");
        const std::string archive = folder->file("parallel.tar.bz2");
        ASSERT_TRUE(compressWith({"pbzip2", "-c", "-b1"}, plain, archive));
        expectTreeEqualsPeer(qpath(archive), HCBzip2CompressedFileType, "tar");
    }
}

TEST_F(TarListingTest, ImpliedFoldersStoredPathsAndCounts)
{
    // Only two entries are stored, and neither is a folder: /dir and /dir/sub have to be made up
    // from the path of deep.bin.
    const std::string archive = make("implied.tar", {"tar", "-cf", "../implied.tar", "./dir/sub/deep.bin", "a.txt"});
    QuietDocument document;
    ASSERT_TRUE(document.open(qpath(archive), HCTarArchiveType));
    HCTreeModel* tree = document.treeModel();
    EXPECT_EQ(fullNames(tree), QStringList({"/a.txt", "/dir", "/dir/sub", "/dir/sub/deep.bin"}));
    // A negative index marks a folder that no entry of the archive stands for.
    EXPECT_LT(recordAt(tree, "/dir")->index(), 0);
    // The stored path keeps its leading "./", though the tree's name for the same entry drops it.
    // The indexes follow the order of the tar command, where deep.bin comes first.
    EXPECT_EQ(recordAt(tree, "/dir/sub/deep.bin")->value("FullNameInTar").toString(), "./dir/sub/deep.bin");
    EXPECT_EQ(recordAt(tree, "/dir/sub/deep.bin")->index(), 0);
    EXPECT_EQ(recordAt(tree, "/a.txt")->index(), 1);
    // The folder's size is the sum of the files below it, here the 70,000 bytes of deep.bin two
    // levels down.
    EXPECT_EQ(recordAt(tree, "/dir")->sizeNumber(), 70000u);
    EXPECT_EQ(document.diskModel()->numberOfEntries(), 2);
    // The two folders only the path names count as folders.
    EXPECT_EQ(document.diskModel()->statusInfo(), "2 files in 2 folders");
}

TEST_F(TarListingTest, PartnersFoldInBeforeAfterAndUnderMacosx)
{
    // appledouble() comes from the text put in front, so that has to stay first. The indexes
    // checked below count every add() from 0, the "./" entry included: ._before.txt is 1,
    // before.txt 2, ._after.txt 4, dir/c.txt 8, ._orphan 9 and ._dir 10. An entry added in the
    // middle shifts all that follow.
    const std::string script = std::string(kAppleDoublePython) + R"PY(
import io, sys, tarfile
def add(t, name, data=b'', kind=tarfile.REGTYPE, link=''):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.size = len(data) if kind == tarfile.REGTYPE else 0
    info.linkname = link
    info.mtime = 1614834367
    t.addfile(info, io.BytesIO(data) if kind == tarfile.REGTYPE else None)
with tarfile.open(sys.argv[1], 'w', format=tarfile.GNU_FORMAT) as t:
    add(t, './', kind=tarfile.DIRTYPE)
    add(t, '._before.txt', appledouble(b'fork' * 10, b'APPL', b'ttxt', 0x4000))
    add(t, 'before.txt', b'b' * 100)
    add(t, 'after.txt', b'a' * 50)
    add(t, '._after.txt', appledouble(b''))
    add(t, '__MACOSX/', kind=tarfile.DIRTYPE)
    add(t, '__MACOSX/dir/._c.txt', appledouble(b'xyz'))
    add(t, 'dir/', kind=tarfile.DIRTYPE)
    add(t, 'dir/c.txt', b'c')
    add(t, '._orphan', appledouble(b''))
    add(t, '._dir', appledouble(b'', b'fold', b'errr'))
    add(t, '._fifo', kind=tarfile.FIFOTYPE)
    add(t, '._link', kind=tarfile.SYMTYPE, link='/etc/passwd')
    add(t, 'short', b's')
    add(t, '._short', b'\0' * 10)
)PY";
    const std::string archive = folder->file("partners.tar");
    const CommandResult made = runCommand({"python3", "-c", script, archive});
    ASSERT_EQ(made.status, 0) << made.output;
    QuietDocument document;
    ASSERT_TRUE(document.open(qpath(archive), HCTarArchiveType));
    HCTreeModel* tree = document.treeModel();
    // Partners of no item of the archive are entries of their own, as other tools extract them.
    EXPECT_EQ(fullNames(tree), QStringList({"/._fifo", "/._link", "/._orphan", "/after.txt", "/before.txt", "/dir",
                                            "/dir/c.txt", "/short"}));
    EXPECT_EQ(recordAt(tree, "/._orphan")->index(), 9);
    const HCEntryRecord* before = recordAt(tree, "/before.txt");
    // A file's size is its data plus the resource fork of its partner: 100 bytes and ten times the
    // four bytes of "fork".
    EXPECT_EQ(before->sizeNumber(), 100u + 40u);
    EXPECT_EQ(before->indexOfResFork(), 1);
    EXPECT_EQ(before->index(), 2);
    EXPECT_EQ(before->value(HCResForkNameKey).toString(), "._before.txt");
    EXPECT_EQ(before->fdType(), "'APPL'");
    // The flags 0x4000 given to ._before.txt make the file invisible; ._after.txt is made without
    // flags.
    EXPECT_TRUE(before->isInvisible());
    const HCEntryRecord* after = recordAt(tree, "/after.txt");
    EXPECT_EQ(after->sizeNumber(), 50u);
    // An empty fork adds nothing to the 50 bytes, yet the partner is still tied to its file. Here
    // it follows the file, where ._before.txt came ahead of its own.
    EXPECT_EQ(after->indexOfResFork(), 4);
    EXPECT_EQ(after->fdType(), "'TEXT'");
    EXPECT_FALSE(after->isInvisible());
    const HCEntryRecord* c = recordAt(tree, "/dir/c.txt");
    EXPECT_EQ(c->sizeNumber(), 1u + 3u);
    // This partner is read before both dir/ and dir/c.txt, so it has to wait for its file. Once it
    // is folded in, nothing of __MACOSX is left in the tree.
    EXPECT_EQ(c->value(HCResForkNameKey).toString(), "__MACOSX/dir/._c.txt");
    EXPECT_EQ(c->index(), 8);
    // A folder's partner never changes its kind; a partner below its own
    // header adds nothing.
    EXPECT_EQ(recordAt(tree, "/dir")->fdType(), HCFolderType);
    EXPECT_EQ(recordAt(tree, "/dir")->indexOfResFork(), 10);
    // Ten zero bytes are too few for an AppleDouble header. The entry ._short still gets no item
    // of its own, and the size stays at the one byte of the file.
    EXPECT_EQ(recordAt(tree, "/short")->sizeNumber(), 1u);
    // The count is of stored entries, so "./", __MACOSX/ and the folded partners are in it,
    // although the tree shows eight items.
    EXPECT_EQ(document.diskModel()->numberOfEntries(), 15);
}

TEST_F(TarListingTest, LargeSparseEntryListsItsTrueSize)
{
    const std::string big = folder->file("sparse/big");
    // truncate makes the 8 GiB as a hole that takes up next to no disk space, and the three bytes
    // of "end" follow it.
    ASSERT_EQ(runCommand({"sh", "-c", "mkdir -p sparse && truncate -s 8G sparse/big && printf end >> sparse/big"},
                         folder->path())
                  .status,
              0);
    const CommandResult made = runCommand({"tar", "-S", "-czf", "sparse.tar.gz", "sparse"}, folder->path());
    ASSERT_EQ(made.status, 0) << made.output;
    QuietDocument document;
    ASSERT_TRUE(document.open(qpath(folder->file("sparse.tar.gz")), HCGzipCompressedFileType));
    // 8 GiB and 3 bytes are 8,589,934,595, more than the 8,589,934,591 that eleven octal digits of
    // a tar header can hold, so the size cannot come from a plain octal field.
    EXPECT_EQ(recordAt(document.treeModel(), "/sparse/big")->sizeNumber(), (quint64(8) << 30) + 3);
    QFile::remove(qpath(big));
}

TEST_F(TarListingTest, EmptyArchivesOpenEmpty)
{
    // An empty list of names makes tar write an archive of nothing but zero blocks.
    ASSERT_EQ(runCommand({"tar", "-cf", "ends.tar", "-T", "/dev/null"}, folder->path()).status, 0);
    for (const Kind& kind : kinds()) {
        // This file has no bytes at all, so for the compressed kinds it lacks even the header of a
        // stream, and it must still open as an empty archive.
        const std::string zero = folder->file(std::string("zero") + kind.suffix);
        writeFile(zero, "");
        // The added ".x" keeps the output apart from ends.tar, which is the source, whatever the
        // kind's suffix is.
        const std::string ends = folder->file(std::string("ends") + kind.suffix + ".x");
        ASSERT_TRUE(compressWith(kind.compress, folder->file("ends.tar"), ends));
        for (const std::string& path : {zero, ends}) {
            QuietDocument document;
            ASSERT_TRUE(document.open(qpath(path), kind.type)) << path;
            EXPECT_TRUE(fullNames(document.treeModel()).isEmpty());
            EXPECT_EQ(document.diskModel()->statusInfo(), "0 files in 0 folders");
        }
    }
}

TEST_F(TarListingTest, CompressedFileWithoutArchiveAsksAndPlainDataIsRefused)
{
    writeFile(folder->file("notes.txt"), std::string(3000, 'n'));
    ASSERT_TRUE(compressWith({"gzip", "-c"}, folder->file("notes.txt"), folder->file("notes.txt.gz")));
    QStringList asked;
    // The answer decides what open() returns. On no it fails; on yes it succeeds, but the document
    // is left without a window, as there is no tree to show.
    for (const bool decompress : {false, true}) {
        // The question is one function shared by all documents. This one refers to locals of the
        // test, so it has to be replaced before they go out of scope, as the last line does.
        HCTarDiskModel::decompressQuestion() = [&](const QString& name) {
            asked << name;
            return decompress;
        };
        QuietDocument document;
        EXPECT_EQ(document.open(qpath(folder->file("notes.txt.gz")), HCGzipCompressedFileType), decompress);
        if (decompress) {
            EXPECT_FALSE(document.hasUI());
        }
    }
    // One question for each opening, with the file's name and no folder before it.
    EXPECT_EQ(asked, QStringList({"notes.txt.gz", "notes.txt.gz"}));
    asked.clear();
    QuietDocument plain;
    // Text that is opened as a plain tar is refused without a question, for there is nothing to
    // decompress.
    EXPECT_FALSE(plain.open(qpath(folder->file("notes.txt")), HCTarArchiveType));
    EXPECT_TRUE(asked.isEmpty());
    HCTarDiskModel::decompressQuestion() = [](const QString&) { return false; };
}

TEST_F(TarListingTest, DamagedArchiveOpensWithWhatWasReadAndAWarning)
{
    const std::string plain = make("whole.tar", {"tar", "-cf", "../whole.tar", "."});
    const std::string archive = folder->file("cut.tar.gz");
    ASSERT_TRUE(compressWith({"gzip", "-c"}, plain, folder->file("whole.tar.gz")));
    const std::string whole = readFile(folder->file("whole.tar.gz"));
    // The first two thirds are kept. Most of the archive is the random data of deep.bin, which
    // gzip cannot shrink, so the stream ends long before the archive does.
    writeFile(archive, whole.substr(0, whole.size() * 2 / 3));
    QuietDocument document;
    ASSERT_TRUE(document.open(qpath(archive), HCGzipCompressedFileType));
    EXPECT_FALSE(fullNames(document.treeModel()).isEmpty());
    QStringList warnings;
    QObject observer;
    // The observer has to be there before isWarningOnOpen() is called: that call is what posts the
    // notification, and the warning would otherwise go unheard.
    NotificationCenter::defaultCenter().addObserver(&observer, HCDiskModelOpenWarningNotification,
                                                    document.diskModel(), [&](const Notification& note) {
                                                        warnings << note.userInfo.value("description").toString();
                                                    });
    EXPECT_TRUE(document.diskModel()->isWarningOnOpen());
    // An ASSERT, as first() on an empty list is not allowed.
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.first().contains("damaged")) << warnings.first().toStdString();
}

TEST_F(TarListingTest, NamesBeyondTheLimitsAreOneRefusedEntryEachAndMakeNoFolders)
{
    // A 1 MiB name of 524,286 levels, 1,025 levels, 4,097 bytes, and exactly the limits.
    const std::string script = R"PY(
import io, sys, tarfile
t = tarfile.open(sys.argv[1], 'w:gz', format=tarfile.GNU_FORMAT)
def add(name, data=b'x'):
    i = tarfile.TarInfo(name); i.size = len(data)
    t.addfile(i, io.BytesIO(data))
add('before.txt')
add('d/' * 524285 + 'bomb')
add('l/' * 1024 + 'too-deep')
add('n' * 2000 + '/' + 'n' * 2096)
add('e/' * 1023 + 'deepest-kept')
add('m' * 2000 + '/' + 'm' * 2095)
add('after.txt')
t.close()
)PY";
    const std::string archive = folder->file("limits.tar.gz");
    const CommandResult made = runCommand({"python3", "-c", script, archive});
    ASSERT_EQ(made.status, 0) << made.output;
    QuietDocument document;
    ASSERT_TRUE(document.open(qpath(archive), HCGzipCompressedFileType));
    const QStringList names = fullNames(document.treeModel());
    EXPECT_TRUE(names.contains("/before.txt") && names.contains("/after.txt"));
    // With 1,023 folders and the file itself this name has 1,024 levels, the most that is kept;
    // 'l/' repeated 1,024 times before a file has one more and is refused.
    EXPECT_TRUE(names.contains(u'/' + QString("e/").repeated(1023) + "deepest-kept"));
    // 2,000 and 2,095 letters with the slash between them make 4,096 bytes, the longest name kept.
    // The refused name of the letter n has 2,096 in its second part, which makes 4,097.
    EXPECT_TRUE(names.contains(u'/' + QString(2000, u'm') + u'/' + QString(2095, u'm')));
    // Not even the first folder of a refused name may show up. The message is cut to 40 characters
    // because a name may be thousands long.
    for (const QString& name : names)
        EXPECT_FALSE(name.startsWith("/d") || name.startsWith("/l") || name.startsWith("/n")) << name.left(40).toStdString();
    // No more folders than the kept names make: none was made up for the refused ones.
    EXPECT_EQ(names.size(), 2 + 1024 + 2);
    const QString warning = openWarning(document);
    EXPECT_TRUE(warning.contains("deeper than 1,024 folders") && warning.contains("(3)")) << warning.toStdString();
    // The refused name of over a million characters is given by its beginning and its end, which
    // keeps the whole warning below 2,000 characters.
    EXPECT_TRUE(warning.contains("d/d/d/d") && warning.contains("d/bomb")) << warning.left(300).toStdString();
    EXPECT_LT(warning.size(), 2000);
}

TEST_F(TarListingTest, UnnamedEntriesAreSkippedWithAWarningAndTheRestListed)
{
    const std::string archive = folder->file("unnamed.tar");
    ASSERT_TRUE(writeTarWithUnnamedEntries(archive));
    for (const Kind& kind : kinds()) {
        const std::string compressed = archive + kind.suffix + ".u";
        ASSERT_TRUE(compressWith(kind.compress, archive, compressed));
        QuietDocument document;
        ASSERT_TRUE(document.open(qpath(compressed), kind.type)) << kind.name;
        // The files on both sides of a skipped entry have to be listed, so reading must go on at
        // the right block after it. The numbers 3 and 5 are absent from the list, and the warning
        // gives only a count.
        EXPECT_EQ(fullNames(document.treeModel()),
                  QStringList({"/f1.txt", "/f2.txt", "/f4.txt", "/f6.txt", "/f7.txt", "/f8.txt"}))
            << kind.name;
        const QString warning = openWarning(document);
        EXPECT_TRUE(warning.contains("Damaged entries") && warning.contains(": 2 without a readable name."))
            << warning.toStdString();
    }
}

TEST_F(TarListingTest, SparseEntriesListTheirRealNamesAndSizes)
{
    // Each stretch is nine bytes repeated 50 times, 450 in all, at every millionth byte. Just
    // 3,600 bytes of the 9,000,000 are data, and the file ends in a hole, so neither the stored
    // size nor the end of the last stretch gives the true size.
    const std::string script = R"PY(
import sys
with open(sys.argv[1], 'wb') as f:
    for i in range(8):
        f.seek(i * 1000000)
        f.write(b'stretch %d' % i * 50)
    f.truncate(9000000)
)PY";
    ASSERT_EQ(runCommand({"python3", "-c", script, folder->file("sparse.img")}).status, 0);
    for (const char* format : {"--format=gnu", "--sparse-version=1.0", "--sparse-version=0.1"}) {
        std::vector<std::string> argv{"tar", "-cSf", folder->file("sp.tar"), format, "-C", folder->path(), "sparse.img"};
        // A sparse version has a meaning only in the pax format, so these two cases need it named
        // as well. It goes in right after the program, because "-cSf" must stay directly before
        // the name of its archive.
        if (std::string(format).rfind("--sparse", 0) == 0)
            argv.insert(argv.begin() + 1, "--format=pax");
        ASSERT_EQ(runCommand(argv).status, 0) << format;
        QuietDocument document;
        ASSERT_TRUE(document.open(qpath(folder->file("sp.tar")), HCTarArchiveType)) << format;
        EXPECT_EQ(fullNames(document.treeModel()), QStringList({"/sparse.img"})) << format;
        EXPECT_EQ(recordAt(document.treeModel(), "/sparse.img")->sizeNumber(), 9000000u) << format;
    }
}

TEST_F(TarListingTest, OnlyWhatDecodesToTarHeadersOrZerosIsATarArchive)
{
    // An image whose first 32 KiB are zeros, as an ISO's are; an archive with more zeros after
    // its end blocks; the same archive with the compressed stream's end cut off.
    writeFile(folder->file("image.iso"), std::string(32768, '\0') + "\x01" "CD001" + sampleBytes(40000, 3, false));
    const std::string plain = make("whole.tar", {"tar", "-cf", "../whole.tar", "a.txt", "dir"});
    writeFile(folder->file("padded.tar"), readFile(plain) + std::string(50000, '\0'));
    struct Case {
        const char* name;
        std::string source;
        std::vector<std::string> compress;
        QString type;
        bool asks;
        const char* warning;  // in the warning after opening, when it opens as an archive
        // Each cut spares the compressed data itself. A gzip stream ends in eight bytes of
        // checksum and length, of which four go; the six taken from the bzip2 file belong to its
        // end marker and checksum. All entries can thus still be listed.
        std::size_t cut = 0;  // bytes cut off the end of the compressed file
    };
    const std::vector<Case> cases = {
        {"gzipped image", "image.iso", {"gzip", "-c"}, HCGzipCompressedFileType, true, ""},
        {"bzip2ed image", "image.iso", {"bzip2", "-c"}, HCBzip2CompressedFileType, true, ""},
        {"compressed image", "image.iso", {"compress", "-c"}, HCUnixCompressedFileType, true, ""},
        {"padded archive", "padded.tar", {"gzip", "-c"}, HCGzipCompressedFileType, false, ""},
        {"cut trailer", "whole.tar", {"gzip", "-c"}, HCGzipCompressedFileType, false, "cut short", 4},
        {"cut bzip2 end", "whole.tar", {"bzip2", "-c"}, HCBzip2CompressedFileType, false, "cut short", 6},
    };
    for (const Case& c : cases) {
        const std::string compressed = folder->file(std::string(c.name) + ".z");
        ASSERT_TRUE(compressWith(c.compress, folder->file(c.source), compressed)) << c.name;
        const std::string bytes = readFile(compressed);
        writeFile(compressed, bytes.substr(0, bytes.size() - c.cut));
        bool asked = false;
        // The assignment is also the answer: it notes that the question was put and says yes.
        // Every case therefore opens, and hasUI() tells an archive from a file that was only
        // decompressed.
        HCTarDiskModel::decompressQuestion() = [&](const QString&) { return asked = true; };
        QuietDocument document;
        ASSERT_TRUE(document.open(qpath(compressed), c.type)) << c.name;
        EXPECT_EQ(asked, c.asks) << c.name;
        EXPECT_EQ(document.hasUI(), !c.asks) << c.name;
        if (!c.asks) {
            EXPECT_TRUE(fullNames(document.treeModel()).contains("/dir/sub/deep.bin")) << c.name;
            const QString warning = openWarning(document);
            // An empty text is contained in every warning, so the second half is needed: the
            // warning must be empty exactly when none is expected. Without it a padded archive
            // could open with a complaint and still pass.
            EXPECT_EQ(warning.contains(c.warning) && (warning.isEmpty() == !*c.warning), true)
                << c.name << ": " << warning.toStdString();
        }
    }
    HCTarDiskModel::decompressQuestion() = [](const QString&) { return false; };
}

// A document that keeps what the listing tells it of its progress.
class ProgressDocument : public QuietDocument {
public:
    // Pairs of bytes done and bytes in total, in the order they were reported.
    std::vector<std::pair<quint64, quint64>> reports;
    void showListingProgress(quint64 done, quint64 total) override { reports.emplace_back(done, total); }
};

TEST_F(TarListingTest, TheListingTellsHowFarItHasComeInTheFile)
{
    writeFile(folder->file("big.bin"), sampleBytes(6 << 20, 5, false));
    ASSERT_EQ(runCommand({"tar", "-czf", "big.tar.gz", "big.bin", "src"}, folder->path()).status, 0);
    const quint64 size = quint64(readFile(folder->file("big.tar.gz")).size());
    const auto interval = HCTarDiskModel::listingProgressInterval();
    // At zero no report is held back for coming too soon after the one before, so the number of
    // reports does not depend on how fast the machine is. The setting is shared by all documents,
    // hence the old value is put back after opening.
    HCTarDiskModel::listingProgressInterval() = std::chrono::milliseconds(0);
    ProgressDocument document;
    ASSERT_TRUE(document.open(qpath(folder->file("big.tar.gz")), HCGzipCompressedFileType));
    HCTarDiskModel::listingProgressInterval() = interval;
    // Within the one large entry, too, and never past the end.
    ASSERT_GE(document.reports.size(), 4u);
    quint64 last = 0;
    for (const auto& [done, total] : document.reports) {
        // Progress is measured in the compressed file: the total is the size of big.tar.gz and not
        // of the data that comes out of it.
        EXPECT_EQ(total, size);
        EXPECT_GE(done, last);
        EXPECT_LE(done, total);
        last = done;
    }
    // The reports have to go on into the second half of the file; a few at its start would satisfy
    // the checks above.
    EXPECT_GT(last, size / 2);
}

// A document whose opening window offers Cancel, which the user presses once the listing has
// told how far it has come.
class CancellingDocument : public QuietDocument {
public:
    int reports = 0;
    // Answering true tells the opening that this document can offer Cancel.
    bool setOpenCancellable(bool) override { return true; }
    void showListingProgress(quint64, quint64) override
    {
        // Equality makes the user press Cancel just once, at the second report, while later
        // reports are still counted. That count shows how long the listing went on after it.
        if (++reports == 2)
            declineOpen();
    }
};

TEST_F(TarListingTest, TheOpeningOfACompressedTarCanBeCancelledInsideALargeEntry)
{
    // 256 MiB of zeros in one entry, a few hundred kilobytes once compressed.
    const std::string script = "import io, gzip, sys, tarfile\n"
                               "with gzip.open(sys.argv[1], 'wb', 1) as z, tarfile.open(fileobj=z, mode='w') as t:\n"
                               "    i = tarfile.TarInfo('zeros.bin'); i.size = 256 << 20\n"
                               "    class Zeros(io.RawIOBase):\n"
                               "        def readinto(self, b): b[:] = bytes(len(b)); return len(b)\n"
                               "    t.addfile(i, Zeros())\n";
    const std::string archive = folder->file("zeros.tar.gz");
    ASSERT_EQ(runCommand({"python3", "-c", script, archive}).status, 0);
    const auto interval = HCTarDiskModel::listingProgressInterval();
    HCTarDiskModel::listingProgressInterval() = std::chrono::milliseconds(0);
    CancellingDocument document;
    // A cancelled opening returns false like a failed one, but it must not be reported as a
    // failure, so the list of failures is checked as well.
    EXPECT_FALSE(document.open(qpath(archive), HCGzipCompressedFileType));
    HCTarDiskModel::listingProgressInterval() = interval;
    // Stopped at once: 256 MiB take a hundred and more reports of 2 MiB each.
    EXPECT_LT(document.reports, 10);
    EXPECT_TRUE(document.failures.isEmpty()) << document.failures.join(u'\n').toStdString();
}

TEST(TarModeString, NineLettersWithoutSpecialBits)
{
    EXPECT_EQ(HCTarTreeModel::stringForMode(0755), "rwxr-xr-x");
    EXPECT_EQ(HCTarTreeModel::stringForMode(0644), "rw-r--r--");
    EXPECT_EQ(HCTarTreeModel::stringForMode(0), "---------");
    // The set-user-ID bit of 04755 does not turn the owner's x into an s, so the result equals
    // that of 0755. In the next line the file type bits of 0100777 are left out in the same way.
    EXPECT_EQ(HCTarTreeModel::stringForMode(04755), "rwxr-xr-x");
    EXPECT_EQ(HCTarDiskModel::stringForMode(0100777), "rwxrwxrwx");
}

}  // namespace
