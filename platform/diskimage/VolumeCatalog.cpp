#include "VolumeCatalog.h"

#include "Bytes.h"
#include "ImageError.h"
#include "MacMetadataStore.h"
#include "VolumeUnpacker.h"

#include <cstring>
#include <functional>

namespace diskimage {

namespace {

// A resource fork is read whole, as when the volume is unpacked.
constexpr uint64_t kMaxFork = 256ULL << 20;
// Of a "._NAME" file the listing reads the head that holds the entries.
constexpr uint64_t kSidecarHead = 64ULL << 10;
constexpr uint32_t kResourceForkId = 2;
constexpr uint32_t kFinderInfoId = 9;

// The length of an AppleDouble entry from the header alone; 0 when absent.
uint64_t entryLength(const std::string& head, uint32_t id)
{
    if (head.size() < 26 || be32(bytes(head)) != 0x00051607)
        return 0;
    const std::size_t count = be16(bytes(head, 24));
    for (std::size_t i = 0; i < count && 26 + i * 12 + 12 <= head.size(); ++i)
        if (be32(bytes(head, 26 + i * 12)) == id)
            return be32(bytes(head, 26 + i * 12 + 8));
    return 0;
}

std::size_t hashOf(std::size_t parent, const std::string& name)
{
    return std::hash<std::string>{}(name) ^ (parent * 0x9E3779B97F4A7C15ULL);
}

}  // namespace

VolumeCatalog::~VolumeCatalog() = default;

std::unique_ptr<VolumeCatalog> VolumeCatalog::open(const std::string& imagePath, const std::optional<std::string>& password)
{
    OpenedImage image = openImage(imagePath, password);
    const DiskLayout layout = probeDisk(*image.disk);
    std::string fileSystem;
    const FoundVolume* volume = preferredVolume(layout, &fileSystem);
    const bool iso = fileSystem == "ISO9660" || fileSystem == "Joliet";
    if (!volume || (!iso && !(fileSystem == "HFS+" && HfsPlusReader::kAvailable)))
        return nullptr;
    std::unique_ptr<VolumeCatalog> catalog(new VolumeCatalog);
    catalog->m_image = std::move(image);
    catalog->m_volume = std::make_unique<SliceSource>(*catalog->m_image.disk, volume->offset, volume->length);
    std::vector<Item> items;
    if (iso) {
        catalog->m_iso = std::make_unique<IsoReader>(*catalog->m_volume);
        catalog->m_skipped = catalog->m_iso->skipped();
        const std::vector<IsoReader::Item>& found = catalog->m_iso->items();
        items.reserve(found.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            const IsoReader::Item& f = found[i];
            Item item;
            item.entry = {f.parent, &f.name,
                          f.kind == IsoReader::Kind::Folder ? Kind::Folder : f.kind == IsoReader::Kind::Link ? Kind::Link : Kind::File,
                          f.mode, f.modified, f.accessed, f.created, f.size, 0, {},
                          f.kind == IsoReader::Kind::Link ? &f.linkTarget : nullptr};
            item.source = i;
            items.push_back(std::move(item));
        }
    } else {
        catalog->m_hfs = std::make_unique<HfsPlusReader>(*catalog->m_volume);
        catalog->m_hfsItems = catalog->m_hfs->list(catalog->m_skipped);
        items.reserve(catalog->m_hfsItems.size());
        for (const HfsPlusReader::ListedItem& f : catalog->m_hfsItems) {
            Item item;
            const Kind kind = f.kind == HfsPlusReader::ListedItem::Kind::Folder ? Kind::Folder
                            : f.kind == HfsPlusReader::ListedItem::Kind::Link ? Kind::Link : Kind::File;
            item.entry = {f.parent, f.name, kind, f.mode, f.modified, f.accessed, f.created, f.size, f.resourceSize, {},
                          kind == Kind::Link ? &f.linkTarget : nullptr};
            item.source = f.content;
            item.finderInfo = f.finderInfo;
            items.push_back(std::move(item));
        }
    }
    catalog->fold(std::move(items));
    return catalog;
}

std::string VolumeCatalog::readData(std::size_t source, uint64_t limit)
{
    return m_iso ? m_iso->readData(m_iso->items()[source], limit) : m_hfs->readData(source, limit);
}

// "._NAME" beside NAME becomes NAME's metadata: its Finder information,
// which holds more than a catalog's type and creator, and its resource fork
// where the volume gives the item none of its own.
void VolumeCatalog::fold(std::vector<Item> items)
{
    std::unordered_multimap<std::size_t, std::size_t> sidecars;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string& name = *items[i].entry.name;
        if (items[i].entry.kind == Kind::File && name.size() > 2 && name.compare(0, 2, "._") == 0)
            sidecars.emplace(hashOf(items[i].entry.parent, name.substr(2)), i);
    }
    std::vector<std::size_t> sidecarOf(items.size(), SIZE_MAX);
    std::vector<bool> isSidecar(items.size(), false);
    if (!sidecars.empty())
        for (std::size_t i = 0; i < items.size(); ++i) {
            const auto range = sidecars.equal_range(hashOf(items[i].entry.parent, *items[i].entry.name));
            for (auto it = range.first; it != range.second; ++it)
                if (items[it->second].entry.parent == items[i].entry.parent
                    && items[it->second].entry.name->compare(2, std::string::npos, *items[i].entry.name) == 0) {
                    sidecarOf[i] = it->second;
                    isSidecar[it->second] = true;
                }
        }
    std::vector<std::size_t> entryOf(items.size(), SIZE_MAX);
    m_entries.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (isSidecar[i])
            continue;
        Item& item = items[i];
        Entry entry = item.entry;
        entry.parent = entry.parent == SIZE_MAX ? SIZE_MAX : entryOf[entry.parent];
        std::string info = item.finderInfo;
        bool forkInSidecar = false;
        // Only where the volume holds Mac metadata is any read.
        if (sidecarOf[i] != SIZE_MAX) {
            const std::string head = readData(items[sidecarOf[i]].source, kSidecarHead);
            if (const auto sidecarInfo = appleDoubleEntry(head, kFinderInfoId); sidecarInfo && sidecarInfo->size() == 32)
                info = *sidecarInfo;
            if (entry.kind == Kind::File && entry.resourceSize == 0) {
                entry.resourceSize = std::min(entryLength(head, kResourceForkId), kMaxFork);
                forkInSidecar = entry.resourceSize > 0;
            }
        }
        if (info.size() == 32 && entry.kind != Kind::Link)
            std::memcpy(entry.finderInfo.data(), info.data(), 32);
        entryOf[i] = m_entries.size();
        m_entries.push_back(entry);
        m_sourceOf.push_back(item.source);
        m_sidecarOf.push_back(sidecarOf[i] == SIZE_MAX ? SIZE_MAX : items[sidecarOf[i]].source);
        m_forkInSidecar.push_back(forkInSidecar);
    }
}

std::optional<std::size_t> VolumeCatalog::find(const std::string& path) const
{
    if (m_byName.empty())
        for (std::size_t i = 0; i < m_entries.size(); ++i)
            m_byName.emplace(hashOf(m_entries[i].parent, *m_entries[i].name), i);
    std::optional<std::size_t> found;
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        const std::string name = path.substr(start, slash - start);
        start = slash + 1;
        if (name.empty())
            continue;
        const std::size_t parent = found.value_or(SIZE_MAX);
        found.reset();
        const auto range = m_byName.equal_range(hashOf(parent, name));
        for (auto it = range.first; it != range.second && !found; ++it)
            if (m_entries[it->second].parent == parent && *m_entries[it->second].name == name)
                found = it->second;
        if (!found)
            return std::nullopt;
    }
    return found;
}

bool VolumeCatalog::copyData(std::size_t entry, int fd, const std::function<bool(uint64_t)>& progress)
{
    const std::size_t source = m_sourceOf[entry];
    return m_iso ? m_iso->copyData(m_iso->items()[source], fd, progress) : m_hfs->copyData(source, fd, progress);
}

uint64_t VolumeCatalog::storedBytes(std::size_t entry)
{
    const std::size_t source = m_sourceOf[entry];
    return m_iso ? m_iso->storedBytes(m_iso->items()[source]) : m_hfs->storedBytes(source);
}

std::string VolumeCatalog::resourceFork(std::size_t entry)
{
    if (m_entries[entry].resourceSize == 0)
        return {};
    if (!m_forkInSidecar[entry])
        return m_hfs->resourceFork(m_sourceOf[entry]);
    const auto fork = appleDoubleEntry(readData(m_sidecarOf[entry], kMaxFork), kResourceForkId);
    return fork ? *fork : std::string();
}

}  // namespace diskimage
