// Extracting from disk images: the same files as 7z x, with forks, Finder
// information, dates and modes; progress, cancel and the space check.
#include "models_DmgSupport.h"

#include "BlkxTable.h"
#include "HCExtractedNodes.h"
#include "HostileImages.h"
#include "MacMetadataStore.h"
#include "PropertyList.h"
#include "TestSupport.h"
#include "UdifImage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace halcyon::test {
namespace {

// Flips 16 bytes in the middle of the stored chunk whose sectors hold
// `marker`, as a copy damaged on its way has them; the checksums stay.
void damageChunkHolding(const QString& image, const std::string& marker)
{
    const std::string path = image.toStdString();
    std::string bytes = readFile(path);
    diskimage::UdifImage udif(std::make_shared<diskimage::RawFileSource>(path), path);
    std::string disk(std::size_t(udif.size()), '\0');
    udif.read(0, disk.data(), disk.size());
    const std::size_t found = disk.find(marker);
    ASSERT_NE(found, std::string::npos);
    const uint64_t sector = found / 512;
    const diskimage::UdifTrailer trailer = *diskimage::UdifTrailer::parse(bytes.substr(bytes.size() - diskimage::UdifTrailer::kSize));
    const diskimage::PlistValue plist = diskimage::parsePlist(bytes.substr(std::size_t(trailer.xmlOffset), std::size_t(trailer.xmlLength)));
    for (const diskimage::PlistValue& entry : plist.find("resource-fork")->find("blkx")->array()) {
        const diskimage::BlkxTable table = diskimage::BlkxTable::parse(entry.find("Data")->data());
        for (const diskimage::BlkxChunk& c : table.chunks)
            if (table.firstSector + c.sector <= sector && sector < table.firstSector + c.sector + c.sectorCount) {
                const uint64_t middle = trailer.dataForkOffset + table.dataOffset + c.compressedOffset + c.compressedLength / 2;
                for (uint64_t i = middle; i < middle + 16; ++i)
                    bytes[std::size_t(i)] = char(bytes[std::size_t(i)] ^ 0x5A);
                writeFile(path, bytes);
                return;
            }
    }
    FAIL() << "no chunk holds the marker";
}

struct DmgExtractTest : ::testing::Test {
    IsolatedHome home;
    QString work = home.path() + "/work";
    void SetUp() override
    {
        if (!haveCommand("7z"))
            GTEST_SKIP() << "7z is missing";
        QDir().mkpath(work + "/out");
        makeSampleTree(work + "/Sample");
    }

    QList<VFNodePtr> topNodes(const DmgDocument& doc) const { return doc.tree()->root()->children(); }

    static QString emptied(const QString& folder)
    {
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        return folder;
    }

    // The warnings after extracting the nodes into `out`, which ends without an error.
    static QStringList extractionWarnings(DmgDocument& doc, const QList<VFNodePtr>& nodes, const QString& out)
    {
        ModelWatcher watcher(doc);
        QStringList warnings;
        NotificationCenter::defaultCenter().addObserver(&watcher, HCDiskModelProcessWarningNotification, doc.diskModel(),
                                                        [&](const Notification& note) {
                                                            warnings << note.userInfo.value("description").toString();
                                                        });
        runOnWorker([&] { doc.tree()->extractNodesToDestination(nodes, out); });
        QCoreApplication::processEvents();
        EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join('\n').toStdString();
        return warnings;
    }
};

// An ISO is read from its directories: opening attaches nothing and writes
// nothing to the cache, and extraction writes each item once, straight from
// the image, with the Mac metadata its "._NAME" files carry.
TEST_F(DmgExtractTest, AnIsoListsFromItsDirectoriesAndExtractsStraightFromTheImage)
{
    const QString source = work + "/Sample";
    for (const char* name : {"typed", "flagged.dat"}) {
        const QString path = source + u'/' + name;
        const std::string sidecar = diskimage::buildAppleDouble(MacMetadata::readFinderInfo(path)->toStdString(),
                                                                MacMetadata::readResourceFork(path).value_or(QByteArray()).toStdString());
        writeBytes(source + "/._" + name, QByteArray::fromStdString(sidecar));
        setTime(source + "/._" + name, 1500000000);
    }
    const QString image = work + "/peer.iso";
    ASSERT_EQ(runCommand({"genisoimage", "-quiet", "-R", "-J", "-o", image.toStdString(), source.toStdString()}).status, 0);
    CommandWrapper wrapper(work);
    DmgDocument doc;
    ASSERT_TRUE(doc.open(image, HCIsoDiskImageType)) << doc.failures.join(' ').toStdString();
    EXPECT_TRUE(attachments().isEmpty());
    EXPECT_FALSE(doc.tree()->nodeForFullName("/._typed")) << "a partner file is its file's metadata";
    EXPECT_EQ(recordAt(doc.tree(), "/typed")->sizeNumber(), 40u);
    EXPECT_EQ(recordAt(doc.tree(), "/typed")->fdType(), "'TEXT'");
    EXPECT_TRUE(recordAt(doc.tree(), "/flagged.dat")->isInvisible());
    ModelWatcher watcher(doc);
    runOnWorker([&] { doc.tree()->extractNodesToDestination(topNodes(doc), work + "/out"); });
    EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join('\n').toStdString();
    ASSERT_EQ(runCommand({"7z", "x", "-y", ("-o" + work + "/7z").toStdString(), image.toStdString()}).status, 0);
    for (const char* file : {"read me.txt", "Docs/big.bin", "typed"})
        EXPECT_EQ(fileBytes(work + "/out/" + file), fileBytes(work + "/7z/" + file)) << file;
    EXPECT_EQ(lines(describeTree(work + "/out")), lines(describeTree(source)));
    for (const QString& line : wrapper.lines())
        EXPECT_FALSE(line.startsWith("attach")) << line.toStdString();
    closeDocument(doc);
}

// Read from an ISO's own catalog, the work list is one compact entry per
// item (its place in the image and its path on disk), with no value of its
// own each: memory that grows with the request, not a name, a list and a
// map node per item. An item chosen alone deep in the tree is still named
// by its path in the image.
TEST_F(DmgExtractTest, AnIsoWorkListIsOneCompactEntryPerItem)
{
    const QString source = work + "/Sample";
    ::symlink("../../../outside", QFile::encodeName(source + "/Docs/Inner/escape").constData());
    const QString image = work + "/peer.iso";
    ASSERT_EQ(runCommand({"genisoimage", "-quiet", "-R", "-o", image.toStdString(), source.toStdString()}).status, 0);
    DmgDocument doc;
    ASSERT_TRUE(doc.open(image, HCIsoDiskImageType)) << doc.failures.join(' ').toStdString();
    const QString destination = work + "/list";
    doc.testTree()->prepareExtractedNodesWithNodes(topNodes(doc), destination);
    const HCExtractedNodes& list = doc.testTree()->extractedNodes();
    EXPECT_TRUE(list.begin() == list.end()) << "no value per item";
    ASSERT_EQ(qint64(list.entries().size()), doc.disk()->numberOfEntries());
    std::set<qint64> indexes;
    for (const HCExtractedEntry& entry : list.entries())
        indexes.insert(entry.index);
    const std::map<qint64, QString> names = doc.tree()->fullNamesOfIndexes(indexes);
    ASSERT_EQ(names.size(), indexes.size());
    for (const HCExtractedEntry& entry : list.entries())
        EXPECT_EQ(list.pathOf(entry), destination + u'/' + names.at(entry.index));
    doc.testTree()->extractedNodes().clear();

    const VFNodePtr escape(doc.tree()->nodeForFullName("/Docs/Inner/escape"));
    ASSERT_TRUE(escape);
    const QStringList warnings = extractionWarnings(doc, {escape}, work + "/out");
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.first().contains("Docs/Inner/escape")) << warnings.first().toStdString();
    EXPECT_FALSE(QFileInfo(work + "/out/escape").isSymLink());
    closeDocument(doc);
}

// Names that are not UTF-8 and dates before 1970 come out of a read-only
// image as the peers give them: the same bytes, the same times.
TEST_F(DmgExtractTest, NamesThatAreNotUtf8AndOldDatesComeOutAsStored)
{
    // Paths as bytes: no text stands between them and the files.
    auto writeRaw = [](const QByteArray& path, const QByteArray& bytes) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << path.toStdString();
        EXPECT_EQ(::write(fd, bytes.constData(), std::size_t(bytes.size())), bytes.size());
        ::close(fd);
    };
    auto readRaw = [](const QByteArray& path) {
        QFile file;
        const int fd = ::open(path.constData(), O_RDONLY);
        if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
            return QByteArray("(missing)");
        return file.readAll();
    };
    const QByteArray source = QFile::encodeName(work + "/Odd");
    ASSERT_EQ(::mkdir(source.constData(), 0755), 0);
    ASSERT_EQ(::mkdir(source + "/d\xff", 0755), 0);
    writeRaw(source + "/d\xff/in.txt", "inside\n");
    writeRaw(source + "/caf\xe9.txt", "latin one\n");
    const struct timespec old[2] = {{-300000000, 0}, {-300000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source + "/caf\xe9.txt", old, 0), 0);
    const QString image = work + "/odd.iso";
    ASSERT_EQ(runCommand({"xorriso", "-as", "mkisofs", "-quiet", "-R", "-o", image.toStdString(), source.toStdString()}).status, 0);
    DmgDocument doc;
    ASSERT_TRUE(doc.open(image, HCIsoDiskImageType)) << doc.failures.join(' ').toStdString();
    ModelWatcher watcher(doc);
    runOnWorker([&] { doc.tree()->extractNodesToDestination(topNodes(doc), work + "/out"); });
    EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join('\n').toStdString();
    const QByteArray out = QFile::encodeName(work + "/out");
    EXPECT_EQ(readRaw(out + "/caf\xe9.txt"), "latin one\n");
    EXPECT_EQ(readRaw(out + "/d\xff/in.txt"), "inside\n");
    struct stat st {};
    ASSERT_EQ(::stat(out + "/caf\xe9.txt", &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, -300000000);
    closeDocument(doc);
}

// Files are made with their stored modes where the umask takes nothing from
// them, and changed afterwards where it does; a file whose end is zeros still
// gets its whole size, one that ends in data needs no second look at it.
TEST_F(DmgExtractTest, AnIsoItemKeepsItsModeAndSizeWhateverTheUmask)
{
    const QString source = work + "/Modes";
    QDir().mkpath(source);
    struct Case {
        const char* name;
        mode_t mode;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"plain.txt", 0644, "text\n"},
        {"private.txt", 0600, "secret\n"},
        {"tool.sh", 0755, "#!/bin/sh\n"},
        {"read-only.txt", 0444, "fixed\n"},
        {"group.txt", 0660, "shared\n"},
        {"group-read.txt", 0640, "listed\n"},
        {"zeros-at-end.bin", 0644, QByteArray("head") + QByteArray(3 * 4096 - 4, '\0')},
        {"all-zeros.bin", 0644, QByteArray(5 * 4096, '\0')},
        {"empty", 0644, QByteArray()},
    };
    for (const Case& c : cases) {
        writeBytes(source + u'/' + c.name, c.bytes);
        ::chmod(QFile::encodeName(source + u'/' + c.name).constData(), c.mode);
    }
    const QString image = work + "/modes.iso";
    ASSERT_EQ(runCommand({"genisoimage", "-quiet", "-R", "-o", image.toStdString(), source.toStdString()}).status, 0);
    DmgDocument doc;
    ASSERT_TRUE(doc.open(image, HCIsoDiskImageType)) << doc.failures.join(' ').toStdString();
    for (const mode_t mask : {mode_t(022), mode_t(077), mode_t(0)}) {
        const QString out = work + "/out-" + QString::number(mask, 8);
        QDir().mkpath(out);
        const mode_t previous = ::umask(mask);
        ModelWatcher watcher(doc);
        runOnWorker([&] { doc.tree()->extractNodesToDestination(topNodes(doc), out); });
        ::umask(previous);
        EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join('\n').toStdString();
        for (const Case& c : cases) {
            const QString path = out + u'/' + c.name;
            struct stat st {};
            ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << c.name;
            EXPECT_EQ(st.st_mode & 07777, c.mode) << c.name << " umask " << std::oct << mask;
            EXPECT_EQ(qint64(st.st_size), c.bytes.size()) << c.name;
            EXPECT_EQ(fileBytes(path), c.bytes) << c.name;
        }
    }
    closeDocument(doc);
}

TEST_F(DmgExtractTest, FilesComeOutAs7zExtractsThemWithTheirMacMetadata)
{
    const QString image = makeImage(work + "/Sample", "UDZO", work + "/x.dmg");
    ASSERT_EQ(runCommand({"7z", "x", "-y", ("-o" + work + "/7z").toStdString(), image.toStdString()}).status, 0);
    DmgDocument doc;
    doc.preference = HCOpenReadOnlyTag;
    ASSERT_TRUE(doc.open(image));
    int progressLines = 0;
    QObject counter;
    NotificationCenter::defaultCenter().addObserver(&counter, HCDocumentModelsProgressInfoChangedNotification,
                                                    doc.diskModel(), [&](const Notification&) { ++progressLines; });
    ModelWatcher watcher(doc);
    runOnWorker([&] { doc.tree()->extractNodesToDestination(topNodes(doc), work + "/out"); });
    EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join('\n').toStdString();

    QMap<QString, QString> expected = describeTree(work + "/7z", false);
    // 7z x leaves folders to the umask, though it lists their stored modes.
    EXPECT_EQ(sevenZipListing(image)["Empty Folder"].mode, "dr-xr-xr-x");
    expected["Empty Folder"] = "40555";
    QMap<QString, QString> ours = describeTree(work + "/out", false);
    EXPECT_EQ(lines(ours), lines(expected));
    // What 7z leaves as partner files is the items' own metadata here.
    // Finder flags too: the invisible one of flagged.dat.
    EXPECT_EQ(lines(describeTree(work + "/out")), lines(describeTree(work + "/Sample")));
    EXPECT_EQ(*MacMetadata::readResourceFork(work + "/out/typed"), QByteArray(30, 'r'));
    EXPECT_FALSE(MacMetadata::readResourceFork(work + "/out/read me.txt").has_value());
    EXPECT_EQ(sha1Of(fileBytes(work + "/out/read me.txt")), sha1Of(fileBytes(work + "/7z/read me.txt")));
    EXPECT_EQ(MacMetadata::readFinderInfoAttribute(work + "/out/read me.txt"), QByteArray(32, '\0'))
        << "Finder information that says nothing is not written";
    EXPECT_TRUE(QFileInfo(work + "/out/link").isSymLink());
    struct stat st;
    ::lstat(QFile::encodeName(work + "/out/Docs").constData(), &st);
    EXPECT_EQ(st.st_mtim.tv_sec, 1500000000 + 5 * 1000) << "a folder keeps its date though files went in";
    EXPECT_EQ(doc.disk()->progressDone(), 100.0);
    const QString total = HCStringForSize(doc.tree()->totalBytes());
    EXPECT_EQ(doc.disk()->progressInfo(), total + " of " + total);
    // Coalesced, but the first line of the run shows before the closing one.
    EXPECT_LE(progressLines, int(doc.tree()->totalBytes() / 204800) + 1);
    EXPECT_GE(progressLines, 2);
    closeDocument(doc);
}

TEST_F(DmgExtractTest, CancelStopsWithinAChunkAndLeavesNothing)
{
    writeBytes(work + "/Sample/Docs/large.bin", QByteArray::fromStdString(sampleBytes(48 << 20, 3, false)));
    const QString image = makeImage(work + "/Sample", "UDRO", work + "/large.dmg");
    DmgDocument doc;
    doc.preference = HCOpenReadOnlyTag;
    ASSERT_TRUE(doc.open(image));
    ModelWatcher watcher(doc);
    // Cancels as the window's button would, at the copy's first poll after
    // its first bytes.
    std::atomic<quint64> doneAtCancel{0};
    doc.cancelsWhen = [&] {
        if (doneAtCancel > 0 || doc.disk()->bytesDone() == 0)
            return false;
        doneAtCancel = doc.disk()->bytesDone();
        doc.setCancelling(true);
        return true;
    };
    runOnWorker([&] { doc.tree()->extractNodesToDestination({doc.tree()->nodeForFullName("/Docs")}, work + "/out"); });
    doc.cancelsWhen = {};
    EXPECT_GT(doneAtCancel, 0u);
    EXPECT_LT(doc.disk()->bytesDone(), doc.tree()->totalBytes());
    EXPECT_LE(doc.disk()->bytesDone(), doneAtCancel + 2 * 204800) << "the copy stops within the chunk it is in";
    EXPECT_TRUE(watcher.errors.isEmpty()) << "a cancel says nothing";
    EXPECT_TRUE(QDir(work + "/out").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_FALSE(doc.isCancelling()) << "the request clears the flag when it ends";
    closeDocument(doc);
}

// A chunk damaged on its way: where it cannot be decoded, the file in it is
// named as not extracted and nothing of it stays; where it decodes to other
// bytes (a raw chunk), the image's checksums fail after the extraction and
// the files it gave are named as maybe damaged. Whole images say neither.
TEST_F(DmgExtractTest, ADamagedChunkIsNamedAndLeavesNoCutFile)
{
    QByteArray text;
    for (int line = 0; text.size() < (3 << 20); ++line)
        text += (line == 40000 ? "MARKER in the middle of the long file\n" : "line " + QByteArray::number(line) + " of the long file\n");
    writeBytes(work + "/Sample/Docs/long.txt", text);
    const struct {
        const char* format;
        bool damaged;
        const char* warning;
    } cases[] = {
        {"UDZO", true, "could not be read whole and were not extracted: Docs/long.txt"},
        {"UDRO", true, "fails its checksum: what was extracted of these items may be damaged: "},
        {"UDRO", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + (c.damaged ? " damaged" : " whole"));
        const QString image = makeImage(work + "/Sample", c.format, work + "/damaged.dmg");
        if (c.damaged)
            damageChunkHolding(image, "MARKER in the middle");
        const QString out = emptied(work + "/out");
        DmgDocument doc;
        doc.preference = HCOpenReadOnlyTag;
        ASSERT_TRUE(doc.open(image)) << doc.failures.join(' ').toStdString();
        ASSERT_TRUE(doc.disk()->listsFromCatalog());
        QStringList warnings = extractionWarnings(doc, topNodes(doc), out);
        EXPECT_EQ(fileBytes(out + "/read me.txt"), fileBytes(work + "/Sample/read me.txt"));
        if (!c.warning) {
            EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
            EXPECT_EQ(fileBytes(out + "/Docs/long.txt"), text);
        } else {
            ASSERT_EQ(warnings.size(), 1);
            EXPECT_TRUE(warnings.first().contains(c.warning)) << warnings.first().toStdString();
        }
        if (c.format == QLatin1String("UDZO") && c.damaged) {
            EXPECT_FALSE(QFileInfo::exists(out + "/Docs/long.txt")) << "nothing of an item not extracted stays";
        }
        if (c.format == QLatin1String("UDRO") && c.damaged) {
            EXPECT_TRUE(warnings.value(0).contains("Docs/long.txt")) << warnings.value(0).toStdString();
            // The check is made once: a second extraction says it again without reading the image anew.
            warnings = extractionWarnings(doc, {doc.tree()->nodeForFullName("/read me.txt")}, emptied(out));
            ASSERT_EQ(warnings.size(), 1);
            EXPECT_TRUE(warnings.first().contains("may be damaged: read me.txt.")) << warnings.first().toStdString();
        }
        closeDocument(doc);
        QFile::remove(image);
    }
}

// An image from another writer, in chunks of 32 KiB, whose chunk at
// 64-96 KiB, past the ISO descriptors' terminator, holds one file's data
// and cannot be decoded: the image opens, that file alone is named as not
// extracted and leaves nothing, and the others come out whole.
TEST_F(DmgExtractTest, ADamagedChunkPastTheIsoDescriptorsCostsOnlyTheFileInIt)
{
    if (!haveCommand("genisoimage"))
        GTEST_SKIP() << "genisoimage is missing";
    const QString source = work + "/Chunks";
    // As the peer lays them out: the first file's data ends at 64 KiB, the
    // victim's fills the chunk after it.
    const QByteArray first(13000, 'f');
    const QByteArray victim(32000, 'v');
    writeBytes(source + "/a first.txt", first);
    writeBytes(source + "/b victim.txt", victim);
    writeBytes(source + "/c last.txt", "the last file\n");
    const QString iso = work + "/chunks.iso";
    ASSERT_EQ(runCommand({"genisoimage", "-quiet", "-R", "-o", iso.toStdString(), source.toStdString()}).status, 0);
    const std::string disk = readFile(iso.toStdString());
    ASSERT_EQ(disk.find(victim.toStdString()), std::size_t(64 << 10));
    ASSERT_LT(disk.find(first.toStdString()) + first.size(), std::size_t(64 << 10));
    ASSERT_GE(disk.find("the last file"), std::size_t(96 << 10));
    const QString image = work + "/chunks.dmg";
    hostile::ChunkedUdif shape;
    shape.damagedAt = 64 << 10;
    hostile::writeUdifInChunks(image.toStdString(), disk, shape);
    DmgDocument doc;
    doc.preference = HCOpenReadOnlyTag;
    ASSERT_TRUE(doc.open(image)) << doc.failures.join(' ').toStdString();
    ASSERT_TRUE(doc.disk()->listsFromCatalog());
    const QString out = work + "/out";
    const QStringList warnings = extractionWarnings(doc, topNodes(doc), out);
    // The checksums, which the damaged chunk fails, name the others as maybe damaged.
    EXPECT_TRUE(warnings.join('\n').endsWith("could not be read whole and were not extracted: b victim.txt (a zlib chunk is damaged)"))
        << warnings.join('\n').toStdString();
    EXPECT_EQ(fileBytes(out + "/a first.txt"), first);
    EXPECT_EQ(fileBytes(out + "/c last.txt"), "the last file\n");
    EXPECT_FALSE(QFileInfo::exists(out + "/b victim.txt"));
    closeDocument(doc);
}

// The same shape where the chunk at 64-96 KiB holds only folder records:
// opening read-only names the folders whose records are lost in the
// warning it gives for what could not be read, and the rest lists and
// extracts as the source was; the only other word is the checksums'.
TEST_F(DmgExtractTest, ADamagedChunkOfFolderRecordsCostsOnlyThoseFolders)
{
    if (!haveCommand("genisoimage"))
        GTEST_SKIP() << "genisoimage is missing";
    const QString source = work + "/Folders";
    for (int i = 0; i < 30; ++i) {
        const QString n = QString::number(i).rightJustified(2, u'0');
        writeBytes(source + "/dir" + n + "/f" + n + ".txt", "file in " + n.toUtf8() + "\n");
    }
    writeBytes(source + "/top.txt", "at the top\n");
    const QString iso = work + "/folders.iso";
    ASSERT_EQ(runCommand({"genisoimage", "-quiet", "-R", "-o", iso.toStdString(), source.toStdString()}).status, 0);
    const QString image = work + "/folders.dmg";
    hostile::ChunkedUdif shape;
    shape.damagedAt = 64 << 10;
    hostile::writeUdifInChunks(image.toStdString(), readFile(iso.toStdString()), shape);
    DmgDocument doc;
    doc.preference = HCOpenReadOnlyTag;
    ASSERT_TRUE(doc.open(image)) << doc.failures.join(' ').toStdString();
    ASSERT_TRUE(doc.disk()->listsFromCatalog());
    const QStringList atOpening = openWarnings(doc);
    ASSERT_EQ(atOpening.size(), 1);
    QStringList lost;
    for (int i = 0; i < 30; ++i) {
        const QString folder = "dir" + QString::number(i).rightJustified(2, u'0');
        const bool named = atOpening.first().contains(folder + " (its contents cannot be read: a zlib chunk is damaged)");
        EXPECT_NE(named, doc.tree()->nodeForFullName('/' + folder) != nullptr) << folder.toStdString();
        if (named)
            lost << folder;
    }
    EXPECT_EQ(lost.size(), 16) << atOpening.first().toStdString();
    const QString out = work + "/out";
    const QStringList warnings = extractionWarnings(doc, topNodes(doc), out);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.first().contains("fails its checksum: what was extracted of these items may be damaged: "))
        << warnings.first().toStdString();
    for (const QString& folder : std::as_const(lost))
        QDir(source + '/' + folder).removeRecursively();
    EXPECT_EQ(lines(describeTree(out)), lines(describeTree(source)));
    closeDocument(doc);
}

// A text changed under checksums too costly to check up front (an 80 MiB
// file of one byte over and over decodes far beyond what the image
// stores), with no data-fork checksum: opening says they are not checked,
// and once the extraction has read the whole image they are, and the
// files are named as maybe damaged.
TEST_F(DmgExtractTest, AChecksumTooCostlyUpFrontIsCheckedOnceTheExtractionReadItAll)
{
    if (!haveCommand("genisoimage"))
        GTEST_SKIP() << "genisoimage is missing";
    const QString source = work + "/Big";
    writeBytes(source + "/read me.txt", "Hello from the volume\n");
    writeBytes(source + "/big.bin", QByteArray(80 << 20, 'z'));
    const QString iso = work + "/big.iso";
    ASSERT_EQ(runCommand({"genisoimage", "-quiet", "-R", "-o", iso.toStdString(), source.toStdString()}).status, 0);
    QDir(source).removeRecursively();
    hostile::ChunkedUdif shape;
    shape.chunkBytes = 1 << 20;
    shape.forkChecksum = false;
    shape.checksummedDisk = readFile(iso.toStdString());
    std::string changed = *shape.checksummedDisk;
    changed[changed.find("Hello from the volume")] = 'J';
    const QString image = work + "/big.dmg";
    hostile::writeUdifInChunks(image.toStdString(), changed, shape);
    changed.clear();
    shape.checksummedDisk.reset();
    QFile::remove(iso);
    DmgDocument doc;
    doc.preference = HCOpenReadOnlyTag;
    ASSERT_TRUE(doc.open(image)) << doc.failures.join(' ').toStdString();
    ASSERT_TRUE(doc.disk()->listsFromCatalog());
    const QStringList atOpening = openWarnings(doc);
    ASSERT_EQ(atOpening.size(), 1);
    EXPECT_TRUE(atOpening.first().contains(" of disk image \"big.dmg\" is not checked against its checksums"))
        << atOpening.first().toStdString();
    const QString out = work + "/out";
    // The small file alone leaves the large one's chunks unread and so
    // unchecked: the warning says so, as it names what may be damaged.
    QStringList warnings = extractionWarnings(doc, {doc.tree()->nodeForFullName("/read me.txt")}, emptied(out));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.first().contains(" of disk image \"big.dmg\" could not be checked against its checksums"))
        << warnings.first().toStdString();
    warnings = extractionWarnings(doc, topNodes(doc), emptied(out));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.first().contains("fails its checksum: what was extracted of these items may be damaged: "))
        << warnings.first().toStdString();
    EXPECT_TRUE(warnings.first().contains("read me.txt")) << warnings.first().toStdString();
    closeDocument(doc);
}

// A volume that 7z reads (UDF beside an ISO 9660 without Rock Ridge) in an
// image with checksums: a changed raw chunk changes what 7z unpacks, and
// the warning after the extraction names the files, as for the volumes our
// readers read. Whole images say nothing.
TEST_F(DmgExtractTest, AVolumeReadThrough7zIsCheckedAgainstItsChecksums)
{
    const QString source = work + "/Plain";
    // Stored raw even in UDZO: it does not compress.
    const QByteArray noise = QByteArray::fromStdString(sampleBytes(3 << 20, 11, false));
    writeBytes(source + "/Inner/noise.bin", noise);
    writeBytes(source + "/note.txt", "a small note\n");
    const QString iso = work + "/udf.iso";
    ASSERT_EQ(runCommand({"genisoimage", "-quiet", "-udf", "-o", iso.toStdString(), source.toStdString()}).status, 0);
    for (const char* format : {"UDZO", "UDRO"})
        for (const bool damaged : {true, false}) {
            SCOPED_TRACE(std::string(format) + (damaged ? " damaged" : " whole"));
            const QString image = work + "/udf.dmg";
            const ToolResult converted = hdiutil({"convert", iso, "-o", image, "-format", format, "-ov"});
            ASSERT_EQ(converted.status, 0) << converted.err.toStdString();
            if (damaged)
                damageChunkHolding(image, noise.mid(noise.size() / 2, 64).toStdString());
            const QString out = emptied(work + "/out");
            DmgDocument doc;
            doc.preference = HCOpenReadOnlyTag;
            ASSERT_TRUE(doc.open(image)) << doc.failures.join(' ').toStdString();
            ASSERT_FALSE(doc.disk()->listsFromCatalog()) << "the volume goes through 7z";
            const QStringList warnings = extractionWarnings(doc, topNodes(doc), out);
            EXPECT_EQ(fileBytes(out + "/note.txt"), "a small note\n");
            if (damaged) {
                EXPECT_NE(fileBytes(out + "/Inner/noise.bin"), noise) << "the damage reaches what 7z unpacks";
                ASSERT_EQ(warnings.size(), 1);
                EXPECT_TRUE(warnings.first().startsWith("The disk image \"udf.dmg\" fails its checksum: what was extracted "
                                                        "of these items may be damaged: "))
                    << warnings.first().toStdString();
                EXPECT_TRUE(warnings.first().contains("Inner/noise.bin")) << warnings.first().toStdString();
            } else {
                EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
                EXPECT_EQ(fileBytes(out + "/Inner/noise.bin"), noise);
            }
            closeDocument(doc);
            EXPECT_TRUE(attachments().isEmpty());
        }
}

// The same kind of volume with a chunk that cannot be decoded under one
// file's data: the image opens, the warning names that file in words, no
// path of the cache, and the rest extracts whole.
TEST_F(DmgExtractTest, AVolumeReadThrough7zKeepsAllButTheItemInADamagedChunk)
{
    const QString source = work + "/Plain";
    QByteArray text;
    for (int line = 0; text.size() < (3 << 20); ++line)
        text += (line == 40000 ? "MARKER in the middle of the long file\n" : "line " + QByteArray::number(line) + " of the long file\n");
    writeBytes(source + "/Inner/long.txt", text);
    writeBytes(source + "/note.txt", "a small note\n");
    const QString iso = work + "/udf.iso";
    ASSERT_EQ(runCommand({"genisoimage", "-quiet", "-udf", "-o", iso.toStdString(), source.toStdString()}).status, 0);
    const QString image = work + "/udf.dmg";
    const ToolResult converted = hdiutil({"convert", iso, "-o", image, "-format", "UDZO", "-ov"});
    ASSERT_EQ(converted.status, 0) << converted.err.toStdString();
    damageChunkHolding(image, "MARKER in the middle");
    DmgDocument doc;
    doc.preference = HCOpenReadOnlyTag;
    ASSERT_TRUE(doc.open(image)) << doc.failures.join(' ').toStdString();
    ASSERT_FALSE(doc.disk()->listsFromCatalog()) << "the volume goes through 7z";
    const QStringList atOpening = openWarnings(doc);
    ASSERT_EQ(atOpening.size(), 1);
    EXPECT_TRUE(atOpening.first().contains("Inner/long.txt (its data cannot be read: a zlib chunk is damaged)"))
        << atOpening.first().toStdString();
    EXPECT_FALSE(atOpening.first().contains(".cache")) << atOpening.first().toStdString();
    EXPECT_FALSE(doc.tree()->nodeForFullName("/Inner/long.txt"));
    const QString out = work + "/out";
    extractionWarnings(doc, topNodes(doc), out);
    EXPECT_EQ(fileBytes(out + "/note.txt"), "a small note\n");
    EXPECT_TRUE(QFileInfo(out + "/Inner").isDir());
    EXPECT_FALSE(QFileInfo::exists(out + "/Inner/long.txt"));
    closeDocument(doc);
}

TEST_F(DmgExtractTest, TooLittleSpaceIsRefusedBeforeAnythingIsCopied)
{
    const QString image = makeImage(work + "/Sample", "UDZO", work + "/x.dmg");
    DmgDocument doc;
    doc.preference = HCOpenReadOnlyTag;
    ASSERT_TRUE(doc.open(image));
    ModelWatcher watcher(doc);
    FixedFreeSpace space(0);
    auto extract = [&] { runOnWorker([&] { doc.tree()->extractNodesToDestination(topNodes(doc), work + "/out"); }); };
    extract();
    // The sample stores every byte it claims: all of it is needed, and one
    // byte more, which the files never come close to.
    const quint64 total = doc.tree()->totalBytes();
    ASSERT_GT(total, 700000u);
    for (const qint64 spare : {0, -1}) {
        space.set(quint64(qint64(total) + spare));
        extract();
    }
    ASSERT_EQ(watcher.errors.size(), 3);
    const QString needed = HCStringForSize(total);
    EXPECT_EQ(watcher.errors[1], "Not enough free disk space available to extract files. " + needed
                                     + " of free disk space is needed, while only " + needed
                                     + " is available. Free some disk space before extracting.");
    EXPECT_TRUE(QDir(work + "/out").isEmpty());
    space.set(total + 1);
    extract();
    EXPECT_EQ(watcher.errors.size(), 3);
    EXPECT_EQ(fileBytes(work + "/out/Docs/big.bin"), fileBytes(work + "/Sample/Docs/big.bin"));
    closeDocument(doc);
}

// A destination that fills while the files are copied: the run ends with
// the cause, and nothing of it is put in place.
TEST_F(DmgExtractTest, ADiskThatFillsDuringTheCopyEndsTheRunWithTheCause)
{
    const QString image = makeImage(work + "/Sample", "UDZO", work + "/x.dmg");
    DmgDocument doc;
    // Attached whole at opening: no command runs under the limit below.
    doc.preference = HCOpenReadWriteTag;
    ASSERT_TRUE(doc.open(image));
    ModelWatcher watcher(doc);
    FixedFreeSpace space(1ULL << 30);
    {
        FileSizeLimit limit(256 << 10);
        runOnWorker([&] { doc.tree()->extractNodesToDestination(topNodes(doc), work + "/out"); });
    }
    ASSERT_EQ(watcher.errors.size(), 1);
    EXPECT_EQ(watcher.errors[0],
              "An error occurred while extracting file \"Docs/big.bin\". " + QString::fromLocal8Bit(std::strerror(EFBIG)));
    EXPECT_TRUE(QDir(work + "/out").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    closeDocument(doc);
}

// The same read straight from an ISO, for a file written on the second
// thread (small) and one copied in place (large): the run ends with the
// file's name and the cause, whichever wrote it, and nothing is put in place.
TEST_F(DmgExtractTest, AnIsoFileThatCannotBeWrittenEndsTheRunWithItsName)
{
    for (const int size : {40000, 200000}) {
        SCOPED_TRACE(size);
        const QString source = work + "/Wide" + QString::number(size);
        for (int i = 0; i < 30; ++i)
            writeBytes(source + "/Docs/small" + QString::number(i) + ".txt", QByteArray(100 + i, 'x'));
        writeBytes(source + "/Docs/wide.bin", QByteArray::fromStdString(sampleBytes(std::size_t(size), 3, false)));
        const QString image = source + ".iso";
        ASSERT_EQ(runCommand({"genisoimage", "-quiet", "-R", "-o", image.toStdString(), source.toStdString()}).status, 0);
        DmgDocument doc;
        ASSERT_TRUE(doc.open(image, HCIsoDiskImageType)) << doc.failures.join(' ').toStdString();
        ModelWatcher watcher(doc);
        FixedFreeSpace space(1ULL << 30);
        const QString out = work + "/out" + QString::number(size);
        QDir().mkpath(out);
        {
            FileSizeLimit limit(20000);
            runOnWorker([&] { doc.tree()->extractNodesToDestination(topNodes(doc), out); });
        }
        ASSERT_EQ(watcher.errors.size(), 1);
        EXPECT_EQ(watcher.errors[0],
                  "An error occurred while extracting file \"Docs/wide.bin\". " + QString::fromLocal8Bit(std::strerror(EFBIG)));
        EXPECT_TRUE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
        closeDocument(doc);
    }
}

TEST_F(DmgExtractTest, LinksPointingOutAreRefusedAsFromArchivesAndNothingLandsOutside)
{
    ::symlink("../../../outside", QFile::encodeName(work + "/Sample/Docs/escape").constData());
    ::symlink("/etc", QFile::encodeName(work + "/Sample/absolute").constData());
    const QString image = makeImage(work + "/Sample", "UDZO", work + "/x.dmg");
    DmgDocument doc;
    doc.preference = HCOpenReadOnlyTag;
    ASSERT_TRUE(doc.open(image));
    ModelWatcher watcher(doc);
    runOnWorker([&] { doc.tree()->extractNodesToDestination(topNodes(doc), work + "/out"); });
    EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join('\n').toStdString();
    // Links are links from an archive: leading out, they are not made.
    EXPECT_FALSE(QFileInfo(work + "/out/Docs/escape").isSymLink());
    EXPECT_FALSE(QFileInfo(work + "/out/absolute").isSymLink());
    EXPECT_TRUE(QFileInfo::exists(work + "/out/Docs"));
    EXPECT_FALSE(QFileInfo::exists(home.path() + "/outside"));
    EXPECT_EQ(QDir(work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 3) << "Sample, out, x.dmg";
    closeDocument(doc);
}

// A file claiming 4 GiB over one extent of zeros, in an image of a few
// kilobytes: opened either way, it comes out at its length as a hole, and
// the rest of the volume with it, with far less free space than it claims.
// The space check counts what is really written, and refuses only that.
TEST_F(DmgExtractTest, AFileClaimingMoreThanTheImageStoresComesOutAsAHole)
{
    if (!haveCommand("xorriso"))
        GTEST_SKIP() << "xorriso is missing";
    constexpr quint64 kClaim = 4ULL << 30;
    writeBytes(work + "/Sample/big", "claims four gibibytes\n");
    hostile::HfsVolume volume = hostile::makeHfsVolume((work + "/Sample").toStdString(), work.toStdString());
    const uint32_t free = volume.totalBlocks + 16;
    const uint32_t blocks = uint32_t(kClaim / volume.blockSize);
    hostile::growVolume(volume, free + blocks + 16);
    hostile::setDataFork(volume, hostile::findRecord(volume, 2, "big"), kClaim, free, blocks);
    const QString image = work + "/big.dmg";
    hostile::writeUdifWithZeros(image.toStdString(), volume.bytes, quint64(volume.totalBlocks) * volume.blockSize);
    FixedFreeSpace space(100 << 20);
    for (const int mode : {HCOpenReadOnlyTag, HCOpenReadWriteTag}) {
        SCOPED_TRACE(mode == HCOpenReadOnlyTag ? "read-only" : "read-write");
        const QString out = work + (mode == HCOpenReadOnlyTag ? "/ro" : "/rw");
        QDir().mkpath(out);
        DmgDocument doc;
        doc.preference = mode;
        ASSERT_TRUE(doc.open(image)) << doc.failures.join(' ').toStdString();
        ModelWatcher watcher(doc);
        // Less free space than the rest of the volume holds: refused, and
        // the figure needed is the stored bytes, not the claim.
        space.set(1000);
        runOnWorker([&] { doc.tree()->extractNodesToDestination(topNodes(doc), out); });
        ASSERT_EQ(watcher.errors.size(), 1);
        const QString needed = HCStringForSize(doc.tree()->totalBytes() - kClaim);
        const QString message = "Not enough free disk space available to extract files. " + needed
                              + " of free disk space is needed, while only 1000 bytes is available. "
                                "Free some disk space before extracting.";
        if (mode == HCOpenReadWriteTag) {
            EXPECT_EQ(watcher.errors.first().toStdString(), message.toStdString());
        } else {
            // Read in place, the image tells what it stores in pieces of up to
            // 1 MiB: the claim is not counted, a piece of its zeros may be.
            EXPECT_TRUE(watcher.errors.first().startsWith("Not enough free disk space available to extract files. "));
            EXPECT_FALSE(watcher.errors.first().contains(" GB ")) << watcher.errors.first().toStdString();
        }
        EXPECT_TRUE(QDir(out).isEmpty());
        watcher.errors.clear();

        space.set(100 << 20);
        runOnWorker([&] { doc.tree()->extractNodesToDestination(topNodes(doc), out); });
        EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join('\n').toStdString();
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(out + "/big").constData(), &st), 0);
        EXPECT_EQ(quint64(st.st_size), kClaim);
        EXPECT_LT(dataBytes(QFile::encodeName(out + "/big").toStdString()), 1u << 20);
        EXPECT_EQ(fileBytes(out + "/read me.txt"), fileBytes(work + "/Sample/read me.txt"));
        closeDocument(doc);
    }
}

// Cancelled while the contents of a listed image come: the attach stops,
// nothing is said and nothing is left.
// A cancel while a file is copied from the image stops after that piece,
// says nothing, and leaves nothing in the destination.
TEST_F(DmgExtractTest, ACancelDuringTheCopyFromTheImageSaysNothing)
{
    const QString image = makeImage(work + "/Sample", "UDZO", work + "/x.dmg");
    DmgDocument doc;
    doc.preference = HCOpenReadOnlyTag;
    ASSERT_TRUE(doc.open(image));
    ModelWatcher watcher(doc);
    doc.cancelsWhen = [&doc] { return doc.disk()->bytesDone() > 0; };
    runOnWorker([&] { doc.tree()->extractNodesToDestination(topNodes(doc), work + "/out"); });
    doc.cancelsWhen = {};
    EXPECT_GT(doc.disk()->bytesDone(), 0u);
    EXPECT_LT(doc.disk()->bytesDone(), doc.disk()->totalBytes());
    EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join('\n').toStdString();
    EXPECT_TRUE(QDir(work + "/out").isEmpty());
    closeDocument(doc);
}

// A tree of 2,000 levels: the 1,024 every place here can take come out,
// and the folder below them is named when the image opens.
TEST_F(DmgExtractTest, ADeepTreeComesOutTo1024LevelsAndTheRestIsNamed)
{
    if (!haveCommand("xorriso"))
        GTEST_SKIP() << "xorriso is missing";
    const std::string source = (work + "/Deep").toStdString();
    hostile::makeDeepTree(source, 2000);
    const hostile::HfsVolume volume = hostile::makeHfsVolume(source, work.toStdString());
    const QString image = work + "/deep.dmg";
    hostile::writeUdifWithZeros(image.toStdString(), volume.bytes, volume.bytes.size());
    DmgDocument doc;
    doc.preference = HCOpenReadOnlyTag;
    ASSERT_TRUE(doc.open(image)) << doc.failures.join(' ').toStdString();
    const QStringList warnings = openWarnings(doc);
    QString deepest;
    for (int level = 0; level < 1024; ++level)
        deepest += level ? "/d" : "d";
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.first().endsWith(deepest + "/d (it lies deeper than 1024 folders)")) << warnings.first().toStdString();
    ModelWatcher watcher(doc);
    runOnWorker([&] { doc.tree()->extractNodesToDestination(topNodes(doc), work + "/out"); });
    EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join('\n').toStdString();
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(work + "/out/" + deepest).constData(), &st), 0);
    EXPECT_NE(::lstat(QFile::encodeName(work + "/out/" + deepest + "/d").constData(), &st), 0);
    closeDocument(doc);
}

}  // namespace
}  // namespace halcyon::test
