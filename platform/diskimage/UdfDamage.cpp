#include "UdfDamage.h"

#include "FileUtil.h"
#include "ImageError.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <unistd.h>

namespace diskimage {

namespace {

constexpr uint16_t kAnchorTag = 2;
constexpr uint16_t kPartitionTag = 5;
constexpr uint16_t kLogicalVolumeTag = 6;
constexpr uint16_t kTerminatingTag = 8;
constexpr uint16_t kFileSetTag = 256;
constexpr uint16_t kIdentifierTag = 257;
constexpr uint16_t kFileEntryTag = 261;
constexpr uint16_t kExtendedFileEntryTag = 266;
constexpr uint8_t kDirectoryType = 4;
constexpr uint8_t kDeleted = 0x04;
constexpr uint8_t kParent = 0x08;
constexpr std::size_t kIdentifierHead = 38;
// Sectors of a volume descriptor sequence read at most.
constexpr uint32_t kMaxSequenceSectors = 256;
constexpr int kMaxLevels = 1024;
// A part that cannot be read is looked at again in pieces this small.
constexpr uint64_t kRetryPiece = 1 << 20;
constexpr uint64_t kLostSector = 2048;
// An identifier that cannot be marked where it lies.
constexpr uint64_t kNowhere = UINT64_MAX;

uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t le64(const unsigned char* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }

uint16_t crcItu(const unsigned char* p, std::size_t n)
{
    static const std::array<uint16_t, 256> table = [] {
        std::array<uint16_t, 256> t{};
        for (unsigned i = 0; i < 256; ++i) {
            uint16_t c = uint16_t(i << 8);
            for (int b = 0; b < 8; ++b)
                c = uint16_t(c & 0x8000 ? (c << 1) ^ 0x1021 : c << 1);
            t[i] = c;
        }
        return t;
    }();
    uint16_t crc = 0;
    for (std::size_t i = 0; i < n; ++i)
        crc = uint16_t(crc << 8 ^ table[(crc >> 8 ^ p[i]) & 0xFF]);
    return crc;
}

uint8_t tagChecksum(const unsigned char* p)
{
    uint8_t sum = 0;
    for (int i = 0; i < 16; ++i)
        if (i != 4)
            sum = uint8_t(sum + p[i]);
    return sum;
}

// A descriptor tag as the readers check it: its sum, and the CRC of the
// bytes it covers within `available`.
bool validTag(const unsigned char* p, std::size_t available, uint16_t id)
{
    if (available < 16 || le16(p) != id || tagChecksum(p) != p[4] || p[5] != 0)
        return false;
    const std::size_t covered = le16(p + 10);
    return 16 + covered <= available && le16(p + 8) == crcItu(p + 16, covered);
}

// A d-string name (8-bit or UTF-16 big endian after its compression byte) in UTF-8.
std::string nameOf(const unsigned char* p, std::size_t length)
{
    std::string out;
    auto put = [&out](uint32_t c) {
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
    };
    if (length == 0)
        return out;
    if (p[0] == 16)
        for (std::size_t i = 1; i + 1 < length; i += 2)
            put(uint32_t(p[i]) << 8 | p[i + 1]);
    else
        for (std::size_t i = 1; i < length; ++i)
            put(p[i]);
    return out;
}

// Where a folder's data lies: pieces of the volume, in order.
struct Piece {
    uint64_t at = 0;  // in the volume
    uint64_t length = 0;
};

class Walk {
public:
    // What ends a walk that cannot judge the volume.
    struct Unjudged {};

    Walk(DiskSource& volume, const std::vector<LostRange>& lost) : m_volume(volume), m_lost(lost) {}

    // False where the layout is not one this walk knows.
    bool readDescriptors();
    UdfWalk items();

private:
    struct Pending {
        uint32_t block;
        std::string path;
        uint64_t identifier;
        int level;
    };
    struct Entry {
        bool folder = false;
        uint64_t size = 0;
        std::vector<Piece> data;  // recorded pieces; empty where the data is embedded
        Piece embedded;
        bool judged = true;  // false where its allocation is of a kind not walked here
    };

    // Where the image is known to be damaged the volume is refused in words;
    // else 7z judges it as it stands: nothing is hidden.
    [[noreturn]] void refuse(const std::string& why) const
    {
        if (m_lost.empty())
            throw Unjudged{};
        throw ImageError(why);
    }
    // Why the bytes cannot be had; empty when they can, `bytes` then holding them.
    std::string read(uint64_t at, std::size_t length, std::string& bytes);
    std::string lostIn(uint64_t at, uint64_t length) const;
    std::string entryProblem(uint32_t block, Entry& entry);
    std::string folderProblem(const Entry& folder, const std::string& path, int level, std::vector<Pending>& children);

    DiskSource& m_volume;
    const std::vector<LostRange>& m_lost;
    uint64_t m_sector = 2048;
    uint64_t m_block = 2048;
    uint64_t m_partitionStart = 0;  // bytes
    uint64_t m_partitionBlocks = 0;
    uint32_t m_rootBlock = 0;
    std::set<uint32_t> m_seen;  // the folders read
    uint64_t m_folderBytes = 0;
};

std::string Walk::lostIn(uint64_t at, uint64_t length) const
{
    auto it = std::upper_bound(m_lost.begin(), m_lost.end(), at, [](uint64_t a, const LostRange& r) { return a < r.start; });
    if (it != m_lost.begin() && std::prev(it)->end > at)
        return std::prev(it)->why;
    if (it != m_lost.end() && it->start < at + length)
        return it->why;
    return {};
}

std::string Walk::read(uint64_t at, std::size_t length, std::string& bytes)
{
    if (at > m_volume.size() || length > m_volume.size() - at)
        return "it lies outside the volume";
    if (std::string why = lostIn(at, length); !why.empty())
        return why;
    try {
        bytes = m_volume.readString(at, length);
    } catch (const ImageError& e) {
        return e.what();
    }
    return {};
}

bool Walk::readDescriptors()
{
    std::string anchor;
    for (const uint64_t sector : {uint64_t(2048), uint64_t(512)}) {
        std::string bytes;
        const std::string why = read(256 * sector, std::size_t(sector), bytes);
        if (why.empty() && validTag(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), kAnchorTag)) {
            m_sector = sector;
            anchor = bytes;
            break;
        }
    }
    if (anchor.empty())
        refuse("the UDF volume's anchor cannot be read");
    std::string partition;
    std::string logical;
    const unsigned char* a = reinterpret_cast<const unsigned char*>(anchor.data());
    // The main sequence, else its reserve copy.
    for (const std::size_t extent : {std::size_t(16), std::size_t(24)}) {
        const uint32_t sectors = std::min<uint32_t>(le32(a + extent) / uint32_t(m_sector), kMaxSequenceSectors);
        for (uint32_t i = 0; i < sectors && (partition.empty() || logical.empty()); ++i) {
            std::string d;
            if (!read((uint64_t(le32(a + extent + 4)) + i) * m_sector, std::size_t(m_sector), d).empty())
                continue;
            const unsigned char* p = reinterpret_cast<const unsigned char*>(d.data());
            if (validTag(p, d.size(), kPartitionTag))
                partition = d;
            else if (validTag(p, d.size(), kLogicalVolumeTag))
                logical = d;
            else if (validTag(p, d.size(), kTerminatingTag))
                break;
        }
        if (!partition.empty() && !logical.empty())
            break;
    }
    if (partition.empty() || logical.empty())
        refuse("the UDF volume's descriptors cannot be read");
    const unsigned char* p = reinterpret_cast<const unsigned char*>(partition.data());
    const unsigned char* l = reinterpret_cast<const unsigned char*>(logical.data());
    m_block = le32(l + 212);
    // One physical partition map: the layout plain writers make.
    if (m_block != m_sector || le32(l + 268) != 1 || l[440] != 1 || l[441] != 6 || le16(l + 444) != le16(p + 22))
        return false;
    m_partitionStart = uint64_t(le32(p + 188)) * m_sector;
    m_partitionBlocks = le32(p + 192);
    std::string fileSet;
    const std::string why = read(m_partitionStart + uint64_t(le32(l + 252)) * m_block, std::size_t(m_block), fileSet);
    if (!why.empty() || !validTag(reinterpret_cast<const unsigned char*>(fileSet.data()), fileSet.size(), kFileSetTag))
        refuse("the UDF volume's file set cannot be read" + (why.empty() ? std::string() : ": " + why));
    m_rootBlock = le32(reinterpret_cast<const unsigned char*>(fileSet.data()) + 404);
    return true;
}

std::string Walk::entryProblem(uint32_t block, Entry& entry)
{
    if (block >= m_partitionBlocks)
        return "its entry lies outside the volume";
    std::string bytes;
    if (const std::string why = read(m_partitionStart + uint64_t(block) * m_block, std::size_t(m_block), bytes); !why.empty())
        return "its entry cannot be read: " + why;
    const unsigned char* e = reinterpret_cast<const unsigned char*>(bytes.data());
    const bool extended = validTag(e, bytes.size(), kExtendedFileEntryTag);
    if (!extended && !validTag(e, bytes.size(), kFileEntryTag))
        return "its entry is damaged";
    entry.folder = e[27] == kDirectoryType;
    entry.size = le64(e + 56);
    const std::size_t attributes = le32(e + (extended ? 208 : 168));
    const std::size_t allocation = le32(e + (extended ? 212 : 172));
    const std::size_t start = (extended ? 216 : 176) + attributes;
    if (attributes > m_block || allocation > m_block || start + allocation > m_block)
        return "its entry is damaged";
    const unsigned kind = le16(e + 34) & 7;
    const uint64_t entryAt = m_partitionStart + uint64_t(block) * m_block;
    if (kind == 3) {
        entry.embedded = {entryAt + start, allocation};
        return allocation < entry.size ? "its entry is damaged" : std::string();
    }
    if (kind > 1) {
        entry.judged = false;
        return {};
    }
    const std::size_t step = kind == 0 ? 8 : 16;
    uint64_t total = 0;
    for (std::size_t at = start; at + step <= start + allocation; at += step) {
        const uint32_t length = le32(e + at) & 0x3FFFFFFF;
        const unsigned type = le32(e + at) >> 30;
        const uint32_t position = le32(e + at + 4);
        if (length == 0)
            break;
        if (type == 3) {
            // More descriptors elsewhere: not walked here.
            entry.judged = false;
            return {};
        }
        if (position > m_partitionBlocks || (uint64_t(length) + m_block - 1) / m_block > m_partitionBlocks - position)
            return "its data lies outside the volume";
        if (type == 0)
            entry.data.push_back({m_partitionStart + uint64_t(position) * m_block, length});
        total += length;
    }
    if (total < entry.size)
        return "its data is shorter than its size";
    return {};
}

std::string Walk::folderProblem(const Entry& folder, const std::string& path, int level, std::vector<Pending>& children)
{
    if (folder.size > m_volume.size() - std::min(m_volume.size(), m_folderBytes))
        return "its contents hold more than the volume";
    m_folderBytes += folder.size;
    std::string data;
    std::vector<Piece> pieces = folder.data;
    if (pieces.empty())
        pieces.push_back(folder.embedded);
    // The folder's bytes, and where each piece of them starts in it.
    std::vector<uint64_t> startsAt;
    for (const Piece& piece : pieces) {
        if (data.size() >= folder.size)
            break;
        std::string bytes;
        const std::size_t n = std::size_t(std::min<uint64_t>(piece.length, folder.size - data.size()));
        if (const std::string why = read(piece.at, n, bytes); !why.empty())
            return "its contents cannot be read: " + why;
        startsAt.push_back(data.size());
        data += bytes;
    }
    const unsigned char* d = reinterpret_cast<const unsigned char*>(data.data());
    for (std::size_t at = 0; at + kIdentifierHead <= data.size();) {
        const unsigned char* f = d + at;
        const std::size_t size = (kIdentifierHead + le16(f + 36) + f[19] + 3) & ~std::size_t(3);
        if (!validTag(f, data.size() - at, kIdentifierTag) || at + size > data.size())
            return "its contents are damaged";
        // The identifier is marked in place: what its checksum covers must lie in one piece.
        const std::size_t piece = std::size_t(std::upper_bound(startsAt.begin(), startsAt.end(), at) - startsAt.begin() - 1);
        const uint64_t pieceEnd = piece + 1 < startsAt.size() ? startsAt[piece + 1] : data.size();
        const bool inPlace = at + std::max<std::size_t>(size, 16 + le16(f + 10)) <= pieceEnd;
        if (!(f[18] & (kDeleted | kParent))) {
            const std::string name = nameOf(f + kIdentifierHead + le16(f + 36), f[19]);
            children.push_back({le32(f + 24), path.empty() ? name : path + "/" + name,
                                inPlace ? pieces[piece].at + (at - startsAt[piece]) : kNowhere, level + 1});
        }
        at += size;
    }
    return {};
}

UdfWalk Walk::items()
{
    UdfWalk walk;
    std::vector<Pending> pending{{m_rootBlock, {}, 0, 0}};
    while (!pending.empty()) {
        const Pending item = std::move(pending.back());
        pending.pop_back();
        const bool root = item.level == 0;
        Entry entry;
        std::string why = entryProblem(item.block, entry);
        std::vector<Pending> children;
        // Files may have several names; a folder is read once.
        if (why.empty() && entry.folder && !m_seen.insert(item.block).second)
            why = "it leads back to a folder read before";
        if (why.empty() && entry.folder && entry.judged) {
            if (item.level >= kMaxLevels)
                why = "it lies deeper than " + std::to_string(kMaxLevels) + " folders";
            else
                why = folderProblem(entry, item.path, item.level, children);
        }
        // Where the image is damaged, data this walk cannot place may lie in it.
        if (why.empty() && !entry.judged && !m_lost.empty())
            why = "its data cannot be read: its layout is not read here, and the image is damaged";
        if (why.empty() && !entry.folder)
            for (const Piece& piece : entry.data)
                if (const std::string lost = lostIn(piece.at, piece.length); !lost.empty() && why.empty())
                    why = "its data cannot be read: " + lost;
        if (!why.empty() && root)
            refuse("the UDF volume's root folder cannot be read: " + why);
        if (!why.empty() && item.identifier == kNowhere)
            refuse("the UDF volume cannot be read: " + item.path + " (" + why + ")");
        if (!why.empty()) {
            walk.lost.push_back({item.path, why, item.identifier});
            continue;
        }
        walk.kept += root ? 0 : 1;
        // The first name first.
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return walk;
}

}  // namespace

std::vector<LostRange> copyKeepingLosses(DiskSource& volume, int fd)
{
    std::vector<LostRange> lost;
    std::vector<char> buffer;
    // One piece read and written; a piece of a sector that cannot be read is lost.
    const auto copyPiece = [&](uint64_t at, uint64_t length) {
        if (volume.knownZero(at, length))
            return;
        buffer.resize(std::size_t(length));
        try {
            volume.read(at, buffer.data(), buffer.size());
        } catch (const ImageError& e) {
            if (length > kLostSector)
                throw;
            if (!lost.empty() && lost.back().end == at && lost.back().why == e.what())
                lost.back().end = at + length;
            else
                lost.push_back({at, at + length, e.what()});
            return;
        }
        writeSparse(fd, buffer.data(), buffer.size(), at);
    };
    constexpr uint64_t kWindow = 64ULL << 20;
    for (uint64_t at = 0; at < volume.size(); at += kWindow) {
        const uint64_t window = std::min(kWindow, volume.size() - at);
        try {
            copySparse(volume, at, window, fd, at);
            continue;
        } catch (const ImageError& e) {
            if (e.error() != 0 || e.what() == std::string(kNotEnoughSpace))
                throw;
        }
        // Again in pieces, then sectors, where the window held a part that cannot be read.
        for (uint64_t piece = at; piece < at + window; piece += kRetryPiece) {
            const uint64_t n = std::min(kRetryPiece, at + window - piece);
            try {
                copyPiece(piece, n);
            } catch (const ImageError&) {
                for (uint64_t sector = piece; sector < piece + n; sector += kLostSector)
                    copyPiece(sector, std::min(kLostSector, piece + n - sector));
            }
        }
    }
    if (::ftruncate(fd, off_t(volume.size())) != 0)
        throw ImageError(errno == ENOSPC || errno == EFBIG ? std::string(kNotEnoughSpace) : std::string("write error: ") + std::strerror(errno));
    return lost;
}

std::optional<UdfWalk> walkUdfVolume(DiskSource& volume, const std::vector<LostRange>& lost)
{
    Walk walk(volume, lost);
    try {
        if (!walk.readDescriptors())
            return std::nullopt;
        return walk.items();
    } catch (const Walk::Unjudged&) {
        return std::nullopt;
    }
}

void hideUdfItems(const std::string& path, const std::vector<UdfLostItem>& items)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        throw ImageError("cannot open the volume's copy: " + std::string(std::strerror(errno)));
    try {
        for (const UdfLostItem& item : items) {
            unsigned char tag[16];
            if (!readAt(fd, tag, sizeof tag, item.identifier))
                throw ImageError("the volume's copy is truncated");
            std::string bytes(16 + le16(tag + 10), '\0');
            unsigned char* f = reinterpret_cast<unsigned char*>(bytes.data());
            if (bytes.size() < 19 || !readAt(fd, f, bytes.size(), item.identifier))
                throw ImageError("the volume's copy is truncated");
            f[18] |= kDeleted;
            const uint16_t crc = crcItu(f + 16, bytes.size() - 16);
            f[8] = uint8_t(crc);
            f[9] = uint8_t(crc >> 8);
            f[4] = tagChecksum(f);
            writeAllAt(fd, f, bytes.size(), item.identifier);
        }
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0)
        throw ImageError(kNotEnoughSpace);
}

}  // namespace diskimage
