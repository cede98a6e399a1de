// Damaged and hostile images end with exit status 1 and one line naming
// the reason: no crash, nothing written outside the attachment, and the
// attachment itself removed.

#include "BlkxTable.h"
#include "Bytes.h"
#include "Crc32.h"
#include "DiskImageTestUtil.h"
#include "DiskSource.h"
#include "HostileImages.h"
#include "IsoBuilder.h"
#include "PropertyList.h"
#include "UdifTrailer.h"
#include "VolumeProbe.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <filesystem>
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

// An HFS+ volume of the sample tree and 3 MiB of noise, which take several chunks.
HfsVolume sampleWithNoise(const TempFolder& tmp)
{
    return makeHfsVolume(tmp, [](const std::string& src) {
        makeSampleTree(src);
        writeFile(src + "/noise", halcyon::test::sampleBytes(3 << 20, 5, false));
    });
}

// Rewrites the block table of a one-file UDIF image; `extraFork` is added
// at the end of its data fork, whose checksum is then dropped.
std::string editTable(const std::string& image, const std::function<void(BlkxTable&)>& edit, const std::string& extraFork = {})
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
    if (!extraFork.empty()) {
        t.dataForkLength += extraFork.size();
        t.xmlOffset += extraFork.size();
        t.dataForkChecksumType = 0;
    }
    return image.substr(0, std::size_t(trailer->xmlOffset)) + extraFork + xml + t.serialize();
}

}  // namespace

TEST(HostileImages, DamagedContainersAreRefused)
{
    if (!halcyon::test::haveCommand("xorriso"))
        GTEST_SKIP() << "xorriso is missing";
    Cache cache;
    TempFolder tmp;
    const HfsVolume volume = sampleWithNoise(tmp);
    const std::string udzo = udifOf(tmp, volume.bytes, "UDZO");
    const auto trailer = *UdifTrailer::parse(udzo.substr(udzo.size() - 512));
    const std::string image = tmp.file("bad.dmg");

    writeFile(image, udzo.substr(0, udzo.size() / 2));
    expectRefused(cache, tmp, image, "no mountable file systems");

    std::string flipped = udzo;
    flipped[100] = char(flipped[100] ^ 0x5A);
    writeFile(image, flipped);
    expectRefused(cache, tmp, image, "a zlib chunk is damaged");

    // Raw chunks decode whatever their bytes: the checksums catch a flip.
    // A caller that skips the check still hears what they say once the
    // volume was unpacked whole.
    const std::string wholeRaw = udifOf(tmp, volume.bytes, "UDRW");
    std::string flippedRaw = wholeRaw;
    flippedRaw[1024 + 600] = char(flippedRaw[1024 + 600] ^ 0x01);
    writeFile(image, flippedRaw);
    expectRefused(cache, tmp, image, "checksum mismatch");
    for (const bool flipped : {true, false}) {
        writeFile(image, flipped ? flippedRaw : wholeRaw);
        const ToolRun unchecked = hdiutil({"attach", "-noverify", "-plist", image});
        EXPECT_EQ(unchecked.status, 0) << unchecked.err;
        EXPECT_NE(unchecked.out.find(std::string("<key>checksums-match</key>\n\t") + (flipped ? "<false/>" : "<true/>")),
                  std::string::npos) << unchecked.out;
        EXPECT_EQ(hdiutil({"detach", plistString(unchecked.out, "dev-entry")}).status, 0);
    }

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

    std::string overlap = volume.bytes;
    const std::size_t catalogFork = 1024 + 272;
    put32(overlap, catalogFork + 24, be32(bytes(overlap, catalogFork + 16)));
    put32(overlap, catalogFork + 28, 1);
    writeFile(image, overlap);
    expectRefused(cache, tmp, image, "a file's extents overlap");

    // Cut short after its catalog: what lay past the cut is left out by name.
    std::string truncated = volume.bytes.substr(0, volume.bytes.size() / 3);
    writeFile(image, truncated);
    const ToolRun r = hdiutil({"attach", "-plist", image});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("(its data lies outside the volume)"), std::string::npos) << r.out;
    EXPECT_EQ(hdiutil({"detach", plistString(r.out, "dev-entry")}).status, 0);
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

// A disk that claims a terabyte of zeros after its ISO volume: attaching
// copies and unpacks only what is stored, while a raw copy of the whole
// disk still needs the whole size.
TEST(HostileImages, ZerosBeyondTheVolumeCostNothingButARawCopyNeedsItsSize)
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
    const ToolRun attached = hdiutil({"attach", "-plist", tmp.file("huge.dmg")});
    ASSERT_EQ(attached.status, 0) << attached.err;
    const std::string mp = plistString(attached.out.substr(attached.out.find("<key>mount-point</key>")), "mount-point");
    EXPECT_EQ(describeTree(mp, false), describeTree(tmp.file("Src"), false));
    EXPECT_EQ(hdiutil({"detach", plistString(attached.out, "dev-entry")}).status, 0);
    // A raw copy needs the whole claim: refused on a disk with 64 GiB free,
    // whatever this machine's disk holds.
    ::setenv("HALCYON_TEST_FREE_SPACE", std::to_string(64ULL << 30).c_str(), 1);
    const ToolRun raw = hdiutil({"convert", tmp.file("huge.dmg"), "-format", "UDTO", "-o", tmp.file("huge.cdr")});
    ::unsetenv("HALCYON_TEST_FREE_SPACE");
    EXPECT_EQ(raw.err, "hdiutil: convert failed - not enough space\n");
    EXPECT_FALSE(std::filesystem::exists(tmp.file("huge.cdr")));

    // Its zeros are known without reading them: converting stays small.
    const ToolRun convert = hdiutil({"convert", tmp.file("huge.dmg"), "-format", "UDZO", "-o", tmp.file("huge-z.dmg")});
    ASSERT_EQ(convert.status, 0) << convert.err;
    EXPECT_LT(readFile(tmp.file("huge-z.dmg")).size(), 64u << 20);
    EXPECT_EQ(hdiutil({"imageinfo", "-plist", tmp.file("huge-z.dmg")}).status, 0);
}

// Chunks that all point at one stored stream would decode without end:
// only the first of them is decoded, the others read as damage, so nothing
// here can be mounted.
TEST(HostileImages, ChunksSharingTheirDataAreDecodedOnce)
{
    Cache cache;
    TempFolder tmp;
    for (const bool bzip2 : {false, true}) {
        SCOPED_TRACE(bzip2 ? "bzip2" : "zlib");
        hostile::writeSharedChunkImage(tmp.file("shared.dmg"), bzip2, 2000, 131072);
        keepAsSeed("udif", bzip2 ? "shared-bzip2.dmg" : "shared-zlib.dmg", readFile(tmp.file("shared.dmg")));
        keepAsEncryptedSeed(bzip2 ? "shared-bzip2.dmg" : "shared-zlib.dmg", tmp.file("shared.dmg"));
        EXPECT_LT(readFile(tmp.file("shared.dmg")).size(), 256u << 10);
        expectRefused(cache, tmp, tmp.file("shared.dmg"), "no mountable file systems");
        ::unlink(tmp.file("shared.dmg").c_str());
    }
}

// One chunk of a file's data made to point at the stored bytes of the
// chunk before it: that file is left out by name, the rest of the volume
// comes out as it was.
TEST(HostileImages, AChunkSharingAnothersDataCostsOnlyTheItemsInIt)
{
    ASSERT_TRUE(halcyon::test::haveCommand("xorriso"));
    Cache cache;
    TempFolder tmp;
    const std::string udzo = udifOf(tmp, sampleWithNoise(tmp).bytes, "UDZO");
    bool edited = false;
    writeFile(tmp.file("shared.dmg"), editTable(udzo, [&](BlkxTable& t) {
        for (std::size_t i = t.chunks.size() - 1; i > 0 && !edited; --i) {
            BlkxChunk& later = t.chunks[i];
            const BlkxChunk& earlier = t.chunks[i - 1];
            // The noise is stored as it is or barely packed.
            if (later.type == earlier.type && (later.type == ChunkType::Zlib || later.type == ChunkType::Raw)
                && later.sectorCount == earlier.sectorCount && earlier.compressedLength > 60000) {
                later.compressedOffset = earlier.compressedOffset;
                later.compressedLength = earlier.compressedLength;
                edited = true;
            }
        }
    }));
    ASSERT_TRUE(edited);
    keepAsSeed("udif", "one chunk shared.dmg", readFile(tmp.file("shared.dmg")));
    const ToolRun r = hdiutil({"attach", "-plist", tmp.file("shared.dmg")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("<string>noise (two chunks share their data in the image)</string>"), std::string::npos) << r.out;
    const std::string mountPoint = plistString(r.out.substr(r.out.find("<key>mount-point</key>")), "mount-point");
    EXPECT_EQ(readFile(mountPoint + "/read me.txt"), "Hello from the volume\n");
    EXPECT_EQ(hdiutil({"detach", plistString(r.out, "dev-entry")}).status, 0);
}

// An ISO 9660 image in chunks of 32 KiB, as other writers make them, whose
// chunk at 64-96 KiB, past the descriptors' terminator, holds only one
// file's data and cannot be decoded: the image is described and attached,
// and only that file is left out by name.
TEST(HostileImages, ADamagedChunkPastTheIsoDescriptorsCostsOnlyTheFileInIt)
{
    Cache cache;
    TempFolder tmp;
    // The root's records at sector 18, then the files' data from 19 on:
    // the victim's at 32 to 47.
    const std::string first(13 * 2048, 'f');
    const std::string victim(16 * 2048, 'v');
    const std::string iso = isobuild::build(
        isobuild::folder("", {isobuild::file("first.txt", first), isobuild::file("victim.bin", victim),
                              isobuild::file("last.txt", "the last file\n")}),
        true);
    ASSERT_EQ(iso.find(victim), std::size_t(64 << 10));
    keepAsSeed("iso", "files past the descriptors.iso", iso);
    const std::string image = tmp.file("chunks.dmg");
    hostile::ChunkedUdif shape;
    shape.damagedAt = 64 << 10;
    hostile::writeUdifInChunks(image, iso, shape);
    keepAsSeed("udif", "iso in small chunks, one damaged.dmg", readFile(image));

    const ToolRun info = hdiutil({"imageinfo", "-plist", image});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("<string>ISO9660</string>"), std::string::npos) << info.out;
    // Unverified, as the window attaches: verifying refuses the image.
    const ToolRun r = hdiutil({"attach", "-noverify", "-plist", image});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("<string>victim.bin (a zlib chunk is damaged)</string>"), std::string::npos) << r.out;
    const std::string mountPoint = plistString(r.out.substr(r.out.find("<key>mount-point</key>")), "mount-point");
    EXPECT_EQ(readFile(mountPoint + "/first.txt"), first);
    EXPECT_EQ(readFile(mountPoint + "/last.txt"), "the last file\n");
    EXPECT_FALSE(std::filesystem::exists(mountPoint + "/victim.bin"));
    EXPECT_EQ(hdiutil({"detach", plistString(r.out, "dev-entry")}).status, 0);
}

// A chunk that cannot be decoded, under no item of the volume: a table
// without a checksum leaves it undecoded, one with a checksum decodes it.
TEST(HostileImages, VerificationDecodesOnlyWhatCarriesAChecksum)
{
    if (!halcyon::test::haveCommand("xorriso"))
        GTEST_SKIP() << "xorriso is missing";
    Cache cache;
    TempFolder tmp;
    const HfsVolume volume = makeHfsVolume(tmp, [](const std::string& src) { makeSampleTree(src); });
    const std::string udzo = udifOf(tmp, volume.bytes + std::string(4 << 20, '\0'), "UDZO");
    for (const bool checksummed : {false, true}) {
        SCOPED_TRACE(checksummed ? "checksum" : "none");
        // The last zero chunk, past the volume, becomes a zlib chunk of garbage.
        const uint64_t forkEnd = UdifTrailer::parse(udzo.substr(udzo.size() - 512))->dataForkLength;
        writeFile(tmp.file("garbage.dmg"), editTable(udzo, [&](BlkxTable& t) {
            for (auto it = t.chunks.rbegin(); it != t.chunks.rend(); ++it)
                if (it->type == ChunkType::Zero && it->sector * 512 >= volume.bytes.size()) {
                    it->type = ChunkType::Zlib;
                    it->compressedOffset = forkEnd;
                    it->compressedLength = 16;
                    break;
                }
            t.checksumType = checksummed ? UdifTrailer::kCrc32 : 0;
        }, std::string(16, 'g')));
        keepAsSeed("udif", checksummed ? "garbage-checksummed.dmg" : "garbage.dmg", readFile(tmp.file("garbage.dmg")));
        const ToolRun r = hdiutil({"attach", "-plist", tmp.file("garbage.dmg")});
        if (checksummed) {
            EXPECT_EQ(r.err, "hdiutil: attach failed - a zlib chunk is damaged\n");
        } else {
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(hdiutil({"detach", plistString(r.out, "dev-entry")}).status, 0);
        }
    }
}

// Checksums over 2 GiB of bzip2 zeros that the image stores in 100 KB,
// in one table or in 32 tables of their own: the decoding they would cost
// is allowed once for the image, so the one table's sum is not checked,
// nor the wrong sum of the last of the 32; attaching and the working copy
// cost what the volume stores, and the volume opens.
TEST(HostileImages, AChecksumOverFarMoreThanIsStoredIsNotChecked)
{
    if (!halcyon::test::haveCommand("xorriso"))
        GTEST_SKIP() << "xorriso is missing";
    Cache cache;
    TempFolder tmp;
    const HfsVolume volume = makeHfsVolume(tmp, [](const std::string& src) { makeSampleTree(src); });
    for (const bool tableEach : {false, true}) {
        SCOPED_TRACE(tableEach ? "a table each" : "one table");
        const std::string image = tmp.file(tableEach ? "tables.dmg" : "claims.dmg");
        hostile::writeVolumeThenZeroChunks(image, volume.bytes, 32, 0x12345678, tableEach);
        keepAsSeed("udif", tableEach ? "checksums over zeros.dmg" : "checksum over zeros.dmg", readFile(image));
        const ToolRun r = hdiutil({"attach", "-plist", image});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readFile(plistString(r.out.substr(r.out.find("<key>mount-point</key>")), "mount-point") + "/read me.txt"),
                  "Hello from the volume\n");
        EXPECT_EQ(hdiutil({"detach", plistString(r.out, "dev-entry")}).status, 0);
        const std::string work = tmp.file(tableEach ? "tables-work" : "claims-work");
        const ToolRun working = hdiutil({"convert", image, "-format", "UDSP", "-o", work});
        ASSERT_EQ(working.status, 0) << working.err;
        EXPECT_EQ(readFile(work + ".sparseimage/Vol/read me.txt"), "Hello from the volume\n");
    }
}

// An 80 MiB file of one byte over and over, which decodes far beyond what
// the image stores, and a text changed under the checksums, with no
// data-fork checksum: too costly to check up front, the table's checksum
// is checked once unpacking or converting has read the image, as both do
// anyway. Nothing is written over the changed text, and nothing is told
// of the image as it was.
TEST(HostileImages, AChecksumOverFarMoreThanIsStoredIsCheckedOnceTheImageIsRead)
{
    Cache cache;
    TempFolder tmp;
    const std::string text = "Hello from the volume\n";
    const std::string iso = isobuild::build(
        isobuild::folder("", {isobuild::file("read me.txt", text), isobuild::file("big.bin", std::string(80 << 20, 'z'))}),
        true);
    const std::string image = tmp.file("big.dmg");
    for (const bool changed : {true, false}) {
        SCOPED_TRACE(changed ? "changed" : "as it was");
        hostile::ChunkedUdif shape;
        shape.chunkBytes = 1 << 20;
        shape.forkChecksum = false;
        std::string disk = iso;
        if (changed) {
            disk[disk.find(text)] = 'J';
            shape.checksummedDisk = iso;
        }
        hostile::writeUdifInChunks(image, disk, shape);
        disk.clear();
        ::unlink(tmp.file("out.dmg").c_str());
        const ToolRun verified = hdiutil({"attach", "-plist", image});
        const ToolRun unverified = hdiutil({"attach", "-noverify", "-plist", image});
        ASSERT_EQ(unverified.status, 0) << unverified.err;
        EXPECT_NE(unverified.out.find(std::string("<key>checksums-match</key>\n\t") + (changed ? "<false/>" : "<true/>")),
                  std::string::npos) << unverified.out;
        EXPECT_EQ(hdiutil({"detach", plistString(unverified.out, "dev-entry")}).status, 0);
        const ToolRun converted = hdiutil({"convert", image, "-format", "UDZO", "-o", tmp.file("out.dmg")});
        if (changed) {
            EXPECT_EQ(verified.err, "hdiutil: attach failed - checksum mismatch\n");
            EXPECT_EQ(converted.err, "hdiutil: convert failed - checksum mismatch\n");
            EXPECT_FALSE(std::filesystem::exists(tmp.file("out.dmg")));
        } else {
            ASSERT_EQ(verified.status, 0) << verified.err;
            EXPECT_EQ(verified.out.find("unchecked-bytes"), std::string::npos) << verified.out;
            EXPECT_EQ(hdiutil({"detach", plistString(verified.out, "dev-entry")}).status, 0);
            EXPECT_EQ(converted.status, 0) << converted.err;
        }
        EXPECT_TRUE(entries(cache.attachedFolder()).empty());
    }
}

// Checksums over zeros that no extraction reads, far beyond what the image
// stores, with no data-fork checksum, and a text changed under them: what
// reads the volume cannot check them, and says so; converting reads them,
// and refuses the changed text instead of writing fresh checksums over it.
TEST(HostileImages, AChecksumNoReadingReachesIsSaidToBeUnchecked)
{
    if (!halcyon::test::haveCommand("xorriso"))
        GTEST_SKIP() << "xorriso is missing";
    Cache cache;
    TempFolder tmp;
    const HfsVolume volume = makeHfsVolume(tmp, [](const std::string& src) { makeSampleTree(src); });
    const std::string image = tmp.file("zeros.dmg");
    hostile::writeChangedVolumeThenZeroChunks(image, volume.bytes, "Hello from the volume", 2);
    keepAsSeed("udif", "checksum over zeros without a fork checksum.dmg", readFile(image));

    const ToolRun attached = hdiutil({"attach", "-plist", image});
    ASSERT_EQ(attached.status, 0) << attached.err;
    EXPECT_NE(attached.out.find("<key>unchecked-bytes</key>"), std::string::npos) << attached.out;
    EXPECT_EQ(hdiutil({"detach", plistString(attached.out, "dev-entry")}).status, 0);
    const ToolRun plain = hdiutil({"attach", image});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(plain.err.find("bytes of the image were not checked against its checksums"), std::string::npos) << plain.err;
    EXPECT_EQ(hdiutil({"detach", plain.out.substr(0, plain.out.find('\t'))}).status, 0);

    const ToolRun working = hdiutil({"convert", image, "-format", "UDSP", "-o", tmp.file("work")});
    ASSERT_EQ(working.status, 0) << working.err;
    EXPECT_NE(working.err.find("bytes of the image were not checked against its checksums"), std::string::npos) << working.err;
    const ToolRun reattached = hdiutil({"attach", "-plist", tmp.file("work.sparseimage")});
    ASSERT_EQ(reattached.status, 0) << reattached.err;
    EXPECT_NE(reattached.out.find("<key>unchecked-bytes</key>"), std::string::npos) << reattached.out;
    EXPECT_EQ(hdiutil({"detach", plistString(reattached.out, "dev-entry")}).status, 0);

    const ToolRun converted = hdiutil({"convert", image, "-format", "UDZO", "-o", tmp.file("out.dmg")});
    EXPECT_EQ(converted.err, "hdiutil: convert failed - checksum mismatch\n");
    EXPECT_FALSE(std::filesystem::exists(tmp.file("out.dmg")));
    EXPECT_TRUE(entries(cache.attachedFolder()).empty());
}

// One zero chunk claiming 2^41 sectors: converting writes a table as small
// as the data, in memory as small.
TEST(HostileImages, AZeroChunkOfAPetabyteConvertsToASmallTable)
{
    Cache cache;
    TempFolder tmp;
    hostile::writeUdifWithZeros(tmp.file("peta.dmg"), halcyon::test::sampleBytes(3 << 20, 9, true), 1ULL << 50);
    keepAsSeed("udif", "petabyte.dmg", readFile(tmp.file("peta.dmg")));
    for (const char* format : {"UDZO", "UDBZ", "UDRO"}) {
        SCOPED_TRACE(format);
        const ToolRun r = hdiutil({"convert", tmp.file("peta.dmg"), "-format", format, "-o", tmp.file("out.dmg"), "-ov"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string image = readFile(tmp.file("out.dmg"));
        const auto trailer = UdifTrailer::parse(image.substr(image.size() - 512));
        ASSERT_TRUE(trailer);
        EXPECT_EQ(trailer->sectorCount, (1ULL << 50) / 512);
        const PlistValue plist = parsePlist(image.substr(std::size_t(trailer->xmlOffset), std::size_t(trailer->xmlLength)));
        const BlkxTable table = BlkxTable::parse(plist.find("resource-fork")->find("blkx")->array()[0].find("Data")->data());
        EXPECT_LE(table.chunks.size(), 4u);
    }
}

// Messages name what is missing or the limit passed.
TEST(HostileImages, MessagesNameTheFileOrTheLimit)
{
    Cache cache;
    TempFolder tmp;
    // A property list of 100 MB; the file is sparse, so it costs nothing here.
    UdifTrailer t;
    t.xmlOffset = 0;
    t.xmlLength = 100000000;
    const std::string image = tmp.file("plist.dmg");
    writeFile(image, "");
    ASSERT_EQ(::truncate(image.c_str(), off_t(t.xmlLength)), 0);
    {
        std::FILE* f = std::fopen(image.c_str(), "ab");
        ASSERT_TRUE(f);
        const std::string koly = t.serialize();
        std::fwrite(koly.data(), 1, koly.size(), f);
        std::fclose(f);
    }
    const ToolRun r = hdiutil({"imageinfo", "-plist", image});
    EXPECT_EQ(r.err, "hdiutil: imageinfo failed - the property list is larger than the limit of 64 MiB\n");
}

// A Rock Ridge name no file here can carry: that item is left out and
// named, the rest of the volume unpacks.
TEST(HostileImages, ARockRidgeNameThePeerRefusesLeavesOutThatItemByName)
{
    if (!halcyon::test::haveCommand("xorriso"))
        GTEST_SKIP() << "xorriso is missing";
    Cache cache;
    TempFolder tmp;
    makeSampleTree(tmp.file("Src"));
    writeFile(tmp.file("Src/qq"), "becomes dot dot\n");
    ASSERT_EQ(peer({"xorriso", "-as", "mkisofs", "-quiet", "-R", "-o", tmp.file("rr.iso"), tmp.file("Src")}).status, 0);
    std::string iso = readFile(tmp.file("rr.iso"));
    // The alternate name entry: "NM", its length, version 1, no flags, the name.
    const std::string entry = std::string("NM\x07\x01\x00", 5) + "qq";
    const std::size_t at = iso.find(entry);
    ASSERT_NE(at, std::string::npos);
    iso.replace(at + 5, 2, "..");
    writeFile(tmp.file("rr.iso"), iso);
    ::unlink(tmp.file("Src/qq").c_str());
    const ToolRun r = hdiutil({"attach", "-plist", tmp.file("rr.iso")});
    ASSERT_EQ(r.status, 0) << r.err;
    const PlistValue plist = parsePlist(r.out.substr(r.out.find("<?xml")));
    const PlistValue* skipped = plist.find("skipped-items");
    ASSERT_TRUE(skipped);
    ASSERT_EQ(skipped->array().size(), 1u);
    EXPECT_EQ(skipped->array()[0].string(), ".. (its name cannot be used here)");
    const std::string mp = plistString(r.out.substr(r.out.find("<key>mount-point</key>")), "mount-point");
    EXPECT_EQ(describeTree(mp, false), describeTree(tmp.file("Src"), false));
    EXPECT_EQ(hdiutil({"detach", plistString(r.out, "dev-entry")}).status, 0);
}
