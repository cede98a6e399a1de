#pragma once
// Our own reader of HFS+ and HFSX volumes: the catalog, the extents
// overflow file and the attributes file, with hard and symbolic links,
// Finder information, resource forks and zlib-compressed files.
//
// Unpacking costs what the image stores: an item whose extents leave the
// volume or overlap each other is left out, and of two items claiming the
// same blocks the one claiming more than the volume uses, else the later
// one, unless both have the same forks to the block: those are one file
// under two names, unpacked as hard links. Ranges the image holds as zeros
// become holes. One damaged item (a name no file here can carry, a bad
// record, extent or compressed stream) leaves out that item alone and
// names it, as do items that the walk from the root never reaches. A
// B-tree node that cannot be read (a damaged chunk of the image) loses
// the records it held alone: the catalog's items are then named by their
// thread records where those were read, a folder with what lies in it.

#include "DiskSource.h"
#include "HfsBTree.h"
#include "HfsFork.h"
#include "ListingProgress.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace diskimage {

class HfsPlusReader {
public:
    static constexpr bool kAvailable = true;
    // The common limits of the places items go: levels of folders, and
    // bytes of a path (with its folder) that the system still takes.
    static constexpr int kMaxLevels = 1024;
    static constexpr std::size_t kMaxPath = 4095;

    // Throws ImageError when the volume header or a B-tree is damaged, and
    // ImageError(kCancelled) when `progress` (told the catalog's nodes read)
    // answers false.
    explicit HfsPlusReader(DiskSource& volume, const ListingProgress& progress = {});
    ~HfsPlusReader();

    const std::string& volumeName() const { return m_volumeName; }

    // The bytes that unpacking would write: what the image stores for the
    // items that can be unpacked (without data: their small forks only).
    uint64_t bytesToWrite(bool withData);

    // Writes the volume's items below `folder`; items that cannot be
    // unpacked are left out and named in `skipped`. Without data, files get
    // their sizes as holes; only resource forks and "._NAME" files of up to
    // 64 KiB are read: a listing that costs next to no space. More than
    // `byteLimit` bytes of data end the unpacking with an ImageError.
    void extractAll(const std::string& folder, std::vector<std::string>& skipped, bool withData = true,
                    uint64_t byteLimit = UINT64_MAX);
    // Bytes of data and forks written by extractAll.
    uint64_t bytesWritten() const { return m_written; }
    // The creation dates the catalog gives the items extractAll wrote (but
    // links), by their paths below the folder: their own birth is the unpacking.
    const std::vector<std::pair<std::string, int64_t>>& creationDates() const { return m_creationDates; }
    // Told bytesWritten() as extractAll goes, every few megabytes.
    void setProgress(std::function<void(uint64_t written)> progress) { m_progress = std::move(progress); }

    // The items extractAll would write, without writing any, each folder
    // before its contents, by the same rules; `skipped` names the others.
    struct ListedItem {
        std::size_t parent = SIZE_MAX;  // index in the list; SIZE_MAX at the root
        const std::string* name = nullptr;
        std::size_t content = 0;  // the catalog item holding the data: a hard link's file
        enum class Kind : uint8_t { File, Folder, Link } kind = Kind::File;
        uint32_t mode = 0;  // permission bits
        timespec modified{};
        timespec accessed{};
        timespec created{};
        uint64_t size = 0;
        uint64_t resourceSize = 0;
        std::string finderInfo;  // 32 bytes, or empty
        std::string linkTarget;
    };
    std::vector<ListedItem> list(std::vector<std::string>& skipped);
    // A listed file's data into `fd` from its start, zeros as holes, with
    // its size; `progress` told each piece's bytes, false stops (answer false).
    bool copyData(std::size_t content, int fd, const std::function<bool(uint64_t)>& progress);
    // What the image stores of a listed file's data: its zeros cost nothing.
    uint64_t storedBytes(std::size_t content);
    // The first `limit` bytes of a listed file's data.
    std::string readData(std::size_t content, uint64_t limit);
    // A listed file's resource fork, whole; empty when it has none.
    std::string resourceFork(std::size_t content);

private:
    struct Item {
        uint32_t id = 0;
        uint32_t parent = 0;
        std::string name;  // precomposed UTF-8, "/" already ":"
        bool folder = false;
        std::string record;
        std::string problem;  // why the item cannot be unpacked; empty when it can
        std::vector<HfsExtent> data;
        std::vector<HfsExtent> resource;
        std::size_t sameDataAs = kNoItem;  // the item whose forks this one shares
        bool sharesData = false;           // another item shares this one's forks
        // Known only by its thread record: its own record was in a node
        // that could not be read. What lies in it is lost with it.
        bool recordLost = false;
    };
    static constexpr std::size_t kNoItem = SIZE_MAX;
    struct Walker;

    void loadExtentsOverflow();
    void loadCatalog(const ListingProgress& progress);
    void loadAttributes();
    void checkItems();
    // Notes a B-tree whose leaf chain looped back before its end.
    void noteCutChain(bool whole, const std::string& tree);
    // The leaves of a B-tree that could not be read, and why the first could not.
    struct LostNodes {
        uint64_t count = 0;
        std::string reason;
        std::function<void(const std::string&)> counter()
        {
            return [this](const std::string& why) {
                if (count++ == 0)
                    reason = why;
            };
        }
    };
    void noteLostNodes(const LostNodes& lost, const std::string& tree, const std::string& consequence);
    void addLostItems(const HfsBTree& tree, const std::string& reason);
    // The fork's extents with those of the overflow file; throws ImageError.
    std::vector<HfsExtent> extentsOf(uint32_t fileId, uint8_t forkType, const HfsForkData& data) const;
    HfsFork forkOf(uint32_t fileId, uint8_t forkType, const HfsForkData& data) const;
    HfsFork forkOf(const Item& item, bool resourceFork) const;
    std::vector<const Item*> childrenOf(uint32_t folderId) const;
    const Item* inodeOf(const Item& link) const;
    uint64_t storedBytesOf(const Item& item, bool resourceFork);
    // Marks the item and what lies below it as reached: a folder left out
    // takes its contents along. Returns how many items lie below it.
    std::size_t markSubtree(const Item& top, std::vector<bool>& reached) const;
    // What a lost folder's line adds: the items it takes along.
    static std::string withContents(const Item& item, std::size_t inside);
    // The items that the walk from the root did not reach, each subtree once.
    std::vector<std::string> unreached(const std::vector<bool>& reached) const;

    DiskSource& m_volume;
    uint32_t m_blockSize = 0;
    uint32_t m_totalBlocks = 0;
    uint32_t m_freeBlocks = 0;
    std::string m_volumeName;
    HfsForkData m_extentsData;
    HfsForkData m_catalogData;
    HfsForkData m_attributesData;
    std::vector<HfsForkData> m_otherSpecialFiles;  // allocation and startup files
    // (file ID, fork type, first block) → the eight extents of that record
    std::map<std::tuple<uint32_t, uint8_t, uint32_t>, std::vector<HfsExtent>> m_overflow;
    std::vector<Item> m_items;
    std::multimap<uint32_t, std::size_t> m_children;
    std::map<uint32_t, std::size_t> m_byId;
    std::map<uint32_t, std::string> m_decmpfs;
    uint32_t m_privateFolder = 0;
    // The private folder's files by name, the first of a name: a volume's
    // hard links find their data here.
    std::map<std::string, std::size_t> m_inodes;
    // Parts of the volume's structures that could not be read, for the skipped list.
    std::vector<std::string> m_damage;
    // Nodes of the catalog could not be read: items may stand without their folder.
    bool m_catalogNodesLost = false;
    uint64_t m_written = 0;
    uint64_t m_reported = 0;
    std::vector<std::pair<std::string, int64_t>> m_creationDates;
    std::function<void(uint64_t)> m_progress;
};

}  // namespace diskimage
