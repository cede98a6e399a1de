// The catalog of an image's volume holds what unpacking it writes: the
// same items, kinds, sizes, modes, data and Mac metadata, without writing
// anything.

#include "DiskImageTestUtil.h"
#include "FileUtil.h"
#include "MacMetadataStore.h"
#include "VolumeCatalog.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ditest;
using diskimage::VolumeCatalog;
using halcyon::test::readFile;
using halcyon::test::writeFile;

namespace {

// Walks the parent links up to kRoot and puts each folder's name in front, so the path is relative
// to the volume and has no leading slash: b.bin in Deep in Docs gives "Docs/Deep/b.bin".
std::string pathOf(const VolumeCatalog& catalog, std::size_t entry)
{
    std::string path(catalog.nameOf(entry));
    for (std::size_t at = catalog.entries()[entry].parent; at != VolumeCatalog::kRoot; at = catalog.entries()[at].parent)
        path = std::string(catalog.nameOf(at)) + "/" + path;
    return path;
}

// The catalog as describeTree shows a folder: each file's data written
// through copyData into `folder`, folders and links made as listed.
std::string describeCatalog(VolumeCatalog& catalog, const std::string& folder)
{
    ::mkdir(folder.c_str(), 0700);
    // Going through the entries in index order relies on a folder being listed before what it
    // holds: mkdir, symlink and open fail when the parent directory is not there yet.
    for (std::size_t i = 0; i < catalog.entries().size(); ++i) {
        const VolumeCatalog::Entry& e = catalog.entries()[i];
        const std::string path = folder + "/" + pathOf(catalog, i);
        if (e.kind == VolumeCatalog::Kind::Folder) {
            ::mkdir(path.c_str(), 0700);
        } else if (e.kind == VolumeCatalog::Kind::Link) {
            EXPECT_EQ(::symlink(catalog.linkTargetOf(i).c_str(), path.c_str()), 0);
        } else {
            // O_EXCL refuses a path that already exists, so two entries with the same path cannot
            // quietly overwrite one another.
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            EXPECT_TRUE(catalog.copyData(i, fd, {}));
            ::fchmod(fd, e.mode);
            // futimens takes the access time first, then the modification time. They are set after
            // copyData because writing the data would move the modification time again.
            const timespec times[2] = {e.accessed, e.modified};
            ::futimens(fd, times);
            ::close(fd);
        }
    }
    // Folder modes wait until everything is written, since a folder without write permission would
    // refuse its contents. Going backwards reaches inner folders before outer ones, whose mode may
    // bar the way to them.
    for (std::size_t i = catalog.entries().size(); i-- > 0;)
        if (catalog.entries()[i].kind == VolumeCatalog::Kind::Folder)
            ::chmod((folder + "/" + pathOf(catalog, i)).c_str(), catalog.entries()[i].mode);
    return describeTree(folder);
}

// Lays out 32 bytes: type at 0, creator at 4, flags at 8 with the high byte first, zeros after.
// Flags of 0x4000 become the bytes 0x40 and 0x00. Type and creator must be four characters long,
// or replace would change the length and shift what follows.
std::string finderInfo(const char* type, const char* creator, uint16_t flags)
{
    std::string info(32, '\0');
    info.replace(0, 4, type);
    info.replace(4, 4, creator);
    info[8] = char(flags >> 8);
    info[9] = char(flags);
    return info;
}

}  // namespace

TEST(VolumeCatalog, HoldsWhatUnpackingWritesWithTheMacMetadataOfBothKindsOfVolume)
{
    ASSERT_TRUE(halcyon::test::haveCommand("xorriso") && halcyon::test::haveCommand("genisoimage"));
    Cache cache;
    TempFolder tmp;
    const std::string src = tmp.file("Volume");
    makeSampleTree(src);
    writeFile(src + "/forked", "data fork\n");
    ASSERT_TRUE(diskimage::storeMacMetadata(src + "/forked", finderInfo("APPL", "????", 0x4000), "resource fork bytes"));
    // The ISO from genisoimage carries the metadata as a "._NAME" file, as
    // disc images made elsewhere do.
    const std::string isoSource = tmp.file("IsoSource");
    ASSERT_EQ(peer({"cp", "-a", src, isoSource}).status, 0);
    // Only the copy gets the partner file, with the same Finder info and fork as stored on
    // src/forked, so one set of expectations serves both images.
    writeFile(isoSource + "/._forked", diskimage::buildAppleDouble(finderInfo("APPL", "????", 0x4000), "resource fork bytes"));
    ASSERT_EQ(hdiutil({"makehybrid", "-o", tmp.file("hfs.iso"), src, "-hfs"}).status, 0);
    ASSERT_EQ(peer({"genisoimage", "-quiet", "-R", "-o", tmp.file("rr.iso"), isoSource}).status, 0);
    for (const char* image : {"hfs.iso", "rr.iso"}) {
        SCOPED_TRACE(image);
        const ToolRun attached = hdiutil({"attach", "-plist", tmp.file(image)});
        ASSERT_EQ(attached.status, 0) << attached.err;
        // If the key is missing, find returns npos and substr throws, which ends the test here.
        const std::string mp = plistString(attached.out.substr(attached.out.find("<key>mount-point</key>")), "mount-point");
        std::unique_ptr<VolumeCatalog> catalog = VolumeCatalog::open(tmp.file(image), std::nullopt);
        ASSERT_TRUE(catalog);
        EXPECT_TRUE(catalog->skipped().empty());
        // The unpacked volume keeps "._forked" as a file of its own.
        std::string unpacked = describeTree(mp);
        // The partner file's line has to come first in the listing, because the erase below drops
        // everything up to the first newline.
        ASSERT_EQ(unpacked.compare(0, 9, "._forked|"), 0);
        unpacked.erase(0, unpacked.find('\n') + 1);
        EXPECT_EQ(describeCatalog(*catalog, tmp.file(std::string(image) + "-catalog")), unpacked);
        const std::optional<std::size_t> forked = catalog->find("forked");
        ASSERT_TRUE(forked);
        EXPECT_FALSE(catalog->find("._forked")) << "a partner file is its file's metadata";
        const VolumeCatalog::Entry& e = catalog->entries()[*forked];
        const uint8_t* info = catalog->finderInfoOf(*forked);
        ASSERT_TRUE(info);
        // Ten bytes cover the type, the creator and the flags; the remaining 22 are not compared.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(info), 10), finderInfo("APPL", "????", 0x4000).substr(0, 10));
        // "resource fork bytes" is 19 characters long.
        EXPECT_EQ(e.resourceSize, 19u);
        EXPECT_EQ(catalog->resourceFork(*forked), "resource fork bytes");
        // A leading or doubled slash must not change which entry is found.
        EXPECT_EQ(catalog->find("Docs/Deep/b.bin"), catalog->find("/Docs//Deep/b.bin"));
        EXPECT_FALSE(catalog->find("Docs/nothing"));
        EXPECT_EQ(hdiutil({"detach", plistString(attached.out, "dev-entry")}).status, 0);
    }
}
