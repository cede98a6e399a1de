// Header blocks: numbers, checksum, getters and setters, GNU long-name and pax records.

#include "TarInternal.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/sysmacros.h>
#include <vector>

namespace {

const char kGnuMagic[8] = {'u', 's', 't', 'a', 'r', ' ', ' ', '\0'};
const char kPosixMagic[8] = {'u', 's', 't', 'a', 'r', '\0', '0', '0'};

std::string fieldText(const char* field, std::size_t length)
{
    return std::string(field, strnlen(field, length));
}

// Eight bytes as one number, the first byte lowest (as they lie in memory
// on every machine this runs on).
uint64_t loadWord(const unsigned char* p)
{
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

constexpr uint64_t kEveryByte = 0x0101010101010101ULL;

bool isGnuMagic(const tar_header& h) { return std::memcmp(h.magic, kGnuMagic, 8) == 0; }

mode_t typeFromFlag(const tar_header& h)
{
    switch (h.typeflag) {
    case '2': return S_IFLNK;
    case '3': return S_IFCHR;
    case '4': return S_IFBLK;
    case '5':
    case 'D': return S_IFDIR;
    case '6': return S_IFIFO;
    default: return S_IFREG;
    }
}

// Names of ids, looked up once per id: a folder of many files has one owner.
std::string userName(uid_t uid)
{
    thread_local uid_t lastUid = uid_t(-1);
    thread_local std::string lastName;
    if (uid != lastUid) {
        std::vector<char> buffer(16384);
        passwd pw{};
        passwd* found = nullptr;
        lastName = getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found ? found->pw_name : "";
        lastUid = uid;
    }
    return lastName;
}

std::string groupName(gid_t gid)
{
    thread_local gid_t lastGid = gid_t(-1);
    thread_local std::string lastName;
    if (gid != lastGid) {
        std::vector<char> buffer(16384);
        group gr{};
        group* found = nullptr;
        lastName = getgrgid_r(gid, &gr, buffer.data(), buffer.size(), &found) == 0 && found ? found->gr_name : "";
        lastGid = gid;
    }
    return lastName;
}

void putName(char* field, std::size_t length, const std::string& name)
{
    std::memset(field, 0, length);
    if (name.size() < length)
        std::memcpy(field, name.data(), name.size());
}

// ---- reading records

bool parseDecimal(const std::string& text, int64_t* value, bool allowFraction)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && text[i] == '-') {
        negative = true;
        ++i;
    }
    if (i == text.size() || text[i] < '0' || text[i] > '9')
        return false;
    int64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (v > (INT64_MAX - 9) / 10)
            return false;
        v = v * 10 + (text[i] - '0');
    }
    bool fraction = false;
    if (i < text.size()) {
        if (!allowFraction || text[i] != '.')
            return false;
        // What follows the fraction's digits is passed over, as other tools read such a time:
        // the seconds before it stand.
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            fraction |= text[i] != '0';
    }
    // Times before 1970 round down, as a fraction of a second earlier is still that second.
    *value = negative ? -v - (fraction ? 1 : 0) : v;
    return true;
}

// A sparse map never holds more stretches than this, whatever the archive says: 16 bytes each.
constexpr std::size_t kMaxSparseSegments = std::size_t(1) << 20;

// "OFFSET,LENGTH,OFFSET,LENGTH..." of a version 0.1 map.
bool parseSparseList(const std::string& text, std::vector<tar_sparse_segment>* map)
{
    std::vector<int64_t> numbers;
    std::size_t at = 0;
    while (at <= text.size() && !text.empty()) {
        std::size_t comma = text.find(',', at);
        if (comma == std::string::npos)
            comma = text.size();
        int64_t n = 0;
        if (!parseDecimal(text.substr(at, comma - at), &n, false) || n < 0 || numbers.size() >= 2 * kMaxSparseSegments)
            return false;
        numbers.push_back(n);
        at = comma + 1;
    }
    if (numbers.size() % 2)
        return false;
    for (std::size_t i = 0; i < numbers.size(); i += 2)
        map->push_back({numbers[i], numbers[i + 1]});
    return true;
}

// The GNU sparse keys; false for a value that is not what its key needs.
bool parseSparseKey(const std::string& key, const std::string& value, tar_pax_values* into)
{
    int64_t number = 0;
    if (key == "GNU.sparse.name") {
        into->sparseName = value;
        return true;
    }
    if (key == "GNU.sparse.map") {
        into->sparseMapGiven = true;
        into->sparseMap.clear();
        return parseSparseList(value, &into->sparseMap);
    }
    if (key != "GNU.sparse.size" && key != "GNU.sparse.realsize" && key != "GNU.sparse.major" && key != "GNU.sparse.minor"
        && key != "GNU.sparse.offset" && key != "GNU.sparse.numbytes")
        return true;  // numblocks and keys of later versions tell nothing more
    if (!parseDecimal(value, &number, false) || number < 0)
        return false;
    if (key == "GNU.sparse.size" || key == "GNU.sparse.realsize")
        into->sparseSize = number;
    else if (key == "GNU.sparse.major")
        into->sparseMajor = number;
    else if (key == "GNU.sparse.minor")
        into->sparseMinor = number;
    else if (key == "GNU.sparse.offset") {
        // Version 0.0 gives each stretch as an offset record followed by a numbytes record.
        if (into->sparseMap.size() >= kMaxSparseSegments)
            return false;
        into->sparseMapGiven = true;
        into->sparseMap.push_back({number, -1});
    } else {
        if (into->sparseMap.empty() || into->sparseMap.back().length != -1)
            return false;
        into->sparseMap.back().length = number;
    }
    return true;
}

// Records "LENGTH KEY=VALUE\n". A record whose length or form is broken ends the reading there:
// the records before it still count (false tells of the break). A value that is not a number
// where one belongs is passed over; the header's own field stands. Global records pass sparse
// keys over: a map there would be copied into every entry after it only to be dropped. They
// pass names over too, as bsdtar does: one path for every later entry would make them all one.
bool parsePax(const std::string& data, tar_pax_values* into, bool global)
{
    std::size_t at = 0;
    while (at < data.size()) {
        if (data[at] == '\0')  // padding after the last record
            break;
        std::size_t space = data.find(' ', at);
        if (space == std::string::npos)
            return false;
        int64_t length = 0;
        if (!parseDecimal(data.substr(at, space - at), &length, false) || length <= int64_t(space - at + 1)
            || uint64_t(length) > data.size() - at || data[at + std::size_t(length) - 1] != '\n')
            return false;
        std::string record = data.substr(space + 1, at + std::size_t(length) - 1 - (space + 1));
        at += std::size_t(length);
        std::size_t equals = record.find('=');
        if (equals == std::string::npos)
            return false;
        std::string key = record.substr(0, equals);
        std::string value = record.substr(equals + 1);
        int64_t number = 0;
        if (key == "path" || key == "linkpath") {
            if (!global)
                (key == "path" ? into->path : into->linkpath) = value;
        } else if (key == "size" || key == "uid" || key == "gid") {
            if (parseDecimal(value, &number, false) && number >= 0 && (key != "size" || number <= T_MAX_ENTRY_SIZE))
                (key == "size" ? into->size : key == "uid" ? into->uid : into->gid) = number;
        } else if (key == "mtime") {
            if (parseDecimal(value, &number, true))
                into->mtime = number;
        } else if (!global && key.compare(0, 11, "GNU.sparse.") == 0 && !parseSparseKey(key, value, into)) {
            into->sparseBroken = true;
        }
    }
    return true;
}

void mergePax(tar_pax_values* into, const tar_pax_values& from)
{
    if (from.path)
        into->path = from.path;
    if (from.linkpath)
        into->linkpath = from.linkpath;
    if (from.size)
        into->size = from.size;
    if (from.mtime)
        into->mtime = from.mtime;
    if (from.uid)
        into->uid = from.uid;
    if (from.gid)
        into->gid = from.gid;
    // A sparse file is one entry's matter: only its own records describe it.
    into->sparseName = from.sparseName;
    into->sparseSize = from.sparseSize;
    into->sparseMap = from.sparseMap;
    into->sparseMapGiven = from.sparseMapGiven;
    into->sparseMajor = from.sparseMajor;
    into->sparseMinor = from.sparseMinor;
    into->sparseBroken = from.sparseBroken;
}

// Checks one non-zero block as a header.
bool headerValid(const _tar* t, const tar_header& h)
{
    if ((t->options & TAR_OPT_REQUIRE_USTAR) && std::memcmp(h.magic, "ustar", 5) != 0)
        return false;
    if ((t->options & TAR_OPT_CHECK_VERSION) && std::memcmp(h.version, "00", 2) != 0)
        return false;
    int64_t value = 0;
    if (!(t->options & TAR_OPT_SKIP_CHECKSUM) && !tar_header_crc_ok(&h))
        return false;
    // Every number that the entry's reading depends on must be one; a field left empty is 0, as
    // writers that never set it (and every peer) take it.
    auto number = [&value](const char* field, std::size_t length) {
        std::size_t i = 0;
        while (i < length && field[i] == ' ')
            ++i;
        if (i == length || field[i] == '\0') {
            value = 0;
            return true;
        }
        return tar_field_number(field, length, &value);
    };
    if (!number(h.mode, sizeof h.mode) || !number(h.uid, sizeof h.uid) || !number(h.gid, sizeof h.gid)
        || !number(h.mtime, sizeof h.mtime))
        return false;
    return number(h.size, sizeof h.size) && value >= 0 && value <= T_MAX_ENTRY_SIZE;
}

bool isZeroBlock(const tar_header& h)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&h);
    uint64_t any = 0;
    for (std::size_t i = 0; i < sizeof h; i += 8)
        any |= loadWord(p + i);
    return any == 0;
}

// The name a damaged header block gives, when it reads as a name at all.
std::string damagedBlockName(const tar_header& h)
{
    const std::size_t length = strnlen(h.name, sizeof h.name);
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(h.name[i]);
        if (c < 0x20 || c == 0x7F)
            return {};
    }
    return std::string(h.name, length);
}

// Whether the block has the shape of a header whatever its checks say: a checksum in octal, and
// the ustar magic or a mode in octal. Text and most data fail that.
bool looksLikeHeader(const tar_header& h)
{
    int64_t value = 0;
    auto octal = [&value](const char* field, std::size_t length) {
        std::size_t i = 0;
        while (i < length && field[i] == ' ')
            ++i;
        return i < length && field[i] >= '0' && field[i] <= '7' && tar_field_number(field, length, &value);
    };
    return octal(h.chksum, sizeof h.chksum)
           && (std::memcmp(h.magic, "ustar", 5) == 0 || octal(h.mode, sizeof h.mode));
}

// The next header block that is not a zero block (512 zero bytes; a header whose name alone is
// empty is a damaged entry, not the end): 1, 0 at the end of the archive, -1 on error. Reading
// an archive, a block that fails its checks is a damaged entry: the blocks after it are searched
// for the next good header, as other tools do, and *resynced tells that records read before it
// belong to nothing. Every block of such a stretch that has a header's shape is a damaged entry
// too, named. Before the first good header the search goes no further than the handle's lead
// limit: data that does not begin as a tar archive is most likely none, whatever it may hold
// further on. Whether any header was found tells the caller whether the file holds a tar
// archive at all.
int nextHeaderBlock(_tar* t, _tar_resource* source, bool* resynced)
{
    const bool searching = t->mode == TAR_MODE_READ && source == t->resource;
    *resynced = false;
    int zeroBlocks = 0;
    // Blocks that fail their checks right after a zero block are damage only when a good header
    // follows them: up to the end of the archive they are what some writers leave after a
    // single end block, which other tools take for the end.
    bool afterEndBlock = false;
    std::vector<std::string> pending;
    auto noteDamaged = [&](std::string name) {
        if (afterEndBlock)
            pending.push_back(std::move(name));
        else
            tar_note_damaged(t, std::move(name));
    };
    for (;;) {
        int r = tar_block_read_or_end(source, &t->header);
        if (r <= 0)
            return r;
        if (isZeroBlock(t->header)) {
            if (!(t->options & TAR_OPT_IGNORE_ZERO_BLOCKS) && ++zeroBlocks == 2)
                return 0;
            continue;
        }
        const int64_t blockStart = source->position - int64_t(T_BLOCKSIZE);
        if (!headerValid(t, t->header)) {
            if (!searching) {
                // A rewrite takes what follows a single end block as reading does: the end when
                // no good header follows, which the copy leaves out as GNU tar's delete does.
                if (zeroBlocks > 0) {
                    const int found = tar_header_follows(t, source);
                    if (found > 0)
                        errno = EINVAL;
                    return found == 0 ? 0 : -1;
                }
                errno = EINVAL;
                return -1;
            }
            if (!*resynced) {
                afterEndBlock = zeroBlocks > 0;
                noteDamaged(damagedBlockName(t->header));
            } else if (looksLikeHeader(t->header)) {
                noteDamaged(damagedBlockName(t->header));
            }
            *resynced = true;
            zeroBlocks = 0;
            if (!t->header_seen) {
                if (t->lead_start < 0)
                    t->lead_start = blockStart;
                t->lead_skipped = source->position - t->lead_start;
                if (t->lead_skipped > t->lead_search_limit) {
                    // All of it was passed over as damage.
                    for (std::string& name : pending)
                        tar_note_damaged(t, std::move(name));
                    errno = EINVAL;
                    return -1;
                }
            }
            continue;
        }
        for (std::string& name : pending)
            tar_note_damaged(t, std::move(name));
        if (!t->header_seen && t->lead_start >= 0)
            t->lead_skipped = blockStart - t->lead_start;
        t->header_seen = true;
        return 1;
    }
}

// The data of a record ('K', 'L', 'x', 'g', 'X', 'V', 'A'). One longer than T_MAX_RECORD_TEXT is passed over
// unread (*oversized): no header field decides how much is held.
bool readRecordData(_tar* t, _tar_resource* source, std::string* text, bool* oversized)
{
    int64_t size = 0;
    tar_field_number(t->header.size, sizeof t->header.size, &size);
    *oversized = size > T_MAX_RECORD_TEXT;
    if (*oversized) {
        text->clear();
        return tar_stream_skip(source, tar_blocks_of(size) * int64_t(T_BLOCKSIZE));
    }
    text->resize(std::size_t(tar_blocks_of(size) * int64_t(T_BLOCKSIZE)));
    if (!text->empty() && !tar_block_read(source, text->data(), text->size()))
        return false;
    text->resize(std::size_t(size));
    return true;
}

}  // namespace

int64_t tar_blocks_of(int64_t size)
{
    return size <= 0 ? 0 : size / int64_t(T_BLOCKSIZE) + (size % int64_t(T_BLOCKSIZE) != 0);
}

bool tar_field_number(const char* field, std::size_t length, int64_t* value)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(field);
    if (p[0] & 0x80) {
        // Base-256, two's complement, the marker bit aside.
        bool negative = p[0] & 0x40;
        uint64_t v = negative ? ~uint64_t(0) : 0;
        v = (v << 6) | (p[0] & 0x3F);
        for (std::size_t i = 1; i < length; ++i) {
            uint64_t top = v >> 55;
            if (top != 0 && top != 0x1FF)
                return false;
            v = (v << 8) | p[i];
        }
        if ((int64_t(v) < 0) != negative)
            return false;
        *value = int64_t(v);
        return true;
    }
    std::size_t i = 0;
    while (i < length && p[i] == ' ')
        ++i;
    if (i == length || p[i] < '0' || p[i] > '7')
        return false;
    // Eight columns at a time: the digits of a chunk are found and put
    // together in a few word operations. Bytes past the field read as zero,
    // which ends the digits.
    uint64_t v = 0;
    for (;;) {
        unsigned char chunk[8] = {};
        std::memcpy(chunk, p + i, std::min<std::size_t>(8, length - i));
        const uint64_t w = loadWord(chunk);
        // A byte is an octal digit when its top five bits are those of '0'.
        const uint64_t off = (w & (0xF8 * kEveryByte)) ^ (0x30 * kEveryByte);
        const uint64_t notDigit = (((off & (0x7F * kEveryByte)) + 0x7F * kEveryByte) | off) & (0x80 * kEveryByte);
        const unsigned digits = notDigit ? unsigned(__builtin_ctzll(notDigit)) / 8 : 8;
        if (digits == 0)
            break;
        // The digits moved to the top bytes, the first one highest, then
        // folded pairwise: 2 digits in 6 bits, 4 in 12, 8 in 24.
        uint64_t d = (w & (0x07 * kEveryByte)) << (8 * (8 - digits));
        d = ((d << 3) + (d >> 8)) & 0x00FF00FF00FF00FFULL;
        d = ((d << 6) + (d >> 16)) & 0x0000FFFF0000FFFFULL;
        d = ((d << 12) + (d >> 32)) & 0xFFFFFFFFULL;
        // The value must stay below 2^63.
        if (v >> (63 - 3 * digits))
            return false;
        v = (v << (3 * digits)) | d;
        i += digits;
        if (digits < 8 || i >= length)
            break;
    }
    *value = int64_t(v);
    return true;
}

int64_t oct_to_int(const char* field, std::size_t length)
{
    int64_t value = 0;
    return tar_field_number(field, length, &value) ? value : 0;
}

void tar_field_put(char* field, std::size_t length, int64_t value)
{
    // The engine's own form: 6 columns, blank, NUL in 8-byte fields; 11 columns and a blank in
    // 12-byte ones.
    const std::size_t columns = length == 8 ? 6 : length - 1;
    const std::size_t fullDigits = length - 1;
    // Octal digits right-aligned in `width` columns, filled on the left.
    auto octal = [field](uint64_t v, std::size_t width, char fill) {
        std::size_t i = width;
        do {
            field[--i] = char('0' + (v & 7));
            v >>= 3;
        } while (v && i > 0);
        while (i > 0)
            field[--i] = fill;
    };
    if (value >= 0 && (uint64_t(value) >> (3 * columns)) == 0) {
        std::memset(field, 0, length);
        octal(uint64_t(value), columns, ' ');
        field[columns] = ' ';
        return;
    }
    if (value >= 0 && (uint64_t(value) >> (3 * fullDigits)) == 0) {
        octal(uint64_t(value), fullDigits, '0');
        field[fullDigits] = '\0';
        return;
    }
    int64_t v = value;  // shifts keep the sign, so negative numbers fill with 0xFF
    for (std::size_t i = length; i-- > 1;) {
        field[i] = char(v & 0xFF);
        v >>= 8;
    }
    field[0] = char(value < 0 ? 0xFF : 0x80);
}

unsigned int tar_header_crc_calc(const tar_header* header)
{
    // Sixteen bytes a step, summed in four 16-bit lanes (none passes 65,535
    // over 512 bytes), then the lanes added.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(header);
    constexpr uint64_t kLanes = 0x00FF00FF00FF00FFULL;
    uint64_t lanes = 0;
    for (std::size_t i = 0; i < sizeof(tar_header); i += 16) {
        const uint64_t a = loadWord(p + i);
        const uint64_t b = loadWord(p + i + 8);
        lanes += (a & kLanes) + ((a >> 8) & kLanes) + (b & kLanes) + ((b >> 8) & kLanes);
    }
    unsigned int sum = unsigned((lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) + ((lanes >> 32) & 0xFFFF) + (lanes >> 48));
    for (std::size_t i = 0; i < sizeof header->chksum; ++i)
        sum += ' ' - (unsigned char)header->chksum[i];
    return sum;
}

int tar_header_crc_ok(const tar_header* header)
{
    if (!header)
        return 0;
    int64_t stored = 0;
    if (!tar_field_number(header->chksum, sizeof header->chksum, &stored))
        return 0;
    const unsigned int sum = tar_header_crc_calc(header);
    if (stored == int64_t(sum))
        return 1;
    // Old writers (v7 and HP-UX tars among them) summed the bytes as signed ones: that sum is
    // taken too, as GNU tar, bsdtar and Python take it. Each byte of 0x80 or more counts 256
    // less there; the checksum field counts as blanks in both.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(header);
    int64_t high = 0;
    for (std::size_t i = 0; i < sizeof(tar_header); i += 8)
        high += __builtin_popcountll(loadWord(p + i) & (0x80 * kEveryByte));
    high -= __builtin_popcountll(loadWord(p + offsetof(tar_header, chksum)) & (0x80 * kEveryByte));
    return high > 0 && stored == int64_t(sum) - 256 * high;
}

// ---- getters

namespace {

// The size the entry's header gives, a pax record's before the field's.
int64_t sizeField(const _tar* t)
{
    return t->pax.size ? *t->pax.size : oct_to_int(t->header.size, sizeof t->header.size);
}

// The whole name an extended record gives the entry, where one does.
const std::string* recordedName(const _tar* t)
{
    return t->pax.sparseName ? &*t->pax.sparseName
           : t->pax.path     ? &*t->pax.path
           : t->gnu_longname ? &*t->gnu_longname
                             : nullptr;
}

}  // namespace

const char* tar_header_get_pathname(_tar* t)
{
    if (!t)
        return nullptr;
    const tar_header& h = t->header;
    // Built in the handle's own string, whose room serves the next entry.
    if (const std::string* whole = recordedName(t)) {
        t->pathname = *whole;
    } else if (h.prefix[0] != '\0' && !isGnuMagic(h)) {  // GNU headers keep times there
        t->pathname.assign(h.prefix, strnlen(h.prefix, sizeof h.prefix));
        t->pathname += '/';
        t->pathname.append(h.name, strnlen(h.name, sizeof h.name));
    } else {
        t->pathname.assign(h.name, strnlen(h.name, sizeof h.name));
    }
    return t->pathname.c_str();
}

const char* tar_header_get_linkname(_tar* t)
{
    if (!t)
        return nullptr;
    if (t->pax.linkpath)
        return t->pax.linkpath->c_str();
    if (t->gnu_longlink)
        return t->gnu_longlink->c_str();
    t->linktext = fieldText(t->header.linkname, sizeof t->header.linkname);
    return t->linktext.c_str();
}

unsigned int tar_header_get_mode(const _tar* t)
{
    if (!t)
        return 0xFFFF;
    unsigned int mode = unsigned(oct_to_int(t->header.mode, sizeof t->header.mode)) & 0xFFFF;
    // A folder by its type or name is one whatever type its mode field gives.
    if (tar_header_is_folder(t))
        return (mode & ~unsigned(S_IFMT)) | S_IFDIR;
    if (mode & S_IFMT)
        return mode;
    return (mode | typeFromFlag(t->header)) & 0xFFFF;
}

int64_t tar_header_get_uid(const _tar* t)
{
    if (!t)
        return -1;
    std::string name = fieldText(t->header.uname, sizeof t->header.uname);
    if (!name.empty()) {
        thread_local std::string lastName;
        thread_local int64_t lastId = -1;
        if (name != lastName) {
            std::vector<char> buffer(16384);
            passwd pw{};
            passwd* found = nullptr;
            lastId = getpwnam_r(name.c_str(), &pw, buffer.data(), buffer.size(), &found) == 0 && found ? found->pw_uid : -1;
            lastName = name;
        }
        if (lastId >= 0)
            return lastId;
    }
    return t->pax.uid ? *t->pax.uid : oct_to_int(t->header.uid, sizeof t->header.uid);
}

int64_t tar_header_get_gid(const _tar* t)
{
    if (!t)
        return -1;
    std::string name = fieldText(t->header.gname, sizeof t->header.gname);
    if (!name.empty()) {
        thread_local std::string lastName;
        thread_local int64_t lastId = -1;
        if (name != lastName) {
            std::vector<char> buffer(16384);
            group gr{};
            group* found = nullptr;
            lastId = getgrnam_r(name.c_str(), &gr, buffer.data(), buffer.size(), &found) == 0 && found ? found->gr_gid : -1;
            lastName = name;
        }
        if (lastId >= 0)
            return lastId;
    }
    return t->pax.gid ? *t->pax.gid : oct_to_int(t->header.gid, sizeof t->header.gid);
}

int64_t tar_header_get_size(const _tar* t)
{
    if (!t)
        return -1;
    if (t->sparse_size >= 0)
        return t->sparse_size;
    return sizeField(t);
}

int64_t tar_header_get_mtime(const _tar* t)
{
    if (!t)
        return -1;
    return t->pax.mtime ? *t->pax.mtime : oct_to_int(t->header.mtime, sizeof t->header.mtime);
}

int64_t tar_header_get_crc(const _tar* t) { return t ? oct_to_int(t->header.chksum, sizeof t->header.chksum) : -1; }
int64_t tar_header_get_devmajor(const _tar* t) { return t ? oct_to_int(t->header.devmajor, 8) : -1; }
int64_t tar_header_get_devminor(const _tar* t) { return t ? oct_to_int(t->header.devminor, 8) : -1; }

bool tar_header_is_regular(const _tar* t)
{
    const char type = t->header.typeflag;
    if (type == '0' || type == '\0' || type == '7')
        return true;
    const mode_t fieldType = mode_t(oct_to_int(t->header.mode, sizeof t->header.mode)) & S_IFMT;
    if (fieldType == S_IFREG && type != '1')
        return true;
    // Types that read as regular files carry their data like one; a GNU incremental dump's
    // folder ('D') carries the names it held, which are no file's data.
    return fieldType == 0 && (type < '1' || type > '6') && type != 'D';
}

bool tar_header_is_sparse(const _tar* t) { return t && t->sparse_size >= 0; }

// ---- setters

void tar_header_new(_tar* t)
{
    if (!t)
        return;
    std::memset(&t->header, 0, sizeof t->header);
    t->gnu_longname.reset();
    t->gnu_longlink.reset();
    t->pax = {};
    t->sparse_map.clear();
    t->sparse_size = -1;
    t->stored_size = 0;
}

void tar_header_set_type(_tar* t, mode_t mode)
{
    if (!t)
        return;
    switch (mode & S_IFMT) {
    case S_IFREG: t->header.typeflag = '0'; break;
    case S_IFLNK: t->header.typeflag = '2'; break;
    case S_IFCHR: t->header.typeflag = '3'; break;
    case S_IFBLK: t->header.typeflag = '4'; break;
    case S_IFDIR: t->header.typeflag = '5'; break;
    case S_IFIFO:
    case S_IFSOCK: t->header.typeflag = '6'; break;
    default: break;
    }
}

void tar_header_set_mode(_tar* t, mode_t mode)
{
    if (!t)
        return;
    if (S_ISSOCK(mode))
        mode = (mode & ~S_IFMT) | S_IFIFO;
    tar_field_put(t->header.mode, sizeof t->header.mode, int64_t(mode));
}

void tar_header_set_mtime(_tar* t, int64_t seconds)
{
    if (t)
        tar_field_put(t->header.mtime, sizeof t->header.mtime, seconds);
}

void tar_header_set_size(_tar* t, int64_t bytes)
{
    if (t)
        tar_field_put(t->header.size, sizeof t->header.size, bytes);
}

void tar_header_set_device(_tar* t, dev_t device)
{
    if (!t)
        return;
    tar_field_put(t->header.devmajor, sizeof t->header.devmajor, int64_t(major(device)));
    tar_field_put(t->header.devminor, sizeof t->header.devminor, int64_t(minor(device)));
}

void tar_header_set_user(_tar* t, uid_t uid)
{
    if (!t)
        return;
    tar_field_put(t->header.uid, sizeof t->header.uid, int64_t(uid));
    putName(t->header.uname, sizeof t->header.uname, userName(uid));
}

void tar_header_set_group(_tar* t, gid_t gid)
{
    if (!t)
        return;
    tar_field_put(t->header.gid, sizeof t->header.gid, int64_t(gid));
    putName(t->header.gname, sizeof t->header.gname, groupName(gid));
}

void tar_header_set_from_stat(_tar* t, const struct stat* st)
{
    if (!t || !st)
        return;
    tar_header_set_type(t, st->st_mode);
    if (S_ISCHR(st->st_mode) || S_ISBLK(st->st_mode))
        tar_header_set_device(t, st->st_rdev);
    tar_header_set_user(t, st->st_uid);
    tar_header_set_group(t, st->st_gid);
    tar_header_set_mode(t, st->st_mode);
    tar_header_set_mtime(t, int64_t(st->st_mtim.tv_sec));
    tar_header_set_size(t, S_ISREG(st->st_mode) ? int64_t(st->st_size) : 0);
}

void tar_header_set_path(_tar* t, const char* path)
{
    if (!t || !path)
        return;
    tar_header& h = t->header;
    t->gnu_longname.reset();
    const std::size_t length = std::strlen(path);
    const mode_t fieldType = mode_t(oct_to_int(h.mode, sizeof h.mode)) & S_IFMT;
    const std::size_t nameLength = strnlen(h.name, sizeof h.name);
    const bool folder = h.typeflag == '5' || fieldType == S_IFDIR
                        || (h.typeflag == '\0' && nameLength && h.name[nameLength - 1] == '/');
    const std::string suffix = (folder && (length == 0 || path[length - 1] != '/')) ? "/" : "";
    if (length <= 99) {
        // Most names: straight into the field.
        std::memset(h.name, 0, sizeof h.name);
        std::memcpy(h.name, path, length);
        if (length < 99 && !suffix.empty())
            h.name[length] = '/';
        return;
    }
    if (t->options & TAR_OPT_LONG_NAMES) {
        // A folder's long name ends in "/" as its short one does, and as peers write it.
        t->gnu_longname = std::string(path) + suffix;
        std::memcpy(h.name, path, sizeof h.name);
        return;
    }
    // Split at the first "/" after which at most 99 characters remain.
    std::size_t split = std::string::npos;
    for (std::size_t i = 0; i < length; ++i) {
        if (path[i] == '/' && length - i - 1 <= 99) {
            split = i;
            break;
        }
    }
    std::memset(h.name, 0, sizeof h.name);
    std::memset(h.prefix, 0, sizeof h.prefix);
    if (split == std::string::npos) {
        std::memcpy(h.name, path, 99);
        return;
    }
    std::string name = (std::string(path + split + 1) + suffix).substr(0, 99);
    std::memcpy(h.name, name.data(), name.size());
    std::memcpy(h.prefix, path, std::min<std::size_t>(split, 154));
}

void tar_header_set_link(_tar* t, const char* target)
{
    if (!t || !target)
        return;
    tar_header& h = t->header;
    std::memset(h.linkname, 0, sizeof h.linkname);
    const std::size_t length = std::strlen(target);
    if (length > 99 && (t->options & TAR_OPT_LONG_NAMES)) {
        t->gnu_longlink = std::string(target);
        std::memcpy(h.linkname, "././@LongLink", 13);
        return;
    }
    t->gnu_longlink.reset();
    std::memcpy(h.linkname, target, std::min<std::size_t>(length, 99));
}

void tar_header_finish(_tar* t)
{
    if (!t)
        return;
    std::memcpy(t->header.magic, (t->options & TAR_OPT_LONG_NAMES) ? kGnuMagic : kPosixMagic, 8);
    tar_field_put(t->header.chksum, sizeof t->header.chksum, int64_t(tar_header_crc_calc(&t->header)));
}

namespace {

// A sparse entry is written in the old GNU form, whatever form it was read in: type 'S', the
// stored size, the real size and the first four stretches in the header, 21 more in each
// extension block after it.
int writeSparseHeader(_tar* t)
{
    tar_header& h = t->header;
    unsigned char* raw = reinterpret_cast<unsigned char*>(&h);
    std::vector<tar_sparse_segment> map = t->sparse_map;
    if (map.empty())  // a file that is all hole still names where it ends
        map.push_back({t->sparse_size, 0});
    h.typeflag = 'S';
    tar_field_put(h.size, sizeof h.size, t->stored_size);
    std::memset(raw + 345, 0, sizeof(tar_header) - 345);
    auto put = [&](unsigned char* at, const tar_sparse_segment& s) {
        tar_field_put(reinterpret_cast<char*>(at), 12, s.offset);
        tar_field_put(reinterpret_cast<char*>(at + 12), 12, s.length);
    };
    std::size_t next = 0;
    for (; next < map.size() && next < 4; ++next)
        put(raw + 386 + next * 24, map[next]);
    raw[482] = next < map.size() ? 1 : 0;
    tar_field_put(reinterpret_cast<char*>(raw + 483), 12, t->sparse_size);
    tar_header_finish(t);
    if (!tar_block_write(t, &h, T_BLOCKSIZE))
        return 0;
    while (next < map.size()) {
        unsigned char block[T_BLOCKSIZE] = {};
        for (int i = 0; i < 21 && next < map.size(); ++i, ++next)
            put(block + i * 24, map[next]);
        block[504] = next < map.size() ? 1 : 0;
        if (!tar_block_write(t, block, T_BLOCKSIZE))
            return 0;
    }
    return 1;
}

}  // namespace

int tar_header_write(_tar* t)
{
    if (!t || !t->resource) {
        errno = EINVAL;
        return 0;
    }
    if (t->options & TAR_OPT_LONG_NAMES) {
        const std::optional<std::string>* texts[2] = {&t->gnu_longlink, &t->gnu_longname};
        const char types[2] = {'K', 'L'};
        for (int i = 0; i < 2; ++i) {
            if (!*texts[i])
                continue;
            const std::string& text = **texts[i];
            const char savedType = t->header.typeflag;
            char savedSize[sizeof t->header.size];
            std::memcpy(savedSize, t->header.size, sizeof savedSize);
            t->header.typeflag = types[i];
            tar_header_set_size(t, int64_t(text.size()));
            tar_header_finish(t);
            std::string data(text);
            data.resize(std::size_t(tar_blocks_of(int64_t(text.size())) * int64_t(T_BLOCKSIZE)), '\0');
            const bool ok = tar_block_write(t, &t->header, T_BLOCKSIZE) && (data.empty() || tar_block_write(t, data.data(), data.size()));
            t->header.typeflag = savedType;
            std::memcpy(t->header.size, savedSize, sizeof savedSize);
            if (!ok)
                return 0;
        }
    }
    if (t->sparse_size >= 0)
        return writeSparseHeader(t);
    tar_header_finish(t);
    return tar_block_write(t, &t->header, T_BLOCKSIZE);
}

// ---- reading the next header

namespace {

// Reads the map of an old GNU sparse header: four stretches in the header, then, while its
// "extended" byte is set, 21 in each block that follows it. False when a block cannot be read;
// a map that makes no sense leaves *valid false.
bool readOldSparseMap(_tar* t, _tar_resource* source, std::vector<tar_sparse_segment>* map, bool* valid)
{
    const unsigned char* h = reinterpret_cast<const unsigned char*>(&t->header);
    bool ended = false;  // stretches end at the first whose length field is empty
    *valid = true;
    auto take = [&](const unsigned char* entries, int count) {
        for (int i = 0; i < count && !ended && *valid; ++i) {
            const char* offset = reinterpret_cast<const char*>(entries + i * 24);
            if (offset[12] == '\0') {
                ended = true;
                break;
            }
            int64_t at = 0;
            int64_t length = 0;
            if (!tar_field_number(offset, 12, &at) || !tar_field_number(offset + 12, 12, &length)
                || map->size() >= kMaxSparseSegments)
                *valid = false;
            else
                map->push_back({at, length});
        }
    };
    take(h + 386, 4);
    // Every extension block is read, even once the stretches have ended.
    bool extended = h[482] != 0;
    unsigned char block[T_BLOCKSIZE];
    while (extended) {
        if (!tar_block_read(source, block, T_BLOCKSIZE))
            return false;
        // A rewrite carries them with the header.
        if (t->keep_records)
            t->records.append(reinterpret_cast<const char*>(block), T_BLOCKSIZE);
        take(block, 21);
        extended = block[504] != 0;
    }
    return true;
}

// Reads the map of a version 1.0 entry from the start of its data: the count of stretches and
// then their offsets and lengths, each a decimal number on a line, padded to whole blocks. A
// line that begins with "#" says what the map is (some writers put such lines first), and is
// passed over as other tools do.
bool readDataSparseMap(_tar* t, _tar_resource* source, std::vector<tar_sparse_segment>* map, int64_t* mapBytes)
{
    int64_t wanted = -1;  // stretches in the map, once the count is known
    int64_t offset = -1;  // of the stretch whose length comes next
    bool comment = false;  // within a line that begins with "#"
    std::string number;
    char block[T_BLOCKSIZE];
    *mapBytes = 0;
    while (wanted < 0 || int64_t(map->size()) < wanted) {
        if (t->data_left <= 0 || !tar_block_read(source, block, T_BLOCKSIZE))
            return false;
        --t->data_left;
        *mapBytes += int64_t(T_BLOCKSIZE);
        // The map leads the data: a rewrite carries it with the header.
        if (t->keep_records)
            t->records.append(block, T_BLOCKSIZE);
        for (std::size_t i = 0; i < T_BLOCKSIZE && (wanted < 0 || int64_t(map->size()) < wanted); ++i) {
            if (comment || (number.empty() && block[i] == '#')) {
                comment = block[i] != '\n';
                continue;
            }
            if (block[i] != '\n') {
                if (block[i] < '0' || block[i] > '9' || number.size() > 18)
                    return false;
                number += block[i];
                continue;
            }
            int64_t n = 0;
            if (!parseDecimal(number, &n, false))
                return false;
            number.clear();
            if (wanted < 0) {
                if (uint64_t(n) > kMaxSparseSegments)
                    return false;
                wanted = n;
            } else if (offset < 0) {
                offset = n;
            } else {
                map->push_back({offset, n});
                offset = -1;
            }
        }
    }
    return true;
}

// A map fits when its stretches do not overlap, lie inside the file and add up to no more than
// the data the archive holds (what follows them is passed over, as other tools do). They are
// stored in the map's order, which need not be the file's.
bool sparseMapFits(const std::vector<tar_sparse_segment>& map, int64_t size, int64_t stored)
{
    auto byOffset = [](const tar_sparse_segment& a, const tar_sparse_segment& b) { return a.offset < b.offset; };
    std::vector<tar_sparse_segment> sorted;
    const std::vector<tar_sparse_segment>* inOrder = &map;
    if (!std::is_sorted(map.begin(), map.end(), byOffset)) {
        sorted = map;
        std::sort(sorted.begin(), sorted.end(), byOffset);
        inOrder = &sorted;
    }
    int64_t end = 0;
    int64_t total = 0;
    for (const tar_sparse_segment& s : *inOrder) {
        if (s.offset < end || s.length < 0 || s.offset > size || s.length > size - s.offset)
            return false;
        end = s.offset + s.length;
        total += s.length;
    }
    return size >= 0 && total <= stored;
}

// The stretches of data and holes of a sparse file, from an old GNU header
// ('S'), the map before its data or the pax records: false where reading
// fails; `damaged` set where the map is broken or does not fit the file.
bool readSparseFacts(_tar* t, _tar_resource* source, bool regular, bool* damaged)
{
    if (t->header.typeflag == 'S') {
        std::vector<tar_sparse_segment> map;
        bool valid = true;
        if (!readOldSparseMap(t, source, &map, &valid))
            return false;
        t->header_end = source->position;
        int64_t size = 0;
        const bool sized = tar_field_number(t->header.prefix + (483 - 345), 12, &size);
        t->sparse_map = std::move(map);
        t->sparse_size = sized ? size : -2;
        // Only a file has stretches of data and holes.
        *damaged = *damaged || !valid || !regular;
    } else if (regular && t->pax.sparseMajor.value_or(0) == 1) {
        std::vector<tar_sparse_segment> map;
        int64_t mapBytes = 0;
        if (!readDataSparseMap(t, source, &map, &mapBytes)) {
            if (source->failed)
                return false;
            *damaged = true;
        } else {
            t->header_end = source->position;
            t->stored_size -= mapBytes;
            t->sparse_map = std::move(map);
            t->sparse_size = t->pax.sparseSize.value_or(-2);
        }
    } else if (t->pax.sparseBroken) {
        *damaged = true;
    } else if (regular && t->pax.sparseMapGiven) {
        t->sparse_map = t->pax.sparseMap;
        t->sparse_size = t->pax.sparseSize.value_or(-2);
    }
    if (t->sparse_size == -2)  // no size given: the file ends with its last stretch
        t->sparse_size = t->sparse_map.empty() ? 0 : t->sparse_map.back().offset + t->sparse_map.back().length;
    if (t->sparse_size >= 0 && !sparseMapFits(t->sparse_map, t->sparse_size, t->stored_size))
        *damaged = true;
    return true;
}

}  // namespace

int tar_header_read_from(_tar* t, _tar_resource* source)
{
    if (!t || !source) {
        errno = EINVAL;
        return 0;
    }
    auto fail = [&](int result, bool reachedEnd) {
        t->read_result = result;
        std::memset(&t->header, 0, sizeof t->header);
        t->data_left = 0;
        tar_plain_copy_finish(source, reachedEnd);
        return 0;
    };
    // A damaged entry is passed over with its data, and the next one read in its place.
    for (;;) {
        // Data that the caller left unread belongs to the previous entry.
        if (t->data_left > 0 && !tar_skip_data(t, source, false))
            return fail(-1, false);
        tar_header_new(t);
        tar_pax_values local;
        std::optional<std::string> longname;
        std::optional<std::string> longlink;
        // The name of the extended header ('x') read last, while its entry has not come.
        std::optional<std::string> extendedName;
        bool extended = false;  // records read that need an entry after them
        bool oversized = false;  // a record too long to read: its entry cannot be told whole
        std::string text;
        t->records.clear();
        t->global_records.clear();
        t->entry_contiguous = true;
        bool first = true;
        for (;;) {
            bool resynced = false;
            int r = nextHeaderBlock(t, source, &resynced);
            if (resynced) {
                // What was read before the damage described the damaged entry.
                local = {};
                longname.reset();
                longlink.reset();
                extendedName.reset();
                extended = false;
                oversized = false;
                first = true;
                t->records.clear();
                t->global_records.clear();
            }
            if (r == 0 && extended)
                errno = EINVAL, r = -1;
            if (r <= 0)
                return fail(r, r == 0);
            const int64_t blockStart = source->position - int64_t(T_BLOCKSIZE);
            if (first)
                t->entry_start = blockStart;
            else if (blockStart != t->header_end)
                t->entry_contiguous = false;  // zero blocks between the records
            first = false;
            const std::size_t recordAt = t->records.size();
            if (t->keep_records)
                t->records.append(reinterpret_cast<const char*>(&t->header), T_BLOCKSIZE);
            const char type = t->header.typeflag;
            // A volume label names the archive, not an entry (a rewrite carries it as a global
            // record), and a Solaris access list ('A') adds to the entry after it what is not
            // kept here: both are read past, as other tools do. A Solaris extended header ('X')
            // reads as a pax one.
            const bool passedOver = type == 'V' || type == 'A';
            if (type == 'K' || type == 'L' || type == 'x' || type == 'g' || type == 'X' || passedOver) {
                bool tooLong = false;
                if (!readRecordData(t, source, &text, &tooLong))
                    return fail(-1, false);
                t->header_end = source->position;
                if (tooLong) {
                    // What it says is lost: the entry it belongs to is named instead of listed
                    // under a name or size it may not have.
                    oversized |= !passedOver;
                    extended |= !passedOver;
                    continue;
                }
                if (t->keep_records) {
                    const std::size_t padded = std::size_t(tar_blocks_of(int64_t(text.size())) * int64_t(T_BLOCKSIZE));
                    t->records.append(text);
                    t->records.append(padded - text.size(), '\0');
                    if (type == 'g' || type == 'V')
                        t->global_records.emplace_back(recordAt, t->records.size() - recordAt);
                }
                if (type == 'K' || type == 'L') {
                    text.resize(strnlen(text.c_str(), text.size()));
                    (type == 'K' ? longlink : longname) = text;
                    extended = true;
                } else if (!passedOver) {
                    if (type != 'g') {
                        // Another extended header before an entry: the entry is the later one's, as
                        // GNU tar and bsdtar read it, and the earlier one's entry is missing. It is
                        // named, so that no entry takes its name or merges with another unseen.
                        if (extendedName && t->mode == TAR_MODE_READ && source == t->resource)
                            tar_note_damaged(t, local.path ? *local.path : *extendedName);
                        local = {};
                        extendedName = damagedBlockName(t->header);
                    }
                    // A broken record keeps those before it, as other tools read them.
                    parsePax(text, type == 'g' ? &t->pax_global : &local, type == 'g');
                    extended |= type != 'g';
                }
                continue;
            }
            t->header_end = source->position;
            break;
        }
        t->gnu_longname = longname;
        t->gnu_longlink = longlink;
        t->pax = t->pax_global;
        mergePax(&t->pax, local);
        // A folder holds no data, whatever size its header gives: the block after it is read as
        // the next header, as other tools read it (a block that is none is damage, named).
        // A GNU incremental dump's folder ('D') is followed by the list of names it held,
        // which is read past.
        const bool regular = tar_header_is_regular(t) && !tar_header_is_folder(t);
        const bool dumpFolder = t->header.typeflag == 'D';
        t->stored_size = regular || dumpFolder ? sizeField(t) : 0;
        t->data_left = tar_blocks_of(t->stored_size);

        // The rest of a file that a multi-volume archive's earlier volume began ('M') is not
        // the file: it is named, not listed or extracted as if it were, as GNU tar refuses it.
        bool damaged = oversized || t->header.typeflag == 'M';
        if (!readSparseFacts(t, source, regular, &damaged))
            return fail(-1, false);
        // A name that is empty, or a name field that begins with NUL and nothing in its place,
        // names nothing that could be listed or extracted.
        const bool named = t->pax.sparseName || t->pax.path || t->gnu_longname;
        if ((!named && t->header.name[0] == '\0') || tar_header_get_pathname(t)[0] == '\0')
            damaged = true;
        if (damaged) {
            tar_note_damaged(t, tar_header_get_pathname(t));
            continue;
        }
        t->read_result = 1;
        return 1;
    }
}

bool tar_header_block_valid(const _tar* t, const tar_header& h) { return !isZeroBlock(h) && headerValid(t, h); }

bool tar_header_is_folder(const _tar* t)
{
    const tar_header& h = t->header;
    if (h.typeflag == '5' || h.typeflag == 'D' || (oct_to_int(h.mode, sizeof h.mode) & S_IFMT) == S_IFDIR)
        return true;
    // A file whose whole name ends in "/" is a folder, as old writers mark them and as GNU tar
    // and bsdtar read them; the name field of a long name may end in "/" where the name does not.
    // Of the types '0' and '7' only one without data: one with data is read as the file its size
    // describes, so that the reading stays with the blocks (peers take its data for damage).
    if (h.typeflag != '\0' && h.typeflag != '0' && h.typeflag != '7')
        return false;
    if (h.typeflag != '\0' && sizeField(t) != 0)
        return false;
    if (const std::string* whole = recordedName(t))
        return !whole->empty() && whole->back() == '/';
    const std::size_t length = strnlen(h.name, sizeof h.name);
    return length > 0 && h.name[length - 1] == '/';
}

void tar_note_damaged(_tar* t, std::string name)
{
    ++t->damaged_entries;
    if (t->damaged_names.size() < T_MAX_DAMAGED_NAMES)
        t->damaged_names.push_back(std::move(name));
}

int tar_header_follows(const _tar* t, _tar_resource* source)
{
    tar_header block;
    // Where the data in a block read ends, also in a last block that the stream cuts short.
    auto noteData = [source, &block](int64_t blockStart) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(&block);
        std::size_t last = T_BLOCKSIZE;
        while (last > 0 && bytes[last - 1] == 0)
            --last;
        if (last > 0)
            source->data_end = blockStart + int64_t(last);
    };
    for (;;) {
        std::memset(&block, 0, sizeof block);
        const int r = tar_block_read_or_end(source, &block);
        if (r < 0) {
            const int error = errno;
            noteData(source->position);
            errno = error;
            return -1;
        }
        if (r == 0 || tar_cancelled(t))
            return 0;
        if (isZeroBlock(block))
            continue;
        if (headerValid(t, block))
            return 1;
        noteData(source->position - int64_t(T_BLOCKSIZE));
    }
}

int tar_header_read(_tar* t)
{
    if (!t || !t->resource || !t->resource->is_open) {
        errno = EINVAL;
        return 0;
    }
    return tar_header_read_from(t, t->resource);
}

int tar_mod_header_read(_tar* t)
{
    if (!t || !t->modify_source) {
        errno = EINVAL;
        return 0;
    }
    return tar_header_read_from(t, t->modify_source);
}
