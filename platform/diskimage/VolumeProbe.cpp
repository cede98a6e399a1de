/*
 * Finds out which file systems a disk holds and where, by looking for signatures at fixed offsets.
 * probeDisk first probes the whole disk as one volume, then tries an Apple, a GUID and a DOS
 * partition map in that order and stops at the first that fits; each partition goes through
 * probeVolumeWith. The reads go through one ProbeReader, which turns a failed read into an empty
 * string and remembers the first failure. Callers of read must therefore check the length they got
 * before they index into it.
 */
#include "VolumeProbe.h"

#include "Bytes.h"
#include "ImageError.h"

#include <algorithm>
#include <optional>

namespace diskimage {

namespace {

// The descriptors start at sector 16 of 2048 bytes, which is byte 32768 of the volume.
constexpr uint64_t kIsoDescriptors = 16 * 2048;
// The EFI system partition's type as a GUID map stores it (mixed-endian
// C12A7328-F81F-11D2-BA4B-00A0C93EC93B).
constexpr char kEfiSystemType[] = "\x28\x73\x2A\xC1\x1F\xF8\xD2\x11\xBA\x4B\x00\xA0\xC9\x3E\xC9\x3B";
// Descriptors read at most: the ISO 9660 set, then a UDF recognition sequence.
constexpr int kMaxDescriptors = 32;

// The probe's reads. A read that fails (a damaged chunk) reads as nothing:
// a probe looks at places that may hold another file system's data, and
// only the readers know what they need. The first failure is kept for a
// disk on which nothing is found.
class ProbeReader {
public:
    explicit ProbeReader(DiskSource& disk) : m_disk(disk) {}
    DiskSource& disk() { return m_disk; }
    uint64_t size() const { return m_disk.size(); }
    // Gives either the full length or nothing, never a shorter string.
    std::string read(uint64_t offset, std::size_t length)
    {
        // The length is compared with what is left after `offset`; adding the two could overflow
        // for offsets taken from a damaged map.
        if (offset > m_disk.size() || length > m_disk.size() - offset)
            return {};
        try {
            return m_disk.readString(offset, length);
        } catch (const ImageError& e) {
            // Later failures do not replace the first, which is the one probeDisk throws.
            if (!m_failure)
                m_failure = e;
            return {};
        }
    }
    const std::optional<ImageError>& failure() const { return m_failure; }

private:
    DiskSource& m_disk;
    std::optional<ImageError> m_failure;
};

// Strips the padding of fixed-width fields, spaces or NULs, at the end only.
std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
        s.pop_back();
    return s;
}

// Turns big-endian 16-bit units into UTF-8, one unit at a time, up to the first zero unit; an odd
// last byte is ignored. The unit 00 E9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
std::string ucs2ToUtf8(const std::string& be)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < be.size(); i += 2) {
        const unsigned c = unsigned(uint8_t(be[i])) << 8 | uint8_t(be[i + 1]);
        if (c == 0)
            break;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xE0 | c >> 12);
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Rock Ridge announces itself with a SUSP "SP" entry in the root's "." record.
bool hasRockRidge(ProbeReader& disk, uint64_t base, const std::string& pvd)
{
    // The root's directory record lies at offset 156 of the primary descriptor, with the
    // little-endian sector number of its extent 2 bytes in. The first record in that extent is the
    // "." entry.
    const uint32_t rootExtent = le32(bytes(pvd, 156 + 2));
    const std::string root = disk.read(base + uint64_t(rootExtent) * 2048, 2048);
    if (root.size() < 34)
        return false;
    const std::size_t length = uint8_t(root[0]);
    const std::size_t nameLength = uint8_t(root[32]);
    // The system use area follows the 33 fixed bytes and the name, padded to an even offset. The
    // name of "." takes 1 byte, so the area starts at 34; a name of 2 bytes would need one byte of
    // padding and give 36.
    std::size_t su = 33 + nameLength + (nameLength % 2 == 0 ? 1 : 0);
    // The area must lie within the record and the record within the sector before "SP" is
    // compared.
    return length <= root.size() && su + 2 <= length && root.compare(su, 2, "SP") == 0;
}

// Reads the ISO 9660 descriptor set up to its terminator, and after it
// only a UDF recognition sequence up to its end: the sectors beyond may
// hold any file's data, which the probe does not need.
void probeIso(ProbeReader& disk, FoundVolume& v)
{
    bool iso = false;
    bool udf = false;
    // Once the terminator is seen, another "CD001" sector falls through to the last branch and
    // ends the loop; only "BEA01" leads on.
    bool setEnded = false;
    bool recognising = false;
    std::string isoName;
    std::string jolietName;
    for (int i = 0; i < kMaxDescriptors; ++i) {
        const std::string d = disk.read(v.offset + kIsoDescriptors + uint64_t(i) * 2048, 2048);
        // The end of the disk and an unreadable sector both stop the search, and what was found
        // before still counts.
        if (d.size() < 2048)
            break;
        const std::string id = d.substr(1, 5);
        if (id == "CD001" && !setEnded && !recognising) {
            const uint8_t type = uint8_t(d[0]);
            // Only the first primary descriptor counts, so a later copy cannot change the name or
            // the Rock Ridge answer.
            if (type == 1 && !iso) {
                iso = true;
                isoName = trimmed(d.substr(40, 32));
                v.rockRidge = hasRockRidge(disk, v.offset, d);
            } else if (type == 2 && d[88] == '%' && d[89] == '/' && (d[90] == '@' || d[90] == 'C' || d[90] == 'E')) {
                // A supplementary descriptor is Joliet only with one of the escape sequences
                // "%/@", "%/C" or "%/E", which mark its names as UCS-2.
                v.joliet = true;
                // Converted before it is trimmed: on the raw bytes, trimming would cut the low
                // byte 20 off a last character such as U+0120.
                jolietName = trimmed(ucs2ToUtf8(d.substr(40, 32)));
            } else if (type == 255) {
                setEnded = true;
            }
        } else if (id == "BEA01" && !recognising) {
            // A disc with UDF alone has this as its first descriptor, so no ISO 9660 set is
            // required before it.
            recognising = true;
        } else if (recognising && (id == "NSR02" || id == "NSR03")) {
            udf = true;
        } else if (!recognising || id == "TEA01" || (id != "BOOT2" && id != "CDW02")) {
            // Within the recognition sequence "BOOT2" and "CDW02" are passed over; "TEA01" or an
            // unknown id ends it. Outside the sequence, any id not handled above ends the search.
            break;
        }
    }
    // A Joliet tree without a primary descriptor is read all the same.
    if (iso || v.joliet)
        v.fileSystems.push_back("ISO9660");
    if (udf)
        v.fileSystems.push_back("UDF");
    // The Joliet name is preferred where there is one, as the primary descriptor allows a narrower
    // set of characters.
    if (v.volumeName.empty())
        v.volumeName = !jolietName.empty() ? jolietName : isoName;
}

// The order of the tests is the order in fileSystems, and callers take the first element as the
// volume's main file system. A hybrid with both HFS+ and ISO 9660 is thus led by HFS+.
FoundVolume probeVolumeWith(ProbeReader& disk, uint64_t offset, uint64_t length)
{
    FoundVolume v;
    v.offset = offset;
    v.length = length;
    // The HFS+ volume header starts 1024 bytes into the volume; "HX" is its case-sensitive
    // variant.
    const std::string hfs = disk.read(offset + 1024, 2);
    if (hfs == "H+" || hfs == "HX")
        v.fileSystems.push_back("HFS+");
    probeIso(disk, v);
    const std::string boot = disk.read(offset, 512);
    // The mark 55 AA also ends a partition map's sector, so the word "FAT" is required too: at 54
    // for FAT12 and FAT16, at 82 for FAT32.
    if (boot.size() == 512 && uint8_t(boot[510]) == 0x55 && uint8_t(boot[511]) == 0xAA
        && (boot.compare(54, 3, "FAT") == 0 || boot.compare(82, 3, "FAT") == 0))
        v.fileSystems.push_back("FAT");
    // An APFS container's magic number follows the 32-byte header of its first block.
    if (disk.read(offset + 32, 4) == "NXSB")
        v.fileSystems.push_back("APFS");
    return v;
}

bool readApple(ProbeReader& disk, DiskLayout& layout)
{
    const std::string ddm = disk.read(0, 512);
    if (ddm.size() < 512 || ddm.compare(0, 2, "ER") != 0)
        return false;
    // The block size that the driver descriptor states is tried first, then 512 and 2048. A size
    // counts only if a "PM" entry lies one block into the disk.
    for (uint32_t blockSize : {uint32_t(be16(bytes(ddm, 2))), 512u, 2048u}) {
        if (blockSize != 512 && blockSize != 1024 && blockSize != 2048 && blockSize != 4096)
            continue;
        const std::string first = disk.read(blockSize, 512);
        if (first.size() < 512 || first.compare(0, 2, "PM") != 0)
            continue;
        // Each entry repeats the number of entries in the map, so the first is enough. The cap of
        // 256 bounds the work for a damaged count.
        const uint32_t count = std::min<uint32_t>(be32(bytes(first, 4)), 256);
        // Block 0 holds the driver descriptor, so the entries start at block 1.
        for (uint32_t i = 1; i <= count; ++i) {
            const std::string e = disk.read(uint64_t(i) * blockSize, 512);
            if (e.size() < 512 || e.compare(0, 2, "PM") != 0)
                break;
            const uint64_t start = uint64_t(be32(bytes(e, 8))) * blockSize;
            const uint64_t length = uint64_t(be32(bytes(e, 12))) * blockSize;
            const std::string type = trimmed(e.substr(48, 32));
            if (type == "Apple_partition_map" || type == "Apple_Free" || start >= disk.size())
                continue;
            // A length that runs past the end is cut to the disk; the start was checked above, so
            // the subtraction cannot wrap.
            FoundVolume v = probeVolumeWith(disk, start, std::min(length, disk.size() - start));
            v.partitionName = trimmed(e.substr(16, 32));
            v.partitionHint = type;
            layout.volumes.push_back(v);
        }
        // The scheme is set even when every entry was passed over, and probeDisk then tries no
        // other map.
        layout.scheme = "Apple_partition_scheme";
        return true;
    }
    return false;
}

bool readGuid(ProbeReader& disk, DiskLayout& layout)
{
    // The GUID header is looked for in the second 512-byte sector. Used below are the first sector
    // of the entries at 72, their count at 80 and the size of each at 84.
    const std::string header = disk.read(512, 92);
    if (header.size() < 92 || header.compare(0, 8, "EFI PART") != 0)
        return false;
    const uint64_t entriesLba = le64(bytes(header, 72));
    const uint32_t count = std::min<uint32_t>(le32(bytes(header, 80)), 256);
    const uint32_t entrySize = le32(bytes(header, 84));
    // The limit on entriesLba also keeps its product with 512 within 64 bits.
    if (entrySize < 128 || entrySize > 4096 || entriesLba > disk.size() / 512)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        const std::string e = disk.read(entriesLba * 512 + uint64_t(i) * entrySize, 128);
        // The first 16 bytes are the type, all zero in an unused slot. An entry of zeros
        // throughout gives npos, which is above 16 as well.
        if (e.size() < 128 || e.find_first_not_of('\0', 0) >= 16)
            continue;
        const uint64_t first = le64(bytes(e, 32));
        const uint64_t last = le64(bytes(e, 40));
        // A `first` that passes gives a start no larger than the disk, so the subtraction below
        // cannot wrap.
        if (last < first || first > disk.size() / 512)
            continue;
        const uint64_t start = first * 512;
        // `last` is inclusive, hence the + 1: sectors 40 to 409599 are 409560 sectors, or
        // 209694720 bytes.
        FoundVolume v = probeVolumeWith(disk, start, std::min((last - first + 1) * 512, disk.size() - start));
        std::string name;
        // The name is up to 36 little-endian UTF-16 units. A unit with a nonzero high byte becomes
        // '?', so the result is for display and not for telling partitions apart.
        for (std::size_t k = 56; k + 1 < 128; k += 2) {
            const char c = e[k];
            if (c == 0 && e[k + 1] == 0)
                break;
            name += (e[k + 1] == 0 && c > 0) ? c : '?';
        }
        v.partitionName = name;
        // The type is compared with an explicit length because it contains a zero byte. For other
        // types the hint follows what the probe found, not what the map claims.
        v.partitionHint = e.compare(0, 16, kEfiSystemType, 16) == 0 ? kEfiHint
                        : v.fileSystems.empty()                       ? "GUID partition"
                        : v.fileSystems[0] == "HFS+"                  ? "Apple_HFS"
                                                                      : v.fileSystems[0];
        layout.volumes.push_back(v);
    }
    layout.scheme = "GUID_partition_scheme";
    return true;
}

bool readDos(ProbeReader& disk, DiskLayout& layout)
{
    const std::string mbr = disk.read(0, 512);
    if (mbr.size() < 512 || uint8_t(mbr[510]) != 0x55 || uint8_t(mbr[511]) != 0xAA)
        return false;
    // A FAT volume without a map carries the same mark in its boot sector.
    if (mbr.compare(54, 3, "FAT") == 0 || mbr.compare(82, 3, "FAT") == 0)
        return false;
    // Collected aside, so that `layout` is untouched if no partition turns out usable.
    std::vector<FoundVolume> found;
    for (int i = 0; i < 4; ++i) {
        // The table starts at 446 with four slots of 16 bytes: the type at 4, the first sector at
        // 8 and the sector count at 12.
        const unsigned char* e = bytes(mbr, 446 + std::size_t(i) * 16);
        const uint8_t type = e[4];
        const uint64_t start = uint64_t(le32(e + 8)) * 512;
        const uint64_t length = uint64_t(le32(e + 12)) * 512;
        // Type 0xEE stands for a disk described by a GUID map and is no volume itself.
        if (type == 0 || type == 0xEE || length == 0 || start == 0 || start >= disk.size())
            continue;
        FoundVolume v = probeVolumeWith(disk, start, std::min(length, disk.size() - start));
        // Numbered by slot, so a partition in the third slot is "partition 3" even when the first
        // two are empty.
        v.partitionName = "partition " + std::to_string(i + 1);
        v.partitionHint = type == 0xEF ? kEfiHint : "DOS_partition";
        found.push_back(v);
    }
    // The mark 55 AA alone does not prove a map, as other boot sectors carry it too; at least one
    // usable slot is required.
    if (found.empty())
        return false;
    layout.volumes = found;
    layout.scheme = "FDisk_partition_scheme";
    return true;
}

}  // namespace

// A failed read shows here only as a missing file system: unlike probeDisk, nothing is thrown for
// it.
FoundVolume probeVolume(DiskSource& disk, uint64_t offset, uint64_t length)
{
    ProbeReader reader(disk);
    return probeVolumeWith(reader, offset, length);
}

DiskLayout probeDisk(DiskSource& disk)
{
    ProbeReader reader(disk);
    DiskLayout layout;
    // An ISO 9660 or UDF tree over the whole disk may share it with a map
    // (hybrids), so it is looked for first and kept beside the partitions.
    FoundVolume whole = probeVolumeWith(reader, 0, disk.size());
    // The GUID map is tried before the DOS one because a GUID disk also carries a protective DOS
    // map in its first sector. A reader that answers false has added nothing to `layout`.
    if (!readApple(reader, layout) && !readGuid(reader, layout) && !readDos(reader, layout))
        layout.scheme = "none";
    // The whole disk goes in front of its partitions, and only if it holds a file system itself.
    if (!whole.fileSystems.empty()) {
        whole.partitionName = "whole disk";
        whole.partitionHint = whole.fileSystems[0];
        layout.volumes.insert(layout.volumes.begin(), whole);
    }
    // Nothing found where a read failed: the damage is the reason, not the
    // want of a file system.
    const bool found = std::any_of(layout.volumes.begin(), layout.volumes.end(),
                                   [](const FoundVolume& v) { return !v.fileSystems.empty(); });
    // Once any file system is found, failed reads elsewhere are passed over in silence.
    if (!found && reader.failure())
        throw *reader.failure();
    return layout;
}

}  // namespace diskimage
