// The plug-in's tar jobs: browse, extract and archive through the job
// document, checked against GNU tar and bsdtar; single files compressed and
// decompressed, checked against gzip, bzip2 and uncompress.
#include "formats_JobSupport.h"

#include "HCEntryRecord.h"
#include "HCPrefsModel.h"
#include "MacMetadata.h"
#include "VFNode.h"
#include "VFStringPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace halcyon::test;
using namespace halcyon::test::jobs;

namespace {

// The tree holds the cases a tar job has to get right: an empty folder, an executable file, a
// relative link that leads to top/a.txt, 1,300,000 random bytes that hardly compress, and a name
// of 124 characters (120 times x and ".txt"), longer than the 100 bytes of a tar header's name
// field. The printf format prints one x for each number from seq and nothing of the number itself.
// With set -e the first command that fails ends the script, so makeTree sees a status other than
// 0.
const char* kMakeTree = R"SH(
set -e
mkdir -p src/top/dir/sub src/top/empty
printf 'alpha\n' > src/top/a.txt
printf '#!/bin/sh\n' > src/top/run.sh
chmod 755 src/top/run.sh
head -c 1300000 /dev/urandom > src/top/dir/sub/big.bin
printf 'long' > "src/top/dir/$(printf 'x%.0s' $(seq 120)).txt"
ln -s ../a.txt src/top/dir/link
)SH";

// One row drives both directions: the extract test makes its archives with filter, and the archive
// test checks the job's output with test.
struct Kind {
    const char* name;
    QString type;
    const char* suffix;
    const char* filter;   // writes the kind's stream of its input
    // The quoted path is appended to this text, which is why the compress row ends in "<": the
    // shell then feeds the file to uncompress. The empty string of the tar row means that no such
    // check is run.
    const char* test;     // a peer that checks the stream, or ""
};

// The table is built on the first call and kept from then on, so the type strings are copied into
// it when a test asks for them and not while globals are being initialized.
const std::vector<Kind>& kinds()
{
    static const std::vector<Kind> all{
        {"tar", HCTarArchiveType, ".tar", "cat", ""},
        {"gzip", HCGzipCompressedFileType, ".tgz", "gzip -c", "gzip -t"},
        {"bzip2", HCBzip2CompressedFileType, ".tbz", "bzip2 -c", "bzip2 -t"},
        {"compress", HCUnixCompressedFileType, ".tar.Z", "compress -c", "uncompress -c >/dev/null <"},
    };
    return all;
}

class TarJobsTest : public ::testing::Test {
protected:
    TempFolder folder;
    QString at(const std::string& relative) const { return qpath(folder.file(relative)); }
    // A failed ASSERT returns from makeTree only; the test that called it is marked as failed but
    // goes on with its next line.
    void makeTree() { ASSERT_EQ(runCommand({"sh", "-c", kMakeTree}, folder.path()).status, 0); }
};

TEST_F(TarJobsTest, ExtractAllMatchesTarForEveryKindAndMaker)
{
    makeTree();
    QDir().mkpath(at("peer"));
    // cp -a keeps links and modes. The copy lies under peer/, so its keys begin with "top" just
    // like those of an archive made inside src.
    ASSERT_EQ(runCommand({"cp", "-a", "src/top", "peer/"}, folder.path()).status, 0);
    const QMap<QString, QByteArray> expected = contentsOf(at("peer"));
    for (const Kind& kind : kinds()) {
        for (const char* maker : {"tar", "bsdtar"}) {
            // The plain archive is made first and compressed in a separate step, so all kinds of
            // one maker hold the same tar layout and a difference between kinds comes from the
            // compression.
            const std::string plain = folder.file(std::string(maker) + "-plain.tar");
            ASSERT_EQ(runCommand({maker, "-cf", plain, "top"}, folder.file("src")).status, 0) << maker;
            const std::string archive = folder.file(std::string(maker) + "-all" + kind.suffix);
            // compress answers 2 when its output is no smaller, and writes it all the same.
            const int status = runCommand({"sh", "-c", std::string(kind.filter) + " < '" + plain + "' > '" + archive + "'"}).status;
            ASSERT_TRUE(status == 0 || status == 2) << maker << " " << kind.name;
            const QString destination = at(std::string("out-") + maker + "-" + kind.name);
            QDir().mkpath(destination);
            const JobOutcome outcome = extractAll(kind.type, qpath(archive), destination);
            EXPECT_TRUE(outcome.ended) << maker << kind.name;
            EXPECT_TRUE(outcome.messages.isEmpty()) << outcome.messages.join(u'\n').toStdString();
            // The maps are compared inside EXPECT_TRUE, so a mismatch prints the maker and the
            // kind and not the whole contents of both trees.
            EXPECT_TRUE(contentsOf(destination) == expected) << maker << " " << kind.name;
        }
    }
}

TEST_F(TarJobsTest, SeveralTopItemsGoIntoAFolderNamedWithoutTheWholeExtension)
{
    writeFile(folder.file("src/a.txt"), "a");
    writeFile(folder.file("src/b.txt"), "b");
    ASSERT_EQ(runCommand({"tar", "-cf", "../plain.tar", "a.txt", "b.txt"}, folder.file("src")).status, 0);
    // Each row holds the same two files under another name. Two top items are needed here, because
    // a single one would not be put into a folder of its own.
    const struct {
        QString type;
        const char* name;
        const char* filter;
    } cases[] = {{HCTarArchiveType, "two.tar", "cat"},         {HCGzipCompressedFileType, "two.tar.gz", "gzip -c"},
                 {HCGzipCompressedFileType, "two.tgz", "gzip -c"}, {HCBzip2CompressedFileType, "two.tar.bz2", "bzip2 -c"},
                 {HCUnixCompressedFileType, "two.tar.Z", "compress -c"}, {HCGzipCompressedFileType, "two.v1.gz", "gzip -c"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int status =
            runCommand({"sh", "-c", std::string(c.filter) + " < plain.tar > '" + c.name + "'"}, folder.path()).status;
        ASSERT_TRUE(status == 0 || status == 2);
        const QString out = at(std::string("out-") + c.name);
        QDir().mkpath(out);
        const JobOutcome outcome = extractAll(c.type, at(c.name), out);
        EXPECT_TRUE(outcome.messages.isEmpty()) << outcome.messages.join(u'\n').toStdString();
        // "two.tar.gz", "two.tgz" and "two.tar.Z" all give "two", since the tar part of the name
        // goes along with the compression suffix. In "two.v1.gz" only ".gz" is dropped: "v1"
        // belongs to the name, even though the file holds a tar archive.
        const QString group = QString::fromLatin1(c.name).startsWith("two.v1") ? "two.v1" : "two";
        EXPECT_EQ(namesIn(out), QStringList{group});
        EXPECT_EQ(readFile(folder.file(std::string("out-") + c.name + "/" + group.toStdString() + "/b.txt")), "b");
    }
}

TEST_F(TarJobsTest, BrowseGivesOrdinalCommandIdsAndFoldsPartners)
{
    QDir().mkpath(at("src/d"));
    writeFile(folder.file("src/d/x.txt"), "x");
    // These 92 bytes do not begin with the AppleDouble signature, yet browsing is expected to fold
    // the item into x.txt all the same.
    writeFile(folder.file("src/d/._x.txt"), std::string(82 + 10, 'p'));
    writeFile(folder.file("src/y.txt"), "y");
    // Headers in order: d/ 0, d/._x.txt 1, d/x.txt 2, y.txt 3.
    ASSERT_EQ(runCommand({"tar", "-cf", "../b.tar", "--no-recursion", "d", "d/._x.txt", "d/x.txt", "y.txt"},
                         folder.file("src"))
                  .status,
              0);
    controller();
    auto* document = new hcm::HCDocument;
    document->setFileType(HCTarArchiveType);
    document->setFileName(at("b.tar"));
    document->setDocKey(3);
    VFNode* root = document->readAndReturnRoot();
    ASSERT_NE(root, nullptr);
    // Gives -1 for a missing record, a value that none of the expected ids can equal.
    const auto idOf = [&](const QString& fullName) {
        HCEntryRecord* record = HCRecord(document->treeModel()->nodeForFullName(fullName));
        return record ? record->value(HCCommandIDKey).toLongLong() : -1;
    };
    // The ids are key 3 times 10,000,000 plus the header's ordinal. The folded partner still uses
    // up ordinal 1, so x.txt has 30000002 and not 30000001; numbering the visible nodes instead
    // would shift the ids of all that follow.
    EXPECT_EQ(idOf("/d"), 30000000);
    EXPECT_EQ(idOf("/d/x.txt"), 30000002);
    EXPECT_EQ(idOf("/y.txt"), 30000003);
    // The partner has no node of its own. Its ordinal is kept in the record of the file it belongs
    // to, which is how its header can still be found.
    EXPECT_EQ(document->treeModel()->nodeForFullName("/d/._x.txt"), nullptr);
    EXPECT_EQ(HCRecord(document->treeModel()->nodeForFullName("/d/x.txt"))->indexOfResFork(), 1);
    document->close();
}

TEST_F(TarJobsTest, ArchiveWritesEveryKindBesideTakenNames)
{
    makeTree();
    for (const Kind& kind : kinds()) {
        // The target name is occupied before the job starts, so the job has to choose another name
        // and leave the file that is there as it is.
        const QString target = at(std::string("Backup") + kind.suffix);
        writeFile(target.toStdString(), "taken");
        // The last callback sets up the document before the first one starts the job, so the level
        // is in place when addChildren runs. All kinds get level 5, but only the compress output
        // is checked for its effect, after the loop.
        const JobOutcome outcome =
            runJob(kind.type, target, [&](hcm::HCDocument* d) { d->addChildren({at("src/top")}); }, 120000,
                   [](hcm::HCDocument* d) { d->setFileParameters({{HCCompressionLevelKey, 5}}); });
        EXPECT_TRUE(outcome.ended);
        EXPECT_TRUE(outcome.messages.isEmpty()) << outcome.messages.join(u'\n').toStdString();
        EXPECT_EQ(readFile(target.toStdString()), "taken") << "the existing file is untouched";
        // The counter goes before the last extension: "Backup.tar 2.Z".
        const std::string made = kind.type == HCUnixCompressedFileType ? folder.file("Backup.tar 2.Z")
                                                                        : folder.file(std::string("Backup 2") + kind.suffix);
        EXPECT_TRUE(QFile::exists(qpath(made))) << made;
        // False for the empty string of the tar row, which has no compression to test.
        if (*kind.test) {
            EXPECT_EQ(runCommand({"sh", "-c", std::string(kind.test) + " '" + made + "'"}).status, 0) << kind.name;
        }
        for (const char* peer : {"tar", "bsdtar"}) {
            const std::string out = folder.file(std::string("x-") + peer + "-" + kind.name);
            QDir().mkpath(qpath(out));
            EXPECT_EQ(runCommand({peer, "-xf", made, "-C", out}).status, 0) << peer << kind.name;
            // Only src/top was added, and src holds nothing else, so an unpacked archive must
            // equal src with keys that begin with "top".
            EXPECT_EQ(contentsOf(qpath(out)), contentsOf(at("src"))) << peer << " " << kind.name;
        }
        // The job makes its work folder beside the target, so this is the folder in which one
        // would be left behind.
        QStringList left = namesIn(at(""));
        EXPECT_TRUE(left.filter(".Halcyon-").isEmpty()) << "no work folder is left";
    }
    // head -c 0 drops all that uncompress writes, which leaves the one number printed by od as the
    // output: the third byte of the file, after the two signature bytes.
    const CommandResult codes = runCommand({"sh", "-c", "uncompress -c 'Backup.tar 2.Z' | head -c 0; "
                                                        "od -An -tu1 -j2 -N1 'Backup.tar 2.Z'"},
                                           folder.path());
    // In a .Z header the low five bits of the third byte hold the largest code width and the top
    // bit marks block mode. A byte of 141, for example, is 128 + 13 and gives 13 under the mask.
    EXPECT_EQ(QString::fromStdString(codes.output).trimmed().toInt() & 0x1f, 13) << "level 5 gives 13-bit codes";
}

TEST_F(TarJobsTest, ArchiveKeepsMacDataAsPartnersWhenAsked)
{
    QDir().mkpath(at("src"));
    writeFile(folder.file("src/doc.txt"), "data");
    // Finder info is 32 bytes long, with the type code in the first four and the creator code in
    // the next four. Eight characters replace eight zeros, so the length stays 32.
    QByteArray info(32, '\0');
    info.replace(0, 8, "TEXTttxt");
    ASSERT_TRUE(MacMetadata::writeFinderInfo(at("src/doc.txt"), info));
    // With a resource fork as well as Finder info, the file has both sorts of Mac data that a
    // partner can carry.
    ASSERT_TRUE(MacMetadata::writeResourceFork(at("src/doc.txt"), QByteArray(300, 'r')));
    const JobOutcome outcome = runJob(
        HCGzipCompressedFileType, at("Mac.tgz"), [&](hcm::HCDocument* d) { d->addChildren({at("src/doc.txt")}); },
        60000, [](hcm::HCDocument* d) { d->setFileParameters({{HCPreserveMacKey, true}}); });
    EXPECT_TRUE(outcome.messages.isEmpty()) << outcome.messages.join(u'\n').toStdString();
    // To these tools the partner is an entry like any other, so a listing is enough to show that
    // it was written.
    for (const char* peer : {"tar", "bsdtar"}) {
        const CommandResult listed = runCommand({peer, "-tzf", folder.file("Mac.tgz")});
        EXPECT_EQ(listed.status, 0);
        EXPECT_NE(listed.output.find("._doc.txt"), std::string::npos) << peer << listed.output;
        EXPECT_NE(listed.output.find("doc.txt"), std::string::npos);
    }
}

TEST_F(TarJobsTest, ArchiveFailureLeavesNothingAndTrashesNothing)
{
    QDir().mkpath(at("src"));
    writeFile(folder.file("src/ok.txt"), "ok");
    HCPrefsModel* prefs = controller()->preferences();
    ASSERT_NE(prefs, nullptr);
    // With this preference on, a job that succeeds removes its sources. Only then does finding
    // ok.txt afterwards show that a failed job does not.
    prefs->setDeleteAfterArchiving(true);
    // The target's folder is gone: no work folder can be made beside it.
    const JobOutcome outcome = runJob(HCTarArchiveType, at("gone/Fail.tar"),
                                      [&](hcm::HCDocument* d) { d->addChildren({at("src/ok.txt")}); });
    // Put back before the checks, because the controller keeps its preferences for the tests that
    // follow.
    prefs->setDeleteAfterArchiving(false);
    EXPECT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.messages.size(), 1);
    // The list must be exactly src: the job neither creates the missing folder "gone" nor leaves
    // anything beside it.
    EXPECT_EQ(namesIn(at("")), (QStringList{"src"}));
    EXPECT_TRUE(QFile::exists(at("src/ok.txt"))) << "nothing goes to the trash";
}

TEST_F(TarJobsTest, ExtractDeletesAnArchiveOnlyAfterItGaveSomething)
{
    // A disk image whose first 1.5 MiB are zeros, compressed: no tar, but a file to decompress.
    const std::string image = std::string(3 << 19, '\0') + sampleBytes(5000, 4, true);
    writeFile(folder.file("disk.img"), image);
    ASSERT_EQ(runCommand({"sh", "-c", "gzip -c disk.img > disk.img.gz && rm disk.img"}, folder.path()).status, 0);
    // A tar archive that holds nothing.
    writeFile(folder.file("empty.tar"), std::string(10240, '\0'));
    HCPrefsModel* prefs = controller()->preferences();
    ASSERT_NE(prefs, nullptr);
    // Deletion is on for both jobs, so the two sources can be told apart by what their jobs gave:
    // the image goes and the empty archive stays.
    prefs->setDeleteAfterExtracting(true);
    QDir().mkpath(at("out"));
    const JobOutcome decompressed = extractAll(HCGzipCompressedFileType, at("disk.img.gz"), at("out"));
    const JobOutcome empty = extractAll(HCTarArchiveType, at("empty.tar"), at("out"));
    prefs->setDeleteAfterExtracting(false);
    EXPECT_TRUE(decompressed.messages.isEmpty()) << decompressed.messages.join(u'\n').toStdString();
    EXPECT_EQ(readFile(folder.file("out/disk.img")), image);
    EXPECT_FALSE(QFile::exists(at("disk.img.gz")));
    // Both jobs extract into the same folder, so a list with only disk.img also shows that the
    // empty archive added nothing.
    EXPECT_EQ(namesIn(at("out")), QStringList{"disk.img"});
    EXPECT_TRUE(QFile::exists(at("empty.tar"))) << "nothing came out of it: it stays";
}

// A compressed disk image that holds a tar archive in its file system (GNU tar: "This does not
// look like a tar archive"): named as a tar archive the job refuses it, saying why, writes
// nothing and keeps it; named as one compressed file it is decompressed whole, as 7z gives the
// image.
TEST_F(TarJobsTest, ADiskImageHoldingATarIsNeverExtractedAsOne)
{
    writeFile(folder.file("a.txt"), "alpha\n");
    writeFile(folder.file("b.txt"), "beta\n");
    ASSERT_EQ(runCommand({"tar", "-cf", "inner.tar", "a.txt", "b.txt"}, folder.path()).status, 0);
    std::string image = sampleBytes(256 << 10, 7, true);
    // The first sector is made to look like a boot sector: a jump of three bytes and a name of
    // eight here, and the signature in bytes 510 and 511. The escape \x90 ends before M, which is
    // no hexadecimal digit, so the text is 11 bytes long and replaces 11.
    image.replace(0, 11, "\xEB\x3C\x90MSWIN4.1");
    image.replace(510, 2, "\x55\xAA");
    const std::string inner = readFile(folder.file("inner.tar"));
    // The archive is laid over the image at byte 65,536 and replaces as many bytes as it has, so
    // the image keeps its length of 262,144. A reader that skips ahead in search of a header would
    // find a whole archive there.
    image.replace(64 << 10, inner.size(), inner);
    writeFile(folder.file("disk.img"), image);
    // Both files hold the same compressed bytes, so only the name can make the two jobs end
    // differently.
    ASSERT_EQ(runCommand({"sh", "-c", "gzip -c disk.img > disk.tar.gz && cp disk.tar.gz disk.img.gz && rm disk.img"},
                         folder.path()).status,
              0);
    HCPrefsModel* prefs = controller()->preferences();
    ASSERT_NE(prefs, nullptr);
    prefs->setDeleteAfterExtracting(true);
    QDir().mkpath(at("out-tar"));
    QDir().mkpath(at("out-img"));
    const JobOutcome refused = extractAll(HCGzipCompressedFileType, at("disk.tar.gz"), at("out-tar"));
    const JobOutcome decompressed = extractAll(HCGzipCompressedFileType, at("disk.img.gz"), at("out-img"));
    prefs->setDeleteAfterExtracting(false);
    // This has to be an ASSERT, since the next check reads messages[0].
    ASSERT_EQ(refused.messages.size(), 1);
    // The 64.0 KB are the 65,536 bytes that lie before the inner archive, so the message also
    // shows that the job found that archive and still refused it.
    EXPECT_TRUE(refused.messages[0].contains("It does not begin with a tar header: its first 64.0 KB were passed over"))
        << refused.messages[0].toStdString();
    EXPECT_TRUE(namesIn(at("out-tar")).isEmpty());
    EXPECT_TRUE(QFile::exists(at("disk.tar.gz"))) << "nothing came out of it: it stays";
    EXPECT_TRUE(decompressed.messages.isEmpty()) << decompressed.messages.join(u'\n').toStdString();
    EXPECT_EQ(namesIn(at("out-img")), QStringList{"disk.img"});
    // The whole image is compared, with the tar archive inside it: the job must not cut the file
    // down to the part it recognizes.
    EXPECT_EQ(readFile(folder.file("out-img/disk.img")), image);
}

// Named as a compressed tar archive, a file that holds none is not one for the browse menu
// ("Not an archive") nor for Extract, which says why, writes nothing and keeps the file even
// with "delete after extracting": it is not decompressed into a file named as a tar archive
// that is none. Named as one compressed file, the same data is decompressed.
TEST_F(TarJobsTest, ANameThatPromisesATarIsExtractedOnlyAsOne)
{
    // A disk image that begins with zeros, as many do, and data that begins with no header.
    writeFile(folder.file("image"), std::string(1 << 16, '\0') + sampleBytes(20000, 5, true));
    writeFile(folder.file("data"), sampleBytes(30000, 6, true));
    // The names cover both the long form, such as ".tar.gz", and the short one, such as ".tgz".
    // The sources have no tar header, so the name is the only thing that speaks for an archive.
    const struct {
        const char* source;
        const char* name;
        const char* filter;
        QString type;
    } cases[] = {
        {"image", "image.tar.gz", "gzip -c", HCGzipCompressedFileType},
        {"data", "data.tgz", "gzip -c", HCGzipCompressedFileType},
        {"image", "image.tar.bz2", "bzip2 -c", HCBzip2CompressedFileType},
        {"data", "data.tbz", "bzip2 -c", HCBzip2CompressedFileType},
        {"data", "data.tar.Z", "compress -c", HCUnixCompressedFileType},
    };
    HCPrefsModel* prefs = controller()->preferences();
    ASSERT_NE(prefs, nullptr);
    prefs->setDeleteAfterExtracting(true);
    // The controller outlives the test: the preference goes back however the test ends.
    const std::shared_ptr<void> restore(nullptr, [prefs](void*) { prefs->setDeleteAfterExtracting(false); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(runCommand({"sh", "-c", std::string(c.filter) + " " + c.source + " > " + c.name}, folder.path())
                      .status,
                  0);
        auto* browsed = new hcm::HCDocument;
        browsed->setFileType(c.type);
        browsed->setFileName(at(c.name));
        browsed->setDocKey(1);
        // Browsing gives no root at all here, unlike a protected archive, for which a marked root
        // comes back.
        EXPECT_EQ(browsed->readAndReturnRoot(), nullptr);
        const QString out = at(std::string("out-") + c.name);
        QDir().mkpath(out);
        // The same file is then extracted without a browse on this document, so the refusal has to
        // come from the extract job itself.
        const JobOutcome refused = extractAll(c.type, at(c.name), out);
        const QString told = refused.messages.join(u'\n');
        EXPECT_EQ(refused.messages.size(), 1) << told.toStdString();
        // Both parts must stand in the one message: which archive it was, by its bare name, and
        // why it was refused.
        EXPECT_TRUE(told.contains(QString("Archive \"%1\" could not be opened.").arg(c.name))
                    && told.contains("It holds no tar archive"))
            << told.toStdString();
        EXPECT_TRUE(namesIn(out).isEmpty()) << namesIn(out).join(u',').toStdString();
        EXPECT_TRUE(QFile::exists(at(c.name)));
    }
    // As one compressed file, the image is decompressed, and then goes to the trash.
    ASSERT_EQ(runCommand({"sh", "-c", "gzip -c image > image.gz"}, folder.path()).status, 0);
    QDir().mkpath(at("out-image"));
    const JobOutcome decompressed = extractAll(HCGzipCompressedFileType, at("image.gz"), at("out-image"));
    EXPECT_TRUE(decompressed.messages.isEmpty()) << decompressed.messages.join(u'\n').toStdString();
    EXPECT_EQ(readFile(folder.file("out-image/image")), readFile(folder.file("image")));
    EXPECT_FALSE(QFile::exists(at("image.gz")));
}

TEST_F(TarJobsTest, CompressBesideItselfUnderFreeNames)
{
    writeFile(folder.file("a.txt"), sampleBytes(300000, 7, true));
    const struct {
        QString type;
        const char* extension;
        const char* test;
    } cases[] = {{HCGzipCompressedFileType, "gz", "gzip -t"},
                 {HCBzip2CompressedFileType, "bz2", "bzip2 -t"},
                 {HCUnixCompressedFileType, "Z", "uncompress -c >/dev/null <"}};
    for (const auto& c : cases) {
        // The first round takes the plain name, "a.txt.gz". The second finds it taken and must
        // write "a.txt 2.gz", with the counter before the last extension.
        for (int round = 1; round <= 2; ++round) {
            const JobOutcome outcome =
                runJob(c.type, at("a.txt"), [&](hcm::HCDocument* d) { d->compressFiles({at("a.txt")}); });
            EXPECT_TRUE(outcome.ended);
            EXPECT_TRUE(outcome.messages.isEmpty()) << outcome.messages.join(u'\n').toStdString();
        }
        // Both names are checked only after both rounds, so this also shows that the second round
        // left the first file intact.
        for (const std::string& name : {std::string("a.txt.") + c.extension, std::string("a.txt 2.") + c.extension}) {
            EXPECT_EQ(runCommand({"sh", "-c", std::string(c.test) + " '" + folder.file(name) + "'"}).status, 0)
                << name;
            const std::string decoder = c.type == HCGzipCompressedFileType    ? "gzip -dc"
                                        : c.type == HCBzip2CompressedFileType ? "bzip2 -dc"
                                                                              : "uncompress -c";
            // cmp reads the decoded stream from its standard input and compares it with a.txt byte
            // by byte, length included, so output that is valid but cut short fails here.
            EXPECT_EQ(runCommand({"sh", "-c", decoder + " < '" + folder.file(name) + "' | cmp - a.txt"},
                                 folder.path())
                          .status,
                      0)
                << name;
        }
    }
    EXPECT_TRUE(QFile::exists(at("a.txt")));
}

TEST_F(TarJobsTest, CompressWithDeleteAfterTrashesOnlyWhatItCompressed)
{
    writeFile(folder.file("a.txt"), "aaaa");
    QDir().mkpath(at("dir"));
    // A pipe is never opened for compressing: reading one without a writer would block the job for
    // good.
    ASSERT_EQ(::mkfifo(folder.file("pipe").c_str(), 0644), 0);
    // The link targets are relative and so are resolved from the test's folder. One leads to a
    // folder and the other to nothing, so neither stands for a file that could be compressed.
    ASSERT_EQ(::symlink("dir", folder.file("dirlink").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", folder.file("dangling").c_str()), 0);
    // The trash lies in Trash/files below XDG_DATA_HOME. The variable sends it into the test's
    // folder, where its contents can be listed and the user's own trash is not touched.
    qputenv("XDG_DATA_HOME", at("data").toUtf8());
    HCPrefsModel* prefs = controller()->preferences();
    prefs->setDeleteAfterArchiving(true);
    const JobOutcome outcome = runJob(HCGzipCompressedFileType, at("a.txt"), [&](hcm::HCDocument* d) {
        d->compressFiles({at("a.txt"), at("pipe"), at("dirlink"), at("dangling")});
    });
    prefs->setDeleteAfterArchiving(false);
    qunsetenv("XDG_DATA_HOME");
    // Items that are passed over bring no message, so the job counts as a success although it
    // compressed one of four.
    EXPECT_TRUE(outcome.messages.isEmpty()) << outcome.messages.join(u'\n').toStdString();
    // Nothing but the compressed file went to the trash; the rest was passed over and stays.
    EXPECT_EQ(namesIn(at("")), (QStringList{"a.txt.gz", "dangling", "data", "dir", "dirlink", "pipe"}));
    EXPECT_EQ(namesIn(at("data/Trash/files")), QStringList{"a.txt"});
    EXPECT_EQ(runCommand({"sh", "-c", "gzip -dc a.txt.gz"}, folder.path()).output, "aaaa");
}

TEST_F(TarJobsTest, DecompressSingleFiles)
{
    // Two bzip2 streams: one file each.
    writeFile(folder.file("one"), "first stream\n");
    writeFile(folder.file("two"), "second stream\n");
    // The second command appends, so the file holds two complete streams one after the other.
    // bzip2 itself would join their output into one file.
    ASSERT_EQ(runCommand({"sh", "-c", "bzip2 -c one > notes.txt.bz2 && bzip2 -c two >> notes.txt.bz2"}, folder.path())
                  .status,
              0);
    QDir().mkpath(at("out"));
    JobOutcome outcome = extractAll(HCBzip2CompressedFileType, at("notes.txt.bz2"), at("out"));
    EXPECT_TRUE(outcome.messages.isEmpty()) << outcome.messages.join(u'\n').toStdString();
    EXPECT_EQ(readFile(folder.file("out/notes.txt")), "first stream\n");
    // The number of a further stream goes straight before the extension, without the space that a
    // counter for a taken name has, as in "pack 2" below.
    EXPECT_EQ(readFile(folder.file("out/notes1.txt")), "second stream\n");

    // A gzip file that holds no tar is decompressed, beside what is there.
    writeFile(folder.file("out/pack"), "taken");
    writeFile(folder.file("pack"), sampleBytes(5000, 3, true));
    ASSERT_EQ(runCommand({"sh", "-c", "gzip -c pack > pack.gz"}, folder.path()).status, 0);
    outcome = extractAll(HCGzipCompressedFileType, at("pack.gz"), at("out"));
    EXPECT_TRUE(outcome.messages.isEmpty()) << outcome.messages.join(u'\n').toStdString();
    EXPECT_EQ(readFile(folder.file("out/pack")), "taken");
    // "pack" has no extension, so the counter goes at the end of the name.
    EXPECT_EQ(readFile(folder.file("out/pack 2")), readFile(folder.file("pack")));

    // A cut stream is an error: no output, the source kept.
    ASSERT_EQ(runCommand({"sh", "-c", "head -c $(( $(stat -c %s pack.gz) / 2 )) pack.gz > cut.gz"}, folder.path()).status, 0);
    QDir().mkpath(at("cut"));
    outcome = extractAll(HCGzipCompressedFileType, at("cut.gz"), at("cut"));
    // The first half of the stream may well decode without trouble. The job learns of the cut only
    // at the end of its input, so what it wrote until then has to be removed again.
    EXPECT_EQ(outcome.messages.size(), 1);
    EXPECT_EQ(outcome.titles, QStringList{"Error reading file"});
    EXPECT_TRUE(namesIn(at("cut")).isEmpty()) << namesIn(at("cut")).join(u',').toStdString();
    EXPECT_TRUE(QFile::exists(at("cut.gz")));
}

TEST_F(TarJobsTest, AFailedWriteIsToldInTheJobsOwnWords)
{
    // The entry has 3,145,728 bytes, three times the limit set below, so the write must fail
    // partway through and not at its start.
    writeFile(folder.file("src/three.bin"), sampleBytes(3 << 20, 5, false));
    ASSERT_EQ(runCommand({"tar", "-cf", "three.tar", "-C", "src", "three.bin"}, folder.path()).status, 0);
    // With -j zip stores the name without its folder, which is why the expected message says
    // three.bin and not src/three.bin.
    ASSERT_EQ(runCommand({"zip", "-q", "-j", "three.zip", "src/three.bin"}, folder.path()).status, 0);
    const struct {
        QString type;
        const char* archive;
        QString starts;
    } cases[] = {
        {HCTarArchiveType, "three.tar", "Error reading file "},
        // The name as it is, without quotes, the code, and why in words.
        {HCZipArchiveType, "three.zip",
         QString("An error occured while extracting file three.bin. Error code: %1.\nFile too large.").arg(EFBIG)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        const QString out = at(std::string("out-") + c.archive);
        QDir().mkpath(out);
        // Declared outside the block so that it outlives the limit, which ends with the block: the
        // checks then run without it.
        JobOutcome outcome;
        {
            // Files may not grow beyond 1 MiB while the entry of 3 MiB is written.
            const FileSizeLimit limit(1 << 20);
            outcome = extractAll(c.type, at(c.archive), out);
        }
        ASSERT_EQ(outcome.messages.size(), 1);
        EXPECT_TRUE(outcome.messages[0].startsWith(c.starts)) << outcome.messages[0].toStdString();
        EXPECT_EQ(outcome.titles, QStringList{"File I/O Error"});
        // The tar row gives only the beginning of its message, so the part that names the archive
        // is checked here, with the path shortened as the job shows it.
        if (c.type == HCTarArchiveType) {
            EXPECT_TRUE(outcome.messages[0].contains(" in archive " + VFString::abbreviatingWithTildeInPath(at(c.archive))))
                << outcome.messages[0].toStdString();
        }
        // The part written before the limit was reached must be gone as well.
        EXPECT_TRUE(namesIn(out).isEmpty());
    }
}

TEST_F(TarJobsTest, TheJobViewTellsOfAnArchiveItCannotReadAndOfMacDataItCannotPutBack)
{
    writeFile(folder.file("src/y.txt"), "y");
    writeFile(folder.file("src/x.txt"), "x");
    // AppleDouble in name only: nothing of it can be put back.
    writeFile(folder.file("src/._x.txt"), std::string(92, 'p'));
    ASSERT_EQ(runCommand({"tar", "-cf", "../b.tar", "y.txt"}, folder.file("src")).status, 0);
    ASSERT_EQ(runCommand({"tar", "-cf", "../mac.tar", "x.txt", "._x.txt"}, folder.file("src")).status, 0);
    // The messages show paths with the home folder as "~", so the expected text goes through the
    // same function and holds wherever the test's folder lies.
    const QString shownB = VFString::abbreviatingWithTildeInPath(at("b.tar"));

    // Browsed, then rewritten before the entry is chosen: no header can be read any more.
    QDir().mkpath(at("out-b"));
    quint32 id = 0;
    // The last callback runs first: it browses, stores the id and overwrites the file. The first
    // callback captures id by reference, so it sees the value set there and not the 0 from above.
    JobOutcome outcome = runJob(
        HCTarArchiveType, at("b.tar"), [&](hcm::HCDocument* d) { d->extractNodeWithID(id, at("out-b")); }, 120000,
        [&](hcm::HCDocument* d) {
            d->setDocKey(1);
            ASSERT_NE(d->readAndReturnRoot(), nullptr);
            // With key 1 and the first header of the archive, this is 10000000. The test asks the
            // model for it, as a choice in the browser would, and does not rely on the number.
            id = quint32(HCRecord(d->treeModel()->nodeForFullName("/y.txt"))->value(HCCommandIDKey).toLongLong());
            // The id stays valid in the document while the file it points into no longer has one
            // readable header, so the job has to notice this when it reads the file again.
            writeFile(folder.file("b.tar"), std::string(10240, 'x'));
        });
    EXPECT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.messages, QStringList{"Error reading file archive " + shownB});
    EXPECT_TRUE(namesIn(at("out-b")).isEmpty());

    QDir().mkpath(at("out-mac"));
    outcome = extractAll(HCTarArchiveType, at("mac.tar"), at("out-mac"));
    ASSERT_EQ(outcome.messages.size(), 1);
    EXPECT_EQ(outcome.titles, QStringList{"Cannot extract all selected files"});
    // The message begins with the file and archive concerned and ends with the list of items that
    // came out incomplete; the two parts are checked separately, with a blank line after the
    // first.
    EXPECT_TRUE(outcome.messages[0].startsWith("Error reading resource for file x.txt in archive "
                                               + VFString::abbreviatingWithTildeInPath(at("mac.tar")) + "\n\n"))
        << outcome.messages[0].toStdString();
    EXPECT_TRUE(outcome.messages[0].endsWith("These items were extracted without their Mac contents: x.txt"))
        << outcome.messages[0].toStdString();
    // Only the Mac part is lost: the file's own data is written even though its partner is
    // unusable.
    EXPECT_EQ(readFile(folder.file("out-mac/x.txt")), "x");
}

// Hard links as GNU tar makes them: items GNU tar was given again, stored as hard links to
// themselves, and a link whose target writes the path of its file with "./".
TEST_F(TarJobsTest, HardLinksComeOutAsGnuTarMakesThem)
{
    makeTree();
    // Mode "a" places the new entry before the archive's end marker, so it becomes the last entry
    // and its target has already been extracted when it is reached.
    const char* script = R"PY(
import tarfile, io, sys
with tarfile.open(sys.argv[1], "a") as t:
    i = tarfile.TarInfo("./top/dotted"); i.type = tarfile.LNKTYPE; i.linkname = "./top/a.txt"
    t.addfile(i)
)PY";
    // top already takes in both items, so naming them again gives GNU tar the same files a second
    // time. A job that removed the existing file before making the link would lose the very file
    // it links to.
    ASSERT_EQ(runCommand({"tar", "-cf", "../given.tar", "top", "top/a.txt", "top/dir/link"}, folder.file("src")).status, 0);
    ASSERT_EQ(runCommand({"python3", "-c", script, folder.file("given.tar")}).status, 0);
    QDir().mkpath(at("gnu"));
    ASSERT_EQ(runCommand({"tar", "-xf", "given.tar", "-C", "gnu"}, folder.path()).status, 0);
    QDir().mkpath(at("out"));
    const JobOutcome outcome = extractAll(HCTarArchiveType, at("given.tar"), at("out"));
    EXPECT_TRUE(outcome.ended);
    EXPECT_TRUE(outcome.messages.isEmpty()) << outcome.messages.join(u'\n').toStdString();
    EXPECT_TRUE(contentsOf(at("out")) == contentsOf(at("gnu")));
    struct stat file {};
    struct stat link {};
    // lstat looks at the items themselves and does not follow a symbolic link. The same inode
    // number proves a real hard link; a copy would have equal bytes but an inode of its own.
    ASSERT_EQ(::lstat(QFile::encodeName(at("out/top/a.txt")).constData(), &file), 0);
    ASSERT_EQ(::lstat(QFile::encodeName(at("out/top/dotted")).constData(), &link), 0);
    EXPECT_EQ(file.st_ino, link.st_ino);
}

TEST_F(TarJobsTest, HostileEntriesStayInsideWithOneWarning)
{
    // The entries try different ways out of the destination: ".." within a path, an absolute path,
    // a symbolic link that a later entry is written through, and a hard link to a file outside.
    // Ordinary files stand first and last, so the test also sees whether the job goes on after
    // what it refuses.
    const char* script = R"PY(
import tarfile, io, sys
with tarfile.open(sys.argv[1], "w") as t:
    def add(name, data=b"", kind=tarfile.REGTYPE, link=""):
        i = tarfile.TarInfo(name); i.type = kind; i.linkname = link; i.size = len(data)
        t.addfile(i, io.BytesIO(data) if data else None)
    add("top/ok.txt", b"fine")
    add("top/../../escape.txt", b"out")
    add("/abs.txt", b"abs")
    add("top/out", kind=tarfile.SYMTYPE, link="../../..")
    add("top/out/through.txt", b"through")
    add("top/hard", kind=tarfile.LNKTYPE, link="../outside.txt")
    add("top/after.txt", b"after")
)PY";
    ASSERT_EQ(runCommand({"python3", "-c", script, folder.file("evil.tar")}).status, 0);
    // The destination lies two levels down, so that a path climbing out ends up within the test's
    // folder. Extracted directly into dest, for example, "top/../../escape.txt" would become
    // box/escape.txt, which the check on box would show.
    QDir().mkpath(at("box/dest"));
    const JobOutcome outcome = extractAll(HCTarArchiveType, at("evil.tar"), at("box/dest"));
    EXPECT_TRUE(outcome.ended);
    // Several entries are refused, but the user is told once, in a single message.
    EXPECT_EQ(outcome.messages.size(), 1) << outcome.messages.join(u'\n').toStdString();
    EXPECT_EQ(namesIn(at("box")), QStringList{"dest"});
    EXPECT_FALSE(QFile::exists(at("escape.txt")));
    // A file of that name may already be on the machine, so it counts as a failure only if it
    // holds the bytes of this archive.
    EXPECT_FALSE(QFile::exists("/abs.txt") && readFile("/abs.txt") == "abs");
    const QStringList made = contentsOf(at("box/dest")).keys();
    // Either layout is accepted, with or without a folder named after the archive, since this test
    // is about where the files end up and not about grouping.
    EXPECT_TRUE(made.contains("evil/top/ok.txt") || made.contains("top/ok.txt")) << made.join(u',').toStdString();
    EXPECT_TRUE(made.contains("evil/top/after.txt") || made.contains("top/after.txt"));
}

}  // namespace
