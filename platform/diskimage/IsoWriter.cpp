/*
 * Turns a folder tree into an ISO 9660 image with Rock Ridge entries and, when asked, a second set
 * of Joliet directories over the same file data. IsoLayout's constructor does all the planning: it
 * walks the source, gives each item its identifiers, numbers the folders and assigns sectors, all
 * in memory. Only then is the image file created, and write() streams the parts front to back
 * through ImageOutput's buffer. Nothing seeks, so the parts must come out in exactly the order and
 * sizes that place() counted. A tree that does not suit this writer raises Decline while planning,
 * which writeIsoImage turns into false; real failures are thrown as ImageError.
 */
#include "IsoWriter.h"

#include "FileUtil.h"
#include "ImageError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace diskimage {

namespace {

// Every extent is counted in these units, and the descriptors state the same number as the block
// size.
constexpr uint32_t kSector = 2048;
// One extent holds less than 4 GiB; larger files are left to xorriso.
constexpr uint64_t kLargestFile = 0xFFFFF800ULL;
constexpr std::size_t kMostFolders = 65535;  // path table parents are 16-bit
// Bounds the recursion of walk(). The source folder is depth 0, so folders may lie up to 1024
// levels below it.
constexpr int kDeepest = 1024;
// A record states its own length in one byte and is padded to an even length, so 254 is the most
// it can reach.
constexpr std::size_t kLongestRecord = 254;  // 255 rounded down to even
// 103 units are 206 bytes; with the 33 fixed bytes and the pad byte a Joliet record is at most 240
// bytes long, within its one-byte length.
constexpr std::size_t kJolietUnits = 103;
constexpr std::size_t kCopyBuffer = 128 << 10;
// Volume set, publisher, preparer and application; then the copyright,
// abstract and bibliographic file names.
constexpr std::size_t kIdentifierFields[] = {190, 318, 446, 574};
constexpr std::size_t kFileNameFields[] = {702, 739, 776};

// One file, folder or link of the source. Items refer to each other by index into IsoLayout's
// vector, because that vector moves its contents as it grows.
struct Item {
    std::string name;
    std::string path;
    struct stat st {};
    std::vector<int> children;  // folders: in primary order once named
    std::vector<int> jolietChildren;
    std::string isoId;
    // The stem padded to 8 and the extension to 3, which is what the records are ordered by
    // instead of isoId.
    std::string isoSortKey;
    std::string jolietId;  // UCS-2 big-endian
    std::string linkTarget;
    // The root is its own parent (index 0), which is what its ".." record and its path table entry
    // need.
    int parent = 0;
    // Stays 0 for links and empty files, which own no sectors.
    uint32_t extent = 0;  // files: their data; folders: their primary directory
    uint32_t size = 0;
    uint32_t jolietExtent = 0;
    uint32_t jolietSize = 0;
    uint32_t links = 1;   // folders: 2 and one for each subfolder
    uint16_t number = 0;  // path table numbers
    uint16_t jolietNumber = 0;
    uint64_t continuedAt = 0;  // within the continuation areas
    uint32_t continuedLength = 0;
    bool folder() const { return S_ISDIR(st.st_mode); }
};

// Declining is not failing: the peer writers take what this one leaves.
struct Decline {};

// ISO 9660 stores numbers twice, little-endian and then big-endian: 0x0102 becomes 02 01 01 02.
void both16(std::string& out, uint16_t v)
{
    const char b[4] = {char(v), char(v >> 8), char(v >> 8), char(v)};
    out.append(b, 4);
}

// The same doubling for 32 bits, eight bytes in all.
void both32(std::string& out, uint32_t v)
{
    const char b[8] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24), char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(b, 8);
}

// Overwrites four bytes that must already be in `out`, in one byte order only, as path tables and
// their locations use.
void put32(std::string& out, std::size_t at, uint32_t v, bool bigEndian)
{
    for (int i = 0; i < 4; ++i)
        out[at + std::size_t(i)] = char(v >> (bigEndian ? 24 - 8 * i : 8 * i));
}

// Seven bytes: years since 1900 (2024 is stored as 124), then month to second, then the offset
// from GMT, 0 because the time is taken in UTC. Years outside 1900 to 2155 are clamped to fit the
// byte.
std::string recordDate(time_t t)
{
    struct tm tm {};
    gmtime_r(&t, &tm);
    const int year = std::clamp(tm.tm_year, 0, 255);
    return {char(year), char(tm.tm_mon + 1), char(tm.tm_mday), char(tm.tm_hour), char(tm.tm_min), char(tm.tm_sec), '\0'};
}

// Seventeen bytes: sixteen digits ending in "00" for the hundredths, then the zero offset from GMT
// as a binary byte. The clamp keeps the year at four digits, so the text always fills its sixteen
// places.
std::string descriptorDate(time_t t)
{
    struct tm tm {};
    gmtime_r(&t, &tm);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d00", std::clamp(tm.tm_year + 1900, 1, 9999), tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return std::string(text, 16) + '\0';
}

// UTF-8 to UTF-16 code units; throws Decline on bytes that are not UTF-8.
std::u16string utf16(const std::string& s)
{
    std::u16string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = uint8_t(s[i]);
        // The lead byte tells how many bytes follow. A stray continuation byte (10xxxxxx) matches
        // none of the patterns and gives -1.
        int more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        // The last byte needed is at i + more, so the sequence is cut off when that index reaches
        // the size.
        if (more < 0 || (more > 0 && i + std::size_t(more) >= s.size()))
            throw Decline{};
        // The shift keeps just the payload bits of the lead byte: five of them for one following
        // byte, four for two, three for three.
        uint32_t cp = more == 0 ? c : c & (0x3F >> more);
        for (int k = 1; k <= more; ++k) {
            const auto n = uint8_t(s[i + std::size_t(k)]);
            if ((n & 0xC0) != 0x80)
                throw Decline{};
            cp = cp << 6 | (n & 0x3F);
        }
        // The smallest code point each length may carry. Overlong forms fall below it: C0 80
        // decodes to 0, less than 0x80. Surrogate values are refused too, as they are no
        // characters of their own.
        static constexpr uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kSmallest[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            throw Decline{};
        // Past 16 bits a character takes two units: U+1F600 leaves 0xF600 after the subtraction,
        // which gives D83D and DE00.
        if (cp >= 0x10000) {
            out += char16_t(0xD800 + ((cp - 0x10000) >> 10));
            out += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += char16_t(cp);
        }
        i += std::size_t(more) + 1;
    }
    return out;
}

// The high byte comes first, so comparing the resulting strings byte by byte orders them by their
// code units, which the sorting of Joliet names relies on.
std::string bigEndian(const std::u16string& units)
{
    std::string out;
    for (char16_t u : units) {
        out += char(u >> 8);
        out += char(u);
    }
    return out;
}

// Cuts to at most `limit` units without splitting a surrogate pair.
std::u16string cutUnits(std::u16string s, std::size_t limit)
{
    if (s.size() > limit) {
        s.resize(limit);
        // A high surrogate in last place has just lost its other half, so it goes as well; the
        // result may be one unit shorter than the limit.
        if (!s.empty() && s.back() >= 0xD800 && s.back() <= 0xDBFF)
            s.pop_back();
    }
    return s;
}

// ISO 9660 d-characters, one per character of the name.
std::string dCharacters(const std::string& s, std::size_t limit)
{
    std::string out;
    for (char c : s) {
        if (out.size() == limit)
            break;
        // Continuation bytes add nothing, so a character of several bytes gives one "_" through
        // its lead byte.
        if ((uint8_t(c) & 0xC0) == 0x80)
            continue;
        if (c >= 'a' && c <= 'z')
            out += char(c - 'a' + 'A');
        else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            out += c;
        else
            out += '_';
    }
    return out;
}

// Only ever lengthens: a string already wider than `width` is kept whole.
std::string paddedTo(std::string s, std::size_t width)
{
    s.resize(std::max(width, s.size()), ' ');
    return s;
}

// Level 1 names, NAME.EXT;1 for files, unique in the folder, and the
// records' order.
void nameIsoChildren(std::vector<Item>& items, Item& folder)
{
    // The keys in use within this folder, and for each stem and extension the next number to try,
    // so that many clashing names do not each start counting from 0 again.
    std::unordered_set<std::string> taken;
    std::unordered_map<std::string, unsigned> nextNumber;
    for (int c : folder.children) {
        Item& item = items[std::size_t(c)];
        std::string stem = item.name;
        std::string ext;
        if (!item.folder()) {
            // Only files are split, at their last dot: "archive.tar.gz" gives ARCHIVE_ and GZ. A
            // folder's dots all become "_", since its identifier has no extension.
            const std::size_t dot = stem.rfind('.');
            if (dot != std::string::npos) {
                ext = dCharacters(stem.substr(dot + 1), 3);
                stem.resize(dot);
            }
        }
        stem = dCharacters(stem, 8);
        if (stem.empty() && ext.empty())
            stem = "_";
        std::string base = stem;
        const auto key = [&] { return item.folder() ? base : base + "." + ext; };
        // The number replaces the end of the stem where there is no room for it: a second file
        // that shortens to LONGFILE.TXT becomes LONGFIL0.TXT, while a second A.TXT becomes A0.TXT.
        // The loop goes on because the numbered name may itself be taken.
        while (!taken.insert(key()).second) {
            const std::string digits = std::to_string(nextNumber[stem + "." + ext]++);
            base = stem.substr(0, 8 - std::min<std::size_t>(8, digits.size())) + digits;
        }
        // A file keeps its dot even without an extension, so README becomes "README.;1". Folders
        // get neither dot nor version.
        item.isoId = item.folder() ? base : base + "." + ext + ";1";
        // Padding with spaces makes a shorter stem sort before a longer one that starts with it,
        // whatever the extension.
        item.isoSortKey = paddedTo(base, 8) + paddedTo(ext, 3);
    }
    std::sort(folder.children.begin(), folder.children.end(),
              [&](int a, int b) { return items[std::size_t(a)].isoSortKey < items[std::size_t(b)].isoSortKey; });
}

// Replaces the characters Joliet forbids and makes the names unique in the folder. It follows
// nameIsoChildren, so of several names that clash the first in primary order stays as it is: "a:b"
// and "a*b" both turn into "a_b", and the later one becomes "a_b~1". The suffix counts towards the
// 103 units, and a long name is cut further to make room for it.
void nameJolietChildren(std::vector<Item>& items, Item& folder)
{
    std::unordered_set<std::string> taken;
    for (int c : folder.children) {
        Item& item = items[std::size_t(c)];
        std::u16string name = utf16(item.name);
        for (char16_t& u : name)
            if (u < 0x20 || u == '*' || u == '/' || u == ':' || u == ';' || u == '?' || u == '\\')
                u = '_';
        std::u16string id = cutUnits(name, kJolietUnits);
        for (unsigned n = 1; !taken.insert(bigEndian(id)).second; ++n) {
            const std::string suffix = "~" + std::to_string(n);
            id = cutUnits(name, kJolietUnits - suffix.size()) + std::u16string(suffix.begin(), suffix.end());
        }
        item.jolietId = bigEndian(id);
    }
    folder.jolietChildren = folder.children;
    std::sort(folder.jolietChildren.begin(), folder.jolietChildren.end(),
              [&](int a, int b) { return items[std::size_t(a)].jolietId < items[std::size_t(b)].jolietId; });
}

// Builds one system use entry: signature, length, version 1, body. The length counts the four
// header bytes and is a single byte, so a body may hold at most 251 bytes; callers split longer
// content.
std::string entry(const char* signature, const std::string& body)
{
    return std::string(signature, 2) + char(4 + body.size()) + '\1' + body;
}

// Mode, link count, owner and group, each in both byte orders: 36 bytes with the header.
std::string posixAttributes(const Item& item, uint32_t links)
{
    std::string body;
    both32(body, uint32_t(item.st.st_mode));
    both32(body, links);
    both32(body, uint32_t(item.st.st_uid));
    both32(body, uint32_t(item.st.st_gid));
    return entry("PX", body);
}

// The flag byte 0x0E announces modification, access and attribute change times, and the three
// dates must follow in that order. The entry is 26 bytes long.
std::string timestamps(const Item& item)
{
    return entry("TF", "\x0E" + recordDate(item.st.st_mtime) + recordDate(item.st.st_atime) + recordDate(item.st.st_ctime));
}

// Always 28 bytes whatever the values, so an entry of zeros can hold the place until the real
// position is known.
std::string continuation(uint32_t sector, uint32_t offset, uint32_t length)
{
    std::string body;
    both32(body, sector);
    both32(body, offset);
    both32(body, length);
    return entry("CE", body);
}

// Pieces of 250 bytes bring an entry to exactly 255 with its flag byte and header. Flag 1 says
// that the name goes on in the next entry: 300 bytes become two entries carrying 250 and 50.
std::string alternateName(const std::string& name)
{
    std::string out;
    for (std::size_t at = 0; at < name.size(); at += 250) {
        const bool more = at + 250 < name.size();
        out += entry("NM", std::string(1, more ? '\1' : '\0') + name.substr(at, 250));
    }
    return out;
}

// A link's target as "SL" components, several entries when it is long.
std::string linkEntries(const std::string& target)
{
    std::vector<std::string> components;
    // A leading slash is a component of its own, flag 8 with no text. The empty part before that
    // slash adds nothing in the loop below, nor do doubled slashes, so "/usr//lib" gives the root,
    // "usr" and "lib".
    if (!target.empty() && target[0] == '/')
        components.push_back(std::string("\x08\0", 2));
    for (std::size_t at = 0; at <= target.size();) {
        std::size_t end = target.find('/', at);
        if (end == std::string::npos)
            end = target.size();
        const std::string part = target.substr(at, end - at);
        if (part == ".")
            components.push_back(std::string("\x02\0", 2));
        else if (part == "..")
            components.push_back(std::string("\x04\0", 2));
        else
            for (std::size_t p = 0; p < part.size(); p += 240) {
                // A component is a flag byte, a length byte and its text. Flag 1 joins a piece to
                // the next one, so a reader puts no slash between them.
                const std::string piece = part.substr(p, 240);
                components.push_back(std::string(1, p + 240 < part.size() ? '\1' : '\0') + char(piece.size()) + piece);
            }
        at = end + 1;
    }
    std::vector<std::string> bodies(1);
    for (const std::string& c : components) {
        // No component is divided between entries. The largest is 242 bytes and so fits an empty
        // body, and 250 bytes plus flag and header make 255.
        if (bodies.back().size() + c.size() > 250)
            bodies.emplace_back();
        bodies.back() += c;
    }
    std::string out;
    // This flag belongs to the whole entry: 1 says that another SL entry continues the target.
    for (std::size_t i = 0; i < bodies.size(); ++i)
        out += entry("SL", std::string(1, i + 1 < bodies.size() ? '\1' : '\0') + bodies[i]);
    return out;
}

// Must agree byte for byte with what directoryRecord builds. An even identifier gets a pad byte
// after it, since the fixed part is 33 bytes and system use has to start at an even offset: an
// identifier of 8 gives 33 + 8 + 1 = 42, and one of 9 also gives 42.
std::size_t recordLength(std::size_t idLength, std::size_t systemUse)
{
    const std::size_t length = 33 + idLength + (idLength % 2 == 0 ? 1 : 0) + systemUse;
    return length + length % 2;
}

std::string directoryRecord(const std::string& id, uint32_t extent, uint32_t size, bool folder, time_t modified,
                            const std::string& systemUse)
{
    std::string r;
    r += char(recordLength(id.size(), systemUse.size()));
    r += '\0';
    both32(r, extent);
    both32(r, size);
    r += recordDate(modified);
    // Flag 2 marks a folder. The two zeros after it say that the data is not interleaved, and the
    // 1 is the number of the volume within its set.
    r += char(folder ? 2 : 0);
    r += std::string(2, '\0');
    both16(r, 1);
    r += char(id.size());
    r += id;
    if (id.size() % 2 == 0)
        r += '\0';
    r += systemUse;
    if (r.size() % 2)
        r += '\0';
    return r;
}

// Holds the plan of the whole image. Sizes are found by building each table and directory once
// with positions still zero, which works because no length depends on a position; write() then
// builds them again with the real ones.
class IsoLayout {
public:
    // The steps build on each other: walk() finds and names the items, foldersInOrder() numbers
    // the folders, and place() needs both names and numbers. Both trees have the same folders, so
    // checking the primary count covers the 16-bit numbers of either.
    IsoLayout(const std::string& source, bool joliet) : m_joliet(joliet)
    {
        Item root;
        root.path = source;
        if (::lstat(source.c_str(), &root.st) != 0)
            throw ImageError(lastComponent(source) + ": " + std::strerror(errno));
        m_items.push_back(std::move(root));
        walk(0, 0);
        m_primaryFolders = foldersInOrder(false);
        if (m_primaryFolders.size() > kMostFolders)
            throw Decline{};
        if (m_joliet)
            m_jolietFolders = foldersInOrder(true);
        place();
    }

    void write(int fd, const std::string& volume);

private:
    // Reads a whole folder and closes it before going down, so open directories do not pile up
    // with depth. The folder's children are named before their own contents are read.
    void walk(int index, int depth)
    {
        if (depth > kDeepest)
            throw Decline{};
        // A copy, because appending to m_items below may move the item it comes from.
        const std::string folderPath = m_items[std::size_t(index)].path;
        DIR* dir = ::opendir(folderPath.c_str());
        if (!dir)
            throw ImageError(relative(index) + ": " + std::strerror(errno));
        std::vector<Item> found;
        while (dirent* e = ::readdir(dir)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
                continue;
            Item item;
            item.name = e->d_name;
            item.path = folderPath + "/" + item.name;
            item.parent = index;
            if (::fstatat(::dirfd(dir), e->d_name, &item.st, AT_SYMLINK_NOFOLLOW) != 0) {
                // closedir may change errno, so it is kept for the message.
                const int error = errno;
                ::closedir(dir);
                throw ImageError(item.path.substr(m_items[0].path.size() + 1) + ": " + std::strerror(error));
            }
            found.push_back(std::move(item));
        }
        ::closedir(dir);
        // readdir gives no fixed order; sorting makes the numbers given to clashing short names
        // depend on the names alone.
        std::sort(found.begin(), found.end(), [](const Item& a, const Item& b) { return a.name < b.name; });
        for (Item& item : found) {
            const bool link = S_ISLNK(item.st.st_mode);
            if (!item.folder() && !link && !S_ISREG(item.st.st_mode))
                throw Decline{};
            if (S_ISREG(item.st.st_mode) && uint64_t(item.st.st_size) >= kLargestFile)
                throw Decline{};
            if (link) {
                // One byte more than lstat reported. A target that fills the buffer has grown
                // since and may be cut, so it is refused with EIO.
                std::string target(std::size_t(std::max<off_t>(item.st.st_size, 0)) + 1, '\0');
                const ssize_t n = ::readlink(item.path.c_str(), target.data(), target.size());
                if (n < 0 || std::size_t(n) >= target.size())
                    throw ImageError(item.path.substr(m_items[0].path.size() + 1) + ": " + std::strerror(n < 0 ? errno : EIO));
                target.resize(std::size_t(n));
                item.linkTarget = std::move(target);
            }
            m_items[std::size_t(index)].children.push_back(int(m_items.size()));
            m_items.push_back(std::move(item));
        }
        // This reference is taken only after the last append of this call, and it is not used once
        // the recursion starts.
        Item& folder = m_items[std::size_t(index)];
        folder.links = 2;
        for (int c : folder.children) {
            utf16(m_items[std::size_t(c)].name);  // declines names that are not UTF-8
            folder.links += m_items[std::size_t(c)].folder() ? 1 : 0;
        }
        nameIsoChildren(m_items, m_items[std::size_t(index)]);
        if (m_joliet)
            nameJolietChildren(m_items, m_items[std::size_t(index)]);
        // Also a copy: each walk() below appends to m_items, and a reference to the list inside it
        // would dangle.
        const std::vector<int> children = m_items[std::size_t(index)].children;
        for (int c : children)
            if (m_items[std::size_t(c)].folder())
                walk(c, depth + 1);
    }

    // The path shown in messages: below the source for items, and the source's own last name for
    // the root, which has nothing below itself.
    std::string relative(int index) const
    {
        const std::string& path = m_items[std::size_t(index)].path;
        return index == 0 ? lastComponent(path) : path.substr(m_items[0].path.size() + 1);
    }

    // Breadth first, each folder's subfolders in record order: the path
    // tables' order, and the directories'.
    std::vector<int> foldersInOrder(bool joliet)
    {
        // The list serves as its own queue, growing while it is read. A root holding A and B, with
        // C inside A, gives root, A, B, C, numbered 1 to 4, so a parent always has a lower number
        // than its subfolders.
        std::vector<int> order{0};
        for (std::size_t i = 0; i < order.size(); ++i) {
            Item& folder = m_items[std::size_t(order[i])];
            (joliet ? folder.jolietNumber : folder.number) = uint16_t(i + 1);
            for (int c : joliet ? folder.jolietChildren : folder.children)
                if (m_items[std::size_t(c)].folder())
                    order.push_back(c);
        }
        return order;
    }

    // Rock Ridge of a record: what fits in it, and what continues elsewhere.
    std::pair<std::string, std::string> systemUse(const Item& item, std::size_t idLength) const
    {
        const bool link = S_ISLNK(item.st.st_mode);
        // The RR entry lists which entries follow: 0x01 for PX, 0x08 for NM, 0x80 for TF and 0x04
        // for SL.
        const uint8_t flags = uint8_t(0x01 | 0x08 | 0x80 | (link ? 0x04 : 0));
        const std::string attributes = entry("RR", std::string(1, char(flags))) + posixAttributes(item, item.links)
            + timestamps(item);
        std::string rest = alternateName(item.name);
        if (link)
            rest += linkEntries(item.linkTarget);
        // The attributes take 67 bytes. With a 14-byte identifier such as LONGNAME.TXT;1 a file's
        // name of 134 bytes brings the record to exactly 254; one of 135 moves all of its NM
        // entries to the continuation area.
        if (recordLength(idLength, attributes.size() + rest.size()) <= kLongestRecord)
            return {attributes + rest, {}};
        // The zeros only reserve the 28 bytes; directory() puts in the real position. This entry
        // must stay last, as it is found there by its length.
        return {attributes + continuation(0, 0, 0), rest};
    }

    // System use for the "." and ".." records, which carry no name. Only the root's own "." has
    // the SP entry, which must come first because readers look there to learn that the volume uses
    // these extensions.
    std::string dotSystemUse(const Item& folder, bool root) const
    {
        std::string su = root ? entry("SP", std::string("\xBE\xEF\0", 3)) : std::string();
        su += entry("RR", "\x81") + posixAttributes(folder, folder.links) + timestamps(folder);
        // The extension reference sits at the very start of the continuation areas, hence offset
        // 0. While place() is measuring, the sector is still 0, which does not change the length.
        if (root)
            su += continuation(m_continuedSector, 0, uint32_t(extensionReference().size()));
        return su;
    }

    // The three text lengths come before the texts, followed by the extension's version, 1.
    // place() reserves room for this string and write() copies it in, so both must get the same
    // bytes.
    static std::string extensionReference()
    {
        static const std::string id = "RRIP_1991A";
        static const std::string description = "THE ROCK RIDGE INTERCHANGE PROTOCOL PROVIDES SUPPORT FOR POSIX FILE SYSTEM SEMANTICS";
        static const std::string source = "PLEASE CONTACT DISC PUBLISHER FOR THE PROTOCOL DOCUMENT.  SEE PUBLISHER IDENTIFIER IN "
                                          "PRIMARY VOLUME DESCRIPTOR FOR CONTACT INFORMATION.";
        return entry("ER", std::string{char(id.size()), char(description.size()), char(source.size()), '\1'} + id + description + source);
    }

    // The records of a folder's directory, in sectors; each record whole
    // within one.
    std::string directory(const Item& folder, bool joliet, std::string* continued) const
    {
        std::string out;
        // A record may not cross a sector: with 2000 bytes used, one of 120 is preceded by 48
        // zeros and starts at 2048. Readers take a zero length as the end of that sector's
        // records.
        const auto add = [&out](const std::string& record) {
            const std::size_t used = out.size() % kSector;
            if (used + record.size() > kSector)
                out.append(kSector - used, '\0');
            out += record;
        };
        const Item& parent = m_items[std::size_t(folder.parent)];
        // The root is recognised by its address, so `folder` has to be a reference into m_items
        // and not a copy.
        const bool root = &folder == &m_items[0];
        if (joliet) {
            // The identifiers 0 and 1 stand for the folder itself and its parent, and these two
            // records must come first.
            add(directoryRecord(std::string(1, '\0'), folder.jolietExtent, folder.jolietSize, true, folder.st.st_mtime, {}));
            add(directoryRecord(std::string(1, '\1'), parent.jolietExtent, parent.jolietSize, true, parent.st.st_mtime, {}));
            for (int c : folder.jolietChildren) {
                const Item& item = m_items[std::size_t(c)];
                // A file's record points at the same extent as in the primary tree, so its data is
                // stored once for both.
                add(directoryRecord(item.jolietId, item.folder() ? item.jolietExtent : item.extent,
                                    item.folder() ? item.jolietSize : item.size, item.folder(), item.st.st_mtime, {}));
            }
        } else {
            add(directoryRecord(std::string(1, '\0'), folder.extent, folder.size, true, folder.st.st_mtime, dotSystemUse(folder, root)));
            add(directoryRecord(std::string(1, '\1'), parent.extent, parent.size, true, parent.st.st_mtime, dotSystemUse(parent, false)));
            for (int c : folder.children) {
                const Item& item = m_items[std::size_t(c)];
                auto [inRecord, rest] = systemUse(item, item.isoId.size());
                if (!rest.empty()) {
                    const uint64_t at = item.continuedAt;
                    // Overwrites the placeholder at the end of the record's system use. A rest
                    // lies within one sector, as place() saw to, so one sector, offset and length
                    // describe it.
                    inRecord.replace(inRecord.size() - 28, 28,
                                     continuation(m_continuedSector + uint32_t(at / kSector), uint32_t(at % kSector), uint32_t(rest.size())));
                    // Null while place() is only measuring. When writing, the overflow lands in
                    // the buffer that write() puts out after the primary directories.
                    if (continued)
                        continued->replace(std::size_t(at), rest.size(), rest);
                }
                add(directoryRecord(item.isoId, item.extent, item.size, item.folder(), item.st.st_mtime, inRecord));
            }
        }
        // A folder's size is therefore always a multiple of 2048, with zeros after the last
        // record.
        out.resize((out.size() + kSector - 1) / kSector * kSector, '\0');
        return out;
    }

    // An entry is 8 bytes and the identifier, padded to even: DOCS and SRC both take 12. The
    // length is the same in either byte order, which is why place() measures one table and
    // reserves two.
    static std::string pathTable(const std::vector<Item>& items, const std::vector<int>& order, bool joliet, bool bigEndian)
    {
        std::string out;
        for (int index : order) {
            const Item& folder = items[std::size_t(index)];
            const std::string id = index == 0 ? std::string(1, '\0') : joliet ? folder.jolietId : folder.isoId;
            const Item& parent = items[std::size_t(folder.parent)];
            const std::size_t at = out.size();
            out += char(id.size());
            out += '\0';
            out += std::string(4, '\0');
            put32(out, at + 2, joliet ? folder.jolietExtent : folder.extent, bigEndian);
            const uint16_t number = joliet ? parent.jolietNumber : parent.number;
            out += bigEndian ? char(number >> 8) : char(number);
            out += bigEndian ? char(number) : char(number >> 8);
            out += id;
            if (id.size() % 2)
                out += '\0';
        }
        return out;
    }

    // Rounds up: 0 bytes need no sector, 1 needs one and 2049 need two.
    static uint32_t sectors(uint64_t bytes) { return uint32_t((bytes + kSector - 1) / kSector); }

    // Gives each part its first sector, in the order write() puts them out: descriptors, path
    // tables, primary directories, continuation areas, Joliet directories, file data. A part added
    // or moved here must be added or moved there too.
    void place()
    {
        // Sixteen sectors are left to the system area, then come the descriptors and their
        // terminator. The first path table is at sector 18, or at 19 with Joliet.
        uint64_t next = 16 + 1 + (m_joliet ? 1 : 0) + 1;
        m_pathTableSize = uint32_t(pathTable(m_items, m_primaryFolders, false, false).size());
        m_pathTables[0] = uint32_t(next);
        next += sectors(m_pathTableSize);
        m_pathTables[1] = uint32_t(next);
        next += sectors(m_pathTableSize);
        if (m_joliet) {
            m_jolietPathTableSize = uint32_t(pathTable(m_items, m_jolietFolders, true, false).size());
            m_pathTables[2] = uint32_t(next);
            next += sectors(m_jolietPathTableSize);
            m_pathTables[3] = uint32_t(next);
            next += sectors(m_jolietPathTableSize);
        }
        // Continuation areas, the extension reference first; none crosses a sector.
        uint64_t continued = extensionReference().size();
        for (int index : m_primaryFolders)
            for (int c : m_items[std::size_t(index)].children) {
                Item& item = m_items[std::size_t(c)];
                const std::string rest = systemUse(item, item.isoId.size()).second;
                if (rest.empty())
                    continue;
                // A rest has to fit in one sector, as each record has a single CE entry. Very long
                // link targets are what can exceed it.
                if (rest.size() > kSector)
                    throw Decline{};
                // With 1900 bytes used and a rest of 300, the rest starts at 2048 instead. The gap
                // stays zero.
                if (continued % kSector + rest.size() > kSector)
                    continued = (continued / kSector + 1) * kSector;
                item.continuedAt = continued;
                item.continuedLength = uint32_t(rest.size());
                continued += rest.size();
            }
        for (int index : m_primaryFolders) {
            Item& folder = m_items[std::size_t(index)];
            folder.extent = uint32_t(next);
            folder.size = uint32_t(directory(folder, false, nullptr).size());
            next += sectors(folder.size);
        }
        m_continuedSector = uint32_t(next);
        m_continuedSize = sectors(continued) * uint64_t(kSector);
        next += sectors(continued);
        for (int index : m_jolietFolders) {
            Item& folder = m_items[std::size_t(index)];
            folder.jolietExtent = uint32_t(next);
            folder.jolietSize = uint32_t(directory(folder, true, nullptr).size());
            next += sectors(folder.jolietSize);
        }
        m_dataSector = uint32_t(next);
        // Each name gets its own extent, so files that are hard links of each other in the source
        // are stored once for each name.
        for (int index : m_primaryFolders)
            for (int c : m_items[std::size_t(index)].children) {
                Item& item = m_items[std::size_t(c)];
                if (!S_ISREG(item.st.st_mode))
                    continue;
                item.size = uint32_t(item.st.st_size);
                item.extent = item.size ? uint32_t(next) : 0;
                next += sectors(item.size);
                m_files.push_back(c);
            }
        // `next` has 64 bits, so a total too large for the 32-bit sector numbers shows here, and
        // the layout with its narrowed values is dropped.
        if (next > UINT32_MAX)
            throw Decline{};
        m_totalSectors = uint32_t(next);
    }

    std::string descriptor(bool joliet, const std::string& volume) const
    {
        std::string d(kSector, '\0');
        d[0] = char(joliet ? 2 : 1);
        d.replace(1, 6, "CD001\1");
        // Fills a field of fixed width. Joliet text is cut to whole UTF-16 units and padded with
        // two-byte spaces; a field of 37 bytes takes 18 units, and its odd last byte is set to
        // zero by the resize.
        const auto text = [&](std::size_t at, std::size_t width, const std::string& value) {
            std::string field;
            if (joliet) {
                field = bigEndian(cutUnits(utf16(value), width / 2));
                while (field.size() + 2 <= width)
                    field += std::string("\0 ", 2);
            } else {
                field = value.substr(0, width);
            }
            field.resize(width, joliet ? '\0' : ' ');
            d.replace(at, width, field);
        };
        text(8, 32, "LINUX");
        text(40, 32, volume);
        std::string numbers;
        both32(numbers, m_totalSectors);
        d.replace(80, 8, numbers);
        // This escape sequence tells readers that the second descriptor's names are UCS-2, and so
        // that it is Joliet.
        if (joliet)
            d.replace(88, 3, "%/E");
        numbers.clear();
        // The set holds one volume and this is the first; the block size and the path table's
        // length in bytes follow.
        both16(numbers, 1);
        both16(numbers, 1);
        both16(numbers, uint16_t(kSector));
        both32(numbers, joliet ? m_jolietPathTableSize : m_pathTableSize);
        d.replace(120, numbers.size(), numbers);
        std::string tables(16, '\0');
        // Of the four locations, 0 is the little-endian table and 8 the big-endian one. Those at 4
        // and 12 are for optional copies and stay zero.
        put32(tables, 0, m_pathTables[joliet ? 2 : 0], false);
        put32(tables, 8, m_pathTables[joliet ? 3 : 1], true);
        d.replace(140, 16, tables);
        const Item& root = m_items[0];
        // The root's record is exactly 34 bytes here, 33 and a one-byte identifier, so it must be
        // built without system use.
        d.replace(156, 34,
                  directoryRecord(std::string(1, '\0'), joliet ? root.jolietExtent : root.extent, joliet ? root.jolietSize : root.size,
                                  true, root.st.st_mtime, {}));
        for (const std::size_t at : kIdentifierFields)
            text(at, 128, "");
        for (const std::size_t at : kFileNameFields)
            text(at, 37, "");
        const time_t now = std::time(nullptr);
        d.replace(813, 17, descriptorDate(now));
        d.replace(830, 17, descriptorDate(now));
        // Sixteen "0" digits and a zero byte mean that no date is given, here for the volume's
        // expiry and the date it takes effect.
        d.replace(847, 17, std::string(16, '0') + '\0');
        d.replace(864, 17, std::string(16, '0') + '\0');
        d[881] = '\1';
        return d;
    }

    bool m_joliet;
    std::vector<Item> m_items;
    std::vector<int> m_primaryFolders;
    std::vector<int> m_jolietFolders;
    // In the order their data was placed, which is the order write() must copy them in.
    std::vector<int> m_files;
    uint32_t m_pathTableSize = 0;
    uint32_t m_jolietPathTableSize = 0;
    // First sectors: primary little-endian, primary big-endian, then the same two for Joliet.
    uint32_t m_pathTables[4] = {};
    uint32_t m_continuedSector = 0;
    uint64_t m_continuedSize = 0;
    uint32_t m_dataSector = 0;
    uint32_t m_totalSectors = 0;
};

// Gathers small pieces into large writes.
class ImageOutput {
public:
    // The buffer is emptied as soon as it is full, so each call finds room in it. There is no
    // flush on destruction: the last bytes are written only when the owner calls flush().
    explicit ImageOutput(int fd) : m_fd(fd), m_buffer(kCopyBuffer) {}

    // The bytes, or zeros without them.
    void append(const char* data, std::size_t size)
    {
        while (size > 0) {
            const std::size_t n = std::min(size, m_buffer.size() - m_used);
            if (data) {
                std::memcpy(m_buffer.data() + m_used, data, n);
                data += n;
            } else {
                std::memset(m_buffer.data() + m_used, 0, n);
            }
            m_used += n;
            size -= n;
            if (m_used == m_buffer.size())
                flush();
        }
    }

    void zeros(std::size_t size) { append(nullptr, size); }

    // Reads `size` bytes of the file into the image; false when it ends
    // sooner or goes on longer. Each read asks for a byte more than is
    // left, so a file that grew is seen without another call in most cases.
    bool copy(int from, uint64_t size, const std::string& what)
    {
        bool endSeen = false;
        while (size > 0) {
            // At least 1, since the buffer is not full here and `size` is above 0.
            const std::size_t room = std::size_t(std::min<uint64_t>(size + 1, m_buffer.size() - m_used));
            const ssize_t n = ::read(from, m_buffer.data() + m_used, room);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw ImageError(what + ": " + std::strerror(errno));
            if (n == 0)
                return false;
            // The extra byte arrived, so the file is longer than measured. What was copied earlier
            // may already be in the image; the caller gives the image up.
            if (uint64_t(n) > size)
                return false;
            m_used += std::size_t(n);
            size -= uint64_t(n);
            // A read that returns less than was asked for is taken as having met the end of the
            // file.
            endSeen = std::size_t(n) < room;
            if (m_used == m_buffer.size())
                flush();
        }
        if (endSeen)
            return true;
        // Reached when the buffer's end limited the last read. A file of 128 KiB read into an
        // empty buffer fills it exactly, without room for the extra byte, so one more read tells
        // whether the file goes on.
        char more = 0;
        ssize_t n = 0;
        while ((n = ::read(from, &more, 1)) < 0 && errno == EINTR) {
        }
        if (n < 0)
            throw ImageError(what + ": " + std::strerror(errno));
        return n == 0;
    }

    void flush()
    {
        writeAll(m_fd, m_buffer.data(), m_used);
        m_used = 0;
    }

private:
    int m_fd;
    std::vector<char> m_buffer;
    std::size_t m_used = 0;
};

void IsoLayout::write(int fd, const std::string& volume)
{
    ImageOutput out(fd);
    out.zeros(16 * kSector);
    const auto put = [&out](const std::string& bytes) { out.append(bytes.data(), bytes.size()); };
    put(descriptor(false, volume));
    if (m_joliet)
        put(descriptor(true, volume));
    std::string terminator(kSector, '\0');
    // The literal is in two parts because a hex escape takes every hex digit after it, and "CD001"
    // would be read as part of the number.
    terminator.replace(0, 7, "\xFF" "CD001\1");
    put(terminator);
    const auto putPadded = [&](const std::string& bytes) {
        put(bytes);
        out.zeros(sectors(bytes.size()) * kSector - bytes.size());
    };
    putPadded(pathTable(m_items, m_primaryFolders, false, false));
    putPadded(pathTable(m_items, m_primaryFolders, false, true));
    if (m_joliet) {
        putPadded(pathTable(m_items, m_jolietFolders, true, false));
        putPadded(pathTable(m_items, m_jolietFolders, true, true));
    }
    // directory() fills this while the primary directories are written, so it can go out only
    // after the last of them. That matches its place in the layout.
    std::string continued(m_continuedSize, '\0');
    const std::string reference = extensionReference();
    continued.replace(0, reference.size(), reference);
    for (int index : m_primaryFolders)
        put(directory(m_items[std::size_t(index)], false, &continued));
    put(continued);
    for (int index : m_jolietFolders)
        put(directory(m_items[std::size_t(index)], true, nullptr));
    for (int c : m_files) {
        const Item& item = m_items[std::size_t(c)];
        if (item.size == 0)
            continue;
        // O_NOFOLLOW makes the open fail if the file has been replaced by a link since it was
        // measured.
        const int from = ::open(item.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (from < 0)
            throw ImageError(relative(c) + ": " + std::strerror(errno));
        ::posix_fadvise(from, 0, 0, POSIX_FADV_SEQUENTIAL);
        bool whole = false;
        try {
            whole = out.copy(from, item.size, relative(c));
        } catch (...) {
            ::close(from);
            throw;
        }
        ::close(from);
        // A file cut short since it was measured would leave the image
        // with bytes it never held; one that grew, without its end.
        if (!whole)
            throw ImageError(relative(c) + ": changed while the image was made");
        // The next file's extent starts on a sector, so the rest of the last one is filled with
        // zeros.
        out.zeros(sectors(item.size) * kSector - item.size);
    }
    out.flush();
}

}  // namespace

// Returns false when the tree or the volume name does not suit this writer, before any image file
// exists. `measured` is called once the layout stands and before the image is created.
bool writeIsoImage(const std::string& sourceFolder, const std::string& image, const std::string& volume, bool joliet,
                   const std::function<void()>& measured)
{
    std::unique_ptr<IsoLayout> layout;
    try {
        // Checked first and for its exception alone: descriptor() converts the name again for
        // Joliet, and a Decline there would come after the image was created.
        utf16(volume);
        layout = std::make_unique<IsoLayout>(sourceFolder, joliet);
    } catch (const Decline&) {
        return false;
    }
    if (measured)
        measured();
    // O_EXCL refuses a path that already exists, so the unlink calls below remove only a file made
    // by this call.
    const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        throw ImageError(lastComponent(image) + ": " + std::strerror(errno));
    try {
        layout->write(fd, volume);
    } catch (...) {
        ::close(fd);
        ::unlink(image.c_str());
        throw;
    }
    // Some file systems report a failed write only on close, so the image counts as written only
    // once this succeeds.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(image.c_str());
        throw ImageError(writeFailureReason(lastComponent(image), error));
    }
    return true;
}

}  // namespace diskimage
