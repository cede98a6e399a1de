// Images of several volumes, in GUID and Apple partition maps: every volume
// is attached, each in a folder named after it, and a working copy is
// written back into the image's own disk with only its edited volume
// rebuilt, every other byte as it was, as 7z reads it.

#include "DiskImageTestUtil.h"
#include "FileUtil.h"
#include "ImageVolumes.h"
#include "PartitionedDisks.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <functional>
#include <map>
#include <sys/stat.h>

using namespace ditest;
using diskimage::DiskLayout;
using diskimage::FoundVolume;
using diskimage::WriteBack;
using halcyon::test::readFile;
using halcyon::test::writeFile;

namespace {

// Fills in by hand what a probe would report, so that the layout cases below need no image file.
// Offset and length are in bytes, as the cases' `64 * 512` shows.
FoundVolume volume(const std::string& name, const std::string& hint, uint64_t offset, uint64_t length,
                   std::vector<std::string> fileSystems, bool rockRidge = false)
{
    FoundVolume v;
    v.partitionName = name;
    v.partitionHint = hint;
    v.offset = offset;
    v.length = length;
    v.fileSystems = std::move(fileSystems);
    v.rockRidge = rockRidge;
    return v;
}

// Path -> size and hash of every file below the folder; folders as "/".
std::map<std::string, std::string> filesBelow(const std::string& root, const std::string& relative = {})
{
    // Keys are relative to `root` however deep the recursion goes, so maps of two different
    // folders compare equal when their contents do.
    std::map<std::string, std::string> files;
    const std::string folder = relative.empty() ? root : root + "/" + relative;
    DIR* dir = ::opendir(folder.c_str());
    // A folder that cannot be opened gives an empty map, just as an empty folder does. A failed
    // extraction therefore shows only when it is compared with a tree that has something in it.
    if (!dir)
        return files;
    // The names are gathered and the folder closed before any recursion, so only one directory
    // handle is open at a time, whatever the depth.
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            names.emplace_back(e->d_name);
    ::closedir(dir);
    for (const std::string& name : names) {
        // For the entry more.bin in the folder Inside, `rel` becomes "Inside/more.bin"; at the top
        // level it is the bare name.
        const std::string rel = relative.empty() ? name : relative + "/" + name;
        struct stat st {};
        ::lstat((root + "/" + rel).c_str(), &st);
        // The `lstat` above does not follow links, so a symbolic link is neither a folder nor a
        // regular file here and gets no entry in the map.
        if (S_ISDIR(st.st_mode)) {
            files[rel] = "/";
            // `merge` keeps an existing entry when keys collide, but the keys from below all begin
            // with `rel` and a slash, so none is lost.
            files.merge(filesBelow(root, rel));
        } else if (S_ISREG(st.st_mode)) {
            // Short in a failure's message.
            const std::string bytes = readFile(root + "/" + rel);
            // `std::hash` need not give the same value in another run of the program, so these
            // strings may only be compared with others made in this run. Beta's beta.txt starts
            // with "18 bytes, hash ".
            files[rel] = std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>()(bytes));
        }
    }
    return files;
}

// The partition 7z finds in the disk under the name, extracted by 7z as
// the volume it holds (7z puts a volume's items in a folder of its name).
std::map<std::string, std::string> sevenZipVolume(const std::string& disk, const std::string& partition,
                                                  const std::string& volumeName, const std::string& scratch)
{
    // Both scratch folders are emptied before use, because a test calls this for Alpha, then Beta,
    // and again for the next map. A partition left over from an earlier call could otherwise be
    // taken for this one.
    const std::string parts = scratch + "/parts";
    diskimage::removeTree(parts);
    const auto split = peer({"7z", "x", "-y", "-o" + parts, disk});
    EXPECT_EQ(split.status, 0) << split.output;
    // The dots in the two patterns below keep "Alpha" from matching a longer name such as
    // "Alphabet.hfs". Should several files match, the last one read is used.
    std::string found;
    DIR* dir = ::opendir(parts.c_str());
    // "1.Alpha.hfsx" in a GUID map, "Alpha.hfs" in an Apple map.
    while (const dirent* e = dir ? ::readdir(dir) : nullptr)
        if (std::string name = e->d_name; name.rfind(partition + ".", 0) == 0 || name.find("." + partition + ".") != std::string::npos)
            found = parts + "/" + name;
    // `closedir` needs an open folder; when `opendir` failed, the loop above ran zero times and
    // `found` is still empty.
    if (dir)
        ::closedir(dir);
    // Only EXPECT works here, since gtest's ASSERT macros return nothing and this function returns
    // a map. The steps after it still run when no partition was found.
    EXPECT_FALSE(found.empty()) << "7z found no partition " << partition;
    const std::string out = scratch + "/volume";
    diskimage::removeTree(out);
    const auto extracted = peer({"7z", "x", "-y", "-o" + out, found});
    EXPECT_EQ(extracted.status, 0) << extracted.output;
    // Starting below the folder named after the volume drops that name from the keys, so the
    // result compares directly with `filesBelow` of the source folder.
    return filesBelow(out + "/" + volumeName);
}

// An attach's mount points, in the order it prints them.
std::vector<std::string> mountPoints(const std::string& plist)
{
    // Each match hands `plistString` the text from that key onwards, so that it reads this mount
    // point and not the first one in the list. The search then resumes one character further on,
    // past the key just handled.
    std::vector<std::string> points;
    for (std::size_t at = plist.find("<key>mount-point</key>"); at != std::string::npos;
         at = plist.find("<key>mount-point</key>", at + 1))
        points.push_back(plistString(plist.substr(at), "mount-point"));
    return points;
}

// Each test gets its own temporary folder with the source trees Alpha and Beta. These are both the
// input of the volumes and the expectation that the results are compared with, so a test must not
// edit them; the edits go to the working copy.
struct MultiVolumeTest : ::testing::Test {
    Cache cache;
    TempFolder tmp;
    void SetUp() override
    {
        // A skip in `SetUp` also keeps the test's body from running, so the bodies can use both
        // tools without asking again.
        if (!halcyon::test::haveCommand("xorriso") || !halcyon::test::haveCommand("7z"))
            GTEST_SKIP() << "xorriso or 7z is missing";
        makeSampleTree(tmp.file("Alpha"));
        ::mkdir(tmp.file("Beta").c_str(), 0755);
        writeFile(tmp.file("Beta/beta.txt"), "the second volume\n");
        ::mkdir(tmp.file("Beta/Inside").c_str(), 0755);
        writeFile(tmp.file("Beta/Inside/more.bin"), halcyon::test::sampleBytes(90000, 5, false));
    }

    // EFI, Alpha and Beta in a GUID map, or a driver, Alpha and Beta in an
    // Apple map; Alpha's partition 2 MiB larger than its volume.
    partitioned::Disk disk(bool apple)
    {
        // Both calls share one scratch folder and the same intermediate file name there. That
        // works because they run one after the other and each deletes its file before returning.
        const std::string alpha = partitioned::hfsVolume(tmp.file("Alpha"), "Alpha", tmp.path());
        const std::string beta = partitioned::hfsVolume(tmp.file("Beta"), "Beta", tmp.path());
        // Rounds up to whole sectors: 1000 bytes with no spare give (1000 + 511) / 512 = 2. A
        // spare of `2 << 20` bytes adds 4096 sectors.
        const auto sectors = [](const std::string& bytes, uint64_t spare) { return (bytes.size() + spare + 511) / 512; };
        // One boot sector with the marks of a FAT volume: the type text at offset 54 and 55 AA at
        // its end. The rest is filled with 'E' and not zeros, so that losing it would show in a
        // byte comparison.
        std::string boot(512, 'E');
        boot.replace(54, 5, "FAT12");
        boot[510] = char(0x55);
        boot[511] = char(0xAA);
        // Alpha is the second partition in both maps, which lets a test take `ranges[1]` as its
        // place without asking which map it has.
        return apple ? partitioned::appleDisk({{"Driver", "data", 64, std::string(512, 'D')},
                                               {"Alpha", "HFS+", sectors(alpha, 2 << 20), alpha},
                                               {"Beta", "HFS+", sectors(beta, 0), beta}})
                     : partitioned::gptDisk({{"EFI System Partition", "EFI", 2048, boot},
                                             {"Alpha", "HFS+", sectors(alpha, 2 << 20), alpha},
                                             {"Beta", "HFS+", sectors(beta, 0), beta}});
    }
};

}  // namespace

TEST(ImageVolumes, EachPlaceShowsOnceAndTheRestOfTheImageDecidesTheWriteBack)
{
    constexpr uint64_t M = 1 << 20;
    // Ranges decide much of what is expected. In the hybrid, HFS+ from byte 112640 on lies inside
    // the 4 MiB ISO 9660 view, so one volume shows, and it is the HFS+ one. In the last case C
    // covers 1 to 1.5 MiB, inside A, so C is not shown, yet A's shared place still makes the plan
    // `Refused`. EFI is shown only where it stands alone.
    const struct {
        const char* name;
        DiskLayout layout;
        std::vector<std::string> shown;  // partition names
        // `InPlace` is expected where other partitions lie beside the HFS+ volume, `Rebuild` where
        // the one volume shown shares the disk with nothing outside its place or its hybrid views.
        WriteBack how;
    } cases[] = {
        {"GUID map: EFI and two HFS+",
         {"GUID_partition_scheme",
          {volume("EFI", "EFI", 1 * M, M, {"FAT"}), volume("A", "Apple_HFS", 2 * M, M, {"HFS+"}),
           volume("B", "Apple_HFS", 3 * M, M, {"HFS+"})}},
         {"A", "B"},
         WriteBack::InPlace},
        {"GUID map: EFI and one HFS+",
         {"GUID_partition_scheme", {volume("EFI", "EFI", 1 * M, M, {"FAT"}), volume("A", "Apple_HFS", 2 * M, M, {"HFS+"})}},
         {"A"},
         WriteBack::InPlace},
        {"EFI alone shows",
         {"GUID_partition_scheme", {volume("EFI", "EFI", 1 * M, M, {"FAT"})}},
         {"EFI"},
         WriteBack::Rebuild},
        {"one HFS+ in an Apple map",
         {"Apple_partition_scheme", {volume("A", "Apple_HFS", 64 * 512, M, {"HFS+"})}},
         {"A"},
         WriteBack::Rebuild},
        {"a driver beside the volume",
         {"Apple_partition_scheme", {volume("D", "Apple_Driver43", 64 * 512, 512, {}), volume("A", "Apple_HFS", M, M, {"HFS+"})}},
         {"A"},
         WriteBack::InPlace},
        {"our hybrid: the ISO 9660 view and its gap share the disk with HFS+",
         {"Apple_partition_scheme",
          {volume("whole disk", "ISO9660", 0, 4 * M, {"ISO9660"}, true), volume("Gap0", "ISO9660_data", 32768, 40960, {}),
           volume("HFSPLUS_Hybrid", "Apple_HFS", 112640, 3 * M, {"HFS+"})}},
         {"HFSPLUS_Hybrid"},
         WriteBack::Rebuild},
        {"a bootable ISO 9660 with its EFI partition inside",
         {"FDisk_partition_scheme",
          {volume("whole disk", "ISO9660", 0, 8 * M, {"ISO9660"}, true), volume("partition 2", "EFI", M, M, {"FAT"})}},
         {"whole disk"},
         WriteBack::Rebuild},
        {"HFS+ beside FAT",
         {"GUID_partition_scheme", {volume("A", "Apple_HFS", M, M, {"HFS+"}), volume("B", "FAT", 2 * M, M, {"FAT"})}},
         {"A", "B"},
         WriteBack::Refused},
        {"HFS+ whose place an ISO 9660 view shares, beside another",
         {"GUID_partition_scheme",
          {volume("A", "Apple_HFS", M, M, {"HFS+", "ISO9660"}), volume("B", "Apple_HFS", 2 * M, M, {"HFS+"}),
           volume("C", "ISO9660", M, M / 2, {"ISO9660"})}},
         {"A", "B"},
         WriteBack::Refused},
    };
    // Both functions get the same layout, so a case ties together what the user sees and how an
    // edit would go back.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> shown;
        for (const diskimage::ShownVolume& v : diskimage::shownVolumes(c.layout))
            shown.push_back(v.volume->partitionName);
        // Comparing vectors checks the order as well as the names.
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(diskimage::writeBackPlan(c.layout).how, c.how);
    }
}

TEST_F(MultiVolumeTest, AttachGivesEveryVolumeInAFolderOfItsName)
{
    for (const bool apple : {false, true}) {
        SCOPED_TRACE(apple ? "Apple map" : "GUID map");
        writeFile(tmp.file("disk.img"), disk(apple).bytes);
        // The EFI or driver partition is on the disk too, but must get no mount point: two are
        // expected from three partitions.
        const ToolRun attached = hdiutil({"attach", "-nobrowse", "-noverify", "-plist", tmp.file("disk.img")});
        ASSERT_EQ(attached.status, 0) << attached.err;
        const std::vector<std::string> points = mountPoints(attached.out);
        // Fatal on purpose, because the lines below index `points[0]` and `points[1]`.
        ASSERT_EQ(points.size(), 2u) << attached.out;
        EXPECT_EQ(diskimage::lastComponent(points[0]), "Alpha");
        EXPECT_EQ(diskimage::lastComponent(points[1]), "Beta");
        EXPECT_EQ(diskimage::parentFolder(points[0]), diskimage::parentFolder(points[1]));
        EXPECT_EQ(describeTree(points[0]), describeTree(tmp.file("Alpha")));
        EXPECT_EQ(describeTree(points[1]), describeTree(tmp.file("Beta")));
        // One detach by device entry ends the pass, before the next pass writes disk.img anew and
        // attaches it again.
        EXPECT_EQ(hdiutil({"detach", plistString(attached.out, "dev-entry")}).status, 0);
    }
}

TEST_F(MultiVolumeTest, AnEditedVolumeGoesBackIntoItsPartitionAndNothingElseChanges)
{
    for (const bool apple : {false, true}) {
        SCOPED_TRACE(apple ? "Apple map" : "GUID map");
        // Kept in memory as the reference: its bytes are compared with the written image, and its
        // ranges tell where Alpha lies.
        const partitioned::Disk original = disk(apple);
        writeFile(tmp.file("disk.img"), original.bytes);
        ::unlink(tmp.file("disk.dmg").c_str());
        // The working copy is made from a compressed image, yet what is written back must match
        // the raw disk, so the conversion has to preserve the bytes between and around the volumes
        // too.
        ASSERT_EQ(hdiutil({"convert", tmp.file("disk.img"), "-format", "UDZO", "-o", tmp.file("disk.dmg")}).status, 0);
        // The working copy is a folder, and the first pass leaves one behind, so it takes
        // `removeTree` and not `unlink` to clear the way for the second.
        diskimage::removeTree(tmp.file("work.sparseimage"));
        const ToolRun copied = hdiutil({"convert", tmp.file("disk.dmg"), "-format", "UDSP", "-o", tmp.file("work")});
        ASSERT_EQ(copied.status, 0) << copied.err;
        const std::string volumes = tmp.file("work.sparseimage/Volumes");
        EXPECT_EQ(describeTree(volumes + "/Beta"), describeTree(tmp.file("Beta")));
        // The user's edit of Alpha: one file gone, one new.
        ASSERT_EQ(::unlink((volumes + "/Alpha/read me.txt").c_str()), 0);
        writeFile(volumes + "/Alpha/Docs/added.txt", "added in the working copy\n");
        ::unlink(tmp.file("out.img").c_str());
        // `-edited` names the one volume folder to rebuild, and the last argument is the working
        // copy it belongs to.
        const ToolRun built = hdiutil(
            {"makehybrid", "-o", tmp.file("out.img"), "-hfs", "-edited", volumes + "/Alpha", tmp.file("work.sparseimage")});
        ASSERT_EQ(built.status, 0) << built.err;

        // Byte for byte outside Alpha's partition; Alpha's rebuilt.
        const std::string written = readFile(tmp.file("out.img"));
        // Fatal, because `compare` throws when its start lies beyond the end of a string, as it
        // could below with a shorter image.
        ASSERT_EQ(written.size(), original.bytes.size());
        const auto [alphaAt, alphaLength] = original.ranges[1];
        // Compared inside EXPECT_TRUE so that a failure does not print megabytes of disk contents.
        EXPECT_TRUE(written.compare(0, alphaAt, original.bytes, 0, alphaAt) == 0);
        // Everything after Alpha's partition: Beta, and then the backup table and header of a GUID
        // map or the free space of an Apple map.
        EXPECT_TRUE(written.compare(alphaAt + alphaLength, std::string::npos, original.bytes, alphaAt + alphaLength) == 0);
        // Without this, a command that merely copied the old image would pass the two checks
        // above.
        EXPECT_FALSE(written.compare(alphaAt, alphaLength, original.bytes, alphaAt, alphaLength) == 0);

        // As 7z reads it: Beta as it was, Alpha as edited.
        std::map<std::string, std::string> alpha = filesBelow(tmp.file("Alpha"));
        alpha.erase("read me.txt");
        // The new file's size and hash come from the working copy, since the source folder never
        // had it. Docs itself already has its entry.
        alpha["Docs/added.txt"] = filesBelow(volumes + "/Alpha")["Docs/added.txt"];
        EXPECT_EQ(sevenZipVolume(tmp.file("out.img"), "Alpha", "Alpha", tmp.path()), alpha);
        EXPECT_EQ(sevenZipVolume(tmp.file("out.img"), "Beta", "Beta", tmp.path()), filesBelow(tmp.file("Beta")));
    }
}

TEST_F(MultiVolumeTest, AVolumeThatOutgrowsItsPartitionOrAChangedImageWritesNothing)
{
    // The GUID map alone is enough here, as both refusals concern the volumes and not the kind of
    // map.
    writeFile(tmp.file("disk.img"), disk(false).bytes);
    const ToolRun copied = hdiutil({"convert", tmp.file("disk.img"), "-format", "UDSP", "-o", tmp.file("work")});
    ASSERT_EQ(copied.status, 0) << copied.err;
    const std::string beta = tmp.file("work.sparseimage/Volumes/Beta");
    // Beta's partition holds its volume and no more.
    writeFile(beta + "/grown.bin", halcyon::test::sampleBytes(400000, 9, false));
    // Beta's partition was sized with no spare, only rounded up to a sector, so 400000 more bytes
    // cannot fit. Alpha, with its 2 MiB of room, would not serve for this.
    const ToolRun outgrown = hdiutil({"makehybrid", "-o", tmp.file("out.img"), "-hfs", "-edited", beta, tmp.file("work.sparseimage")});
    EXPECT_NE(outgrown.status, 0);
    EXPECT_NE(outgrown.err.find("its partition holds only"), std::string::npos) << outgrown.err;
    // The refusal must come before any output is left behind, not just end in an error status.
    EXPECT_FALSE(diskimage::pathExists(tmp.file("out.img")));

    // The image no longer holds the volumes the copy was made from.
    ::unlink((beta + "/grown.bin").c_str());
    // The command is given only the working copy, so this overwrites the disk image that the copy
    // was made from. The new map has Alpha alone, with no bytes in it, and no Beta. The grown file
    // was removed first so that size cannot be the reason for the refusal.
    writeFile(tmp.file("disk.img"), partitioned::gptDisk({{"Alpha", "HFS+", 4096, {}}}).bytes);
    const ToolRun stale = hdiutil({"makehybrid", "-o", tmp.file("out.img"), "-hfs", "-edited", beta, tmp.file("work.sparseimage")});
    EXPECT_NE(stale.status, 0);
    EXPECT_NE(stale.err.find("no longer holds the volumes"), std::string::npos) << stale.err;
    EXPECT_FALSE(diskimage::pathExists(tmp.file("out.img")));
}

TEST_F(MultiVolumeTest, NoWorkingCopyIsMadeOfAnImageWhoseOtherVolumeCannotBeWrittenBack)
{
    // Beside Alpha, an ISO 9660 volume: ours reads it, nothing here writes it in place.
    ASSERT_EQ(peer({"xorriso", "-outdev", tmp.file("beta.iso"), "-volid", "Beta", "-map", tmp.file("Beta"), "/", "-commit"}).status, 0);
    const std::string alpha = partitioned::hfsVolume(tmp.file("Alpha"), "Alpha", tmp.path());
    const std::string iso = readFile(tmp.file("beta.iso"));
    // The ISO 9660 volume goes into a plain data partition, its size rounded up to whole sectors
    // like Alpha's.
    writeFile(tmp.file("disk.img"), partitioned::gptDisk({{"Alpha", "HFS+", (alpha.size() + 511) / 512, alpha},
                                                          {"Beta", "data", (iso.size() + 511) / 512, iso}})
                                         .bytes);
    // Attaching first shows that both volumes can be read, so the refusal below is about writing
    // back and not about an unreadable image.
    const ToolRun attached = hdiutil({"attach", "-nobrowse", "-noverify", "-plist", tmp.file("disk.img")});
    ASSERT_EQ(attached.status, 0) << attached.err;
    EXPECT_EQ(mountPoints(attached.out).size(), 2u);
    // The refusal is expected already when the copy is made, before the user has put any edits
    // into it.
    const ToolRun copied = hdiutil({"convert", tmp.file("disk.img"), "-format", "UDSP", "-o", tmp.file("work")});
    EXPECT_NE(copied.status, 0);
    EXPECT_NE(copied.err.find("cannot be written back"), std::string::npos) << copied.err;
    EXPECT_FALSE(diskimage::pathExists(tmp.file("work.sparseimage")));
}
