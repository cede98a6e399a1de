#pragma once
// Our own reader of HFS+ and HFSX volumes: the catalog, the extents
// overflow file and the attributes file, with hard and symbolic links,
// Finder information, resource forks and zlib-compressed files.

#include "DiskSource.h"
#include "HfsFork.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace diskimage {

class HfsPlusReader {
public:
    static constexpr bool kAvailable = true;

    // Throws ImageError when the volume header or a B-tree is damaged.
    explicit HfsPlusReader(DiskSource& volume);
    ~HfsPlusReader();

    const std::string& volumeName() const { return m_volumeName; }
    uint64_t usedBytes() const { return m_usedBytes; }

    // Writes the volume's items below `folder`; items that cannot be
    // decoded are left out and their relative paths added to `skipped`.
    // Without data, files get their sizes as holes; only resource forks and
    // "._NAME" files of up to 64 KiB are read: a listing that costs next to
    // no space.
    void extractAll(const std::string& folder, std::vector<std::string>& skipped, bool withData = true);

    // Relative paths of every item in walk order, for listings and tests.
    std::vector<std::string> listAll();

private:
    struct Item {
        uint32_t id = 0;
        uint32_t parent = 0;
        std::string name;  // UTF-8, "/" already ":"
        std::string rawName;
        bool folder = false;
        std::string record;
    };
    struct Walker;

    void loadExtentsOverflow();
    void loadCatalog();
    void loadAttributes();
    HfsFork forkOf(uint32_t fileId, uint8_t forkType, const HfsForkData& data) const;
    std::vector<const Item*> childrenOf(uint32_t folderId) const;

    DiskSource& m_volume;
    uint32_t m_blockSize = 0;
    uint32_t m_totalBlocks = 0;
    uint64_t m_usedBytes = 0;
    std::string m_volumeName;
    HfsForkData m_extentsData;
    HfsForkData m_catalogData;
    HfsForkData m_attributesData;
    // (file ID, fork type, first block) → the eight extents of that record
    std::map<std::tuple<uint32_t, uint8_t, uint32_t>, std::vector<HfsExtent>> m_overflow;
    std::vector<Item> m_items;
    std::multimap<uint32_t, std::size_t> m_children;
    std::map<uint32_t, std::string> m_decmpfs;
    uint32_t m_privateFolder = 0;
};

}  // namespace diskimage
