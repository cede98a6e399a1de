// Small images that claim far more than they store, and volumes with one
// bad item: attaching costs what the image stores, leaves the bad item out
// with its name and reason, and unpacks the rest.

#include "BlkxTable.h"
#include "Bytes.h"
#include "DiskImageTestUtil.h"
#include "DiskSource.h"
#include "FileUtil.h"
#include "HfsPlusReader.h"
#include "HostileImages.h"
#include "ImageError.h"
#include "PropertyList.h"
#include "UdifTrailer.h"
#include "VolumeCatalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sys/stat.h>

using namespace ditest;
using halcyon::test::readFile;
using halcyon::test::writeFile;

namespace {

constexpr uint64_t kTiB = 1ULL << 40;

struct Attached {
    std::string devEntry;
    std::string mountPoint;
    std::vector<std::string> skipped;
};

std::optional<Attached> attach(const std::string& image, std::string* error = nullptr)
{
    const ToolRun r = hdiutil({"attach", "-plist", image});
    if (r.status != 0) {
        if (error)
            *error = r.err;
        return std::nullopt;
    }
    const diskimage::PlistValue plist = diskimage::parsePlist(r.out.substr(r.out.find("<?xml")));
    Attached a;
    for (const diskimage::PlistValue& e : plist.find("system-entities")->array()) {
        if (const auto* dev = e.find("dev-entry"); dev && a.devEntry.empty())
            a.devEntry = dev->string();
        if (const auto* mp = e.find("mount-point"))
            a.mountPoint = mp->string();
    }
    if (const auto* skipped = plist.find("skipped-items"))
        for (const diskimage::PlistValue& s : skipped->array())
            a.skipped.push_back(s.string());
    return a;
}

// The sample tree, plus files the cases spoil by name.
void fillVolume(const std::string& src)
{
    makeSampleTree(src);
    for (int i = 0; i < 40; ++i)
        writeFile(src + "/f" + std::to_string(100 + i), "shared " + std::to_string(i) + "\n");
    writeFile(src + "/" + std::string(255, 'w'), "a long name\n");
    writeFile(src + "/qq", "dots\n");
    writeFile(src + "/zz", "nul\n");
    writeFile(src + "/big", "claims a terabyte\n");
    writeFile(src + "/outside", "points past the volume\n");
    ::mkdir((src + "/Clash").c_str(), 0755);
    writeFile(src + "/Clash/inside", "in the folder\n");
    if (::symlink("Docs", (src + "/Clasi").c_str()) != 0)
        std::abort();
    ::mkdir((src + "/Orphan").c_str(), 0755);
    writeFile(src + "/Orphan/lost", "never reached\n");
    // Made the private folder of hard links, and links into it, by the
    // test of hard links.
    ::mkdir((src + "/" + std::string(21, 'P')).c_str(), 0755);
    writeFile(src + "/" + std::string(21, 'P') + "/iNode1001", "first inode\n");
    writeFile(src + "/" + std::string(21, 'P') + "/iNode1002", "second inode\n");
    for (const char* link : {"hl-a", "hl-b", "hl-c", "hl-d"})
        writeFile(src + "/" + link, "a link\n");
}

// What the untouched items of the sample tree look like once unpacked.
std::string sampleOf(const std::string& folder)
{
    TempFolder copy;
    for (const char* item : {"read me.txt", "Docs", "link"})
        halcyon::test::runCommand({"cp", "-a", folder + "/" + item, copy.path() + "/"});
    return describeTree(copy.path(), false);
}

class HostileVolumes : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!halcyon::test::haveCommand("xorriso"))
            GTEST_SKIP() << "xorriso is missing";
        fillVolume(tmp.file("Src"));
        base = hostile::makeHfsVolume(tmp.file("Src"), tmp.path());
        expected = sampleOf(tmp.file("Src"));
    }

    Cache cache;
    TempFolder tmp;
    hostile::HfsVolume base;
    std::string expected;
};

}  // namespace

// A few kilobytes of image claiming a terabyte file, forty files on one
// 256 MiB extent, or a partition of 2 TiB around a small ISO: the attach
// writes what is stored, links what is shared, and the rest is there.
TEST_F(HostileVolumes, ClaimsBeyondWhatIsStoredCostNothing)
{
    struct Case {
        const char* name;
        std::function<std::string(hostile::HfsVolume&)> make;  // the image's path
        std::vector<std::string> skipped;
    };
    const uint32_t free = base.totalBlocks + 16;
    const Case cases[] = {
        {"a terabyte over one extent",
         [&](hostile::HfsVolume& v) {
             hostile::growVolume(v, free + uint32_t(kTiB / v.blockSize) + 16);
             hostile::setDataFork(v, hostile::findRecord(v, 2, "big"), kTiB, free, uint32_t(kTiB / v.blockSize));
             const std::string image = tmp.file("big.dmg");
             hostile::writeUdifWithZeros(image, v.bytes, uint64_t(v.totalBlocks) * v.blockSize);
             return image;
         },
         {}},
        {"forty files sharing one extent",
         [&](hostile::HfsVolume& v) {
             const uint32_t blocks = (256u << 20) / v.blockSize;
             hostile::growVolume(v, free + blocks + 16);
             for (int i = 0; i < 40; ++i)
                 hostile::setDataFork(v, hostile::findRecord(v, 2, "f" + std::to_string(100 + i)), 256u << 20, free, blocks);
             const std::string image = tmp.file("shared.dmg");
             hostile::writeUdifWithZeros(image, v.bytes, uint64_t(v.totalBlocks) * v.blockSize);
             return image;
         },
         // Forks alike to the block are one file under forty names, as
         // xorriso writes hard links: unpacked once and linked.
         {}},
        {"a 2 TiB partition around an ISO",
         [&](hostile::HfsVolume&) {
             TempFolder src;
             makeSampleTree(src.file("S"));
             uint64_t size = 0;
             const std::string disk = hostile::mbrAround(hostile::makeIso(src.file("S"), tmp.path()), 2 * kTiB - (1 << 20), &size);
             const std::string image = tmp.file("mbr.dmg");
             hostile::writeUdifWithZeros(image, disk, size);
             return image;
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hostile::HfsVolume volume = base;
        const std::string image = c.make(volume);
        keepAsSeed("hfsplus", std::string(c.name) + ".hfs", volume.bytes);
        keepAsSeed("udif", std::string(c.name) + ".dmg", readFile(image));
        keepAsEncryptedSeed(std::string(c.name) + ".dmg", image);
        std::string error;
        const std::optional<Attached> a = attach(image, &error);
        ASSERT_TRUE(a) << error;
        EXPECT_EQ(sampleOf(a->mountPoint), expected);
        std::vector<std::string> skipped = a->skipped;
        std::sort(skipped.begin(), skipped.end());
        EXPECT_EQ(skipped, c.skipped);
        EXPECT_LT(diskimage::measureTree(a->devEntry).allocated, 16u << 20);
        struct stat st {};
        if (std::string(c.name).find("terabyte") != std::string::npos) {
            ASSERT_EQ(::stat((a->mountPoint + "/big").c_str(), &st), 0);
            EXPECT_EQ(uint64_t(st.st_size), kTiB);
        }
        if (std::string(c.name).find("forty") != std::string::npos) {
            ASSERT_EQ(::stat((a->mountPoint + "/f100").c_str(), &st), 0);
            EXPECT_EQ(st.st_size, off_t(256) << 20);
            EXPECT_EQ(st.st_nlink, 40u);
        }
        EXPECT_EQ(hdiutil({"detach", a->devEntry}).status, 0);
    }
}

// Where two files claim the same blocks, the honest one keeps them: the
// one claiming more than the volume uses yields, else the later one. A
// catalog whose leaf chain loops back at its end keeps what was read.
TEST_F(HostileVolumes, AnHonestFileKeepsItsBlocksBesideALiar)
{
    struct Case {
        const char* name;
        std::function<std::string(hostile::HfsVolume&)> make;  // the image's path
        std::vector<std::string> skipped;
    };
    const Case cases[] = {
        {"a terabyte over read me.txt",
         [&](hostile::HfsVolume& v) {
             const uint32_t honest = hostile::firstDataBlock(v, hostile::findRecord(v, 2, "read me.txt"));
             hostile::growVolume(v, v.totalBlocks + uint32_t(kTiB / v.blockSize) + 16);
             hostile::setDataFork(v, hostile::findRecord(v, 2, "big"), kTiB, honest, uint32_t(kTiB / v.blockSize));
             const std::string image = tmp.file("liar.dmg");
             hostile::writeUdifWithZeros(image, v.bytes, uint64_t(v.totalBlocks) * v.blockSize);
             return image;
         },
         {"big (its data overlaps another item's)"}},
        {"a later file over an earlier one's block",
         [&](hostile::HfsVolume& v) {
             hostile::setDataFork(v, hostile::findRecord(v, 2, "f139"), 9, hostile::firstDataBlock(v, hostile::findRecord(v, 2, "f100")), 1);
             writeFile(tmp.file("later.img"), v.bytes);
             return tmp.file("later.img");
         },
         {"f139 (its data overlaps another item's)"}},
        {"a catalog looping at its last leaf",
         [&](hostile::HfsVolume& v) {
             hostile::loopCatalogAtItsLastLeaf(v);
             writeFile(tmp.file("loop.img"), v.bytes);
             return tmp.file("loop.img");
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hostile::HfsVolume volume = base;
        const std::string image = c.make(volume);
        keepAsSeed("hfsplus", std::string(c.name) + ".hfs", volume.bytes);
        keepAsSeed("udif", std::string(c.name) + ".dmg", readFile(image));
        std::string error;
        const std::optional<Attached> a = attach(image, &error);
        ASSERT_TRUE(a) << error;
        EXPECT_EQ(sampleOf(a->mountPoint), expected);
        EXPECT_EQ(a->skipped, c.skipped);
        EXPECT_EQ(readFile(a->mountPoint + "/f100"), "shared 0\n");
        EXPECT_EQ(readFile(a->mountPoint + "/Clash/inside"), "in the folder\n");
        EXPECT_EQ(hdiutil({"detach", a->devEntry}).status, 0);
    }
}

// A catalog whose first leaf links back to itself: what lies past the loop
// is named as lost, alike whether the volume is unpacked or only listed.
TEST_F(HostileVolumes, ACatalogLoopIsNamedByTheListingAsByTheUnpacking)
{
    hostile::HfsVolume volume = base;
    hostile::loopCatalogLeaf(volume, false);
    writeFile(tmp.file("loop.img"), volume.bytes);
    keepAsSeed("hfsplus", "a catalog looping at its first leaf.hfs", volume.bytes);
    std::string error;
    const std::optional<Attached> a = attach(tmp.file("loop.img"), &error);
    ASSERT_TRUE(a) << error;
    const std::string loop = "the catalog (its records loop back before its last one; those past the loop are not read)";
    EXPECT_NE(std::find(a->skipped.begin(), a->skipped.end(), loop), a->skipped.end());
    EXPECT_EQ(hdiutil({"detach", a->devEntry}).status, 0);
    const std::unique_ptr<diskimage::VolumeCatalog> catalog = diskimage::VolumeCatalog::open(tmp.file("loop.img"), std::nullopt);
    ASSERT_TRUE(catalog);
    EXPECT_EQ(catalog->skipped(), a->skipped);
}

// The extents overflow file's header counts four billion nodes of 512
// bytes, its fork claiming two terabytes beyond the volume's end: the
// chain of leaves it holds, one empty leaf, is read with next to no memory,
// and the volume lists as before.
TEST_F(HostileVolumes, ANodeCountInAHeaderCostsNoMemory)
{
    // Heap in use at each read of the volume, the most of it kept.
    class PeakSource : public diskimage::DiskSource {
    public:
        explicit PeakSource(std::string bytes) : m_bytes(std::move(bytes)) {}
        uint64_t size() const override { return m_bytes.size(); }
        void read(uint64_t offset, void* buffer, std::size_t length) override
        {
            peak = std::max(peak, halcyon::test::heapInUse());
            if (offset > m_bytes.size() || length > m_bytes.size() - offset)
                throw diskimage::ImageError("read past the end");
            std::memcpy(buffer, m_bytes.data() + offset, length);
        }
        std::size_t peak = 0;

    private:
        std::string m_bytes;
    };
    auto listed = [](diskimage::DiskSource& source) {
        diskimage::HfsPlusReader reader(source);
        std::vector<std::string> skipped;
        std::string names;
        for (const auto& item : reader.list(skipped))
            names += *item.name + "\n";
        return names;
    };
    PeakSource plain(base.bytes);
    const std::string expectedNames = listed(plain);

    hostile::HfsVolume volume = base;
    auto at = [&](std::size_t offset) { return reinterpret_cast<unsigned char*>(volume.bytes.data()) + offset; };
    const uint32_t realBlocks = volume.totalBlocks;
    hostile::growVolume(volume, UINT32_MAX);
    // The fork: its one real block, then 2^30 - 1 blocks past the volume's end.
    unsigned char* fork = at(1024 + 192);
    const uint32_t headerBlock = diskimage::be32(fork + 16);
    ASSERT_EQ(diskimage::be32(fork + 20), 1u);
    diskimage::putBe64(fork, uint64_t(1) << 41);
    diskimage::putBe32(fork + 12, 1u << 30);
    diskimage::putBe32(fork + 24, realBlocks);
    diskimage::putBe32(fork + 28, (1u << 30) - 1);
    // The header node: leaves from node 1 to node 1, 512 bytes each, 2^32 - 1 of them.
    unsigned char* header = at(std::size_t(headerBlock) * volume.blockSize);
    diskimage::putBe32(header + 24, 1);
    diskimage::putBe32(header + 28, 1);
    diskimage::putBe16(header + 32, 512);
    diskimage::putBe32(header + 36, UINT32_MAX);
    // Node 1: a leaf with no records and no next leaf.
    std::memset(header + 512, 0, 512);
    header[512 + 8] = 0xFF;
    keepAsSeed("hfsplus", "four billion nodes.hfs", volume.bytes);

    PeakSource counted(volume.bytes);
    const std::size_t before = halcyon::test::heapInUse();
    EXPECT_EQ(listed(counted), expectedNames);
    EXPECT_LT(counted.peak - std::min(counted.peak, before), std::size_t(64) << 20);
}

// Items no file here can be, or that the walk from the root never meets:
// each is left out and named, and the rest of the volume opens.
TEST_F(HostileVolumes, OneBadItemIsLeftOutAndNamed)
{
    struct Case {
        const char* name;
        std::function<void(hostile::HfsVolume&)> spoil;
        std::string skipped;
    };
    std::string cjk;
    for (int i = 0; i < 255; ++i)
        cjk += "\xE6\xBC\xA2";
    const Case cases[] = {
        {"255 CJK characters", [](hostile::HfsVolume& v) { hostile::replaceName(v, std::string(255, 'w'), std::u16string(255, u'\u6f22')); },
         cjk + " (its name is longer than 255 bytes)"},
        {"dot dot", [](hostile::HfsVolume& v) { hostile::replaceName(v, "qq", u".."); }, ".. (its name cannot be used here)"},
        {"NUL", [](hostile::HfsVolume& v) { hostile::replaceName(v, "zz", std::u16string(u"z\0", 2)); },
         "z? (its name holds a NUL character)"},
        {"link and folder of one name", [](hostile::HfsVolume& v) { hostile::replaceName(v, "Clasi", u"Clash"); },
         "Clash (another item has the same name)"},
        {"folder keyed under its own id",
         [](hostile::HfsVolume& v) {
             const hostile::Record r = hostile::findRecord(v, 2, "Orphan");
             diskimage::putBe32(reinterpret_cast<unsigned char*>(v.bytes.data()) + r.keyAt + 2, hostile::idOf(v, r));
         },
         "Orphan (not reached from the root, with 1 item inside)"},
        {"extent past the volume",
         [](hostile::HfsVolume& v) { hostile::setDataFork(v, hostile::findRecord(v, 2, "outside"), 4096, v.totalBlocks - 1, 8); },
         "outside (its data lies outside the volume)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hostile::HfsVolume volume = base;
        c.spoil(volume);
        writeFile(tmp.file("spoiled.img"), volume.bytes);
        keepAsSeed("hfsplus", std::string(c.name) + ".hfs", volume.bytes);
        std::string error;
        const std::optional<Attached> a = attach(tmp.file("spoiled.img"), &error);
        ASSERT_TRUE(a) << error;
        EXPECT_EQ(sampleOf(a->mountPoint), expected);
        EXPECT_EQ(a->skipped, std::vector<std::string>{c.skipped});
        EXPECT_EQ(hdiutil({"detach", a->devEntry}).status, 0);
    }
}

// Hard links as the system stores them: files of type "hlnk" that name an
// "iNode" file in the hidden private folder. Each link comes out with its
// inode's data, two links of one inode as one file; a link whose inode is
// missing is left out and named; the private folder is not shown.
TEST_F(HostileVolumes, HardLinksFindTheirInodesInThePrivateFolder)
{
    hostile::HfsVolume volume = base;
    hostile::replaceName(volume, std::string(21, 'P'), std::u16string(4, u'\0') + u"HFS+ Private Data");
    const struct {
        const char* link;
        uint32_t inode;
    } links[] = {{"hl-a", 1001}, {"hl-b", 1002}, {"hl-c", 1001}, {"hl-d", 1003}};
    for (const auto& l : links)
        hostile::makeHardLink(volume, hostile::findRecord(volume, 2, l.link), l.inode);
    writeFile(tmp.file("links.img"), volume.bytes);
    keepAsSeed("hfsplus", "hard links.hfs", volume.bytes);
    std::string error;
    const std::optional<Attached> a = attach(tmp.file("links.img"), &error);
    ASSERT_TRUE(a) << error;
    EXPECT_EQ(readFile(a->mountPoint + "/hl-a"), "first inode\n");
    EXPECT_EQ(readFile(a->mountPoint + "/hl-b"), "second inode\n");
    EXPECT_EQ(readFile(a->mountPoint + "/hl-c"), "first inode\n");
    struct stat first {}, third {};
    ASSERT_EQ(::stat((a->mountPoint + "/hl-a").c_str(), &first), 0);
    ASSERT_EQ(::stat((a->mountPoint + "/hl-c").c_str(), &third), 0);
    EXPECT_EQ(first.st_ino, third.st_ino);
    EXPECT_EQ(a->skipped, std::vector<std::string>{"hl-d (the file it links to is missing)"});
    for (const auto& entry : std::filesystem::directory_iterator(a->mountPoint))
        EXPECT_EQ(entry.path().filename().string().find("Private"), std::string::npos) << entry.path();
    EXPECT_EQ(hdiutil({"detach", a->devEntry}).status, 0);
}

// A tree of 2,000 levels: the volume unpacks to the 1,024 levels every
// place here can take, and names the folder below that it leaves out.
TEST(HostileVolumeDepth, ADeepTreeUnpacksTo1024LevelsAndNamesTheRest)
{
    if (!halcyon::test::haveCommand("xorriso"))
        GTEST_SKIP() << "xorriso is missing";
    Cache cache;
    TempFolder tmp;
    hostile::makeDeepTree(tmp.file("Src"), 2000);
    const hostile::HfsVolume volume = hostile::makeHfsVolume(tmp.file("Src"), tmp.path());
    writeFile(tmp.file("deep.img"), volume.bytes);
    std::string error;
    const std::optional<Attached> a = attach(tmp.file("deep.img"), &error);
    ASSERT_TRUE(a) << error;
    std::string deepest;
    for (int level = 0; level < 1024; ++level)
        deepest += level ? "/d" : "d";
    struct stat st {};
    EXPECT_EQ(::lstat((a->mountPoint + "/" + deepest).c_str(), &st), 0);
    EXPECT_NE(::lstat((a->mountPoint + "/" + deepest + "/d").c_str(), &st), 0);
    EXPECT_EQ(a->skipped, std::vector<std::string>{deepest + "/d (it lies deeper than 1024 folders)"});
    EXPECT_EQ(hdiutil({"detach", a->devEntry}).status, 0);
}
