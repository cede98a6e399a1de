/*
 * Builds disk images with extreme or contradictory contents for tests to read. An HFS+ volume that
 * xorriso made is held in memory, its catalog records are found by their key bytes, and big-endian
 * fields are then overwritten in place. These edits never change the volume's length, so record
 * offsets found earlier stay good through any number of them. The finished bytes are wrapped as
 * UDIF files laid out as data fork, property list and trailer, with chunk tables, sizes and
 * checksums that can disagree with the data. Whatever cannot be built as asked throws
 * std::runtime_error, so a test does not go on with the wrong image.
 */
#include "HostileImages.h"

#include "BlkxTable.h"
#include "Bytes.h"
#include "ChunkCodec.h"
#include "Crc32.h"
#include "DiskSource.h"
#include "ExternalTool.h"
#include "FileUtil.h"
#include "PropertyList.h"
#include "UdifTrailer.h"
#include "UdifWriter.h"
#include "VolumeProbe.h"

#include <bzlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <cstring>
#include <algorithm>
#include <stdexcept>
#include <unistd.h>
#include <vector>
#include <zlib.h>

using namespace diskimage;

namespace hostile {

namespace {

// Builds an image with a peer, which is run again when it dies by a signal
// (xorriso does now and then), as the product does.
void run(const std::vector<std::string>& argv)
{
    ToolResult r = runTool(argv);
    // Only a death by signal is tried again; an ordinary failing exit goes straight to the throw
    // below. Counting starts at 1 because the first run is already one of the kToolAttempts.
    for (int attempt = 1; r.status != 0 && !r.signal.empty() && attempt < kToolAttempts; ++attempt) {
        // What the dead run left at its output path is removed, so the next run starts afresh. The
        // loop stops one short of the end because it reads the argument after the option.
        for (std::size_t i = 1; i + 1 < argv.size(); ++i)
            if (argv[i] == "-outdev" || argv[i] == "-o")
                ::unlink(argv[i + 1].c_str());
        r = runTool(argv);
    }
    if (r.status != 0)
        throw std::runtime_error(argv[0] + " failed: " + r.output);
}

// High byte first, the order in which HFS+ stores names. Code units are copied one by one, so
// surrogates pass through unchecked, paired or not.
std::string utf16(const std::u16string& s)
{
    std::string out;
    for (char16_t c : s) {
        out += char(c >> 8);
        out += char(c & 0xFF);
    }
    return out;
}

// Widens each char to one code unit, which is right for ASCII only; a UTF-8 sequence would come
// out as several wrong units.
std::string utf16(const std::string& ascii)
{
    return utf16(std::u16string(ascii.begin(), ascii.end()));
}

// No bounds check: the caller must know that the offset and the field's width lie inside the
// volume.
unsigned char* at(HfsVolume& volume, std::size_t offset)
{
    return reinterpret_cast<unsigned char*>(volume.bytes.data()) + offset;
}

// The given bytes, then zeros that every reader knows without reading.
class ZeroTail : public DiskSource {
public:
    // Keeps a reference to the bytes, not a copy, so the caller's string must outlive the source.
    ZeroTail(const std::string& bytes, uint64_t total) : m_bytes(bytes), m_total(total) {}
    uint64_t size() const override { return m_total; }
    void read(uint64_t offset, void* buffer, std::size_t length) override
    {
        char* out = static_cast<char*>(buffer);
        // Zeros first, then whatever part of the range the real bytes cover. With 1,000 bytes
        // held, a read of 512 at 900 copies 100 and leaves 412 zeros.
        std::memset(out, 0, length);
        if (offset < m_bytes.size())
            std::memcpy(out, m_bytes.data() + offset, std::min<uint64_t>(length, m_bytes.size() - offset));
    }
    // Answers for the tail only: zeros inside the given bytes are reported as a run of 0 and have
    // to be read. With 1,000 bytes of a total of 5,000, offset 1,000 and limit 8,192 give 4,000.
    uint64_t knownZeroRun(uint64_t offset, uint64_t limit) override
    {
        return offset >= m_bytes.size() && offset < m_total ? std::min(limit, m_total - offset) : 0;
    }

private:
    const std::string& m_bytes;
    uint64_t m_total;
};

}  // namespace

HfsVolume makeHfsVolume(const std::string& sourceFolder, const std::string& scratchFolder)
{
    const std::string iso = scratchFolder + "/hfs-source.iso";
    ::unlink(iso.c_str());
    // The result is a whole disk with the HFS+ volume as one of its partitions, so the volume is
    // cut out by the partition's hint below.
    run({"xorriso", "-hfsplus", "on", "-outdev", iso, "-volid", "Vol", "-map", sourceFolder, "/", "-commit"});
    RawFileSource disk(iso);
    HfsVolume v;
    for (const FoundVolume& p : probeDisk(disk).volumes)
        if (p.partitionHint == "Apple_HFS")
            v.bytes = disk.readString(p.offset, std::size_t(p.length));
    ::unlink(iso.c_str());
    // The volume header is the 512 bytes at offset 1,024, so anything shorter than 1,536 has no
    // complete header to take the block size and count from.
    if (v.bytes.size() < 1536)
        throw std::runtime_error("xorriso made no HFS+ volume");
    v.blockSize = be32(bytes(v.bytes, 1024 + 40));
    v.totalBlocks = be32(bytes(v.bytes, 1024 + 44));
    return v;
}

// Searches the raw bytes instead of walking the tree. A catalog key is its length, the parent's
// ID, the name's length in UTF-16 units and the name: for "a.txt" that is 4 + 2 + 10 = 16 bytes,
// and the two bytes before a match must say 16. None or several matches throw, so an edit cannot
// land on a doubtful record.
Record findRecord(const HfsVolume& volume, uint32_t parentId, const std::string& asciiName)
{
    std::string key;
    appendBe32(key, parentId);
    key += char(asciiName.size() >> 8);
    key += char(asciiName.size() & 0xFF);
    key += utf16(asciiName);
    std::vector<Record> found;
    for (std::size_t i = volume.bytes.find(key); i != std::string::npos; i = volume.bytes.find(key, i + 1)) {
        // A record's key starts with its length; a thread record's data holds the same bytes after zeros.
        if (i < 2 || be16(bytes(volume.bytes, i - 2)) != key.size())
            continue;
        const std::size_t data = i + key.size();
        // Types 1 and 2 are folder and file records. An index node can repeat the same key, but a
        // child node number follows it there, whose upper half is 0 in a small tree, so it is
        // passed over.
        const uint16_t type = be16(bytes(volume.bytes, data));
        if (type == 1 || type == 2)
            found.push_back({i - 2, data});
    }
    if (found.size() != 1)
        throw std::runtime_error("no single catalog record for " + asciiName);
    return found.front();
}

// The ID sits at the same place in folder and file records, so either kind will do.
uint32_t idOf(const HfsVolume& volume, const Record& record)
{
    return be32(bytes(volume.bytes, record.dataAt + 8));
}

// For file records only: the data fork starts 88 bytes in, where a folder record has already
// ended. Clearing all 80 bytes drops the clump size and the other seven extents, leaving one
// extent that holds the whole fork. Size, start and block count are not checked against each other
// or the volume, so a test can make them disagree.
void setDataFork(HfsVolume& volume, const Record& record, uint64_t logicalSize, uint32_t startBlock, uint32_t blocks)
{
    unsigned char* fork = at(volume, record.dataAt + 88);
    std::memset(fork, 0, 80);
    putBe64(fork, logicalSize);
    putBe32(fork + 12, blocks);
    putBe32(fork + 16, startBlock);
    putBe32(fork + 20, blocks);
}

// HFS+ marks a hard link by the file type "hlnk" and creator "hfs+", and keeps the number of the
// shared inode in the permissions' special field. The inode need not exist.
void makeHardLink(HfsVolume& volume, const Record& record, uint32_t inode)
{
    unsigned char* data = at(volume, record.dataAt);
    putBe32(data + 44, inode);
    std::memcpy(data + 48, "hlnk", 4);
    std::memcpy(data + 52, "hfs+", 4);
}

// Start of the data fork's first extent, the same field that setDataFork writes, so one file can
// be pointed at another's blocks.
uint32_t firstDataBlock(const HfsVolume& volume, const Record& record)
{
    return be32(bytes(volume.bytes, record.dataAt + 88 + 16));
}

void loopCatalogAtItsLastLeaf(HfsVolume& volume)
{
    loopCatalogLeaf(volume, true);
}

// A leaf node begins with the number of the next leaf. Pointing it at the first leaf makes a walk
// along the chain endless: from the last leaf the whole catalog repeats, from the first leaf that
// node follows itself.
void loopCatalogLeaf(HfsVolume& volume, bool last)
{
    // The catalog's first extent holds its header node, as xorriso writes it.
    const uint64_t catalog = uint64_t(be32(bytes(volume.bytes, 1024 + 272 + 16))) * volume.blockSize;
    // These fields belong to the B-tree header record, which comes after the 14-byte descriptor of
    // node 0.
    const uint32_t firstLeaf = be32(bytes(volume.bytes, catalog + 24));
    const uint32_t lastLeaf = be32(bytes(volume.bytes, catalog + 28));
    const uint16_t nodeSize = be16(bytes(volume.bytes, catalog + 32));
    // With a single leaf, first and last are the same node, so a request for the first one is
    // refused rather than quietly giving the other case. A last leaf of 0 means an empty tree.
    if (!lastLeaf || catalog + uint64_t(lastLeaf + 1) * nodeSize > volume.bytes.size() || (!last && firstLeaf == lastLeaf))
        throw std::runtime_error("the catalog is not where it was expected");
    putBe32(at(volume, catalog + uint64_t(last ? lastLeaf : firstLeaf) * nodeSize), firstLeaf);
}

// Changes every place where the name's bytes occur, thread records and longer names containing it
// included. Records are not sorted again, so the new name stands where the old one did in key
// order.
void replaceName(HfsVolume& volume, const std::string& asciiName, const std::u16string& replacement)
{
    const std::string from = utf16(asciiName);
    const std::string to = utf16(replacement);
    if (from.size() != to.size())
        throw std::runtime_error("a replaced name keeps its length");
    std::size_t count = 0;
    // The search goes on after the replacement, so one that contains the old name is not matched
    // again.
    for (std::size_t i = volume.bytes.find(from); i != std::string::npos; i = volume.bytes.find(from, i + to.size())) {
        volume.bytes.replace(i, to.size(), to);
        ++count;
    }
    if (count == 0)
        throw std::runtime_error("the name " + asciiName + " is not in the volume");
}

// Only the header's counts change; neither the bytes nor the allocation bitmap grow. A volume of
// 1,000 blocks with 50 free, grown to 5,000, claims 4,050 free. The old total must be read before
// it is replaced.
void growVolume(HfsVolume& volume, uint32_t totalBlocks)
{
    const uint32_t free = be32(at(volume, 1024 + 48));
    putBe32(at(volume, 1024 + 44), totalBlocks);
    putBe32(at(volume, 1024 + 48), free + (totalBlocks - volume.totalBlocks));
    volume.totalBlocks = totalBlocks;
}

uint64_t writeUdifWithZeros(const std::string& path, const std::string& bytes, uint64_t totalSize, const std::string& format)
{
    // A total below the size of the bytes is raised to it, so the given bytes are never cut off.
    // The zeros are not held in memory, however large the total.
    ZeroTail disk(bytes, std::max<uint64_t>(totalSize, bytes.size()));
    UdifWriteOptions options;
    options.format = format;
    options.threads = 1;
    writeUdif(disk, path, options);
    return fileSize(path);
}

// Each chunk points at the same compressed stream at fork offset 0, so the file stays small while
// the disk it describes grows with the count: 1,000 chunks of 2,048 sectors unpack to 1,000 MiB
// from one stream.
void writeSharedChunkImage(const std::string& path, bool bzip2, uint32_t count, uint64_t sectorsEach)
{
    const std::string zeros(std::size_t(sectorsEach * 512), '\0');
    std::string stream;
    if (bzip2) {
        // bzip2 asks for room of the input plus 1% and 600 bytes at worst; zeros pack so well that
        // a fiftieth plus 600 is plenty here.
        unsigned length = unsigned(zeros.size() / 50 + 600);
        stream.assign(length, '\0');
        if (BZ2_bzBuffToBuffCompress(stream.data(), &length, const_cast<char*>(zeros.data()), unsigned(zeros.size()), 9, 0, 0) != BZ_OK)
            throw std::runtime_error("bzip2 failed");
        stream.resize(length);
    } else {
        uLongf length = compressBound(uLong(zeros.size()));
        stream.assign(length, '\0');
        if (compress2(reinterpret_cast<Bytef*>(stream.data()), &length, reinterpret_cast<const Bytef*>(zeros.data()),
                      uLong(zeros.size()), 9) != Z_OK)
            throw std::runtime_error("zlib failed");
        stream.resize(length);
    }
    BlkxTable table;
    table.sectorCount = uint64_t(count) * sectorsEach;
    table.checksumType = UdifTrailer::kCrc32;
    // The true checksum of the whole zero disk, worked out from its length without producing the
    // zeros.
    table.checksum = crcWithZeros(uint32_t(crc32(0, nullptr, 0)), table.sectorCount * 512);
    for (uint32_t i = 0; i < count; ++i)
        table.chunks.push_back({bzip2 ? ChunkType::Bzip2 : ChunkType::Zlib, uint64_t(i) * sectorsEach, sectorsEach, 0, stream.size()});
    PlistDict entry = {{"Data", PlistData{table.serialize()}}, {"Name", "whole disk (Apple_HFS : 0)"}};
    PlistDict fork = {{"blkx", PlistArray{PlistValue(entry)}}};
    const std::string xml = writePlist(PlistDict{{"resource-fork", PlistValue(fork)}});
    UdifTrailer t;
    t.dataForkLength = stream.size();
    t.dataForkChecksum = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(stream.data()), uInt(stream.size())));
    t.xmlOffset = stream.size();
    t.xmlLength = xml.size();
    t.sectorCount = table.sectorCount;
    writeWholeFile(path, stream + xml + t.serialize());
}

// Here the compressed zeros are stored again for each chunk, unlike in writeSharedChunkImage, so
// no two chunks share fork bytes. The checksum is taken as given: it belongs to the whole disk
// with one table, or to the last zero chunk alone with a table for each.
void writeVolumeThenZeroChunks(const std::string& path, const std::string& volume, uint32_t count, uint32_t checksum,
                               bool tableEach, bool forkChecksum)
{
    const std::string zeros(std::size_t(kMaxChunkBytes), '\0');
    unsigned length = unsigned(zeros.size() / 50 + 600);
    std::string stream(length, '\0');
    if (BZ2_bzBuffToBuffCompress(stream.data(), &length, const_cast<char*>(zeros.data()), unsigned(zeros.size()), 9, 0, 0) != BZ_OK)
        throw std::runtime_error("bzip2 failed");
    stream.resize(length);
    // Whole sectors only: a volume of 1,000 bytes counts as one sector and its last 488 bytes are
    // dropped.
    const uint64_t volumeSectors = volume.size() / 512;
    const uint64_t sectorsEach = kMaxChunkBytes / 512;
    std::vector<BlkxTable> tables(1);
    tables[0].sectorCount = volumeSectors + (tableEach ? 0 : uint64_t(count) * sectorsEach);
    tables[0].checksumType = tableEach ? 0 : UdifTrailer::kCrc32;
    tables[0].checksum = checksum;
    tables[0].chunks.push_back({ChunkType::Raw, 0, volumeSectors, 0, volumeSectors * 512});
    std::string fork = volume.substr(0, std::size_t(volumeSectors * 512));
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t sector = volumeSectors + uint64_t(i) * sectorsEach;
        if (tableEach) {
            BlkxTable& t = tables.emplace_back();
            // The table carries the position on the disk and its chunk starts at 0 within it. In
            // the single table, which starts at sector 0, the chunk carries the full position
            // instead.
            t.firstSector = sector;
            t.sectorCount = sectorsEach;
            t.checksumType = UdifTrailer::kCrc32;
            // All tables but the last get their true sum, so a wrong one shows only when the final
            // chunk is checked.
            t.checksum = i + 1 < count ? crcWithZeros(0, kMaxChunkBytes) : checksum;
            t.chunks.push_back({ChunkType::Bzip2, 0, sectorsEach, fork.size(), stream.size()});
        } else {
            tables[0].chunks.push_back({ChunkType::Bzip2, sector, sectorsEach, fork.size(), stream.size()});
        }
        fork += stream;
    }
    PlistArray blkx;
    for (const BlkxTable& t : tables)
        blkx.push_back(PlistValue(PlistDict{{"Data", PlistData{t.serialize()}}, {"Name", "whole disk (Apple_HFS : 0)"}}));
    PlistDict resources = {{"blkx", PlistValue(blkx)}};
    const std::string xml = writePlist(PlistDict{{"resource-fork", PlistValue(resources)}});
    UdifTrailer t;
    t.dataForkLength = fork.size();
    t.dataForkChecksumType = forkChecksum ? UdifTrailer::kCrc32 : 0;
    t.dataForkChecksum = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(fork.data()), uInt(fork.size())));
    t.xmlOffset = fork.size();
    t.xmlLength = xml.size();
    t.sectorCount = volumeSectors + uint64_t(count) * sectorsEach;
    writeWholeFile(path, fork + xml + t.serialize());
}

// Stores one disk but can record the checksum of another of equal size, and can damage one
// compressed chunk. Only the last chunk may be short: 1,536 bytes in chunks of 1,024 give two
// sectors, then one.
void writeUdifInChunks(const std::string& path, const std::string& disk, const ChunkedUdif& shape)
{
    const std::string& summed = shape.checksummedDisk.value_or(disk);
    if (shape.chunkBytes == 0 || shape.chunkBytes % 512 != 0 || disk.size() % 512 != 0 || summed.size() != disk.size())
        throw std::runtime_error("chunks and disk are whole sectors");
    BlkxTable table;
    table.sectorCount = disk.size() / 512;
    table.checksumType = UdifTrailer::kCrc32;
    table.checksum = uint32_t(crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(summed.data()), summed.size()));
    std::string fork;
    std::optional<std::size_t> damaged;
    for (uint64_t at = 0; at < disk.size(); at += shape.chunkBytes) {
        const std::string plain = disk.substr(std::size_t(at), std::size_t(shape.chunkBytes));
        const uint64_t sectors = plain.size() / 512;
        if (plain.find_first_not_of('\0') == std::string::npos) {
            // A chunk of zeros takes no room in the fork, so there is nothing in it to damage.
            table.chunks.push_back({ChunkType::Zero, at / 512, sectors, fork.size(), 0});
            continue;
        }
        uLongf length = compressBound(uLong(plain.size()));
        std::string packed(length, '\0');
        if (compress2(reinterpret_cast<Bytef*>(packed.data()), &length, reinterpret_cast<const Bytef*>(plain.data()),
                      uLong(plain.size()), 9) != Z_OK)
            throw std::runtime_error("zlib failed");
        packed.resize(length);
        // The place is given as an offset on the disk; the damage goes to the middle of the
        // compressed stream of the chunk that holds it.
        if (shape.damagedAt && *shape.damagedAt >= at && *shape.damagedAt < at + plain.size())
            damaged = fork.size() + packed.size() / 2;
        table.chunks.push_back({ChunkType::Zlib, at / 512, sectors, fork.size(), packed.size()});
        fork += packed;
    }
    if (shape.damagedAt && !damaged)
        throw std::runtime_error("no stored chunk holds the damaged place");
    PlistDict entry = {{"Data", PlistData{table.serialize()}}, {"Name", "whole disk (unknown partition : 0)"}};
    PlistDict resources = {{"blkx", PlistArray{PlistValue(entry)}}};
    const std::string xml = writePlist(PlistDict{{"resource-fork", PlistValue(resources)}});
    UdifTrailer t;
    t.dataForkLength = fork.size();
    t.dataForkChecksumType = shape.forkChecksum ? UdifTrailer::kCrc32 : 0;
    // Summed before the damage below is done, so a recorded fork checksum is that of the intact
    // fork and no longer matches.
    t.dataForkChecksum = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(fork.data()), uInt(fork.size())));
    t.xmlOffset = fork.size();
    t.xmlLength = xml.size();
    t.sectorCount = table.sectorCount;
    for (std::size_t i = damaged.value_or(0); damaged && i < *damaged + 16 && i < fork.size(); ++i)
        fork[i] = char(fork[i] ^ 0x5A);
    writeWholeFile(path, fork + xml + t.serialize());
}

// Flips one bit where the marker first occurs but records the checksum of the unchanged volume and
// its zeros, so the mismatch is known only once the whole disk has been summed. The volume should
// be whole sectors, since the sum covers all of it while the writer drops a partial one.
void writeChangedVolumeThenZeroChunks(const std::string& path, const std::string& volume, const std::string& marker,
                                      uint32_t count)
{
    std::string changed = volume;
    const std::size_t at = changed.find(marker);
    if (at == std::string::npos)
        throw std::runtime_error("the volume does not hold " + marker);
    changed[at] = char(changed[at] ^ 0x01);
    const uint32_t sum = uint32_t(crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(volume.data()), volume.size()));
    writeVolumeThenZeroChunks(path, changed, count, crcWithZeros(sum, uint64_t(count) * kMaxChunkBytes), false, false);
}

// The partition starts at 1 MiB, sector 2,048, and may claim more than the volume holds. A claim
// of 10 MiB is 20,480 sectors and sets diskSize to 11 MiB, while the returned bytes end with the
// volume.
std::string mbrAround(const std::string& volume, uint64_t claimedBytes, uint64_t* diskSize)
{
    std::string disk(1 << 20, '\0');
    unsigned char* entry = reinterpret_cast<unsigned char*>(disk.data()) + 446;
    entry[4] = 0x83;
    const uint32_t start = (1 << 20) / 512;
    const uint32_t sectors = uint32_t(claimedBytes / 512);
    // Partition table numbers are little-endian, unlike the HFS+ and UDIF fields, so they are
    // written byte by byte.
    for (int i = 0; i < 4; ++i) {
        entry[8 + i] = uint8_t(start >> (8 * i));
        entry[12 + i] = uint8_t(sectors >> (8 * i));
    }
    disk[510] = char(0x55);
    disk[511] = char(0xAA);
    *diskSize = (1 << 20) + uint64_t(sectors) * 512;
    return disk + volume;
}

void makeDeepTree(const std::string& folder, int levels)
{
    if (::mkdir(folder.c_str(), 0755) != 0)
        throw std::runtime_error("cannot make " + folder);
    int at = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Each level is made relative to its parent's descriptor, so the depth is not bound by the
    // longest path the system accepts, and at most two descriptors are open at once. A failed step
    // leaves -1, which ends the loop and throws below.
    for (int level = 0; at >= 0 && level < levels; ++level) {
        const int next = ::mkdirat(at, "d", 0755) == 0 ? ::openat(at, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        ::close(at);
        at = next;
    }
    if (at < 0)
        throw std::runtime_error("cannot make the deep tree in " + folder);
    ::close(at);
}

std::string makeIso(const std::string& sourceFolder, const std::string& scratchFolder)
{
    const std::string iso = scratchFolder + "/plain-source.iso";
    ::unlink(iso.c_str());
    // Rock Ridge is asked for with -R, so POSIX names, modes and symbolic links are kept.
    run({"xorriso", "-as", "mkisofs", "-quiet", "-R", "-V", "Plain", "-o", iso, sourceFolder});
    const std::string bytes = readWholeFile(iso, 1ULL << 30);
    ::unlink(iso.c_str());
    return bytes;
}

}  // namespace hostile
