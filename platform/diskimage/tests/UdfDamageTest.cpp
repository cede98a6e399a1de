// A UDF volume, which 7z unpacks, with one item it cannot read: the item
// is named in words and the rest comes out, as 7z unpacks the volume whole.

#include "Bytes.h"
#include "DiskImageTestUtil.h"
#include "HostileImages.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace ditest;
using halcyon::test::haveCommand;
using halcyon::test::readFile;
using halcyon::test::writeFile;

namespace {

uint16_t le16(const std::string& b, std::size_t at)
{
    return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
}

uint32_t le32(const std::string& b, std::size_t at)
{
    return uint32_t(le16(b, at)) | uint32_t(le16(b, at + 2)) << 16;
}

// The sector of the file entry (tag 261) whose information length is `size`.
std::size_t fileEntryOf(const std::string& iso, uint64_t size)
{
    for (std::size_t at = 0; at + 2048 <= iso.size(); at += 2048)
        if (le16(iso, at) == 261 && le32(iso, at + 56) == size && le32(iso, at + 60) == 0)
            return at;
    return std::string::npos;
}

// Where the volume's one partition starts, from its partition descriptor.
uint64_t partitionStart(const std::string& iso)
{
    for (std::size_t at = 16 * 2048; at + 2048 <= iso.size(); at += 2048)
        if (le16(iso, at) == 5)
            return uint64_t(le32(iso, at + 188)) * 2048;
    return 0;
}

// The file entry of the folder whose identifiers name `child`: a folder's
// entry (type 4) points at its data with one short allocation descriptor.
std::size_t folderEntryHolding(const std::string& iso, const std::string& child)
{
    const uint64_t partition = partitionStart(iso);
    for (std::size_t at = 0; at + 2048 <= iso.size(); at += 2048) {
        if (le16(iso, at) != 261 || iso[at + 27] != 4)
            continue;
        const uint64_t data = partition + uint64_t(le32(iso, at + 176 + le32(iso, at + 168) + 4)) * 2048;
        if (data + 2048 <= iso.size() && iso.substr(std::size_t(data), 2048).find(char(8) + child) != std::string::npos)
            return at;
    }
    return std::string::npos;
}

// Points the file identifier named `name` at the block `block` of the
// partition, its checksums made anew.
void pointIdentifier(std::string& iso, const std::string& name, uint32_t block)
{
    const std::size_t named = iso.find(char(8) + name);
    ASSERT_NE(named, std::string::npos);
    // The identifiers genisoimage writes carry no implementation use.
    const std::size_t at = named - 38;
    ASSERT_EQ(le16(iso, at), 257);
    for (int i = 0; i < 4; ++i)
        iso[at + 24 + std::size_t(i)] = char(block >> (8 * i));
    uint16_t crc = 0;
    for (std::size_t i = at + 16; i < at + 16 + le16(iso, at + 10); ++i) {
        crc = uint16_t(crc ^ uint8_t(iso[i]) << 8);
        for (int b = 0; b < 8; ++b)
            crc = uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    iso[at + 8] = char(crc);
    iso[at + 9] = char(crc >> 8);
    uint8_t sum = 0;
    for (std::size_t i = at; i < at + 16; ++i)
        sum = uint8_t(sum + (i == at + 4 ? 0 : uint8_t(iso[i])));
    iso[at + 4] = char(sum);
}

// "path|type|size|mode|target" lines of an unpacked tree, without one item and what lies in it.
std::string treeWithout(const std::string& folder, const std::string& item)
{
    std::string kept;
    const std::string tree = describeTree(folder, false);
    for (std::size_t at = 0; at < tree.size(); at = tree.find('\n', at) + 1) {
        const std::string line = tree.substr(at, tree.find('\n', at) - at);
        if (line.rfind(item + "|", 0) != 0 && line.rfind(item + "/", 0) != 0)
            kept += line + "\n";
    }
    return kept;
}

}  // namespace

// A file entry whose descriptor fails its checksum, data in a chunk that
// cannot be decoded, a folder whose entry lies in such a chunk, a file
// whose data the image no longer holds: 7z would refuse the whole volume,
// or be given zeros for the data; instead the item alone is left out and
// named, nothing of it stays, and what remains is what 7z unpacks of the
// whole image.
TEST(UdfDamage, OneItemThatCannotBeReadIsNamedAndTheRestComesOut)
{
    if (!haveCommand("genisoimage") || !haveCommand("7z"))
        GTEST_SKIP() << "genisoimage or 7z is missing";
    Cache cache;
    TempFolder tmp;
    const std::string src = tmp.file("Src");
    const std::string noise = halcyon::test::sampleBytes(100000, 7, false);
    writeFile(src + "/a.txt", "hello\n");
    writeFile(src + "/Docs/victim.bin", noise);
    writeFile(src + "/Docs/z.txt", "the last file\n");
    writeFile(src + "/Other/inner.txt", "inside another folder\n");
    const std::string iso = tmp.file("udf.iso");
    ASSERT_EQ(peer({"genisoimage", "-quiet", "-udf", "-o", iso, src}).status, 0);
    const std::string whole = readFile(iso);
    ASSERT_EQ(peer({"7z", "x", "-y", "-tudf", "-o" + tmp.file("peer"), iso}).status, 0);
    keepAsSeed("udfvolume", "a plain UDF volume.iso", whole);
    const std::size_t victimEntry = fileEntryOf(whole, noise.size());
    ASSERT_NE(victimEntry, std::string::npos);

    const struct {
        const char* name;
        std::function<void(const std::string& path)> make;
        std::string item;
        std::string why;
    } cases[] = {
        {"an entry failing its checksum",
         [&](const std::string& path) {
             std::string bytes = whole;
             bytes[victimEntry + 4] = char(bytes[victimEntry + 4] ^ 0xFF);
             writeFile(path, bytes);
         },
         "Docs/victim.bin", "its entry is damaged"},
        {"data in a damaged chunk",
         [&](const std::string& path) {
             hostile::ChunkedUdif shape;
             shape.damagedAt = whole.find(noise.substr(40000, 64));
             hostile::writeUdifInChunks(path, whole, shape);
         },
         "Docs/victim.bin", "its data cannot be read: a zlib chunk is damaged"},
        {"a folder's entry in a damaged chunk",
         [&](const std::string& path) {
             hostile::ChunkedUdif shape;
             shape.chunkBytes = 2048;
             shape.damagedAt = folderEntryHolding(whole, "inner.txt");
             ASSERT_NE(*shape.damagedAt, std::string::npos);
             hostile::writeUdifInChunks(path, whole, shape);
         },
         "Other", "its entry cannot be read: a zlib chunk is damaged"},
        {"a folder leading back to the root",
         [&](const std::string& path) {
             std::string bytes = whole;
             pointIdentifier(bytes, "Other", uint32_t((folderEntryHolding(whole, "Docs") - partitionStart(whole)) / 2048));
             writeFile(path, bytes);
         },
         "Other", "it leads back to a folder read before"},
        {"an image cut short before the last file's data",
         [&](const std::string& path) { writeFile(path, whole.substr(0, whole.find("inside another folder\n"))); },
         "Other/inner.txt", "its data is damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = tmp.file("damaged.dmg");
        c.make(image);
        const std::string bytes = readFile(image);
        const bool udif = bytes.size() > 512 && bytes.compare(bytes.size() - 512, 4, "koly") == 0;
        keepAsSeed(udif ? "udif" : "udfvolume", std::string(c.name) + (udif ? ".dmg" : ".iso"), bytes);
        const ToolRun attached = hdiutil({"attach", "-noverify", "-plist", image});
        ASSERT_EQ(attached.status, 0) << attached.err;
        EXPECT_NE(attached.out.find("<string>" + c.item + " (" + c.why + ")</string>"), std::string::npos) << attached.out;
        const std::string mountPoint = plistString(attached.out.substr(attached.out.find("<key>mount-point</key>")), "mount-point");
        EXPECT_EQ(treeWithout(mountPoint, c.item), treeWithout(tmp.file("peer"), c.item));
        EXPECT_EQ(readFile(mountPoint + "/Docs/z.txt"), "the last file\n");
        struct stat st {};
        EXPECT_NE(::lstat((mountPoint + "/" + c.item).c_str(), &st), 0) << "nothing of it stays";
        EXPECT_EQ(hdiutil({"detach", plistString(attached.out, "dev-entry")}).status, 0);
    }
}
