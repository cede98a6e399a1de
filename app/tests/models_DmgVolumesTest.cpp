// Disk images of several volumes, and images that hold more than their one
// volume: every volume is listed and extracted as a top folder of its name,
// an edit rewrites only the volume it edits (the partition map, an EFI
// partition and the other volumes stay byte for byte, as 7z reads them),
// the volumes themselves are not edited, and an image whose other volume
// cannot be written back opens read-only, saying why.
#include "models_DmgSupport.h"

#include "FileUtil.h"
#include "PartitionedDisks.h"

#include <gtest/gtest.h>

namespace halcyon::test {
namespace {

// Fixture that lays two sample trees out as HFS+ volumes, joins them into a raw partitioned disk,
// compresses that into an image and opens it through DmgDocument. Results are then checked from
// outside the document: rawDisk gives back the plain sectors for comparison by offset, and
// sevenZipVolume has 7z read one volume by itself. Everything is written below one work folder, so
// helpers that reuse a file name delete the old file first.
struct DmgVolumesTest : ::testing::Test {
    IsolatedHome home;
    // Built from home, which must stay declared above it, since members are initialised in the
    // order of their declaration.
    QString work = home.path() + "/work";
    QStringList alerts;

    void SetUp() override
    {
        // A skip in SetUp leaves out the test body but TearDown still runs, so TearDown may not
        // count on anything set below this line.
        if (!haveCommand("7z") || !haveCommand("xorriso"))
            GTEST_SKIP() << "7z or xorriso is missing";
        makeSampleTree(work + "/Alpha");
        writeBytes(work + "/Beta/beta.txt", "the second volume\n");
        writeBytes(work + "/Beta/Inside/more.bin", QByteArray::fromStdString(sampleBytes(90000, 5, false)));
        writeBytes(work + "/Drop/new.txt", "new file\n");
        // The callback holds this fixture's address and outlives the call, so TearDown has to
        // clear it before the fixture is destroyed.
        HCDmgDiskModel::alertFunction() = [this](const QString&, const QString& text) { alerts << text; };
    }
    void TearDown() override { HCDmgDiskModel::alertFunction() = {}; }

    std::string volumeOf(const QString& folder, const char* name)
    {
        return partitioned::hfsVolume(QFile::encodeName(folder).toStdString(), name, QFile::encodeName(work).toStdString());
    }

    // Alpha, with 2 MiB to spare in its partition, beside an EFI partition
    // (GUID map) or a driver (Apple map), and Beta where asked.
    partitioned::Disk disk(bool apple, bool withBeta)
    {
        const std::string alpha = volumeOf(work + "/Alpha", "Alpha");
        std::vector<partitioned::Partition> parts;
        if (apple)
            parts.push_back({"Driver", "data", 64, std::string(512, 'D')});
        else
            parts.push_back({"EFI System Partition", "EFI", 2048, std::string(4096, 'E')});
        // Sizes are in sectors of 512 bytes. A volume of 1000000 bytes gets (1000000 + 2097152) /
        // 512 = 6049 sectors; the fraction cut off comes out of the spare room, never out of the
        // volume. Alpha has to stay the second partition, because the edit test looks up its place
        // as ranges[1].
        parts.push_back({"Alpha", "HFS+", (alpha.size() + (2 << 20)) / 512, alpha});
        if (withBeta) {
            const std::string beta = volumeOf(work + "/Beta", "Beta");
            // Beta gets no room to spare, so the count is rounded up instead: 1000 bytes would
            // need (1000 + 511) / 512 = 2 sectors, where plain division would give 1 and cut the
            // volume short.
            parts.push_back({"Beta", "HFS+", (beta.size() + 511) / 512, beta});
        }
        return apple ? partitioned::appleDisk(parts) : partitioned::gptDisk(parts);
    }

    // The disk as a zlib-compressed image, as our command writes them.
    QString imageOf(const partitioned::Disk& disk, const QString& name)
    {
        const QString raw = work + "/" + name + ".img";
        writeBytes(raw, QByteArray::fromStdString(disk.bytes));
        const QString image = work + "/" + name + ".dmg";
        // Tests call this in a loop with the same name. With the earlier image gone, a failed
        // conversion cannot pass off the last round's image as its result.
        QFile::remove(image);
        const ToolResult converted = hdiutil({"convert", raw, "-format", "UDZO", "-o", image});
        // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile
        // in a function that returns one. The path is returned even after a failure.
        EXPECT_EQ(converted.status, 0) << converted.err.toStdString();
        return image;
    }

    // Expands the image to plain sectors, so that bytes can be compared at their offsets on the
    // disk. Compressed files could differ although the disks inside them are equal.
    QByteArray rawDisk(const QString& image)
    {
        const QString raw = work + "/check.img";
        QFile::remove(raw);
        const ToolResult converted = hdiutil({"convert", image, "-format", "UDTO", "-o", raw});
        EXPECT_EQ(converted.status, 0) << converted.err.toStdString();
        return fileBytes(raw);
    }

    // Returns null after recording the failure, so callers follow it with ASSERT_TRUE before they
    // use the document. The preference is set first because opening depends on it.
    std::unique_ptr<DmgDocument> open(const QString& image, int preference)
    {
        auto doc = std::make_unique<DmgDocument>();
        doc->preference = preference;
        if (doc->open(image))
            return doc;
        ADD_FAILURE() << "cannot open " << image.toStdString() << ": " << doc->failures.join(' ').toStdString();
        return nullptr;
    }

    QStringList listed(DmgDocument& doc)
    {
        QStringList names = doc.tree()->nodes().keys();
        names.sort();
        return names;
    }

    // 7z's own reading of the image: the partition of that name in the
    // disk's map (7z opens the map inside the image, or gives the disk to
    // open), and the volume in it (7z gives a volume's items a folder of
    // its name).
    QMap<QString, QString> sevenZipVolume(const QString& image, const QString& name)
    {
        const QString steps = work + "/7z";
        // Files of an earlier call would otherwise be listed below and could be taken for this
        // image's partition.
        QDir(steps).removeRecursively();
        QString file = image;
        QString partition;
        // Two rounds are enough for both ways 7z may answer: the first finds the partition at
        // once, or yields the whole disk as a file, which the second round splits. The loop ends
        // as soon as a partition is found.
        for (int level = 0; level < 2 && partition.isEmpty(); ++level) {
            const QString into = steps + "/" + QString::number(level);
            const CommandResult split = runCommand({"7z", "x", "-y", ("-o" + into).toStdString(), file.toStdString()});
            EXPECT_EQ(split.status, 0) << split.output;
            // The dots in the tests below make the whole name count: for "Alpha", "1.Alpha.hfsx"
            // and "Alpha.hfs" match, while "Alpha2.hfs" does not.
            const QStringList found = QDir(into).entryList(QDir::Files);
            // "1.Alpha.hfsx" in a GUID map, "Alpha.hfs" in an Apple map.
            for (const QString& part : found)
                if (part.startsWith(name + ".") || part.contains("." + name + "."))
                    partition = into + "/" + part;
            // value(0) gives an empty string when 7z wrote no files, where indexing the empty list
            // would be out of range.
            file = into + "/" + found.value(0);
        }
        EXPECT_FALSE(partition.isEmpty()) << "7z found no partition " << name.toStdString();
        const CommandResult extracted =
            runCommand({"7z", "x", "-y", ("-o" + steps + "/volume").toStdString(), partition.toStdString()});
        EXPECT_EQ(extracted.status, 0) << extracted.output;
        // Partition and volume share one name on these disks, so the same name finds the partition
        // above and the volume's folder here.
        return describeTree(steps + "/volume/" + name, false);
    }
};

TEST_F(DmgVolumesTest, EveryVolumeIsListedAndExtractedAsATopFolderOfItsName)
{
    for (const bool apple : {false, true}) {
        SCOPED_TRACE(apple ? "Apple map" : "GUID map");
        const QString image = imageOf(disk(apple, true), "several");
        auto doc = open(image, HCOpenReadOnlyTag);
        ASSERT_TRUE(doc);
        EXPECT_TRUE(doc->disk()->showsSeveralVolumes());
        QStringList tops;
        for (const VFNodePtr& node : doc->tree()->root()->children())
            tops << HCRecord(node.get())->fullName();
        tops.sort();
        // The exact list also proves that the EFI partition or the driver does not show up as a
        // volume.
        EXPECT_EQ(tops, QStringList({"/Alpha", "/Beta"}));
        const QStringList names = listed(*doc);
        for (const char* name : {"/Alpha/read me.txt", "/Alpha/Docs/Inner/deep.txt", "/Beta/beta.txt", "/Beta/Inside/more.bin"})
            EXPECT_TRUE(names.contains(name)) << name << "\n" << lines(names);
        const QString out = work + "/out";
        // The second map extracts to the same folder, and files left by the first would hide a
        // failed extraction.
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        runOnWorker([&] { doc->tree()->extractNodesToDestination(doc->tree()->root()->children(), out); });
        EXPECT_EQ(describeTree(out + "/Alpha"), describeTree(work + "/Alpha")) << lines(describeTree(out + "/Alpha"));
        EXPECT_EQ(describeTree(out + "/Beta"), describeTree(work + "/Beta"));
        closeDocument(*doc);
        // Checked after closing, since the image must not stay attached once its document is gone.
        EXPECT_TRUE(attachments().isEmpty());
    }
}

TEST_F(DmgVolumesTest, AnEditRewritesOnlyItsVolumeAndKeepsEveryOtherByte)
{
    const struct {
        const char* name;
        bool apple;
        bool withBeta;
    } cases[] = {
        {"GUID map, EFI and two volumes", false, true},
        {"Apple map, a driver and two volumes", true, true},
        {"GUID map, EFI and one volume", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const partitioned::Disk original = disk(c.apple, c.withBeta);
        const QString image = imageOf(original, "edited");
        auto doc = open(image, HCOpenReadWriteTag);
        ASSERT_TRUE(doc);
        ASSERT_FALSE(doc->disk()->isReadOnly());
        // One volume alone is the top of the listing, beside its EFI partition.
        const QString alpha = c.withBeta ? "/Alpha" : "";
        ModelWatcher watcher(*doc);
        remove(*doc, {alpha + "/Docs/Inner", alpha + "/read me.txt"});
        // A null destination stands for the top of the listing, which is the volume's own top
        // folder when Alpha is alone.
        add(*doc, {work + "/Drop/new.txt"}, c.withBeta ? doc->tree()->nodeForFullName("/Alpha") : nullptr);
        EXPECT_TRUE(watcher.errors.isEmpty()) << lines(watcher.errors);
        closeDocument(*doc);
        // Read after closing, so that a failure reported while the document closes counts too.
        EXPECT_TRUE(alerts.isEmpty()) << lines(alerts);

        const QByteArray written = rawDisk(image);
        const QByteArray before = QByteArray::fromStdString(original.bytes);
        // Equal sizes come first, as the comparisons by offset below mean nothing if the disk grew
        // or shrank.
        ASSERT_EQ(written.size(), before.size());
        // Only Alpha's own range may differ. With at = 1000 and length = 500, bytes 0 to 999 and
        // those from 1500 on must be unchanged.
        const auto [at, length] = original.ranges[1];
        EXPECT_EQ(written.left(qsizetype(at)), before.left(qsizetype(at)));
        EXPECT_EQ(written.mid(qsizetype(at + length)), before.mid(qsizetype(at + length)));

        QMap<QString, QString> expected = describeTree(work + "/Alpha", false);
        // The map is flat, so deleting the folder Docs/Inner means taking out its file's entry as
        // well.
        for (const char* gone : {"read me.txt", "Docs/Inner", "Docs/Inner/deep.txt"})
            expected.remove(gone);
        expected.insert("new.txt", describeTree(work + "/Drop", false).value("new.txt"));
        const QMap<QString, QString> alphaRead = sevenZipVolume(image, "Alpha");
        // Names are compared across the whole volume, contents only for Docs/big.bin, which the
        // edit did not touch.
        EXPECT_EQ(QStringList(alphaRead.keys()), QStringList(expected.keys())) << lines(alphaRead);
        EXPECT_EQ(alphaRead.value("Docs/big.bin"), expected.value("Docs/big.bin"));
        if (c.withBeta) {
            EXPECT_EQ(sevenZipVolume(image, "Beta"), describeTree(work + "/Beta", false));
        }
    }
}

TEST_F(DmgVolumesTest, TheVolumesThemselvesAreNotAddedDeletedOrRenamed)
{
    const QString image = imageOf(disk(false, true), "volumes");
    // Taken before the image is opened, so the last check covers opening and closing as well as
    // the refused edits.
    const QByteArray before = fileBytes(image);
    auto doc = open(image, HCOpenReadWriteTag);
    ASSERT_TRUE(doc);
    ModelWatcher watcher(*doc);
    // Without a destination the file would land beside the volumes, where no volume could hold it.
    add(*doc, {work + "/Drop/new.txt"});
    remove(*doc, {"/Beta"});
    runOnWorker([&] { doc->tree()->renameNode(VFNodePtr(doc->tree()->nodeForFullName("/Beta")), "Gamma"); });
    // Each refused edit reports exactly one error, in the order of the calls, which the indexes
    // below rely on.
    ASSERT_EQ(watcher.errors.size(), 3) << lines(watcher.errors);
    EXPECT_TRUE(watcher.errors.at(0).contains("into one of the image's volumes")) << lines(watcher.errors);
    EXPECT_TRUE(watcher.errors.at(1).contains("\"Beta\" itself cannot be changed")) << lines(watcher.errors);
    EXPECT_TRUE(watcher.errors.at(2).contains("\"Beta\" itself cannot be changed")) << lines(watcher.errors);
    EXPECT_TRUE(doc->tree()->nodeForFullName("/Beta/beta.txt"));
    EXPECT_FALSE(doc->tree()->nodeForFullName("/new.txt"));
    EXPECT_FALSE(doc->disk()->isChanged());
    closeDocument(*doc);
    EXPECT_EQ(fileBytes(image), before);
}

TEST_F(DmgVolumesTest, AnImageWhoseOtherVolumeCannotBeWrittenBackOpensReadOnlySayingWhy)
{
    const CommandResult iso = runCommand({"xorriso", "-outdev", (work + "/beta.iso").toStdString(), "-volid", "Beta", "-map",
                                          (work + "/Beta").toStdString(), "/", "-commit"});
    ASSERT_EQ(iso.status, 0) << iso.output;
    const std::string alpha = volumeOf(work + "/Alpha", "Alpha");
    const std::string beta = fileBytes(work + "/beta.iso").toStdString();
    // Alpha could be edited by itself; Beta, an ISO 9660 volume in the same map, is what makes the
    // whole image read-only.
    const QString image = imageOf(partitioned::gptDisk({{"Alpha", "HFS+", (alpha.size() + 511) / 512, alpha},
                                                        {"Beta", "data", (beta.size() + 511) / 512, beta}}),
                                  "mixed");
    for (const int preference : {HCOpenReadWriteTag, 30001, HCOpenReadOnlyTag}) {
        SCOPED_TRACE(preference);
        auto doc = open(image, preference);
        ASSERT_TRUE(doc);
        EXPECT_TRUE(doc->disk()->isReadOnly());
        EXPECT_FALSE(doc->disk()->areFilesDeletable());
        // No question about the mode is asked under any of the three preferences, as there is no
        // choice to offer.
        EXPECT_EQ(doc->modeQuestions, 0);
        EXPECT_TRUE(doc->tree()->nodeForFullName("/Beta/Inside/more.bin"));
        const QStringList warnings = openWarnings(*doc);
        // Whoever asked for read-only loses nothing and gets no warning; the other preferences get
        // exactly one, naming the volume that stands in the way.
        if (preference == HCOpenReadOnlyTag) {
            EXPECT_TRUE(warnings.isEmpty()) << lines(warnings);
        } else {
            ASSERT_EQ(warnings.size(), 1);
            EXPECT_TRUE(warnings.first().startsWith("Disk image \"mixed.dmg\" opens read-only: its ISO 9660 volume \"Beta\""))
                << lines(warnings);
        }
        closeDocument(*doc);
    }
}

}  // namespace
}  // namespace halcyon::test
