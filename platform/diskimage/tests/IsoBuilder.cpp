/*
 * Turns a tree of Node values into the bytes of an ISO 9660 volume. A Writer first gives every
 * folder, then the file data, its sectors, and only then allocates the image and copies records
 * and data to those places. Sizing and writing both get a folder's records from recordsOf and
 * split them by the same rule, so the two must change together. Places are looked up by a node's
 * address, so the tree must neither move nor change during a build.
 */
#include "IsoBuilder.h"

#include <algorithm>
#include <map>

namespace isobuild {

namespace {

constexpr uint32_t kSector = 2048;


// Low byte first, then the same value high byte first: 2048 gives 00 08 00 00 00 00 08 00.
void bothEndian32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s += char(v >> (8 * i));
    for (int i = 3; i >= 0; --i)
        s += char(v >> (8 * i));
}

void bothEndian16(std::string& s, uint16_t v)
{
    s += char(v);
    s += char(v >> 8);
    s += char(v >> 8);
    s += char(v);
}

// The system use bytes of one record. The "SP" entry goes first and only into the root folder's
// own "." record, which is what rootDot marks.
std::string rockEntries(const Node& node, bool rootDot)
{
    std::string su;
    if (rootDot)
        su += entry("SP", std::string("\xBE\xEF\0", 3));
    std::string px;
    // An explicit mode wins; otherwise folder is tested before linkTarget, so a folder with a
    // target still counts as a folder.
    const uint32_t mode = node.mode ? node.mode : node.folder ? 040755 : !node.linkTarget.empty() ? 0120777 : 0100644;
    // Mode, link count, user and group at eight bytes each: a body of 32, an entry of 36.
    bothEndian32(px, mode);
    bothEndian32(px, 1);
    bothEndian32(px, 0);
    bothEndian32(px, 0);
    su += entry("PX", px);
    // The leading zero byte is the flags: the name ends in this entry. An unset rockName falls
    // back to the ISO name, while an empty one leaves the entry out.
    if (!rootDot && node.name != std::string(1, '\0') && node.name != std::string(1, '\1') && node.rockName != "")
        su += entry("NM", char(0) + node.rockName.value_or(node.name));
    if (!node.linkTarget.empty()) {
        std::string components(1, '\0');
        std::size_t at = 0;
        // "../a" gives 04 00 for the parent, then 00 01 'a'. A slash at position 0 becomes the
        // root component; empty parts from doubled or trailing slashes add nothing.
        while (at <= node.linkTarget.size()) {
            const std::size_t slash = std::min(node.linkTarget.find('/', at), node.linkTarget.size());
            const std::string part = node.linkTarget.substr(at, slash - at);
            if (slash == 0)
                components += std::string("\x08\0", 2);
            else if (part == "..")
                components += std::string("\x04\0", 2);
            else if (!part.empty())
                components += char(0) + std::string(1, char(part.size())) + part;
            at = slash + 1;
        }
        su += entry("SL", components);
    }
    return su + node.systemUse;
}

// One directory record: 33 fixed bytes, the name, padding, then su. The first byte is a
// placeholder until the full size is known, and being one byte it limits the whole record to 255.
std::string record(const std::string& isoName, uint32_t sector, uint32_t length, uint8_t flags, const std::string& su)
{
    std::string r(1, '\0');
    r += char(0);
    bothEndian32(r, sector);
    bothEndian32(r, length);
    r += std::string("\x7C\x01\x02\x03\x04\x05\x00", 7);  // 2024-01-02 03:04:05 UTC
    r += char(flags);
    // Interleave unit and gap, at offsets 26 and 27; recordFor fills them in.
    r += std::string(2, '\0');
    bothEndian16(r, 1);
    r += char(isoName.size());
    r += isoName;
    // After 33 fixed bytes an even name ends at an odd offset, so one zero byte brings su to an
    // even one.
    if (isoName.size() % 2 == 0)
        r += char(0);
    r += su;
    r[0] = char(r.size());
    return r;
}

// Where a node lies. A folder's length is whole sectors, a file's is its exact byte count.
struct Placed {
    const Node* node;
    uint32_t sector = 0;
    uint32_t length = 0;
};

class Writer {
public:
    explicit Writer(bool rockRidge) : m_rockRidge(rockRidge) {}

    std::string build(const Node& root, const std::string& volumeName, const std::vector<std::string>& tail)
    {
        // Sectors 0 to 15 are the system area, 16 holds the primary descriptor and 17 the
        // terminator.
        m_next = 18;
        place(root);
        const uint32_t first = m_next;
        // Counting at least one byte gives an empty tail entry a sector of its own. The copy loop
        // below must round the same way, or later entries miss their sectors.
        for (const std::string& sectors : tail)
            m_next += uint32_t((std::max<std::size_t>(sectors.size(), 1) + kSector - 1) / kSector);
        const uint32_t total = m_next;
        std::string image(std::size_t(total) * kSector, '\0');
        write(image, root, root, true);
        std::size_t at = std::size_t(first) * kSector;
        for (const std::string& sectors : tail) {
            image.replace(at, sectors.size(), sectors);
            at += (std::max<std::size_t>(sectors.size(), 1) + kSector - 1) / kSector * kSector;
        }
        std::string pvd(kSector, '\0');
        pvd[0] = 1;
        pvd.replace(1, 5, "CD001");
        pvd[6] = 1;
        // Padded with spaces or cut to exactly 32 bytes, so the replacement does not shift the
        // fields after it.
        pvd.replace(40, 32, (volumeName + std::string(32, ' ')).substr(0, 32));
        std::string n;
        bothEndian32(n, total);
        pvd.replace(80, 8, n);
        n.clear();
        bothEndian16(n, 1);
        pvd.replace(120, 4, n);
        pvd.replace(124, 4, n);
        n.clear();
        bothEndian16(n, kSector);
        pvd.replace(128, 4, n);
        // With a one-byte name and no system use the record is exactly the 34 bytes the descriptor
        // has room for.
        const std::string rootRecord = record(std::string(1, '\0'), m_places[&root].sector, m_places[&root].length, 2, {});
        pvd.replace(156, 34, rootRecord.substr(0, 34));
        pvd[881] = 1;
        image.replace(16 * kSector, kSector, pvd);
        std::string terminator(kSector, '\0');
        terminator[0] = char(255);
        terminator.replace(1, 5, "CD001");
        terminator[6] = 1;
        image.replace(17 * kSector, kSector, terminator);
        return image;
    }

private:
    std::string recordFor(const Node& node, const Node& root, uint8_t extraFlags, uint32_t sector, uint32_t length,
                          const std::string& isoName, bool rootDot)
    {
        // The root's place comes first, so an explicit sector or length on the node still
        // overrides it. Folders pass through here for their "." and ".." records too.
        if (node.pointsAtRoot) {
            sector = m_places[&root].sector;
            length = m_places[&root].length;
        }
        std::string r = record(isoName, node.sector.value_or(sector), node.length.value_or(length),
                               uint8_t((node.folder ? 2 : 0) | extraFlags), m_rockRidge ? rockEntries(node, rootDot) : std::string());
        // The "." and ".." records stay plain; only named ones take the interleave and overrun
        // settings.
        if (!(isoName.size() == 1 && uint8_t(isoName[0]) <= 1)) {
            r[26] = char(node.interleaveUnit);
            r[27] = char(node.interleaveGap);
            // The name starts at offset 33, so size - 32 claims one byte too many: a 42-byte
            // record has 9 bytes left and says 10.
            if (node.nameOverrunsRecord)
                r[32] = char(r.size() - 32);
        }
        return r;
    }

    // The records of a folder, split so that none crosses a sector.
    std::vector<std::string> recordsOf(const Node& folder, const Node& parent, const Node& root)
    {
        std::vector<std::string> records;
        records.push_back(recordFor(folder, root, 0, m_places[&folder].sector, m_places[&folder].length, std::string(1, '\0'),
                                    &folder == &root));
        records.push_back(recordFor(parent, root, 0, m_places[&parent].sector, m_places[&parent].length, std::string(1, '\1'), false));
        for (const Node& child : folder.children) {
            // The reference stays good while recordFor adds entries, since std::map does not move
            // its elements.
            const Placed& p = m_places[&child];
            // These records bypass recordFor, so the node's sector, length and interleave settings
            // do not apply. Flag 0x80 says another extent follows.
            if (!child.extents.empty() && !child.folder) {
                for (std::size_t k = 0; k < child.extents.size(); ++k)
                    records.push_back(record(child.name, child.extents[k].first, child.extents[k].second,
                                             k + 1 < child.extents.size() || child.lastExtentGoesOn ? 0x80 : 0, m_rockRidge ? rockEntries(child, false) : std::string()));
            } else if (child.twoExtents && !child.folder) {
                // Rounded down because an extent starts on a sector: 9000 bytes split into 4096
                // and 4904. Below 4096 bytes the first piece is empty.
                const uint32_t first = uint32_t(child.data.size() / 2 / kSector * kSector);
                records.push_back(recordFor(child, root, 0x80, p.sector, first, child.name, false));
                records.push_back(recordFor(child, root, 0, p.sector + first / kSector, uint32_t(child.data.size()) - first,
                                            child.name, false));
            } else {
                // Every copy names the same sectors, so the data is stored once however often it
                // is given.
                for (uint32_t copy = 1; copy < child.extentCopies; ++copy)
                    records.push_back(recordFor(child, root, 0x80, p.sector, p.length, child.name, false));
                records.push_back(recordFor(child, root, 0, p.sector, p.length, child.name, false));
            }
        }
        return records;
    }

    static uint32_t folderBytes(const std::vector<std::string>& records)
    {
        uint32_t used = 0;
        for (const std::string& r : records) {
            // At 2000 bytes used, a 100-byte record moves to 2048 and ends at 2148, making the
            // folder 4096 bytes.
            if (used % kSector + r.size() > kSector)
                used = (used / kSector + 1) * kSector;
            used += uint32_t(r.size());
        }
        return (used + kSector - 1) / kSector * kSector;
    }

    void place(const Node& root)
    {
        // Sizes first: a folder's records do not depend on where things lie.
        std::vector<std::pair<const Node*, const Node*>> folders{{&root, &root}};
        // By index, because the list grows as subfolders are found.
        for (std::size_t i = 0; i < folders.size(); ++i)
            for (const Node& child : folders[i].first->children)
                if (child.folder)
                    folders.push_back({&child, folders[i].first});
        // Sectors and lengths still read as zero here, which is harmless: they are fixed-width
        // fields and do not alter a record's size.
        for (const auto& [folder, parent] : folders) {
            const uint32_t bytes = folderBytes(recordsOf(*folder, *parent, root));
            m_places[folder] = {folder, m_next, bytes};
            m_next += bytes / kSector;
        }
        for (const auto& [folder, parent] : folders)
            for (const Node& child : folder->children)
                if (!child.folder && child.extents.empty()) {
                    // Empty files get sector 0 and use no space; 5000 bytes take three sectors.
                    m_places[&child] = {&child, child.data.empty() ? 0 : m_next, uint32_t(child.data.size())};
                    m_next += uint32_t((child.data.size() + kSector - 1) / kSector);
                }
    }

    void write(std::string& image, const Node& folder, const Node& parent, bool)
    {
        std::vector<std::pair<const Node*, const Node*>> folders{{&folder, &parent}};
        for (std::size_t i = 0; i < folders.size(); ++i) {
            const Node& f = *folders[i].first;
            std::size_t at = std::size_t(m_places[&f].sector) * kSector;
            const std::size_t start = at;
            for (const std::string& r : recordsOf(f, *folders[i].second, folder)) {
                // The same step as in folderBytes, measured from the folder's start.
                if ((at - start) % kSector + r.size() > kSector)
                    at = start + ((at - start) / kSector + 1) * kSector;
                image.replace(at, r.size(), r);
                at += r.size();
            }
            for (const Node& child : f.children) {
                if (child.folder)
                    folders.push_back({&child, &f});
                else if (!child.data.empty() && child.extents.empty())
                    image.replace(std::size_t(m_places[&child].sector) * kSector, child.data.size(), child.data);
            }
        }
    }

    bool m_rockRidge;
    uint32_t m_next = 18;
    std::map<const Node*, Placed> m_places;
};

}  // namespace

Node file(const std::string& name, const std::string& data)
{
    Node n;
    n.name = name;
    n.data = data;
    return n;
}

Node folder(const std::string& name, std::vector<Node> children)
{
    Node n;
    n.name = name;
    n.folder = true;
    n.children = std::move(children);
    return n;
}

std::string build(const Node& root, bool rockRidge, const std::string& volumeName, const std::vector<std::string>& tail)
{
    return Writer(rockRidge).build(root, volumeName, tail);
}

// The length byte counts the four header bytes too, so a body may have at most 251.
std::string entry(const char* signature, const std::string& body)
{
    return std::string(signature, 2) + char(4 + body.size()) + char(1) + body;
}

// Always 28 bytes whatever the numbers, so a placeholder can be swapped for the real area without
// moving any sector.
std::string continuation(uint32_t sector, uint32_t offset, uint32_t length)
{
    std::string body;
    for (const uint32_t v : {sector, offset, length})
        bothEndian32(body, v);
    return entry("CE", body);
}

}  // namespace isobuild
