#include "IsoReader.h"

#include "Bytes.h"
#include "FileUtil.h"
#include "ImageError.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace diskimage {

namespace {

constexpr uint64_t kSectorSize = 2048;
constexpr uint64_t kDescriptorsStart = 16 * kSectorSize;
constexpr int kMaxDescriptors = 64;
constexpr uint8_t kFlagFolder = 0x02;
constexpr uint8_t kFlagAssociated = 0x04;
constexpr uint8_t kFlagMoreExtents = 0x80;
// Continuation areas read for one record at most.
constexpr std::size_t kMaxContinuations = 64;
constexpr std::size_t kMaxNameBytes = 1024;
constexpr std::size_t kMaxLinkTarget = 4096;
constexpr uint64_t kListingFileLimit = 64ULL << 10;
// Data is copied and reported in windows of this size.
constexpr uint64_t kCopyWindow = 1ULL << 20;
// Directory sectors read between two reports of the listing's progress.
constexpr uint32_t kSectorsPerReport = 64;

std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
        s.pop_back();
    return s;
}

// UTF-16 big endian, as Joliet stores names, to UTF-8; unpaired halves become U+FFFD.
std::string utf16ToUtf8(const unsigned char* p, std::size_t length)
{
    std::string out;
    auto put = [&out](uint32_t c) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | c >> 12);
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | c >> 18);
            out += char(0x80 | (c >> 12 & 0x3F));
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    };
    for (std::size_t i = 0; i + 1 < length; i += 2) {
        const uint32_t c = be16(p + i);
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < length) {
            const uint32_t low = be16(p + i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                put(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        put(c >= 0xD800 && c < 0xE000 ? 0xFFFD : c);
    }
    return out;
}

// "NAME.EXT;1" as "NAME.EXT", "NAME.;1" as "NAME", as other readers give
// them. A semicolon elsewhere is the name's own, as in names written
// without versions ("a;b.txt").
std::string withoutVersion(std::string name)
{
    if (name.ends_with(";1"))
        name.resize(name.size() - 2);
    if (name.size() > 1 && name.back() == '.')
        name.pop_back();
    return name;
}


int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

// False for fields that name no time; times before 1970 are negative.
bool fromFields(int64_t year, int month, int day, int hour, int minute, int second, int8_t quarterHours, timespec& ts)
{
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return false;
    ts = {};
    ts.tv_sec = time_t(daysFromCivil(year, unsigned(month), unsigned(day)) * 86400 + hour * 3600 + minute * 60 + second
                       - int64_t(quarterHours) * 15 * 60);
    return true;
}

// The 7-byte form of directory records and short Rock Ridge times.
bool shortTime(const unsigned char* p, timespec& ts)
{
    return fromFields(1900 + p[0], p[1], p[2], p[3], p[4], p[5], int8_t(p[6]), ts);
}

// The 17-byte form: "YYYYMMDDHHMMSScc" and the zone.
bool longTime(const unsigned char* p, timespec& ts)
{
    int fields[7] = {};
    const int widths[7] = {4, 2, 2, 2, 2, 2, 2};
    const unsigned char* at = p;
    for (int f = 0; f < 7; ++f)
        for (int k = 0; k < widths[f]; ++k, ++at) {
            if (*at < '0' || *at > '9')
                return false;
            fields[f] = fields[f] * 10 + (*at - '0');
        }
    if (!fromFields(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], int8_t(p[16]), ts))
        return false;
    ts.tv_nsec = long(fields[6]) * 10000000L;
    return true;
}

}  // namespace

// One directory record, with what its Rock Ridge entries say.
struct IsoReader::Record {
    std::string name;
    uint8_t flags = 0;
    bool moreExtents = false;  // of the last record of a file in several
    // Recorded in units with gaps between them, which the pieces do not say.
    bool interleaved = false;
    uint64_t offset = 0;
    uint64_t length = 0;
    timespec recorded{};
    bool hasMode = false;
    uint32_t mode = 0;
    bool hasName = false;
    bool nameDone = false;
    std::string rockName;
    bool hasLink = false;
    bool linkDone = false;
    // The next component of the target goes after a "/".
    bool linkNeedsSlash = false;
    std::string linkTarget;
    timespec created{-1, 0};
    timespec modified{};
    timespec accessed{};
    bool hasModified = false;
    bool hasAccessed = false;
    bool relocated = false;   // "RE": shown where its "CL" stands
    uint32_t childLink = 0;   // "CL": the folder this file record stands for
    bool compressed = false;  // "ZF"
    bool damaged = false;
    // Its continuation area holds bytes another record's did.
    bool sharedArea = false;
    // Why a continuation area could not be read (a damaged chunk); empty when all were.
    std::string unreadable;
    std::vector<Extent> extents;
};

// The names of one folder's items, by their hashes and indices, for
// refusing a second item of a name: 16 bytes a name at most.
class IsoReader::NameSet {
public:
    bool contains(const IsoReader& reader, std::string_view name) const
    {
        if (m_slots.empty())
            return false;
        const uint32_t hash = hashOf(name);
        for (std::size_t at = hash & (m_slots.size() - 1); m_slots[at] != kEmpty; at = (at + 1) & (m_slots.size() - 1))
            if (uint32_t(m_slots[at] >> 32) == hash && reader.nameOf(reader.m_items[uint32_t(m_slots[at])]) == name)
                return true;
        return false;
    }

    void insert(const IsoReader& reader, uint32_t item)
    {
        if ((m_used + 1) * 2 > m_slots.size())
            grow(reader);
        place(uint64_t(hashOf(reader.nameOf(reader.m_items[item]))) << 32 | item);
    }

    // Takes back the name inserted last: nothing placed after it can have
    // probed past its slot.
    void eraseLast()
    {
        m_slots[m_last] = kEmpty;
        --m_used;
    }

private:
    static constexpr uint64_t kEmpty = UINT64_MAX;

    static uint32_t hashOf(std::string_view name) { return uint32_t(std::hash<std::string_view>{}(name)); }

    void place(uint64_t slot)
    {
        std::size_t at = (slot >> 32) & (m_slots.size() - 1);
        while (m_slots[at] != kEmpty)
            at = (at + 1) & (m_slots.size() - 1);
        m_slots[at] = slot;
        m_last = at;
        ++m_used;
    }

    void grow(const IsoReader&)
    {
        std::vector<uint64_t> old = std::move(m_slots);
        m_slots.assign(std::max<std::size_t>(16, old.size() * 2), kEmpty);
        m_used = 0;
        for (uint64_t slot : old)
            if (slot != kEmpty)
                place(slot);
    }

    std::vector<uint64_t> m_slots;
    std::size_t m_used = 0;
    std::size_t m_last = 0;
};

// A folder being read, a sector at a time: its next record to turn into an
// item, the names of those it gave already.
struct IsoReader::Directory {
    uint32_t item = kNone;
    int level = 1;  // of its contents
    uint64_t offset = 0;
    uint64_t length = 0;
    uint64_t at = 0;  // the next byte of its records
    std::string sector;
    uint64_t sectorAt = UINT64_MAX;
    // A record read while looking for the rest of a file in several pieces.
    std::unique_ptr<Record> ahead;
    // Records whose lengths lie: passed over, and named with the folder.
    uint64_t damagedRecords = 0;
    // Sectors of its records read, and those that could not be (a damaged
    // chunk of the image), with the first one's reason: the items in
    // those are lost, the folder is named.
    uint64_t sectorsRead = 0;
    uint64_t sectorsLost = 0;
    std::string lostReason;
    NameSet names;
    // Its records, and those of folders moved for depth shown elsewhere.
    uint64_t records = 0;
    uint64_t movedAway = 0;
    std::size_t pathLength = 0;  // of its own path, 0 at the root
};

IsoReader::IsoReader(DiskSource& volume, const ListingProgress& progress) : m_volume(volume), m_progress(progress)
{
    std::string primary;
    std::string joliet;
    for (int i = 0; i < kMaxDescriptors; ++i) {
        const uint64_t at = kDescriptorsStart + uint64_t(i) * kSectorSize;
        if (at + kSectorSize > volume.size())
            break;
        const std::string d = volume.readString(at, kSectorSize);
        if (d.compare(1, 5, "CD001") != 0)
            break;
        const uint8_t type = uint8_t(d[0]);
        if (type == 255)
            break;
        if (type == 1 && primary.empty())
            primary = d;
        else if (type == 2 && joliet.empty() && d[88] == '%' && d[89] == '/' && (d[90] == '@' || d[90] == 'C' || d[90] == 'E'))
            joliet = d;
    }
    if (primary.empty() && joliet.empty())
        throw ImageError("the ISO 9660 volume has no descriptor");
    const std::string& main = primary.empty() ? joliet : primary;
    m_blockSize = le16(bytes(main, 128));
    if (m_blockSize != 512 && m_blockSize != 1024 && m_blockSize != 2048)
        throw ImageError("the ISO 9660 volume descriptor is damaged");
    m_volumeName = joliet.empty() ? trimmed(primary.substr(40, 32)) : trimmed(utf16ToUtf8(bytes(joliet, 40), 32));

    // Rock Ridge announces itself with an "SP" entry in the root's "." record.
    auto rootOf = [this](const std::string& d) {
        const unsigned char* r = bytes(d, 156);
        return std::pair<uint64_t, uint64_t>((uint64_t(le32(r + 2)) + r[1]) * m_blockSize, le32(r + 10));
    };
    std::size_t suspSkip = 0;
    bool rockRidge = false;
    if (!primary.empty()) {
        const auto [offset, length] = rootOf(primary);
        if (length >= 34 && offset + 34 <= volume.size()) {
            std::string dot;
            try {
                dot = volume.readString(offset, std::min<uint64_t>(length, std::min(kSectorSize, volume.size() - offset)));
            } catch (const ImageError& e) {
                throw ImageError(std::string("the ISO 9660 root folder cannot be read: ") + e.what());
            }
            const std::size_t recordLength = uint8_t(dot[0]);
            const std::size_t nameLength = uint8_t(dot[32]);
            const std::size_t su = 33 + nameLength + (nameLength % 2 == 0 ? 1 : 0);
            if (recordLength <= dot.size() && su + 7 <= recordLength && dot.compare(su, 2, "SP") == 0
                && uint8_t(dot[su + 4]) == 0xBE && uint8_t(dot[su + 5]) == 0xEF) {
                rockRidge = true;
                suspSkip = uint8_t(dot[su + 6]);
            }
        }
    }
    if (rockRidge) {
        m_namesFrom = "Rock Ridge";
        const auto [offset, length] = rootOf(primary);
        readTree(offset, length, false, true, suspSkip);
        // Folders moved for depth that no record placed elsewhere: read
        // again with them where they lie.
        std::sort(m_placed.begin(), m_placed.end());
        for (uint64_t folder : m_relocated)
            if (!std::binary_search(m_placed.begin(), m_placed.end(), folder))
                m_keptInPlace.push_back(folder);
        if (!m_keptInPlace.empty()) {
            std::sort(m_keptInPlace.begin(), m_keptInPlace.end());
            readTree(offset, length, false, true, suspSkip);
        }
    } else if (!joliet.empty() && (primary.empty() || [&] {
                   // A Joliet root outside the image leaves the plain names.
                   const auto [offset, length] = rootOf(joliet);
                   return offset <= volume.size() && length <= volume.size() - offset;
               }())) {
        m_namesFrom = "Joliet";
        const auto [offset, length] = rootOf(joliet);
        readTree(offset, length, true, false, 0);
    } else {
        const auto [offset, length] = rootOf(primary);
        readTree(offset, length, false, false, 0);
    }
}

std::string IsoReader::pathOf(std::size_t index) const
{
    // Joined once: a path of a thousand folders is not copied a thousand times.
    std::vector<std::string_view> names;
    std::size_t length = 0;
    for (uint32_t at = uint32_t(index); at != kNone; at = m_items[at].parent) {
        names.push_back(nameOf(m_items[at]));
        length += names.back().size() + 1;
    }
    std::string path;
    path.reserve(length);
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (!path.empty())
            path += '/';
        path += *it;
    }
    return path;
}

void IsoReader::skip(std::size_t parent, std::string_view name, const std::string& why)
{
    // A hostile image may leave out millions of items, each at a long path.
    if (m_skippedBytes >= kMaxSkippedBytes) {
        ++m_unnamed;
        return;
    }
    std::string line = (parent == kNone ? std::string(name) : pathOf(parent) + "/" + std::string(name)) + " (" + why + ")";
    m_skippedBytes += line.size();
    m_skipped.push_back(std::move(line));
}

std::string IsoReader::unnamedLine(uint64_t count)
{
    return std::to_string(count) + kUnnamedItems;
}

void IsoReader::tellProgress(uint64_t reached)
{
    m_reached = std::max(m_reached, reached);
    if (!m_progress || ++m_sinceTold < kSectorsPerReport)
        return;
    m_sinceTold = 0;
    if (!m_progress(m_reached, std::min(m_dataStart, m_volume.size())))
        throw ImageError(kCancelled);
}

// The entries of a record's system use area. Continuation areas ("CE") are
// noted in `continuations` for the caller, which reads each once.
void IsoReader::readSystemUse(const unsigned char* p, std::size_t length, Record& r, std::vector<Extent>& continuations)
{
    std::size_t at = 0;
    while (at + 4 <= length) {
        const unsigned char* e = p + at;
        const std::size_t size = e[2];
        if (size < 4 || at + size > length)
            break;
        const std::string_view signature(reinterpret_cast<const char*>(e), 2);
        if (signature == "ST")
            break;
        if (signature == "CE" && size >= 28) {
            continuations.push_back({uint64_t(le32(e + 4)) * m_blockSize + le32(e + 12), le32(e + 20)});
        } else if (signature == "PX" && size >= 36) {
            r.hasMode = true;
            r.mode = le32(e + 4);
        } else if (signature == "NM" && size >= 5 && !r.nameDone) {
            r.hasName = true;
            if (e[4] & 0x06)
                r.rockName = e[4] & 0x02 ? "." : "..";
            else if (r.rockName.size() + size - 5 <= kMaxNameBytes)
                r.rockName.append(reinterpret_cast<const char*>(e + 5), size - 5);
            else
                r.damaged = true;
            r.nameDone = !(e[4] & 0x01);
        } else if (signature == "SL" && size >= 5 && !r.linkDone) {
            r.hasLink = true;
            std::size_t c = 5;
            while (c + 2 <= size) {
                const uint8_t flags = e[c];
                const std::size_t n = e[c + 1];
                if (c + 2 + n > size)
                    break;
                if (r.linkNeedsSlash)
                    r.linkTarget += '/';
                if (flags & 0x08) {
                    // The root: what follows starts after its slash, and
                    // what came before stays (".///file" keeps its slashes).
                    r.linkTarget += '/';
                    r.linkNeedsSlash = false;
                } else {
                    if (flags & 0x02)
                        r.linkTarget += '.';
                    else if (flags & 0x04)
                        r.linkTarget += "..";
                    else
                        r.linkTarget.append(reinterpret_cast<const char*>(e + c + 2), n);
                    r.linkNeedsSlash = !(flags & 0x01);
                }
                if (r.linkTarget.size() > kMaxLinkTarget)
                    r.damaged = true;
                c += 2 + n;
            }
            r.linkDone = !(e[4] & 0x01);
        } else if (signature == "TF" && size >= 5) {
            const uint8_t flags = e[4];
            const std::size_t width = flags & 0x80 ? 17 : 7;
            std::size_t t = 5;
            for (int bit = 0; bit < 7; ++bit) {
                if (!(flags & (1 << bit)))
                    continue;
                if (t + width > size)
                    break;
                timespec ts{};
                const bool known = width == 17 ? longTime(e + t, ts) : shortTime(e + t, ts);
                if (bit == 0 && known)
                    r.created = ts;
                else if (bit == 1)
                    r.modified = ts, r.hasModified = known;
                else if (bit == 2)
                    r.accessed = ts, r.hasAccessed = known;
                t += width;
            }
        } else if (signature == "CL" && size >= 12) {
            r.childLink = le32(e + 4);
        } else if (signature == "RE") {
            r.relocated = true;
        } else if (signature == "ZF") {
            r.compressed = true;
        }
        at += size;
    }
}

// False for records that are no items: a folder's own "." and "..", and
// associated files.
bool IsoReader::readRecord(const unsigned char* p, std::size_t length, bool joliet, bool rockRidge, std::size_t suspSkip,
                           Record& r)
{
    const std::size_t nameLength = p[32];
    if (33 + nameLength > length)
        return false;
    if (nameLength == 1 && (p[33] == 0 || p[33] == 1))
        return false;
    r.flags = p[25];
    if (r.flags & kFlagAssociated)
        return false;
    r.moreExtents = (r.flags & kFlagMoreExtents) && !(r.flags & kFlagFolder);
    // Units without gaps between them are the data as it lies.
    r.interleaved = p[26] != 0 && p[27] != 0;
    r.offset = (uint64_t(le32(p + 2)) + p[1]) * m_blockSize;
    r.length = le32(p + 10);
    shortTime(p + 18, r.recorded);
    if (joliet)
        r.name = withoutVersion(utf16ToUtf8(p + 33, nameLength));
    else
        r.name = withoutVersion(std::string(reinterpret_cast<const char*>(p + 33), nameLength));
    if (!rockRidge)
        return true;
    const std::size_t su = 33 + nameLength + (nameLength % 2 == 0 ? 1 : 0) + suspSkip;
    std::vector<Extent> continuations;
    if (su < length)
        readSystemUse(p + su, length - su, r, continuations);
    // Each continuation area once, within the record's share: areas that
    // point back at each other end here. No byte is read for two records,
    // so that all records together read at most the image.
    uint64_t recordBytes = 0;
    std::vector<uint64_t> read;
    for (std::size_t next = 0; next < continuations.size(); ++next) {
        const Extent area = continuations[next];
        if (area.length == 0 || std::find(read.begin(), read.end(), area.offset) != read.end())
            continue;
        // An area the image does not hold, or more than a record can need,
        // would leave its name or link cut short.
        if (read.size() == kMaxContinuations || area.offset > m_volume.size() || area.length > m_volume.size() - area.offset
            || area.length > kMaxContinuationBytes - recordBytes) {
            r.damaged = true;
            break;
        }
        if (!claimContinuation(area.offset, area.length)) {
            r.sharedArea = true;
            break;
        }
        read.push_back(area.offset);
        recordBytes += area.length;
        std::string more;
        try {
            more = m_volume.readString(area.offset, std::size_t(area.length));
        } catch (const ImageError& e) {
            r.unreadable = e.what();
            break;
        }
        readSystemUse(bytes(more), more.size(), r, continuations);
    }
    // A name or link target said to go on where nothing follows, as when
    // its continuation points back at itself, is only a part of it.
    if ((r.hasName && !r.nameDone) || (r.hasLink && !r.linkDone))
        r.damaged = true;
    return true;
}

bool IsoReader::claimContinuation(uint64_t offset, uint64_t length)
{
    const uint64_t end = offset + length;
    auto next = m_continuationsRead.upper_bound(offset);
    const auto previous = next == m_continuationsRead.begin() ? m_continuationsRead.end() : std::prev(next);
    if ((previous != m_continuationsRead.end() && previous->second > offset)
        || (next != m_continuationsRead.end() && next->first < end))
        return false;
    // Areas that touch are kept as one: an image's areas usually follow
    // each other, so the ranges stay few.
    uint64_t start = offset;
    uint64_t stop = end;
    if (previous != m_continuationsRead.end() && previous->second == offset) {
        start = previous->first;
        m_continuationsRead.erase(previous);
    }
    if (next != m_continuationsRead.end() && next->first == end) {
        stop = next->second;
        m_continuationsRead.erase(next);
    }
    m_continuationsRead.emplace(start, stop);
    return true;
}

// The next record of the folder that is an item, the pieces of a file in
// several joined; false at the folder's end.
bool IsoReader::nextPhysicalRecord(Directory& d, bool joliet, bool rockRidge, std::size_t suspSkip, Record& r)
{
    while (d.at < d.length) {
        const uint64_t sectorStart = d.at / kSectorSize * kSectorSize;
        const std::size_t n = std::size_t(std::min(kSectorSize, d.length - sectorStart));
        if (d.sectorAt != sectorStart) {
            d.sector.resize(kSectorSize);
            try {
                m_volume.read(d.offset + sectorStart, d.sector.data(), n);
            } catch (const ImageError& e) {
                // Records never span sectors: the next one reads on its own.
                if (d.sectorsLost++ == 0)
                    d.lostReason = e.what();
                d.at = sectorStart + kSectorSize;
                continue;
            }
            ++d.sectorsRead;
            d.sectorAt = sectorStart;
            tellProgress(d.offset + sectorStart + n);
        }
        const std::size_t pos = std::size_t(d.at - sectorStart);
        const unsigned char* s = bytes(d.sector);
        const std::size_t recordLength = pos + 34 <= n ? s[pos] : 0;
        if (recordLength < 34 || pos + recordLength > n) {
            // The rest of this sector is padding, or records that cannot
            // be told apart once one's length lies.
            if (recordLength != 0)
                ++d.damagedRecords;
            d.at = sectorStart + kSectorSize;
            continue;
        }
        d.at += recordLength;
        if (33 + std::size_t(s[pos + 32]) > recordLength) {
            ++d.damagedRecords;
            continue;
        }
        r = Record();
        if (readRecord(s + pos, recordLength, joliet, rockRidge, suspSkip, r))
            return true;
    }
    return false;
}

bool IsoReader::nextRecord(Directory& d, bool joliet, bool rockRidge, std::size_t suspSkip, Record& r)
{
    if (d.ahead) {
        r = std::move(*d.ahead);
        d.ahead.reset();
    } else if (!nextPhysicalRecord(d, joliet, rockRidge, suspSkip, r)) {
        return false;
    }
    if (r.length && !(r.flags & kFlagFolder))
        r.extents.push_back({r.offset, r.length});
    while (r.moreExtents) {
        auto next = std::make_unique<Record>();
        if (!nextPhysicalRecord(d, joliet, rockRidge, suspSkip, *next))
            break;
        if (next->name != r.name || (next->flags & kFlagFolder)) {
            d.ahead = std::move(next);
            break;
        }
        if (next->length)
            r.extents.push_back({next->offset, next->length});
        r.interleaved = r.interleaved || next->interleaved;
        r.moreExtents = next->moreExtents;
    }
    return true;
}

std::string IsoReader::claimProblem(Item& item, const std::vector<Extent>& extents, DataClaims& claims) const
{
    // Pieces of one file that read the same bytes again would make a
    // small image write far more than it holds.
    if (extents.size() > 1) {
        std::vector<Extent> sorted = extents;
        std::sort(sorted.begin(), sorted.end(), [](const Extent& a, const Extent& b) { return a.offset < b.offset; });
        for (std::size_t k = 1; k < sorted.size(); ++k)
            if (sorted[k - 1].offset + sorted[k - 1].length > sorted[k].offset)
                return "its extents overlap each other";
    }
    // A file naming the very blocks of an earlier one, piece for piece,
    // is another name of it, as hard links to a file of several pieces
    // (over 4 GiB) are written.
    if (!extents.empty()) {
        const auto first = claims.find(extents.front().offset);
        if (first != claims.end() && first->second.first == extents.front().length) {
            const Item& earlier = m_items[first->second.second];
            const bool same = extents.size() == 1
                                ? earlier.aside == kNone
                                : earlier.aside != kNone
                                      && std::equal(extents.begin(), extents.end(), m_extentLists[earlier.aside].begin(),
                                                    m_extentLists[earlier.aside].end(), [](const Extent& a, const Extent& b) {
                                                        return a.offset == b.offset && a.length == b.length;
                                                    });
            if (same) {
                item.sameDataAs = first->second.second;
                return {};
            }
        }
    }
    for (const Extent& e : extents) {
        auto next = claims.lower_bound(e.offset);
        const bool overlapsNext = next != claims.end() && next->first < e.offset + e.length;
        const bool overlapsPrevious = next != claims.begin() && std::prev(next)->first + std::prev(next)->second.first > e.offset;
        if (overlapsNext || overlapsPrevious)
            return "its data overlaps another item's";
    }
    for (const Extent& e : extents)
        claims.emplace(e.offset, std::make_pair(e.length, uint32_t(m_items.size())));
    return {};
}

void IsoReader::leaveFolder(std::vector<Directory>& stack)
{
    Directory& d = stack.back();
    // A folder that only held folders now shown elsewhere, as the
    // one mastering tools make for moving deep folders, is no item
    // of the volume's own.
    const bool onlyMoved = d.item != kNone && d.movedAway && d.movedAway == d.records && d.item + 1 == m_items.size()
                        && d.damagedRecords == 0 && d.sectorsLost == 0;
    // Nothing of it could be read: it is lost, not empty.
    const bool lost = d.sectorsLost > 0 && d.sectorsRead == 0;
    if (lost && d.item == kNone)
        throw ImageError("the ISO 9660 root folder cannot be read: " + d.lostReason);
    const uint32_t emptied = d.item;
    const bool takeBack = onlyMoved || (lost && d.item + 1 == m_items.size());
    auto name = [&](const std::string& why) {
        if (d.item == kNone)
            skip(kNone, "the root folder", why);
        else
            skip(m_items[d.item].parent, nameOf(m_items[d.item]), why);
    };
    if (lost) {
        name("its contents cannot be read: " + d.lostReason);
    } else if (d.sectorsLost) {
        const uint64_t sectors = d.sectorsLost + d.sectorsRead;
        name(std::to_string(d.sectorsLost) + " of the " + std::to_string(sectors)
             + " sectors of its contents cannot be read (" + d.lostReason + "): the items in them are not shown");
    }
    if (d.damagedRecords) {
        const std::string count = std::to_string(d.damagedRecords);
        name(count + (d.damagedRecords == 1 ? " damaged record" : " damaged records") + " in it passed over");
    }
    stack.pop_back();
    if (takeBack) {
        m_names.resize(m_items[emptied].nameAt);
        m_items.pop_back();
        stack.back().names.eraseLast();
    }
}

std::string IsoReader::movedFolderLength(uint64_t offset, uint64_t& length)
{
    // Its own "." record gives its length.
    length = 0;
    if (offset + 34 > m_volume.size())
        return {};
    try {
        length = le32(bytes(m_volume.readString(offset, 34), 10));
    } catch (const ImageError& e) {
        return std::string("its contents cannot be read: ") + e.what();
    }
    return {};
}

void IsoReader::readTree(uint64_t rootOffset, uint64_t rootLength, bool joliet, bool rockRidge, std::size_t suspSkip)
{
    const uint64_t volumeSize = m_volume.size();
    m_items.clear();
    m_names.clear();
    m_extentLists.clear();
    m_linkTargets.clear();
    m_skipped.clear();
    m_skippedBytes = 0;
    m_unnamed = 0;
    m_relocated.clear();
    m_placed.clear();
    m_continuationsRead.clear();
    std::set<uint64_t> folders;
    uint64_t directoryBytes = 0;
    // Why a folder's records cannot be read; empty when they can.
    auto folderProblem = [&](uint64_t offset, uint64_t length) -> std::string {
        if (offset > volumeSize || length > volumeSize - offset)
            return "its folder lies outside the image";
        if (!folders.insert(offset).second)
            return "it leads back to a folder read before";
        if (length > volumeSize - directoryBytes)
            return "the image's folders hold more than the image";
        directoryBytes += length;
        return {};
    };
    if (const std::string why = folderProblem(rootOffset, rootLength); !why.empty())
        throw ImageError("the ISO 9660 root folder is damaged: " + why);
    DataClaims claims;
    std::vector<Directory> stack(1);
    stack.back().offset = rootOffset;
    stack.back().length = rootLength;
    bool tooMany = false;
    Record r;
    while (!stack.empty()) {
        Directory& d = stack.back();
        if (!nextRecord(d, joliet, rockRidge, suspSkip, r)) {
            leaveFolder(stack);
            continue;
        }
        ++d.records;
        const uint32_t parent = d.item;
        const int level = d.level;
        if (r.relocated) {
            m_relocated.push_back(r.offset);
            // Shown where its "CL" record stands, or here when none does.
            if (!std::binary_search(m_keptInPlace.begin(), m_keptInPlace.end(), r.offset)) {
                ++d.movedAway;
                continue;
            }
        }
        // Rock Ridge entries that could not be read name the item by its
        // ISO 9660 name: their own may be a part of one.
        const bool rockRidgeLost = r.damaged || r.sharedArea || !r.unreadable.empty();
        const std::string& name = rockRidge && r.hasName && !rockRidgeLost ? r.rockName : r.name;
        std::string why = !r.unreadable.empty() ? "its Rock Ridge data cannot be read: " + r.unreadable
                        : r.damaged             ? "its Rock Ridge data was not read: its entries are damaged"
                        : r.sharedArea          ? "its Rock Ridge data was not read: its continuation area is another item's"
                                                : unusableNameReason(name);
        if (why.empty() && level > kMaxLevels)
            why = "it lies deeper than " + std::to_string(kMaxLevels) + " folders";
        // No place here takes a longer path; what lies below is not walked.
        const std::size_t pathLength = (parent == kNone ? 0 : d.pathLength + 1) + name.size();
        if (why.empty() && pathLength > kMaxPath)
            why = "its path is longer than " + std::to_string(kMaxPath + 1) + " bytes";
        if (why.empty() && m_items.size() >= kMaxItems) {
            if (!tooMany)
                m_skipped.push_back("the items after the first " + std::to_string(kMaxItems) + " (the image holds more)");
            tooMany = true;
            continue;
        }
        Item item;
        item.parent = parent;
        const bool folder = (r.flags & kFlagFolder) || r.childLink;
        const uint32_t type = r.hasMode ? r.mode & S_IFMT : 0;
        if (why.empty() && r.compressed && !folder)
            why = "it is compressed in a way that cannot be read here";
        if (why.empty() && !folder && type != 0 && type != S_IFREG && type != S_IFLNK)
            why = "devices, pipes and sockets are not unpacked";
        item.kind = folder ? Kind::Folder : type == S_IFLNK || (r.hasLink && !r.hasMode) ? Kind::Link : Kind::File;
        if (why.empty() && item.kind == Kind::Link && (r.linkTarget.empty() || r.linkTarget.find('\0') != std::string::npos))
            why = "its link target is damaged";
        uint64_t folderOffset = r.offset;
        uint64_t folderLength = r.length;
        if (why.empty() && r.childLink) {
            folderOffset = uint64_t(r.childLink) * m_blockSize;
            m_placed.push_back(folderOffset);
            why = movedFolderLength(folderOffset, folderLength);
        }
        if (why.empty() && item.kind == Kind::File && r.moreExtents)
            why = "its last pieces are missing";
        // Its units lie apart by gaps the reading here would take as data.
        if (why.empty() && item.kind == Kind::File && r.interleaved && !r.extents.empty())
            why = "it is recorded interleaved, which is not read here";
        if (why.empty() && item.kind == Kind::File)
            for (const Extent& e : r.extents)
                if (e.offset > volumeSize || e.length > volumeSize - e.offset)
                    why = "its data lies outside the image";
        if (why.empty() && d.names.contains(*this, name))
            why = "another item has the same name";
        if (why.empty() && folder)
            why = folderProblem(folderOffset, folderLength);
        if (why.empty() && item.kind == Kind::File) {
            for (const Extent& e : r.extents) {
                item.size += e.length;
                if (e.length)
                    m_dataStart = std::min(m_dataStart, e.offset);
            }
            why = claimProblem(item, r.extents, claims);
        }
        if (!why.empty()) {
            skip(parent, name, why);
            continue;
        }
        item.mode = uint16_t(r.hasMode ? r.mode & 0777 : folder ? 0755 : item.kind == Kind::Link ? 0777 : 0644);
        item.modified = r.hasModified ? r.modified : r.recorded;
        item.accessed = r.hasAccessed ? r.accessed : item.modified;
        item.created = r.created.tv_sec;
        if (item.kind == Kind::File) {
            if (r.extents.size() == 1) {
                item.offset = r.extents.front().offset;
            } else if (r.extents.size() > 1) {
                item.aside = uint32_t(m_extentLists.size());
                m_extentLists.push_back(std::move(r.extents));
            }
        } else if (item.kind == Kind::Link) {
            item.aside = uint32_t(m_linkTargets.size());
            m_linkTargets.push_back(std::move(r.linkTarget));
        }
        item.nameAt = m_names.size();
        item.nameLength = uint32_t(name.size());
        m_names.append(name).push_back('\0');
        m_items.push_back(item);
        d.names.insert(*this, uint32_t(m_items.size() - 1));
        if (folder) {
            Directory child;
            child.item = uint32_t(m_items.size() - 1);
            child.level = level + 1;
            child.pathLength = pathLength;
            child.offset = folderOffset;
            child.length = folderLength;
            stack.push_back(std::move(child));
        }
    }
    if (m_unnamed)
        m_skipped.push_back(unnamedLine(m_unnamed));
}

uint64_t IsoReader::bytesToWrite(bool withData)
{
    uint64_t total = 0;
    for (std::size_t i = 0; i < m_items.size(); ++i)
        if (const Item& item = m_items[i]; item.kind == Kind::File && item.sameDataAs == kNone
            && (withData || (nameOf(item).starts_with("._") && item.size <= kListingFileLimit)))
            total += storedBytes(item);
    return total;
}

std::span<const IsoReader::Extent> IsoReader::extentsOf(const Item& item, Extent& single) const
{
    if (item.kind != Kind::File)
        return {};
    if (item.aside != UINT32_MAX)
        return m_extentLists[item.aside];
    single = {item.offset, item.size};
    return {&single, item.size ? 1u : 0u};
}

const std::string& IsoReader::linkTargetOf(const Item& item) const
{
    static const std::string none;
    return item.kind == Kind::Link ? m_linkTargets[item.aside] : none;
}

uint64_t IsoReader::storedBytes(const Item& item)
{
    uint64_t total = 0;
    Extent single;
    for (const Extent& e : extentsOf(item, single))
        total += m_volume.storedBytes(e.offset, e.length);
    return total;
}

bool IsoReader::copyData(const Item& item, int fd, const std::function<bool(uint64_t)>& progress)
{
    uint64_t fileOffset = 0;
    uint64_t end = 0;
    Extent single;
    for (const Extent& e : extentsOf(item, single)) {
        for (uint64_t done = 0; done < e.length; done += kCopyWindow) {
            const uint64_t n = std::min(kCopyWindow, e.length - done);
            copySparse(m_volume, e.offset + done, n, fd, fileOffset + done, &end);
            if (progress && !progress(n))
                return false;
        }
        fileOffset += e.length;
    }
    // Whatever was not written is a hole.
    finishSparseFile(fd, item.size, end, "it is larger than the cache's file system allows");
    return true;
}

std::string IsoReader::readData(const Item& item, uint64_t limit)
{
    std::string data;
    Extent single;
    for (const Extent& e : extentsOf(item, single)) {
        if (data.size() >= limit)
            break;
        const std::size_t n = std::size_t(std::min<uint64_t>(e.length, limit - data.size()));
        data += m_volume.readString(e.offset, n);
    }
    return data;
}

bool IsoReader::readWhole(const Item& item, uint64_t limit, std::string& data)
{
    if (item.kind != Kind::File || item.size > limit)
        return false;
    data.resize(std::size_t(item.size));
    std::size_t at = 0;
    Extent single;
    for (const Extent& e : extentsOf(item, single)) {
        m_volume.read(e.offset, data.data() + at, std::size_t(e.length));
        at += std::size_t(e.length);
    }
    return true;
}

void IsoReader::extractAll(const std::string& folder, std::vector<std::string>& skipped, bool withData)
{
    struct Open {
        uint32_t item;
        int fd;
        std::string path;
    };
    const int rootFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
        throw ImageError(folder + ": " + std::strerror(errno));
    const std::string root = absolutePath(folder);
    std::vector<Open> open{{kNone, rootFd, {}}};
    std::vector<bool> failed(m_items.size(), false);
    // A folder gets its stored mode and dates once its contents are in.
    auto finishFolder = [&]() {
        const Open& top = open.back();
        if (top.item != kNone) {
            const Item& item = m_items[top.item];
            ::fchmod(top.fd, item.mode | S_IRUSR | S_IXUSR);
            const timespec times[2] = {item.accessed, item.modified};
            ::futimens(top.fd, times);
        }
        ::close(top.fd);
        open.pop_back();
    };
    // What the unpacking adds to the listing's lines, within the same bound.
    std::size_t namedBytes = 0;
    uint64_t unnamed = 0;
    try {
        for (const std::string& s : m_skipped)
            skipped.push_back(s);
        for (std::size_t i = 0; i < m_items.size(); ++i) {
            const Item& item = m_items[i];
            if (item.parent != kNone && failed[item.parent]) {
                failed[i] = true;  // its folder was named already
                continue;
            }
            while (open.back().item != item.parent)
                finishFolder();
            const int at = open.back().fd;
            const char* name = nameOf(item).data();
            const std::string path = open.back().path.empty() ? std::string(name) : open.back().path + "/" + name;
            std::string why;
            if (root.size() + 1 + path.size() > kMaxPath)
                why = "its path is longer than " + std::to_string(kMaxPath + 1) + " bytes";
            else if (item.kind == Kind::Folder) {
                if (::mkdirat(at, name, 0700) != 0) {
                    why = writeFailureReason(path, errno);
                } else {
                    const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                    if (fd < 0)
                        why = writeFailureReason(path, errno);
                    else
                        open.push_back({uint32_t(i), fd, path});
                }
            } else if (item.kind == Kind::Link) {
                if (::symlinkat(linkTargetOf(item).c_str(), at, name) != 0) {
                    why = writeFailureReason(path, errno);
                } else {
                    const timespec times[2] = {item.accessed, item.modified};
                    ::utimensat(at, name, times, AT_SYMLINK_NOFOLLOW);
                }
            } else if (item.sameDataAs != kNone && !failed[item.sameDataAs]
                       && ::linkat(AT_FDCWD, (root + "/" + pathOf(item.sameDataAs)).c_str(), at, name, 0) == 0) {
                // The data is there already: written once, linked here.
            } else {
                const int fd = ::openat(at, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
                if (fd < 0) {
                    why = writeFailureReason(path, errno);
                } else {
                    try {
                        // A listing still writes the small "._NAME" files that
                        // carry other items' Finder information and forks.
                        if (withData || (nameOf(item).starts_with("._") && item.size <= kListingFileLimit))
                            copyData(item, fd);
                        else if (::ftruncate(fd, off_t(item.size)) != 0)
                            throw ImageError(errno == EFBIG ? "it is larger than the cache's file system allows"
                                                            : writeFailureReason(path, errno));
                        ::fchmod(fd, item.mode | S_IRUSR);
                        const timespec times[2] = {item.accessed, item.modified};
                        ::futimens(fd, times);
                        if (::close(fd) != 0)
                            throw ImageError(kNotEnoughSpace);
                    } catch (const ImageError& e) {
                        ::close(fd);
                        ::unlinkat(at, name, 0);
                        if (e.what() == std::string(kNotEnoughSpace))
                            throw;
                        why = e.what();
                    }
                }
            }
            if (why == kNotEnoughSpace)
                throw ImageError(kNotEnoughSpace);
            if (!why.empty()) {
                failed[i] = true;
                if (namedBytes < kMaxSkippedBytes) {
                    skipped.push_back(path + " (" + why + ")");
                    namedBytes += skipped.back().size();
                } else {
                    ++unnamed;
                }
            }
        }
    } catch (...) {
        while (!open.empty())
            finishFolder();
        throw;
    }
    while (!open.empty())
        finishFolder();
    if (unnamed)
        skipped.push_back(unnamedLine(unnamed));
}

}  // namespace diskimage
