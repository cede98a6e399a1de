// Damaged and hostile images end with exit status 1 and one line naming
// the reason: no crash, nothing written outside the attachment, and the
// attachment itself removed.

#include "BlkxTable.h"
#include "Bytes.h"
#include "Crc32.h"
#include "DiskImageTestUtil.h"
#include "DiskSource.h"
#include "PropertyList.h"
#include "UdifTrailer.h"
#include "VolumeProbe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <functional>
#include <sys/mount.h>
#include <sys/stat.h>

using namespace ditest;
using namespace diskimage;
using halcyon::test::readFile;
using halcyon::test::writeFile;

namespace {

// A bare HFS+ volume (from a peer's hybrid) and its layout.
struct HfsVolume {
    std::string bytes;
    uint32_t blockSize = 0;
    uint64_t catalogStart = 0;
    uint32_t nodeSize = 0;
    uint32_t firstLeaf = 0;
};

HfsVolume makeHfsVolume(const TempFolder& tmp, const std::function<void(const std::string&)>& fill)
{
    const std::string src = tmp.file("Src");
    ::mkdir(src.c_str(), 0755);
    fill(src);
    EXPECT_EQ(peer({"xorriso", "-hfsplus", "on", "-outdev", tmp.file("h.iso"), "-volid", "Vol", "-map", src, "/", "-commit"}).status, 0);
    RawFileSource disk(tmp.file("h.iso"));
    const DiskLayout layout = probeDisk(disk);
    HfsVolume v;
    for (const auto& p : layout.volumes)
        if (p.partitionHint == "Apple_HFS")
            v.bytes = disk.readString(p.offset, std::size_t(p.length));
    EXPECT_FALSE(v.bytes.empty());
    v.blockSize = be32(bytes(v.bytes, 1024 + 40));
    v.catalogStart = uint64_t(be32(bytes(v.bytes, 1024 + 272 + 16))) * v.blockSize;
    v.nodeSize = be16(bytes(v.bytes, std::size_t(v.catalogStart + 32)));
    v.firstLeaf = be32(bytes(v.bytes, std::size_t(v.catalogStart + 24)));
    return v;
}

void replaceAll(std::string& s, const std::string& from, const std::string& to)
{
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

std::vector<std::string> entries(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(dir))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.emplace_back(e->d_name);
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Attaches and converts the image; both must fail with one line naming `reason`
// and leave no attachment and nothing new beside the image.
void expectRefused(const Cache& cache, const TempFolder& tmp, const std::string& image, const std::string& reason)
{
    SCOPED_TRACE(reason);
    const auto before = entries(tmp.path());
    for (const std::vector<std::string>& args : {std::vector<std::string>{"attach", "-plist", image},
                                                 std::vector<std::string>{"convert", image, "-format", "UDSP", "-o", tmp.file("w")}}) {
        const ToolRun r = hdiutil(args);
        EXPECT_EQ(r.status, 1) << args[0] << ": " << r.out;
        EXPECT_EQ(r.err, "hdiutil: " + args[0] + " failed - " + reason + "\n");
        EXPECT_TRUE(entries(cache.attachedFolder()).empty());
        EXPECT_EQ(entries(tmp.path()), before);
    }
}

std::string udifOf(const TempFolder& tmp, const std::string& raw, const char* format)
{
    writeFile(tmp.file("raw.img"), raw);
    const ToolRun r = hdiutil({"convert", tmp.file("raw.img"), "-format", format, "-o", tmp.file("u.dmg"), "-ov"});
    EXPECT_EQ(r.status, 0) << r.err;
    ::unlink(tmp.file("raw.img").c_str());
    const std::string image = readFile(tmp.file("u.dmg"));
    ::unlink(tmp.file("u.dmg").c_str());
    return image;
}

// Rewrites the block table of a one-file UDIF image.
std::string editTable(const std::string& image, const std::function<void(BlkxTable&)>& edit)
{
    const auto trailer = UdifTrailer::parse(image.substr(image.size() - 512));
    PlistValue plist = parsePlist(image.substr(std::size_t(trailer->xmlOffset), std::size_t(trailer->xmlLength)));
    BlkxTable table = BlkxTable::parse(plist.find("resource-fork")->find("blkx")->array()[0].find("Data")->data());
    edit(table);
    PlistDict entry = {{"Data", PlistData{table.serialize()}}, {"Name", "whole disk"}};
    PlistDict fork = {{"blkx", PlistArray{PlistValue(entry)}}};
    const std::string xml = writePlist(PlistDict{{"resource-fork", PlistValue(fork)}});
    UdifTrailer t = *trailer;
    t.xmlLength = xml.size();
    return image.substr(0, std::size_t(trailer->xmlOffset)) + xml + t.serialize();
}

}  // namespace

TEST(HostileImages, DamagedContainersAreRefused)
{
    if (!halcyon::test::haveCommand("xorriso"))
        GTEST_SKIP() << "xorriso is missing";
    Cache cache;
    TempFolder tmp;
    const HfsVolume volume = makeHfsVolume(tmp, [](const std::string& src) {
        makeSampleTree(src);
        writeFile(src + "/noise", halcyon::test::sampleBytes(3 << 20, 5, false));
    });
    const std::string udzo = udifOf(tmp, volume.bytes, "UDZO");
    const auto trailer = *UdifTrailer::parse(udzo.substr(udzo.size() - 512));
    const std::string image = tmp.file("bad.dmg");

    writeFile(image, udzo.substr(0, udzo.size() / 2));
    expectRefused(cache, tmp, image, "no mountable file systems");

    std::string flipped = udzo;
    flipped[100] = char(flipped[100] ^ 0x5A);
    writeFile(image, flipped);
    expectRefused(cache, tmp, image, "a zlib chunk is damaged");

    // Raw chunks decode whatever their bytes: the checksums catch a flip, unless the caller skips them.
    std::string flippedRaw = udifOf(tmp, volume.bytes, "UDRW");
    flippedRaw[1024 + 600] = char(flippedRaw[1024 + 600] ^ 0x01);
    writeFile(image, flippedRaw);
    expectRefused(cache, tmp, image, "checksum mismatch");
    const ToolRun unchecked = hdiutil({"attach", "-noverify", "-plist", image});
    EXPECT_EQ(unchecked.status, 0) << unchecked.err;
    EXPECT_EQ(hdiutil({"detach", plistString(unchecked.out, "dev-entry")}).status, 0);

    std::string brokenPlist = udzo;
    brokenPlist.replace(std::size_t(trailer.xmlOffset + brokenPlist.substr(std::size_t(trailer.xmlOffset)).find("<dict>")), 6, "<dict ");
    writeFile(image, brokenPlist);
    expectRefused(cache, tmp, image, "the property list is damaged");

    writeFile(image, editTable(udzo, [](BlkxTable& t) { t.chunks[0].compressedOffset = 1ULL << 40; }));
    expectRefused(cache, tmp, image, "a chunk lies past the end of the image");

    writeFile(image, editTable(udzo, [](BlkxTable& t) {
        ASSERT_GT(t.chunks.size(), 2u);
        t.chunks[1].sector = 0;
    }));
    expectRefused(cache, tmp, image, "a block table has overlapping or stray chunks");

    writeFile(image, editTable(udzo, [](BlkxTable& t) {
        const uint64_t end = t.chunks.back().sector + t.chunks.back().sectorCount;
        t.sectorCount = 1ULL << 50;
        t.chunks.push_back({ChunkType::Zero, end, (1ULL << 50) - end, 0, 0});
    }));
    expectRefused(cache, tmp, image, "the image claims an impossible size");
}

TEST(HostileImages, DamagedVolumesAreRefused)
{
    if (!halcyon::test::haveCommand("xorriso"))
        GTEST_SKIP() << "xorriso is missing";
    Cache cache;
    TempFolder tmp;
    const HfsVolume volume = makeHfsVolume(tmp, [](const std::string& src) {
        makeSampleTree(src);
        writeFile(src + "/qq", "the name to spoil\n");
    });
    const std::string image = tmp.file("bad.img");
    auto put32 = [](std::string& s, uint64_t at, uint32_t v) { putBe32(reinterpret_cast<unsigned char*>(s.data()) + at, v); };

    std::string loop = volume.bytes;
    put32(loop, volume.catalogStart + uint64_t(volume.firstLeaf) * volume.nodeSize, volume.firstLeaf);
    writeFile(image, loop);
    expectRefused(cache, tmp, image, "a B-tree loops");

    std::string overlap = volume.bytes;
    const std::size_t catalogFork = 1024 + 272;
    put32(overlap, catalogFork + 24, be32(bytes(overlap, catalogFork + 16)));
    put32(overlap, catalogFork + 28, 1);
    writeFile(image, overlap);
    expectRefused(cache, tmp, image, "a file's extents overlap");

    for (const std::string& name : {std::string("\0.\0.", 4), std::string("\0q\0\0", 4)}) {
        std::string spoiled = volume.bytes;
        replaceAll(spoiled, std::string("\0q\0q", 4), name);
        writeFile(image, spoiled);
        expectRefused(cache, tmp, image, "an item has a forbidden name in the volume");
    }

    std::string truncated = volume.bytes.substr(0, volume.bytes.size() / 3);
    writeFile(image, truncated);
    const ToolRun r = hdiutil({"attach", "-plist", image});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(entries(cache.attachedFolder()).empty());
}

TEST(HostileImages, LinksPointingOutStayLinksAndNothingIsWrittenThrough)
{
    if (!halcyon::test::haveCommand("xorriso"))
        GTEST_SKIP() << "xorriso is missing";
    Cache cache;
    TempFolder tmp;
    const std::string outside = tmp.file("outside");
    ::mkdir(outside.c_str(), 0755);
    const HfsVolume volume = makeHfsVolume(tmp, [&](const std::string& src) {
        ASSERT_EQ(::symlink(outside.c_str(), (src + "/abs").c_str()), 0);
        ASSERT_EQ(::symlink("../../../../outside", (src + "/up").c_str()), 0);
        writeFile(src + "/abs2", "not through the link\n");
    });
    writeFile(tmp.file("links.img"), volume.bytes);
    const ToolRun r = hdiutil({"attach", "-plist", tmp.file("links.img")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string mp = plistString(r.out.substr(r.out.find("<key>mount-point</key>")), "mount-point");
    struct stat st {};
    ASSERT_EQ(::lstat((mp + "/abs").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::lstat((mp + "/up").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(entries(outside).empty());
    EXPECT_EQ(hdiutil({"detach", plistString(r.out, "dev-entry")}).status, 0);
    EXPECT_TRUE(entries(outside).empty());
}

TEST(HostileImages, AnImageLargerThanTheFreeSpaceIsRefusedBeforeUnpacking)
{
    if (!halcyon::test::haveCommand("xorriso"))
        GTEST_SKIP() << "xorriso is missing";
    Cache cache;
    TempFolder tmp;
    makeSampleTree(tmp.file("Src"));
    ASSERT_EQ(hdiutil({"makehybrid", "-o", tmp.file("d.iso"), tmp.file("Src"), "-iso"}).status, 0);
    const std::string udro = udifOf(tmp, readFile(tmp.file("d.iso")), "UDRO");
    // The same disk claiming 2^40 bytes more, all zeros.
    writeFile(tmp.file("huge.dmg"), editTable(udro, [](BlkxTable& t) {
        const uint64_t end = t.chunks.back().sector + t.chunks.back().sectorCount;
        t.chunks.push_back({ChunkType::Zero, end, 1ULL << 31, 0, 0});
        t.sectorCount = end + (1ULL << 31);
        t.checksum = crcWithZeros(t.checksum, (1ULL << 31) * 512);
    }));
    expectRefused(cache, tmp, tmp.file("huge.dmg"), "not enough space");
    EXPECT_EQ(hdiutil({"convert", tmp.file("huge.dmg"), "-format", "UDTO", "-o", tmp.file("huge.cdr")}).err,
              "hdiutil: convert failed - not enough space\n");

    // Its zeros are known without reading them: converting stays quick and small.
    const auto start = std::chrono::steady_clock::now();
    const ToolRun convert = hdiutil({"convert", tmp.file("huge.dmg"), "-format", "UDZO", "-o", tmp.file("huge-z.dmg")});
    ASSERT_EQ(convert.status, 0) << convert.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_LT(readFile(tmp.file("huge-z.dmg")).size(), 64u << 20);
    EXPECT_EQ(hdiutil({"imageinfo", "-plist", tmp.file("huge-z.dmg")}).status, 0);
}
