/*
 * Reads an HFS+ volume's catalog into memory, decides which items can be trusted to hold their own
 * blocks, and then lists, unpacks or copies them. The constructor does all loading in a fixed
 * order: extents overflow, catalog, compression attributes, then checkItems, which resolves and
 * stores each usable item's extents for later reads. Trouble with one item is kept as text in its
 * problem field and reported as a skipped entry, while a volume that cannot be used throws.
 * extractAll walks the folders through Walker and list makes the same decisions without writing.
 * Both finish by naming the items the walk never reached and the damage noted while loading.
 */
#include "HfsPlusReader.h"

#include "Bytes.h"
#include "Decmpfs.h"
#include "FileUtil.h"
#include "HfsBTree.h"
#include "HfsNames.h"
#include "ImageError.h"
#include "MacMetadataStore.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace diskimage {

namespace {

constexpr uint32_t kRootFolder = 2;
constexpr uint32_t kExtentsFile = 3;
constexpr uint32_t kCatalogFile = 4;
constexpr uint32_t kAllocationFile = 6;
constexpr uint32_t kStartupFile = 7;
constexpr uint32_t kAttributesFile = 8;
constexpr int16_t kFolderRecord = 1;
constexpr int16_t kFileRecord = 2;
constexpr int16_t kFolderThreadRecord = 3;
constexpr int16_t kFileThreadRecord = 4;
// Subtracted from catalog dates to get Unix time: a stored 2082844801 becomes 1, and a stored
// 2082844700 becomes -100.
constexpr int64_t kMacEpochOffset = 2082844800;
// Resource forks are read whole into a string, so this bounds one allocation.
constexpr uint64_t kMaxForkInMemory = 256ULL << 20;
constexpr uint64_t kListingForkLimit = 64ULL << 10;
constexpr uint64_t kMaxLinkTarget = 4096;
constexpr uint64_t kMaxDecmpfsFork = 64ULL << 20;
constexpr uint64_t kDecmpfsBlock = 64 * 1024;
// Of a "._NAME" file only its head is looked at for Finder information.
constexpr uint64_t kSidecarHead = 1 << 20;
// Data is copied and counted against the limit in windows of this size.
constexpr uint64_t kCopyWindow = 64ULL << 20;
constexpr uint8_t kUfCompressed = 0x20;
constexpr uint64_t kProgressStep = 4ULL << 20;
// The name starts with four NUL characters. They are added as a counted string because a plain
// literal would end at the first of them.
const std::string kPrivateData = std::string(4, '\0') + "HFS+ Private Data";

// Ends the whole unpacking, where other failures leave out one item.
class StopUnpacking : public ImageError {
public:
    using ImageError::ImageError;
};

// Items the Mac keeps out of sight at the volume's root.
bool isHiddenSystemItem(const std::string& name)
{
    return name == kPrivateData || name == ".HFS+ Private Directory Data\r" || name == ".journal"
        || name == ".journal_info_block";
}


// 0 is the catalog's "no date"; any other date stands as it is, those
// before 1970 too.
timespec macTime(uint32_t t)
{
    timespec ts{};
    // The subtraction is done in 64 bits with sign, so that dates before 1970 come out negative
    // instead of wrapping.
    ts.tv_sec = t == 0 ? 0 : time_t(int64_t(t) - kMacEpochOffset);
    return ts;
}

// The upper bound of a compressed file's size: what its stored blocks can give.
uint64_t decmpfsBound(const std::string& attribute, uint64_t resourceSize)
{
    const auto header = parseDecmpfs(attribute);
    if (!header || !isDecodableDecmpfs(header->type))
        return 0;
    // Type 3 is bounded by a fixed cap. For other types the bound counts one 64 KiB block for
    // every 8 bytes of resource fork, so 800 bytes allow at most 100 blocks, or 6553600 bytes. The
    // smaller of this and the size the header claims is used, which keeps an invented size from
    // inflating the estimate.
    const uint64_t most = header->type == 3 ? kMaxDecmpfsFork : resourceSize / 8 * kDecmpfsBlock;
    return std::min(header->size, most);
}

}  // namespace

HfsPlusReader::HfsPlusReader(DiskSource& volume, const ListingProgress& progress) : m_volume(volume)
{
    // The volume header occupies bytes 1024 to 1535, so anything shorter cannot hold one.
    if (volume.size() < 1536)
        throw ImageError("the HFS+ volume is truncated");
    const std::string header = volume.readString(1024, 512);
    const unsigned char* p = bytes(header);
    if (header.compare(0, 2, "H+") != 0 && header.compare(0, 2, "HX") != 0)
        throw ImageError("the HFS+ volume header is damaged");
    m_blockSize = be32(p + 40);
    m_totalBlocks = be32(p + 44);
    m_freeBlocks = be32(p + 48);
    // Later arithmetic leans on these limits: block sizes are powers of two from 512 bytes to 1
    // MiB, hence never zero in a division, and free blocks never exceed the total, so that the
    // blocks in use computed in checkItems cannot wrap below zero.
    if (m_blockSize < 512 || m_blockSize > (1u << 20) || (m_blockSize & (m_blockSize - 1)) != 0 || m_freeBlocks > m_totalBlocks)
        throw ImageError("the HFS+ volume header is damaged");
    // The order matters: checkItems pairs index 0 with the allocation file and index 1 with the
    // startup file.
    m_otherSpecialFiles = {HfsForkData::parse(p + 112), HfsForkData::parse(p + 432)};
    m_extentsData = HfsForkData::parse(p + 192);
    m_catalogData = HfsForkData::parse(p + 272);
    m_attributesData = HfsForkData::parse(p + 352);
    // Each step needs the ones before it. The catalog and attributes files may continue in the
    // overflow records, loadAttributes marks items that loadCatalog made, and checkItems can judge
    // extents only when the overflow map is filled and the items with known problems are marked.
    loadExtentsOverflow();
    loadCatalog(progress);
    loadAttributes();
    checkItems();
}

HfsPlusReader::~HfsPlusReader() = default;

// Returns the full extent list of a fork: the extents held in its own record, then those the
// overflow map adds. Throws when blocks are missing or lie outside the volume; a fork with size
// zero needs no overflow lookup.
std::vector<HfsExtent> HfsPlusReader::extentsOf(uint32_t fileId, uint8_t forkType, const HfsForkData& data) const
{
    std::vector<HfsExtent> extents = data.extents;
    uint64_t blocks = 0;
    for (const HfsExtent& e : extents)
        blocks += e.blockCount;
    // Rounded up to whole blocks: 4097 bytes in 4096-byte blocks need 2.
    const uint64_t needed = (data.logicalSize + m_blockSize - 1) / m_blockSize;
    while (blocks < needed) {
        // Overflow records are keyed by the fork block at which they continue. If a fork needs 10
        // blocks and its own record covers 6, the lookup asks for block 6; a record adding 4 then
        // ends the loop.
        const auto it = m_overflow.find({fileId, forkType, uint32_t(blocks)});
        if (it == m_overflow.end() || blocks > UINT32_MAX)
            throw ImageError("its extents are missing");
        uint64_t added = 0;
        for (const HfsExtent& e : it->second) {
            extents.push_back(e);
            added += e.blockCount;
        }
        // A record that adds no blocks would leave the key unchanged and the loop would never end.
        if (added == 0)
            throw ImageError("its extents are missing");
        blocks += added;
    }
    // The header may claim more blocks than the source holds. Taking the smaller count makes an
    // extent past the end of a truncated image fail here, before any read.
    const uint64_t volumeBlocks = std::min<uint64_t>(m_totalBlocks, m_volume.size() / m_blockSize);
    for (const HfsExtent& e : extents)
        if (uint64_t(e.startBlock) + e.blockCount > volumeBlocks)
            throw ImageError("its data lies outside the volume");
    return extents;
}

// For forks that belong to no checked item, such as the catalog itself: the overflow map is
// searched on each call.
HfsFork HfsPlusReader::forkOf(uint32_t fileId, uint8_t forkType, const HfsForkData& data) const
{
    return HfsFork(m_volume, m_blockSize, m_totalBlocks, data.logicalSize, extentsOf(fileId, forkType, data));
}

HfsFork HfsPlusReader::forkOf(const Item& item, bool resourceFork) const
{
    // Uses the extents that checkItems stored in the item instead of resolving them again, so it
    // is meant for items without a problem and after the constructor has run. The logical size
    // still comes from the catalog record, whose data fork starts at byte 88 and resource fork at
    // byte 168.
    const HfsForkData data = HfsForkData::parse(bytes(item.record, resourceFork ? 168 : 88));
    return HfsFork(m_volume, m_blockSize, m_totalBlocks, data.logicalSize, resourceFork ? item.resource : item.data);
}

void HfsPlusReader::loadExtentsOverflow()
{
    if (m_extentsData.logicalSize == 0)
        return;
    // The overflow file is opened with the extents in the header alone, since looking up more of
    // them would need the very map being filled here.
    const HfsFork file(m_volume, m_blockSize, m_totalBlocks, m_extentsData.logicalSize, m_extentsData.extents);
    HfsBTree tree(file);
    LostNodes lost;
    const bool whole = tree.forEachLeafRecord([&](const std::string& key, const std::string& data) {
        if (key.size() < 12 || data.size() < 64)
            throw ImageError("the extents overflow file is damaged");
        std::vector<HfsExtent> extents;
        for (int i = 0; i < 8; ++i) {
            const HfsExtent e{be32(bytes(data, std::size_t(i) * 8)), be32(bytes(data, std::size_t(i) * 8 + 4))};
            if (e.blockCount)
                extents.push_back(e);
        }
        // The key bytes hold the fork type at 2, the file id at 4 and the starting block at 8;
        // extentsOf builds its lookup in the same order of id, type and block.
        m_overflow[{be32(bytes(key, 4)), uint8_t(key[2]), be32(bytes(key, 8))}] = extents;
    }, {}, lost.counter());
    // Neither a loop in the records nor an unreadable node stops the load. Files whose extents
    // went missing fail later in extentsOf, one by one.
    noteCutChain(whole, "the extents overflow file");
    noteLostNodes(lost, "the extents overflow file", "the files whose extents {they} held are not shown");
}

// Fills m_items, with m_byId and m_children pointing into it by index. Indexes stay valid while
// the vector grows, where pointers would not.
void HfsPlusReader::loadCatalog(const ListingProgress& progress)
{
    const HfsFork file = forkOf(kCatalogFile, 0, m_catalogData);
    HfsBTree tree(file);
    LostNodes lost;
    const bool whole = tree.forEachLeafRecord([&](const std::string& key, const std::string& data) {
        if (key.size() < 8 || data.size() < 2)
            throw ImageError("the catalog is damaged");
        const int16_t type = int16_t(be16(bytes(data)));
        // Thread records are passed over here; addLostItems comes back for them when nodes were
        // lost.
        if (type != kFolderRecord && type != kFileRecord)
            return;
        Item item;
        item.parent = be32(bytes(key, 2));
        item.folder = type == kFolderRecord;
        // The stated name length is cut to what the key really holds. The comparison after
        // decoding then flags the cut name as damaged, while the readable part is kept for the
        // report.
        const std::size_t units = std::min<std::size_t>(be16(bytes(key, 6)), (key.size() - 8) / 2);
        if (!hfsNameToUtf8(bytes(key, 8), units, item.name) || units != be16(bytes(key, 6)))
            item.problem = "its name is damaged";
        // HFS+ allows a slash inside a name, but in a path it would split the name in two. A colon
        // takes its place, so "a/b" is written as "a:b".
        for (char& c : item.name)
            if (c == '/')
                c = ':';
        // A record of full length is the condition for storing it. From here on, an item without a
        // problem has its record, and other methods read fixed offsets up to 248 for files and 88
        // for folders without checking again.
        if ((item.folder && data.size() < 88) || (!item.folder && data.size() < 248)) {
            item.problem = "its catalog record is damaged";
            item.id = data.size() >= 12 ? be32(bytes(data, 8)) : 0;
        } else {
            item.id = be32(bytes(data, 8));
            item.record = data;
        }
        // The index is taken before the item is pushed at the end of this callback, so it is the
        // place the item is about to get. The first holder of an id keeps it; a later one stays in
        // the list with a problem, so that it is reported and not silently lost.
        const auto [known, fresh] = m_byId.emplace(item.id, m_items.size());
        if (!fresh && item.problem.empty())
            item.problem = "the catalog holds it twice";
        // The volume carries the name of its root folder.
        if (item.id == kRootFolder && fresh)
            m_volumeName = item.name;
        m_children.emplace(item.parent, m_items.size());
        m_items.push_back(std::move(item));
    }, [&progress](uint64_t read, uint64_t nodes) {
        // A progress callback that answers false cancels the load by throwing out of the tree
        // walk.
        if (progress && !progress(read, nodes))
            throw ImageError(kCancelled);
    }, lost.counter());
    noteCutChain(whole, "the catalog");
    if (lost.count) {
        m_catalogNodesLost = true;
        // This has to come before the search for the root, because it can supply a root folder
        // whose record was lost.
        addLostItems(tree, lost.reason);
        noteLostNodes(lost, "the catalog", "the items whose records {they} held are not shown");
    }
    // extractAll and list look the root up with at() and start from it without further checks;
    // this is where that is guaranteed.
    const auto root = m_byId.find(kRootFolder);
    if (root == m_byId.end() || !m_items[root->second].folder || !m_items[root->second].problem.empty())
        throw ImageError("the catalog has no root folder");
    for (const Item* child : childrenOf(kRootFolder))
        if (child->folder && child->name == kPrivateData && child->problem.empty())
            m_privateFolder = child->id;
    m_inodes.clear();
    // Hard links name their content by number, and that content lies as files in the private
    // folder. Indexing those files by name lets inodeOf find one without scanning the folder for
    // every link.
    if (m_privateFolder) {
        const auto range = m_children.equal_range(m_privateFolder);
        for (auto it = range.first; it != range.second; ++it)
            if (!m_items[it->second].folder)
                m_inodes.emplace(m_items[it->second].name, it->second);
    }
}

// Collects the compression attribute of each file that has one into m_decmpfs, keyed by file id.
// Records with other names or with keys too short to read are ignored, unlike in the other two
// trees, where a short record ends the load.
void HfsPlusReader::loadAttributes()
{
    if (m_attributesData.logicalSize == 0)
        return;
    const HfsFork file = forkOf(kAttributesFile, 0, m_attributesData);
    HfsBTree tree(file);
    LostNodes lost;
    static const std::string decmpfs = "com.apple.decmpfs";
    const bool whole = tree.forEachLeafRecord([&](const std::string& key, const std::string& data) {
        if (key.size() < 14 || data.size() < 4)
            return;
        const std::size_t units = be16(bytes(key, 12));
        if (units != decmpfs.size() || key.size() < 14 + units * 2)
            return;
        // The stored name is big-endian UTF-16, so it is compared unit by unit with the ASCII
        // characters.
        for (std::size_t i = 0; i < units; ++i)
            if (be16(bytes(key, 14 + i * 2)) != uint8_t(decmpfs[i]))
                return;
        // The map entry is made before the value is read and stays, though empty, when reading
        // fails. The file then still counts as compressed and is refused later, instead of being
        // copied as an ordinary file with an empty data fork.
        const uint32_t fileId = be32(bytes(key, 4));
        const uint32_t type = be32(bytes(data));
        // A damaged attribute leaves its file unreadable, not the volume.
        std::string& attribute = m_decmpfs[fileId];
        try {
            // Type 0x10 holds the value in the record itself, with its size at 12 and its bytes
            // from 16. A size that runs past the record leaves the attribute empty.
            if (type == 0x10 && data.size() >= 16) {
                const uint32_t size = be32(bytes(data, 12));
                if (16 + uint64_t(size) <= data.size())
                    attribute = data.substr(16, size);
            } else if (type == 0x20 && data.size() >= 88) {
                const HfsForkData fork = HfsForkData::parse(bytes(data, 8));
                attribute = forkOf(fileId, 0, fork).readAll(kMaxDecmpfsFork);
            }
        } catch (const ImageError&) {
            attribute.clear();
        }
    }, {}, lost.counter());
    noteCutChain(whole, "the attributes file");
    if (!lost.count)
        return;
    noteLostNodes(lost, "the attributes file", "the compressed files whose descriptions {they} held are not shown");
    // A compressed file whose description was lost would come out empty.
    for (Item& item : m_items)
        if (!item.folder && item.problem.empty() && (bytes(item.record)[41] & kUfCompressed) && !m_decmpfs.count(item.id))
            item.problem = "its compression cannot be read: " + lost.reason;
}

void HfsPlusReader::noteCutChain(bool whole, const std::string& tree)
{
    // The text is added to the skipped entries at the end of extractAll and list, so the caller
    // learns that the result may be incomplete.
    if (!whole)
        m_damage.push_back(tree + " (its records loop back before its last one; those past the loop are not read)");
}

void HfsPlusReader::noteLostNodes(const LostNodes& lost, const std::string& tree, const std::string& consequence)
{
    if (!lost.count)
        return;
    const bool one = lost.count == 1;
    // The consequence is written once for both numbers: with one lost node "{they} held" becomes
    // "it held", with more it becomes "they held".
    std::string said = consequence;
    if (const std::size_t at = said.find("{they}"); at != std::string::npos)
        said.replace(at, 6, one ? "it" : "they");
    m_damage.push_back(tree + " (" + std::to_string(lost.count) + " of its nodes cannot be read: " + lost.reason + "; " + said + ")");
}

// The items whose catalog records were lost with a node, named by their
// thread records where those were read: each is left out by name, with
// what lies in it. A root folder lost this way stands bare, so that the
// rest of the volume is still reached.
void HfsPlusReader::addLostItems(const HfsBTree& tree, const std::string& reason)
{
    // New items are gathered apart and joined to m_items after the walk. Until then their future
    // index is the size of m_items plus that of this list.
    std::vector<Item> lost;
    tree.forEachLeafRecord([&](const std::string& key, const std::string& data) {
        if (key.size() < 8 || data.size() < 10)
            return;
        const int16_t type = int16_t(be16(bytes(data)));
        // A thread record's key holds the item's own id.
        const uint32_t id = be32(bytes(key, 2));
        // An id already in m_byId has a catalog record that was read, so its thread adds nothing.
        if ((type != kFolderThreadRecord && type != kFileThreadRecord) || m_byId.count(id))
            return;
        Item item;
        item.id = id;
        // A thread record gives the parent id at 4, the name length at 8 and the name from 10; the
        // key supplies just the id.
        item.parent = be32(bytes(data, 4));
        item.folder = type == kFolderThreadRecord;
        const std::size_t units = std::min<std::size_t>(be16(bytes(data, 8)), (data.size() - 10) / 2);
        if (!hfsNameToUtf8(bytes(data, 10), units, item.name))
            return;
        std::replace(item.name.begin(), item.name.end(), '/', ':');
        item.problem = "its catalog record cannot be read: " + reason;
        // Tells markSubtree to go on into this folder in spite of its problem, so that what lies
        // in it is counted with it instead of being reported as unreached.
        item.recordLost = true;
        if (m_byId.emplace(id, m_items.size() + lost.size()).second)
            lost.push_back(std::move(item));
    });
    // No thread for the root was read either, so a nameless one is made up; the loop below
    // completes it like one found by its thread.
    if (!m_byId.count(kRootFolder)) {
        Item root;
        root.id = kRootFolder;
        root.folder = true;
        lost.push_back(std::move(root));
        m_byId.emplace(kRootFolder, m_items.size() + lost.size() - 1);
    }
    for (Item& item : lost) {
        if (item.id == kRootFolder) {
            item.problem.clear();
            item.recordLost = false;
            // A zeroed record of full file length stands in for the lost one: mode, dates and
            // Finder information read as not set, and reads at fixed offsets stay within the
            // string.
            item.record.assign(248, '\0');
            m_volumeName = item.name;
        }
        m_children.emplace(item.parent, m_items.size());
        m_items.push_back(std::move(item));
    }
}

void HfsPlusReader::checkItems()
{
    // Every allocation block belongs to one fork at most: the volume's own
    // structures first, then each item's data and resource forks. Where two
    // items claim the same blocks one of them is honest: an item claiming
    // more blocks than the volume has in use cannot be, so it yields; else
    // the one the catalog holds first keeps its blocks.
    constexpr std::size_t kVolume = SIZE_MAX;
    // The ranges in this map never overlap one another: an item's extent is added only after
    // takenBy finds it free, and the volume's ranges are merged as they are added. That is what
    // lets takenBy look at two neighbours instead of the whole map.
    std::map<uint64_t, std::pair<uint64_t, std::size_t>> taken;  // start → (end, owner)
    // The owner of a block in [start, end) that is taken already, or nullopt.
    auto takenBy = [&taken](uint64_t start, uint64_t end) -> std::optional<std::size_t> {
        // The range before the position may reach past start, and the one after it may begin
        // before end. With [10, 20) taken, a query for [15, 30) finds 20 > 15 in the earlier range
        // and returns its owner.
        auto it = taken.upper_bound(start);
        if (it != taken.begin() && std::prev(it)->second.first > start)
            return std::prev(it)->second.second;
        if (it != taken.end() && it->first < end)
            return it->second.second;
        return std::nullopt;
    };
    auto takeForVolume = [&](uint64_t start, uint64_t end) {
        // The volume's own structures may overlap each other: merge them.
        for (auto it = taken.lower_bound(start); it != taken.end() && it->first <= end;) {
            // Ranges that begin inside or right at the end of the new one are swallowed, and the
            // new end grows with them, which may bring further ranges into reach.
            end = std::max(end, it->second.first);
            it = taken.erase(it);
        }
        auto before = taken.lower_bound(start);
        // An earlier range that touches or covers start is extended instead, so no second entry is
        // made for the same blocks.
        if (before != taken.begin() && std::prev(before)->second.first >= start) {
            --before;
            before->second.first = std::max(before->second.first, end);
            return;
        }
        taken[start] = {end, kVolume};
    };
    // The boot area and header fill the first 1536 bytes: 3 blocks of 512 bytes, or 1 block of
    // 4096.
    const uint64_t headerBlocks = (1536 + m_blockSize - 1) / m_blockSize;
    takeForVolume(0, headerBlocks);
    // The last 1024 bytes are reserved as well. With 1000 blocks of 4096 bytes, (4096000 - 1024) /
    // 4096 is 999, so block 999 is taken.
    const uint64_t volumeBytes = uint64_t(m_totalBlocks) * m_blockSize;
    if (volumeBytes >= 1536)
        takeForVolume((volumeBytes - 1024) / m_blockSize, m_totalBlocks);
    const std::vector<std::pair<uint32_t, const HfsForkData*>> special = {
        {kExtentsFile, &m_extentsData}, {kCatalogFile, &m_catalogData}, {kAttributesFile, &m_attributesData},
        {kAllocationFile, &m_otherSpecialFiles[0]}, {kStartupFile, &m_otherSpecialFiles[1]}};
    for (const auto& [id, fork] : special) {
        try {
            for (const HfsExtent& e : extentsOf(id, 0, *fork))
                if (e.blockCount)
                    takeForVolume(e.startBlock, uint64_t(e.startBlock) + e.blockCount);
        } catch (const ImageError&) {
            // Files the reader does not use may be damaged without harm.
        }
    }
    // The catalog's files cannot together hold more than this, so a single item that claims more
    // is put behind the others.
    const uint64_t blocksInUse = m_totalBlocks - m_freeBlocks;
    std::vector<std::size_t> honestFirst;
    std::vector<std::size_t> claimingTooMuch;
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        Item& item = m_items[i];
        if (item.folder || !item.problem.empty())
            continue;
        // The extents found here are stored in the item and serve every later read of it. An item
        // whose extents cannot be resolved is marked and claims no blocks.
        try {
            item.data = extentsOf(item.id, 0, HfsForkData::parse(bytes(item.record, 88)));
            item.resource = extentsOf(item.id, 0xFF, HfsForkData::parse(bytes(item.record, 168)));
        } catch (const ImageError& e) {
            item.problem = e.what();
            continue;
        }
        uint64_t blocks = 0;
        for (const std::vector<HfsExtent>* extents : {&item.data, &item.resource})
            for (const HfsExtent& e : *extents)
                blocks += e.blockCount;
        (blocks > blocksInUse ? claimingTooMuch : honestFirst).push_back(i);
    }
    // Since the first claim wins, this order is the decision: the doubtful items ask for blocks
    // only after the others have taken theirs, and within each group catalog order holds.
    honestFirst.insert(honestFirst.end(), claimingTooMuch.begin(), claimingTooMuch.end());
    const auto sameExtents = [](const std::vector<HfsExtent>& a, const std::vector<HfsExtent>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const HfsExtent& x, const HfsExtent& y) {
            return x.startBlock == y.startBlock && x.blockCount == y.blockCount;
        });
    };
    for (const std::size_t i : honestFirst) {
        // Items in this list had no problem so far. In what follows each one becomes a second name
        // of an earlier item, gets its blocks entered in the map, or is refused.
        Item& item = m_items[i];
        // Two files of the same forks, block for block and byte for byte, are
        // one file under two names, as xorriso writes hard links into HFS+:
        // the later one is unpacked as a link to the first, whose blocks it
        // does not claim again.
        const HfsExtent* first = !item.data.empty() ? &item.data.front() : !item.resource.empty() ? &item.resource.front() : nullptr;
        if (first && first->blockCount && item.problem.empty()) {
            // The owner of the first extent is enough to find a candidate, because an identical
            // file would own exactly those blocks; the full comparison follows.
            const std::optional<std::size_t> owner = takenBy(first->startBlock, uint64_t(first->startBlock) + first->blockCount);
            if (owner && *owner != kVolume && *owner != i) {
                const Item& other = m_items[*owner];
                // Bytes 88 to 247 of the record are both fork descriptions, so logical sizes must
                // agree too, not just the blocks. Compressed files are kept out of this sharing.
                if (other.sameDataAs == kNoItem && sameExtents(item.data, other.data) && sameExtents(item.resource, other.resource)
                    && item.record.compare(88, 160, other.record, 88, 160) == 0
                    && !((bytes(item.record)[41] | bytes(other.record)[41]) & kUfCompressed)) {
                    item.sameDataAs = *owner;
                    // The first item is marked as well, because the walk may come to either name
                    // first and both must then use the same group.
                    m_items[*owner].sharesData = true;
                    continue;
                }
            }
        }
        // Remembers which entries this item made, so that a refusal after some extents were
        // accepted can take back those and no others.
        std::vector<uint64_t> added;
        for (const std::vector<HfsExtent>* extents : {&item.data, &item.resource}) {
            for (const HfsExtent& e : *extents) {
                // After the first conflict the remaining extents of both forks are passed over.
                if (!e.blockCount || !item.problem.empty())
                    continue;
                const uint64_t start = e.startBlock;
                const uint64_t end = start + e.blockCount;
                if (const std::optional<std::size_t> owner = takenBy(start, end)) {
                    item.problem = *owner == kVolume ? "its data overlaps the volume's own structures"
                                 : *owner == i       ? "its extents overlap each other"
                                                     : "its data overlaps another item's";
                    continue;
                }
                taken[start] = {end, i};
                added.push_back(start);
            }
        }
        // A refused item gives its blocks back to whoever honestly has them.
        if (!item.problem.empty())
            for (const uint64_t start : added)
                taken.erase(start);
    }
}

// The pointers lead into m_items and hold because the vector no longer changes once the catalog is
// loaded. An unknown folder id gives an empty list.
std::vector<const HfsPlusReader::Item*> HfsPlusReader::childrenOf(uint32_t folderId) const
{
    std::vector<const Item*> children;
    const auto range = m_children.equal_range(folderId);
    for (auto it = range.first; it != range.second; ++it)
        children.push_back(&m_items[it->second]);
    return children;
}

const HfsPlusReader::Item* HfsPlusReader::inodeOf(const Item& link) const
{
    if (!m_privateFolder)
        return nullptr;
    // The inode number lies at byte 44 of the link's record; number 25 is looked up as "iNode25".
    const auto found = m_inodes.find("iNode" + std::to_string(be32(bytes(link.record, 44))));
    return found == m_inodes.end() ? nullptr : &m_items[found->second];
}

uint64_t HfsPlusReader::storedBytesOf(const Item& item, bool resourceFork)
{
    const HfsForkData data = HfsForkData::parse(bytes(item.record, resourceFork ? 168 : 88));
    uint64_t left = data.logicalSize;
    uint64_t stored = 0;
    // The last extent usually reaches past the end of the file, so each is cut to the bytes left:
    // 10000 bytes in one extent of 3 blocks of 4096 ask about 10000 bytes, not 12288.
    for (const HfsExtent& e : resourceFork ? item.resource : item.data) {
        if (left == 0)
            break;
        const uint64_t n = std::min(left, uint64_t(e.blockCount) * m_blockSize);
        stored += m_volume.storedBytes(uint64_t(e.startBlock) * m_blockSize, n);
        left -= n;
    }
    return stored;
}

// Estimates what extractAll will write by applying the same choices as Walker: skipped items and
// second names cost nothing, and without data just small resource forks and small "._" files
// count.
uint64_t HfsPlusReader::bytesToWrite(bool withData)
{
    uint64_t total = 0;
    for (const Item& item : m_items) {
        // A file sharing another's forks is unpacked as a link to it.
        if (item.folder || !item.problem.empty() || item.sameDataAs != kNoItem)
            continue;
        const unsigned char* r = bytes(item.record);
        const uint64_t dataSize = HfsForkData::parse(r + 88).logicalSize;
        const uint64_t resourceSize = HfsForkData::parse(r + 168).logicalSize;
        const auto decmpfs = m_decmpfs.find(item.id);
        // A compressed file is charged for its decoded size alone, since its resource fork is not
        // unpacked as one.
        if ((r[41] & kUfCompressed) && decmpfs != m_decmpfs.end()) {
            if (withData)
                total += decmpfsBound(decmpfs->second, resourceSize);
            continue;
        }
        if (withData || (item.name.rfind("._", 0) == 0 && dataSize <= kListingForkLimit))
            total += storedBytesOf(item, false);
        // finish reads resource forks whole and refuses those above the memory limit, so none is
        // counted beyond that limit.
        if (withData || resourceSize <= kListingForkLimit)
            total += std::min(resourceSize, kMaxForkInMemory);
    }
    return total;
}

// The state of one unpacking run. The members are filled by position in extractAll, so their order
// is part of the contract. reached is indexed by item and feeds the final report, while visited
// holds folder ids and stops loops.
struct HfsPlusReader::Walker {
    HfsPlusReader& reader;
    std::string root;
    std::vector<std::string>& skipped;
    bool withData = true;
    uint64_t byteLimit = UINT64_MAX;
    std::vector<bool> reached;
    std::set<uint32_t> visited;
    std::map<uint32_t, std::string> linkedInodes;  // inode number → first path written
    std::map<uint32_t, std::string> failedInodes;  // inode number → why it could not be written
    std::map<std::size_t, std::string> sharedData;  // first of the items sharing forks → first path written

    void skip(const std::string& path, const std::string& why) { skipped.push_back(path + " (" + why + ")"); }

    // Works for references into m_items alone; a copy of an item would give a meaningless index.
    std::size_t indexOf(const Item& item) const { return std::size_t(&item - reader.m_items.data()); }

    void count(uint64_t bytes)
    {
        // Called after the bytes were written, so the limit can be passed by the last piece.
        // copyData keeps its pieces to one copy window for that reason.
        reader.m_written += bytes;
        if (reader.m_written > byteLimit)
            throw StopUnpacking("the volume holds more than the limit of " + std::to_string(byteLimit) + " bytes");
        // Reports at most once for every 4 MiB written, so that many small files do not flood the
        // callback.
        if (reader.m_progress && reader.m_written - reader.m_reported >= kProgressStep) {
            reader.m_reported = reader.m_written;
            reader.m_progress(reader.m_written);
        }
    }

    // The items of one folder; `level` is theirs, 1 at the volume's root.
    void folderContents(int dirFd, uint32_t id, const std::string& rel, int level)
    {
        // Decides for each child whether it can be written, hands it to folder or file, and turns
        // a failure into a skipped entry so that its siblings still come out. Two failures pass
        // through instead: StopUnpacking and a full disk, which would meet every following item as
        // well.
        const std::vector<const Item*> children = reader.childrenOf(id);
        // Which items have a "._NAME" beside them in the volume, without asking the disk.
        std::set<std::string> sidecars;
        for (const Item* child : children)
            if (child->name.rfind("._", 0) == 0)
                sidecars.insert(child->name.substr(2));
        for (const Item* item : children) {
            // Marked before anything is decided: whether the item is written, hidden or skipped,
            // it is then not reported a second time as unreached.
            reached[indexOf(*item)] = true;
            if (id == kRootFolder && isHiddenSystemItem(item->name)) {
                // Hidden items are left out without a message, so what lies in them is marked too.
                // Files in the private folder still come out through the links that name them.
                reader.markSubtree(*item, reached);
                continue;
            }
            const std::string path = rel.empty() ? item->name : rel + "/" + item->name;
            std::string why = item->problem.empty() ? unusableNameReason(item->name) : item->problem;
            if (why.empty() && level > kMaxLevels)
                why = "it lies deeper than " + std::to_string(kMaxLevels) + " folders";
            if (why.empty() && root.size() + 1 + path.size() > kMaxPath)
                why = "its path is longer than " + std::to_string(kMaxPath + 1) + " bytes";
            if (why.empty()) {
                try {
                    const bool sidecar = sidecars.count(item->name) > 0;
                    if (item->folder)
                        folder(dirFd, *item, path, level, sidecar);
                    else
                        file(dirFd, *item, path, sidecar);
                    continue;
                } catch (const StopUnpacking&) {
                    // StopUnpacking is itself an ImageError, so it has to be caught ahead of the
                    // general handler, which would reduce it to one skipped item.
                    throw;
                } catch (const ImageError& e) {
                    if (e.what() == std::string(kNotEnoughSpace))
                        throw;
                    why = e.what();
                }
            }
            skip(path, why + withContents(*item, item->folder ? reader.markSubtree(*item, reached) : 0));
        }
    }

    void folder(int dirFd, const Item& item, const std::string& path, int level, bool sidecar)
    {
        const std::string name = lastComponent(path);
        // A folder id seen before means that the folder contains itself or hangs in two places.
        // Checking before the directory is made leaves nothing behind to remove.
        if (!visited.insert(item.id).second)
            throw ImageError("the catalog loops");
        // Created with full access for the owner, because the stored mode might forbid writing the
        // contents; the real mode follows once they are in place.
        if (::mkdirat(dirFd, name.c_str(), 0700) != 0)
            throw ImageError(writeFailureReason(path, errno));
        const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            // Kept aside because the removal that follows can change errno.
            const int error = errno;
            ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
            throw ImageError(writeFailureReason(path, error));
        }
        try {
            folderContents(fd, item.id, path, level + 1);
        } catch (...) {
            ::close(fd);
            throw;
        }
        // Mode and dates come after the contents: a read-only mode would block them, and each new
        // entry would change the folder's modification date.
        const uint16_t mode = be16(bytes(item.record, 42));
        // The stored mode, kept readable and searchable for us to walk and remove.
        ::fchmod(fd, mode ? ((mode & 0777) | S_IRUSR | S_IXUSR) : 0755);
        finish(fd, item, path, false, sidecar);
        ::close(fd);
    }

    // Dates and Finder information once the item's content is in place.
    void finish(int fd, const Item& item, const std::string& path, bool link, bool sidecar)
    {
        const std::string fullPath = root + "/" + path;
        const unsigned char* r = bytes(item.record);
        // The system expects the access date first and the modification date second; they stand at
        // 24 and 16 in the record.
        const timespec times[2] = {macTime(be32(r + 24)), macTime(be32(r + 16))};
        // A link's Finder information only marks it as a link.
        std::string info = link ? std::string() : item.record.substr(48, 32);
        if (info == std::string(32, '\0'))
            info.clear();
        std::string fork;
        // A compressed file's resource fork may hold its packed data, so it is not carried over as
        // a resource fork.
        if (!item.folder && !link && !(r[41] & kUfCompressed)) {
            const uint64_t size = HfsForkData::parse(r + 168).logicalSize;
            // A listing still reads small forks, so that sizes come out as in
            // a whole unpack; large ones wait for the contents.
            if (size && (withData || size <= kListingForkLimit)) {
                try {
                    fork = reader.forkOf(item, true).readAll(kMaxForkInMemory);
                    count(fork.size());
                } catch (const StopUnpacking&) {
                    // Going over the byte limit while counting the fork must end the run and not
                    // be taken for an unreadable fork.
                    throw;
                } catch (const ImageError& e) {
                    const std::string why = std::string("its resource fork cannot be read: ") + e.what();
                    // Lost with a damaged part of the image: the file is not
                    // copied as if it were whole, as extracting it is not.
                    if (withData && tellsOfDamagedImage(e.what()))
                        throw ImageError(why);
                    // The file itself is kept; the entry tells that its fork is missing.
                    skip(path, why);
                }
            }
        }
        // A sidecar carried in the volume (as makehybrid writes them) holds the whole Finder
        // information, where the catalog may hold only type and creator: it must not be shadowed.
        if (!info.empty() && sidecar && appleDoubleEntry(readSidecarFile(sidecarPathFor(fullPath), kSidecarHead), 9))
            info.clear();
        // A failure to store the metadata is reported but does not cost the file, whose content is
        // already written.
        if ((!info.empty() || !fork.empty()) && !storeMacMetadata(fullPath, info, fork))
            skipped.push_back(path + " (Mac metadata)");
        // There is no descriptor for a link, so fd is here the folder that holds it, and the date
        // is set by name on the link itself. In the other branch fd is the open item. Dates are
        // set last, because a later write would replace them.
        if (link) {
            ::utimensat(fd, lastComponent(fullPath).c_str(), times, AT_SYMLINK_NOFOLLOW);
        } else {
            // 0 is the catalog's "no date".
            if (const uint32_t created = be32(r + 12))
                reader.m_creationDates.emplace_back(path, int64_t(macTime(created).tv_sec));
            ::futimens(fd, times);
        }
    }

    // Another name of a file already written at `firstPath`.
    void linkTo(const std::string& firstPath, int dirFd, const std::string& name, const std::string& path)
    {
        // With flags 0 a first path that is a symbolic link is linked as such, not followed.
        if (::linkat(AT_FDCWD, (root + "/" + firstPath).c_str(), dirFd, name.c_str(), 0) != 0)
            throw ImageError(writeFailureReason(path, errno));
    }

    // Finds the item that really holds the content, links to it when it was written under another
    // name, and otherwise writes it. The maps are filled after a success, or after a failure for
    // inodes, so that later names of the same content repeat the outcome.
    void file(int dirFd, const Item& item, const std::string& path, bool sidecar)
    {
        const std::string name = lastComponent(path);
        // Finder type and creator mark the links; an ordinary file passes both tests and is its
        // own content.
        const std::string type = item.record.substr(48, 4);
        const std::string creator = item.record.substr(52, 4);
        const Item* content = &item;
        uint32_t inode = 0;
        if (type == "hlnk" && creator == "hfs+") {
            inode = be32(bytes(item.record, 44));
            // An inode that failed once gives the same reason for each further link, without
            // another attempt.
            if (const auto failed = failedInodes.find(inode); failed != failedInodes.end())
                throw ImageError(failed->second);
            if (const auto first = linkedInodes.find(inode); first != linkedInodes.end()) {
                linkTo(first->second, dirFd, name, path);
                return;
            }
            content = reader.inodeOf(item);
            if (!content)
                throw ImageError("the file it links to is missing");
            // The inode lies in the private folder, which the walk does not enter, so it is marked
            // here.
            reached[indexOf(*content)] = true;
            if (!content->problem.empty()) {
                failedInodes[inode] = content->problem;
                throw ImageError(content->problem);
            }
        } else if (type == "fdrp" && creator == "MACS") {
            throw ImageError("links to folders are not unpacked");
        }
        const bool shared = content->sameDataAs != kNoItem || content->sharesData;
        // Both sides arrive at the same number: if item 12 has sameDataAs 7, item 12 yields 7 by
        // that field and item 7 yields its own index. Whichever the walk meets first writes the
        // data.
        const std::size_t group = content->sameDataAs != kNoItem ? content->sameDataAs : indexOf(*content);
        if (shared) {
            if (const auto first = sharedData.find(group); first != sharedData.end()) {
                linkTo(first->second, dirFd, name, path);
                return;
            }
        }
        try {
            writeFile(dirFd, *content, name, path, sidecar);
        } catch (const ImageError& e) {
            // A failure is remembered for inodes only. A file that shares its forks is tried
            // afresh under its next name.
            if (inode)
                failedInodes[inode] = e.what();
            throw;
        }
        if (inode)
            linkedInodes[inode] = path;
        if (shared)
            sharedData.emplace(group, path);
    }

    // Writes one file or symbolic link under the given name, taking everything but the name from
    // content, which for a hard link is the inode's item. On failure a partly written file is
    // removed, so that a name on disk means its content arrived.
    void writeFile(int dirFd, const Item& content, const std::string& name, const std::string& path, bool sidecar)
    {
        const unsigned char* c = bytes(content.record);
        const uint16_t mode = be16(c + 42);
        const uint16_t kind = mode & S_IFMT;
        // A kind of zero means that no mode was recorded, and the item is taken for a regular
        // file.
        if (kind != 0 && kind != S_IFREG && kind != S_IFLNK)
            throw ImageError("devices, pipes and sockets are not unpacked");
        const HfsForkData data = HfsForkData::parse(c + 88);
        if (kind == S_IFLNK) {
            std::string target;
            try {
                target = reader.forkOf(content, false).readAll(kMaxLinkTarget);
            } catch (const ImageError&) {
                throw ImageError("its link target is damaged");
            }
            // The system call would stop at a NUL and silently make a link to a shorter path.
            if (target.empty() || target.find('\0') != std::string::npos)
                throw ImageError("its link target is damaged");
            if (::symlinkat(target.c_str(), dirFd, name.c_str()) != 0)
                throw ImageError(writeFailureReason(path, errno));
            // The folder's descriptor is passed on, as finish expects for a link.
            finish(dirFd, content, path, true, sidecar);
            return;
        }
        const auto decmpfs = reader.m_decmpfs.find(content.id);
        // The flag alone does not make a file compressed: without an attribute to describe it, the
        // data fork is copied as it stands.
        const bool compressed = (c[41] & kUfCompressed) && decmpfs != reader.m_decmpfs.end();
        std::optional<DecmpfsHeader> header;
        if (compressed) {
            header = parseDecmpfs(decmpfs->second);
            if (!header || !isDecodableDecmpfs(header->type))
                throw ImageError("it is compressed in a way that cannot be read here");
        }
        // O_EXCL refuses a name that already exists, for instance when the target file system
        // takes two names of the volume for the same one. Until the content is complete the owner
        // alone has access.
        const int fd = ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            throw ImageError(writeFailureReason(path, errno));
        try {
            const uint64_t size = compressed ? header->size : data.logicalSize;
            // A listing still writes the small "._NAME" files that carry other
            // items' Finder information and forks.
            const bool writeData = withData || (name.rfind("._", 0) == 0 && data.logicalSize <= kListingForkLimit);
            if (writeData && compressed) {
                std::string fork;
                // Type 4 has its blocks in the resource fork; for any other type the decoder gets
                // an empty string.
                if (header->type == 4)
                    fork = reader.forkOf(content, true).readAll(kMaxDecmpfsFork);
                uint64_t at = 0;
                // The decoder delivers pieces in file order, so a running offset places each of
                // them. count takes what writeSparse reports, not the length of the piece.
                decodeDecmpfs(decmpfs->second, fork, [&](const char* p, std::size_t n) {
                    count(writeSparse(fd, p, n, at));
                    at += n;
                });
            } else if (writeData) {
                copyData(fd, content);
            }
            // The size; whatever was not written is a hole.
            if (::ftruncate(fd, off_t(size)) != 0)
                throw ImageError(errno == EFBIG ? "it is larger than the cache's file system allows" : writeFailureReason(path, errno));
            ::fchmod(fd, mode ? ((mode & 0777) | S_IRUSR) : 0644);
            // Called within the try block, so that an unreadable resource fork can still cause the
            // file to be removed.
            finish(fd, content, path, false, sidecar);
        } catch (...) {
            ::close(fd);
            ::unlinkat(dirFd, name.c_str(), 0);
            throw;
        }
        // Some file systems report a failed write only on closing, so the file is not accepted
        // before this succeeds.
        if (::close(fd) != 0) {
            ::unlinkat(dirFd, name.c_str(), 0);
            throw ImageError(kNotEnoughSpace);
        }
    }

    // The data fork extent by extent; zeros the image stores as such are never read.
    void copyData(int fd, const Item& content)
    {
        // Building the fork repeats the checks on overlap, bounds and covered length; the loop
        // below then uses just its size.
        const HfsFork fork = reader.forkOf(content, false);
        uint64_t fileOffset = 0;
        for (const HfsExtent& e : content.data) {
            if (fileOffset >= fork.size())
                break;
            // Cut to the end of the file, so that the unused rest of the last block is not copied.
            const uint64_t length = std::min(fork.size() - fileOffset, uint64_t(e.blockCount) * reader.m_blockSize);
            const uint64_t start = uint64_t(e.startBlock) * reader.m_blockSize;
            // An extent of 150 MiB is copied in windows of 64, 64 and 22 MiB, with the limit and
            // progress looked at after each.
            for (uint64_t done = 0; done < length; done += kCopyWindow) {
                const uint64_t n = std::min(kCopyWindow, length - done);
                count(copySparse(reader.m_volume, start + done, n, fd, fileOffset + done));
            }
            fileOffset += length;
        }
    }
};

// Marks an item and what hangs below it as dealt with and returns the number of items met below
// it. An explicit stack is used, so deep nesting costs no call depth.
std::size_t HfsPlusReader::markSubtree(const Item& top, std::vector<bool>& reached) const
{
    std::size_t inside = 0;
    std::vector<const Item*> pending{&top};
    std::set<uint32_t> seen;
    while (!pending.empty()) {
        const Item* item = pending.back();
        pending.pop_back();
        reached[std::size_t(item - m_items.data())] = true;
        // Folders with a problem of their own are not entered unless their record was lost; what
        // lies in them is left for unreached to name. The set of ids ends loops between folders.
        if (item->folder && (item->problem.empty() || item->recordLost) && seen.insert(item->id).second)
            for (const Item* child : childrenOf(item->id)) {
                pending.push_back(child);
                ++inside;
            }
    }
    return inside;
}

std::string HfsPlusReader::withContents(const Item& item, std::size_t inside)
{
    // Only a lost record takes along what the catalog still holds in it.
    if (!item.recordLost || inside == 0)
        return {};
    return inside == 1 ? ", with 1 item inside" : ", with " + std::to_string(inside) + " items inside";
}

std::vector<std::string> HfsPlusReader::unreached(const std::vector<bool>& reached) const
{
    // Finds the items that neither the walk nor a skipped folder accounted for, and reports them
    // by the top of each cut-off subtree. A copy of the marks is extended on the way, so that an
    // item already covered by a reported top is not named again.
    std::vector<bool> covered = reached;
    std::vector<std::string> found;
    // Covers the item and what lies in it; returns how many items that is.
    auto cover = [&](std::size_t top) {
        std::size_t inside = 0;
        std::vector<std::size_t> pending{top};
        // Marking when an item is put on the stack, not when it is taken off, keeps folders that
        // contain each other from being added twice.
        covered[top] = true;
        while (!pending.empty()) {
            const Item& item = m_items[pending.back()];
            pending.pop_back();
            if (!item.folder)
                continue;
            const auto range = m_children.equal_range(item.id);
            for (auto it = range.first; it != range.second; ++it)
                if (!covered[it->second]) {
                    covered[it->second] = true;
                    pending.push_back(it->second);
                    ++inside;
                }
        }
        return inside;
    };
    auto name = [&](std::size_t top, std::size_t inside) {
        const std::string within = inside == 1 ? ", with 1 item inside" : ", with " + std::to_string(inside) + " items inside";
        found.push_back(m_items[top].name + " (not reached from the root" + (inside ? within : std::string()) + ")");
    };
    // The items of a folder lost with its record and its thread: one line
    // for them all, where naming each would say no more.
    std::map<uint32_t, std::vector<std::size_t>> ofLostFolder;
    // The top of each unreached subtree, then what hangs in loops of folders.
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        if (covered[i])
            continue;
        const auto parent = m_byId.find(m_items[i].parent);
        // An item whose parent folder is itself still uncovered is left alone, since it will be
        // covered with that parent. One that names itself as parent cannot wait for it and is
        // treated as a top.
        const bool parentPending = parent != m_byId.end() && parent->second != i && m_items[parent->second].folder
                                && !covered[parent->second];
        // The parent id is known nowhere, which after lost nodes points to a folder whose record
        // went with them. Its children are gathered by that id for a shared entry.
        if (m_catalogNodesLost && parent == m_byId.end())
            ofLostFolder[m_items[i].parent].push_back(i);
        else if (!parentPending)
            name(i, cover(i));
    }
    for (const auto& [folder, tops] : ofLostFolder) {
        if (tops.size() == 1) {
            name(tops.front(), cover(tops.front()));
            continue;
        }
        std::size_t count = 0;
        // Counts every top and what lies in it. Two tops, one of them with 3 items inside, make 5,
        // and the entry reads as the first name and 4 other items.
        for (const std::size_t top : tops)
            count += 1 + cover(top);
        found.push_back(m_items[tops.front()].name + " and " + std::to_string(count - 1)
                        + " other items (not reached from the root: the record of their folder cannot be read)");
    }
    // What is still uncovered has an uncovered parent all the way round, as when folder A lies in
    // B and B in A. The first item met stands for its loop.
    for (std::size_t i = 0; i < m_items.size(); ++i)
        if (!covered[i])
            name(i, cover(i));
    return found;
}

// Writes the volume into an existing folder. Items left out are added to skipped, while a full
// disk or the byte limit ends the run by an exception, and what was written until then stays for
// the caller to deal with.
void HfsPlusReader::extractAll(const std::string& folder, std::vector<std::string>& skipped, bool withData, uint64_t byteLimit)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw ImageError(folder + ": " + std::strerror(errno));
    Walker walker{*this, absolutePath(folder), skipped, withData, byteLimit, std::vector<bool>(m_items.size(), false), {}, {}, {}, {}};
    // The root is the target folder itself and no item of its own in the result, so it is marked
    // here; being in visited, it also cannot turn up again as a subfolder.
    walker.reached[m_byId.at(kRootFolder)] = true;
    walker.visited.insert(kRootFolder);
    try {
        walker.folderContents(fd, kRootFolder, "", 1);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    for (const std::string& item : unreached(walker.reached))
        skipped.push_back(item);
    // Damage to the trees comes last, after the items it may have cost.
    skipped.insert(skipped.end(), m_damage.begin(), m_damage.end());
}

// The listing walks as extractAll does and keeps what it would write.
std::vector<HfsPlusReader::ListedItem> HfsPlusReader::list(std::vector<std::string>& skipped)
{
    std::vector<ListedItem> listed;
    std::vector<bool> reached(m_items.size(), false);
    std::set<uint32_t> visited{kRootFolder};
    reached[m_byId.at(kRootFolder)] = true;
    // A folder still to be read: its id, its index in the result, its path and the level of its
    // contents.
    struct Pending {
        uint32_t id;
        std::size_t listed;
        std::string path;
        int level;  // of its contents
    };
    // The root has no entry in the result, and SIZE_MAX as parent index says so to the caller.
    std::vector<Pending> pending{{kRootFolder, SIZE_MAX, {}, 1}};
    while (!pending.empty()) {
        // Moved out before the pop, because pushing subfolders further down could move the
        // vector's elements.
        const Pending folder = std::move(pending.back());
        pending.pop_back();
        for (const Item* item : childrenOf(folder.id)) {
            reached[std::size_t(item - m_items.data())] = true;
            if (folder.id == kRootFolder && isHiddenSystemItem(item->name)) {
                markSubtree(*item, reached);
                continue;
            }
            const std::string path = folder.path.empty() ? item->name : folder.path + "/" + item->name;
            std::string why = item->problem.empty() ? unusableNameReason(item->name) : item->problem;
            if (why.empty() && folder.level > kMaxLevels)
                why = "it lies deeper than " + std::to_string(kMaxLevels) + " folders";
            if (why.empty() && path.size() > kMaxPath)
                why = "its path is longer than " + std::to_string(kMaxPath + 1) + " bytes";
            ListedItem entry;
            entry.parent = folder.listed;
            // Points into m_items, so listed entries must not outlive the reader.
            entry.name = &item->name;
            const Item* content = item;
            if (why.empty() && item->folder) {
                entry.kind = ListedItem::Kind::Folder;
                if (!visited.insert(item->id).second)
                    why = "the catalog loops";
            } else if (why.empty()) {
                const std::string type = item->record.substr(48, 4);
                const std::string creator = item->record.substr(52, 4);
                if (type == "hlnk" && creator == "hfs+") {
                    content = inodeOf(*item);
                    if (!content)
                        why = "the file it links to is missing";
                    else if (!content->problem.empty())
                        why = content->problem;
                    // The inode is marked as reached even when its problem keeps the link out. If
                    // none was found, content falls back to the item, so that the record pointer
                    // below has something to refer to.
                    if (content)
                        reached[std::size_t(content - m_items.data())] = true;
                    else
                        content = item;
                } else if (type == "fdrp" && creator == "MACS") {
                    why = "links to folders are not unpacked";
                }
            }
            // Read only while why is empty; an item with a damaged record may have no record at
            // all.
            const unsigned char* c = bytes(content->record);
            if (why.empty() && !item->folder) {
                const uint16_t kind = be16(c + 42) & S_IFMT;
                const auto decmpfs = m_decmpfs.find(content->id);
                const bool compressed = (c[41] & kUfCompressed) && decmpfs != m_decmpfs.end();
                entry.size = HfsForkData::parse(c + 88).logicalSize;
                if (kind != 0 && kind != S_IFREG && kind != S_IFLNK) {
                    why = "devices, pipes and sockets are not unpacked";
                } else if (kind == S_IFLNK) {
                    entry.kind = ListedItem::Kind::Link;
                    entry.size = 0;
                    try {
                        // A failed read leaves the target empty, which the next test reports as
                        // damaged.
                        entry.linkTarget = forkOf(*content, false).readAll(kMaxLinkTarget);
                    } catch (const ImageError&) {
                    }
                    if (entry.linkTarget.empty() || entry.linkTarget.find('\0') != std::string::npos)
                        why = "its link target is damaged";
                } else if (compressed) {
                    const auto header = parseDecmpfs(decmpfs->second);
                    if (!header || !isDecodableDecmpfs(header->type))
                        why = "it is compressed in a way that cannot be read here";
                    else
                        entry.size = header->size;
                } else {
                    // Capped because larger forks are not read; compressed files leave this field
                    // alone.
                    entry.resourceSize = std::min(HfsForkData::parse(c + 168).logicalSize, kMaxForkInMemory);
                }
                if (entry.kind == ListedItem::Kind::File)
                    entry.finderInfo = content->record.substr(48, 32);
            } else if (why.empty()) {
                entry.finderInfo = item->record.substr(48, 32);
            }
            if (!why.empty()) {
                skipped.push_back(path + " (" + why + withContents(*item, item->folder ? markSubtree(*item, reached) : 0) + ")");
                continue;
            }
            if (entry.finderInfo == std::string(32, '\0'))
                entry.finderInfo.clear();
            // The handle for copyData, storedBytes, readData and resourceFork. Hard links to one
            // inode get the same value, by which a caller can tell that they are one file.
            entry.content = std::size_t(content - m_items.data());
            const uint16_t mode = be16(c + 42);
            entry.mode = mode ? mode & 0777 : item->folder ? 0755 : 0644;
            entry.created = macTime(be32(c + 12));
            entry.modified = macTime(be32(c + 16));
            entry.accessed = macTime(be32(c + 24));
            // Entries are added before their contents are visited, so a parent's index is always
            // lower than its children's.
            listed.push_back(std::move(entry));
            if (item->folder)
                pending.push_back({item->id, listed.size() - 1, path, folder.level + 1});
        }
    }
    for (const std::string& item : unreached(reached))
        skipped.push_back(item);
    skipped.insert(skipped.end(), m_damage.begin(), m_damage.end());
    return listed;
}

// Writes the content of one listed file to fd, starting at offset 0. Returns false when progress
// asks to stop, in which case the file is left incomplete for the caller to remove; damage throws.
bool HfsPlusReader::copyData(std::size_t content, int fd, const std::function<bool(uint64_t)>& progress)
{
    const Item& item = m_items[content];
    const unsigned char* c = bytes(item.record);
    const auto decmpfs = m_decmpfs.find(item.id);
    uint64_t size = 0;
    uint64_t end = 0;
    if ((c[41] & kUfCompressed) && decmpfs != m_decmpfs.end()) {
        const auto header = parseDecmpfs(decmpfs->second);
        if (!header || !isDecodableDecmpfs(header->type))
            throw ImageError("it is compressed in a way that cannot be read here");
        const std::string fork = header->type == 4 ? forkOf(item, true).readAll(kMaxDecmpfsFork) : std::string();
        uint64_t at = 0;
        bool going = true;
        decodeDecmpfs(decmpfs->second, fork, [&](const char* p, std::size_t n) {
            writeSparse(fd, p, n, at, &end);
            at += n;
            // After a refusal progress is not asked again, and the answer takes effect when the
            // decoder returns.
            going = going && (!progress || progress(n));
        });
        if (!going)
            return false;
        size = header->size;
    } else {
        const HfsFork fork = forkOf(item, false);
        size = fork.size();
        uint64_t fileOffset = 0;
        for (const HfsExtent& e : item.data) {
            if (fileOffset >= size)
                break;
            const uint64_t length = std::min(size - fileOffset, uint64_t(e.blockCount) * m_blockSize);
            const uint64_t start = uint64_t(e.startBlock) * m_blockSize;
            // Pieces of 1 MiB, so that progress and a cancel keep their rhythm.
            for (uint64_t done = 0; done < length; done += 1 << 20) {
                // The last piece is the remainder: an extent of 2.5 MiB gives two pieces of 1 MiB
                // and one of 512 KiB.
                const uint64_t n = std::min<uint64_t>(1 << 20, length - done);
                copySparse(m_volume, start + done, n, fd, fileOffset + done, &end);
                if (progress && !progress(n))
                    return false;
            }
            fileOffset += length;
        }
    }
    // Holes at the end were never written, so the final size is passed along with the end that the
    // writes reported.
    finishSparseFile(fd, size, end, "it is larger than the file system allows");
    return true;
}

uint64_t HfsPlusReader::storedBytes(std::size_t content)
{
    const Item& item = m_items[content];
    const auto decmpfs = m_decmpfs.find(item.id);
    if ((bytes(item.record)[41] & kUfCompressed) && decmpfs != m_decmpfs.end()) {
        const auto header = parseDecmpfs(decmpfs->second);
        // A compressed file is given at its unpacked size, and as zero when its header cannot be
        // parsed.
        return header ? header->size : 0;
    }
    return storedBytesOf(item, false);
}

std::string HfsPlusReader::readData(std::size_t content, uint64_t limit)
{
    const HfsFork fork = forkOf(m_items[content], false);
    // Returns at most limit bytes from the start. A shorter file gives what it has, and an empty
    // one an empty string.
    std::string data(std::size_t(std::min(limit, fork.size())), '\0');
    fork.read(0, data.data(), data.size());
    return data;
}

std::string HfsPlusReader::resourceFork(std::size_t content)
{
    const Item& item = m_items[content];
    // Without a resource fork nothing is built or read; a fork above the memory limit throws in
    // readAll.
    if (HfsForkData::parse(bytes(item.record, 168)).logicalSize == 0)
        return {};
    return forkOf(item, true).readAll(kMaxForkInMemory);
}

}  // namespace diskimage
