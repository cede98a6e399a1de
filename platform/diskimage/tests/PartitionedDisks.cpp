/*
 * Builds whole disks in memory as strings. `place` lays the partitions end to end and records
 * their byte ranges, and `gptDisk` or `appleDisk` then writes its map around them from those same
 * ranges, so map and contents agree. The GUID map's checksums impose an order: the table is
 * finished before its checksum is taken, and a header's own checksum comes last. `hfsVolume`
 * supplies real contents by way of a hybrid image file with a fixed name, so calls that share a
 * scratch folder must not overlap.
 */
#include "PartitionedDisks.h"

#include "DiskSource.h"
#include "FileUtil.h"
#include "HybridBuilder.h"
#include "VolumeProbe.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <unistd.h>
#include <utility>

namespace partitioned {

namespace {

constexpr uint64_t kSector = 512;
constexpr uint64_t kGptFirst = 2048;
constexpr uint32_t kGptEntries = 128;
constexpr uint32_t kGptEntrySize = 128;
// 128 entries of 128 bytes are 16384 bytes, or 32 sectors.
constexpr uint64_t kGptTableSectors = kGptEntries * kGptEntrySize / kSector;
// Block 0 holds the disk's descriptor and blocks 1 to 63 the map, so partitions start at 64.
constexpr uint64_t kAppleFirst = 64;

// Overwrites in place, lowest byte first: 0x00010000 in 4 bytes becomes 00 00 01 00. The string
// must already reach that far.
void putLe(std::string& s, std::size_t at, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        s[at + std::size_t(i)] = char(value >> (8 * i));
}

// Highest byte first: 512 in 2 bytes becomes 02 00.
void putBe(std::string& s, std::size_t at, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        s[at + std::size_t(i)] = char(value >> (8 * (bytes - 1 - i)));
}

// A GUID as a GUID map stores it: the first three fields little-endian.
std::string guid(const std::string& text)
{
    // Expects 32 hex digits besides the dashes; fewer make `substr` or `stoi` throw.
    std::string hex;
    for (char c : text)
        if (c != '-')
            hex += c;
    std::string b(16, '\0');
    for (std::size_t i = 0; i < 16; ++i)
        b[i] = char(std::stoi(hex.substr(i * 2, 2), nullptr, 16));
    // C12A7328-F81F-11D2 thus starts 28 73 2A C1 1F F8 D2 11; the last eight bytes keep their
    // order.
    std::swap(b[0], b[3]);
    std::swap(b[1], b[2]);
    std::swap(b[4], b[5]);
    std::swap(b[6], b[7]);
    return b;
}

std::string gptType(const std::string& type)
{
    if (type == "EFI")
        return guid("C12A7328-F81F-11D2-BA4B-00A0C93EC93B");
    if (type == "HFS+")
        return guid("48465300-0000-11AA-AA11-00306543ECAC");
    if (type == "data")
        return guid("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
    // An all-zero type would mark the entry as unused, so an unknown type throws instead.
    throw std::runtime_error("no GUID map type for " + type);
}

uint32_t crcOf(const std::string& s, std::size_t at, std::size_t length)
{
    return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(s.data() + at), uInt(length)));
}

Disk place(const std::vector<Partition>& partitions, uint64_t first, uint64_t tailSectors)
{
    Disk disk;
    uint64_t sector = first;
    for (const Partition& p : partitions) {
        // Checked before anything is written, as longer contents would run into the next
        // partition.
        if (p.bytes.size() > p.sectors * kSector)
            throw std::runtime_error("the bytes of " + p.name + " do not fit");
        disk.ranges.emplace_back(sector * kSector, p.sectors * kSector);
        sector += p.sectors;
    }
    // The zeros matter later: the map writers fill in only the fields they need and rely on the
    // rest being zero.
    disk.bytes.assign((sector + tailSectors) * kSector, '\0');
    // Replaces exactly as many bytes as it inserts, so nothing behind shifts.
    for (std::size_t i = 0; i < partitions.size(); ++i)
        disk.bytes.replace(disk.ranges[i].first, partitions[i].bytes.size(), partitions[i].bytes);
    return disk;
}

void writeGptHeader(std::string& d, uint64_t at, uint64_t current, uint64_t backup, uint64_t tableAt, uint64_t total,
                    uint32_t tableCrc)
{
    const std::size_t h = std::size_t(at * kSector);
    d.replace(h, 8, "EFI PART");
    putLe(d, h + 8, 0x00010000, 4);
    putLe(d, h + 12, 92, 4);
    putLe(d, h + 24, current, 8);
    putLe(d, h + 32, backup, 8);
    putLe(d, h + 40, kGptFirst, 8);
    // The last usable sector. The backup table starts at total - 33, so this is total - 34.
    putLe(d, h + 48, total - kGptTableSectors - 2, 8);
    // A fixed disk GUID makes equal input give equal bytes.
    d.replace(h + 56, 16, guid("5B1C2D3E-4F50-4162-8374-95A6B7C8D9EA"));
    putLe(d, h + 72, tableAt, 8);
    putLe(d, h + 80, kGptEntries, 4);
    putLe(d, h + 84, kGptEntrySize, 4);
    putLe(d, h + 88, tableCrc, 4);
    // Must stay last: it covers all 92 bytes, with its own field still zero as the format demands.
    putLe(d, h + 16, crcOf(d, h, 92), 4);
}

}  // namespace

Disk gptDisk(const std::vector<Partition>& partitions)
{
    // The tail holds the backup table's 32 sectors and the backup header's one.
    Disk disk = place(partitions, kGptFirst, kGptTableSectors + 1);
    std::string& d = disk.bytes;
    const uint64_t total = d.size() / kSector;
    // The protective MBR claims the whole disk for the map.
    d[446 + 4] = char(0xEE);
    putLe(d, 446 + 8, 1, 4);
    // The field has 32 bits, so a larger disk is capped.
    putLe(d, 446 + 12, std::min<uint64_t>(total - 1, 0xFFFFFFFF), 4);
    d[510] = char(0x55);
    d[511] = char(0xAA);
    std::string table(kGptEntries * kGptEntrySize, '\0');
    for (std::size_t i = 0; i < partitions.size(); ++i) {
        const std::size_t e = i * kGptEntrySize;
        table.replace(e, 16, gptType(partitions[i].type));
        std::string unique = guid("00000000-1111-2222-3333-444444444444");
        // Gives each partition its own GUID by numbering the first byte from 1.
        unique[0] = char(i + 1);
        table.replace(e + 16, 16, unique);
        putLe(table, e + 32, disk.ranges[i].first / kSector, 8);
        // The end is inclusive: 2048 sectors from sector 2048 on end at 4095.
        putLe(table, e + 40, (disk.ranges[i].first + disk.ranges[i].second) / kSector - 1, 8);
        // Names are UTF-16, low byte first, at most 36 units. Writing every second byte is right
        // for ASCII names, the high bytes staying zero.
        for (std::size_t k = 0; k < partitions[i].name.size() && k < 36; ++k)
            table[e + 56 + 2 * k] = partitions[i].name[k];
    }
    const uint32_t tableCrc = crcOf(table, 0, table.size());
    d.replace(2 * kSector, table.size(), table);
    d.replace((total - 1 - kGptTableSectors) * kSector, table.size(), table);
    // The two headers mirror each other: each names its own sector, the other's, and the table
    // next to it.
    writeGptHeader(d, 1, 1, total - 1, 2, total, tableCrc);
    writeGptHeader(d, total - 1, total - 1, 1, total - 1 - kGptTableSectors, total, tableCrc);
    return disk;
}

Disk appleDisk(const std::vector<Partition>& partitions)
{
    constexpr uint64_t kFreeSectors = 64;
    Disk disk = place(partitions, kAppleFirst, kFreeSectors);
    std::string& d = disk.bytes;
    const uint64_t total = d.size() / kSector;
    d.replace(0, 2, "ER");
    putBe(d, 2, kSector, 2);
    putBe(d, 4, total, 4);
    struct Entry {
        std::string name, type;
        uint64_t start, count;
    };
    std::vector<Entry> entries{{"Apple", "Apple_partition_map", 1, kAppleFirst - 1}};
    for (std::size_t i = 0; i < partitions.size(); ++i) {
        const std::string& type = partitions[i].type;
        // An "EFI" partition therefore throws here, though `gptDisk` takes it.
        if (type != "HFS+" && type != "data")
            throw std::runtime_error("no Apple map type for " + type);
        entries.push_back({partitions[i].name, type == "HFS+" ? "Apple_HFS" : "Apple_Driver43",
                           disk.ranges[i].first / kSector, disk.ranges[i].second / kSector});
    }
    entries.push_back({"Extra", "Apple_Free", total - kFreeSectors, kFreeSectors});
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t e = (i + 1) * kSector;
        d.replace(e, 2, "PM");
        // Every entry repeats the number of entries, which is the partitions plus two, for the map
        // itself and the free space.
        putBe(d, e + 4, entries.size(), 4);
        putBe(d, e + 8, entries[i].start, 4);
        putBe(d, e + 12, entries[i].count, 4);
        // Names and types have 32 bytes each, and the zeros already there end a shorter one.
        d.replace(e + 16, entries[i].name.size(), entries[i].name);
        d.replace(e + 48, entries[i].type.size(), entries[i].type);
        putBe(d, e + 84, entries[i].count, 4);
        putBe(d, e + 88, 0x37, 4);
    }
    return disk;
}

std::string hfsVolume(const std::string& folder, const std::string& name, const std::string& scratch)
{
    const std::string hybrid = scratch + "/hfs-volume.iso";
    ::unlink(hybrid.c_str());
    diskimage::HybridOptions options;
    options.hfs = true;
    options.volumeName = name;
    diskimage::makeHybrid(folder, hybrid, options);
    diskimage::RawFileSource disk(hybrid);
    std::string bytes;
    for (const diskimage::FoundVolume& v : diskimage::probeDisk(disk).volumes)
        if (v.partitionHint == "Apple_HFS")
            bytes = disk.readString(v.offset, std::size_t(v.length));
    ::unlink(hybrid.c_str());
    // Also reached when the hybrid was written but the probe found no Apple_HFS partition in it.
    if (bytes.empty())
        throw std::runtime_error("no HFS+ volume was built");
    return bytes;
}

}  // namespace partitioned
