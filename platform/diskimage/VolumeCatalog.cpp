/*
 * Lists the one HFS+ or ISO 9660 volume of an image as a flat table of entries, and reads names,
 * data and forks through it. open chooses the volume, has the matching reader walk it and gives
 * the reader's items to fold, which merges "._" files into their partners and fills m_entries and
 * m_sources in step. An entry's index is therefore not the reader's index: m_sources[entry].listed
 * leads from one to the other. A catalog that open returns has exactly one of m_iso and m_hfs set,
 * and the methods choose between them by testing m_iso.
 */
#include "VolumeCatalog.h"

#include "Bytes.h"
#include "ImageError.h"
#include "ImageVolumes.h"
#include "MacMetadataStore.h"
#include "UdifImage.h"
#include "VolumeUnpacker.h"

#include <algorithm>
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
// Items folded between two questions whether to go on.
constexpr std::size_t kItemsPerPoll = 4096;

// The length of an AppleDouble entry from the header alone; 0 when absent.
uint64_t entryLength(const std::string& head, uint32_t id)
{
    // The fixed AppleDouble header takes 26 bytes: the magic number, version and filler, then the
    // entry count at offset 24. A shorter head or another magic number counts as having no entry.
    if (head.size() < 26 || be32(bytes(head)) != 0x00051607)
        return 0;
    const std::size_t count = be16(bytes(head, 24));
    // Each descriptor is 12 bytes: id, offset, length. The second one starts at 38, so its length
    // is at 46. The bound on head.size() stops a count larger than the head can hold from reading
    // past it.
    for (std::size_t i = 0; i < count && 26 + i * 12 + 12 <= head.size(); ++i)
        if (be32(bytes(head, 26 + i * 12)) == id)
            return be32(bytes(head, 26 + i * 12 + 8));
    return 0;
}

// The listing's progress in these units: the reader's walk is most of the
// work, folding its items in the rest.
constexpr uint64_t kWhole = 1000000;
// The reader's walk fills 0 to 900000 and fold fills the rest, so the caller sees one rising
// scale.
constexpr uint64_t kWalked = 900000;

// Maps done/total onto the range from..to: scaled(0, 900000, 1, 4) is 225000. A `done` beyond
// `total` is held at `to`, and a total of 0 gives `from` instead of a division by zero.
uint64_t scaled(uint64_t from, uint64_t to, uint64_t done, uint64_t total)
{
    return from + uint64_t(double(to - from) * (total ? double(std::min(done, total)) / double(total) : 0));
}

// Two different items may share a hash, so both users of it compare the folder and the name again
// before they accept a match.
std::size_t hashOf(std::size_t parent, std::string_view name)
{
    return std::hash<std::string_view>{}(name) ^ (parent * 0x9E3779B97F4A7C15ULL);
}

}  // namespace

// Members go in reverse order of declaration: the readers first, then m_volume they read from,
// then m_image that holds the disk under it. Reordering the fields would break that.
VolumeCatalog::~VolumeCatalog() = default;

std::unique_ptr<VolumeCatalog> VolumeCatalog::open(const std::string& imagePath, const std::optional<std::string>& password,
                                                   const ListingProgress& progress)
{
    // A failure to open or to probe leaves as an exception; nullptr is kept for a volume that no
    // reader here handles.
    OpenedImage image = openImage(imagePath, password);
    const DiskLayout layout = probeDisk(*image.disk);
    return open(std::move(image), layout, progress);
}

std::unique_ptr<VolumeCatalog> VolumeCatalog::open(OpenedImage image, const DiskLayout& layout, const ListingProgress& progress)
{
    // Several volumes are unpacked, each into a folder of its own.
    if (shownVolumes(layout).size() != 1)
        return nullptr;
    std::string fileSystem;
    const FoundVolume* volume = preferredVolume(layout, &fileSystem);
    const bool iso = fileSystem == "ISO9660" || fileSystem == "Joliet";
    // FAT, APFS and UDF volumes end here, as does HFS+ where its reader is not available in this
    // build.
    if (!volume || (!iso && !(fileSystem == "HFS+" && HfsPlusReader::kAvailable)))
        return nullptr;
    std::unique_ptr<VolumeCatalog> catalog(new VolumeCatalog);
    // The wrapper holds the caller's `progress` by reference, so it may be called only while open
    // runs. Without a callback it stays empty, since a wrapper around an empty function would
    // throw when called.
    const ListingProgress walk = progress ? ListingProgress([&progress](uint64_t done, uint64_t total) {
        return progress(scaled(0, kWalked, done, total), kWhole);
    })
                                          : ListingProgress();
    // The image moves into the catalog before the slice is made, because the slice refers to the
    // disk and must refer to the one the catalog keeps.
    catalog->m_image = std::move(image);
    catalog->m_volume = std::make_unique<SliceSource>(*catalog->m_image.disk, volume->offset, volume->length);
    if (iso) {
        catalog->m_iso = std::make_unique<IsoReader>(*catalog->m_volume, walk);
        const IsoReader& reader = *catalog->m_iso;
        catalog->m_skipped = reader.skipped();
        // Each item read where the reader keeps it: no copy of the listing.
        catalog->fold(reader.items().size(), [&reader](std::size_t i) {
            const IsoReader::Item& f = reader.items()[i];
            Item item;
            // kRoot only holds the place: fold sets the real parent once it knows the entries'
            // indexes. The resource size is 0 for ISO items, so a fork of theirs can come only
            // from a "._" file.
            item.entry = {kRoot, f.kind == IsoReader::Kind::Folder ? Kind::Folder : f.kind == IsoReader::Kind::Link ? Kind::Link : Kind::File,
                          f.mode, f.modified, f.accessed, f.created, f.size, 0};
            item.parent = f.parent == IsoReader::kNone ? SIZE_MAX : f.parent;
            item.name = reader.nameOf(f);
            return item;
        }, progress);
        return catalog;
    }
    catalog->m_hfs = std::make_unique<HfsPlusReader>(*catalog->m_volume, walk);
    // The HFS+ reader's listing, whose Finder information the folding copies.
    std::vector<HfsPlusReader::ListedItem> hfsItems = catalog->m_hfs->list(catalog->m_skipped);
    catalog->m_hfsListed.reserve(hfsItems.size());
    for (HfsPlusReader::ListedItem& f : hfsItems) {
        // The name stays a pointer that nameOf follows long after hfsItems is gone, so it must
        // point at storage that m_hfs keeps.
        HfsListed listed{f.name, f.content};
        if (f.kind == HfsPlusReader::ListedItem::Kind::Link) {
            // Only links take a place in m_hfsLinks; other items keep kNone.
            listed.linkTarget = uint32_t(catalog->m_hfsLinks.size());
            catalog->m_hfsLinks.push_back(std::move(f.linkTarget));
        }
        // One element is added for every listed item, in the reader's order, so m_hfsListed can be
        // indexed by the reader's index.
        catalog->m_hfsListed.push_back(listed);
    }
    // The items' views reach into hfsItems, which lives until open returns. fold is done by then
    // and has copied the Finder information it keeps.
    catalog->fold(hfsItems.size(), [&hfsItems](std::size_t i) {
        const HfsPlusReader::ListedItem& f = hfsItems[i];
        const Kind kind = f.kind == HfsPlusReader::ListedItem::Kind::Folder ? Kind::Folder
                        : f.kind == HfsPlusReader::ListedItem::Kind::Link ? Kind::Link : Kind::File;
        Item item;
        item.entry = {kRoot, kind, uint16_t(f.mode), f.modified, f.accessed, f.created.tv_sec, f.size, f.resourceSize};
        item.parent = f.parent;
        item.name = *f.name;
        item.finderInfo = f.finderInfo;
        return item;
    }, progress);
    return catalog;
}

// Takes the reader's index, not an entry's, because fold reads "._" files with it and those have
// no entry.
std::string VolumeCatalog::readData(std::size_t listed, uint64_t limit)
{
    return m_iso ? m_iso->readData(m_iso->items()[listed], limit) : m_hfs->readData(m_hfsListed[listed].content, limit);
}

// "._NAME" beside NAME becomes NAME's metadata: its Finder information,
// which holds more than a catalog's type and creator, and its resource fork
// where the volume gives the item none of its own.
void VolumeCatalog::fold(std::size_t count, const ItemAt& itemAt, const ListingProgress& progress)
{
    // Keyed by the hash of the folder and the name without "._", so that each item can look up its
    // own sidecar. A file called just "._" names no partner and is left out.
    std::unordered_multimap<std::size_t, std::size_t> sidecars;
    for (std::size_t i = 0; i < count; ++i) {
        const Item item = itemAt(i);
        if (item.entry.kind == Kind::File && item.name.size() > 2 && item.name.compare(0, 2, "._") == 0)
            sidecars.emplace(hashOf(item.parent, item.name.substr(2)), i);
    }
    std::vector<uint32_t> sidecarOf;
    std::vector<bool> isSidecar;
    // Both tables stay empty on a volume without "._" files, which spares the second pass; later
    // tests check for emptiness before they index.
    if (!sidecars.empty()) {
        sidecarOf.assign(count, kNone);
        isSidecar.assign(count, false);
        for (std::size_t i = 0; i < count; ++i) {
            const Item item = itemAt(i);
            const auto range = sidecars.equal_range(hashOf(item.parent, item.name));
            // With "photo.jpg" at 5 and "._photo.jpg" at 6 in one folder, sidecarOf[5] becomes 6
            // and isSidecar[6] true. A "._" file whose partner is missing is never marked and
            // stays an ordinary item.
            for (auto it = range.first; it != range.second; ++it)
                if (const Item sidecar = itemAt(it->second); sidecar.parent == item.parent && sidecar.name.substr(2) == item.name) {
                    sidecarOf[i] = uint32_t(it->second);
                    isSidecar[it->second] = true;
                }
        }
    }
    // Leads from the reader's index to the entry's. If item 6 is a folded sidecar and the only one
    // so far, item 7 becomes entry 6.
    std::vector<uint32_t> entryOf(count, kNone);
    // A lower estimate: "._" files without a partner are entries too, and the vectors grow for
    // them.
    m_entries.reserve(count - sidecars.size());
    m_sources.reserve(count - sidecars.size());
    for (std::size_t i = 0; i < count; ++i) {
        // Asked at items 0, 4096, 8192 and so on. Throwing here abandons the half-filled catalog,
        // which open then destroys.
        if (progress && i % kItemsPerPoll == 0 && !progress(scaled(kWalked, kWhole, i, count), kWhole))
            throw ImageError(kCancelled);
        if (!isSidecar.empty() && isSidecar[i])
            continue;
        const Item item = itemAt(i);
        Entry entry = item.entry;
        // Needs the folder to be listed before its contents, or entryOf would still hold kNone. A
        // folder is never dropped as a sidecar, since only files are candidates.
        entry.parent = item.parent == SIZE_MAX ? kRoot : entryOf[item.parent];
        Source source;
        source.listed = uint32_t(i);
        std::string_view info = item.finderInfo;
        std::string sidecarInfo;
        // Only where the volume holds Mac metadata is any read.
        if (!sidecarOf.empty() && sidecarOf[i] != kNone) {
            source.sidecar = sidecarOf[i];
            const std::string head = readData(source.sidecar, kSidecarHead);
            // Finder information from the sidecar replaces the volume's own only when it has the
            // full 32 bytes.
            if (const auto found = appleDoubleEntry(head, kFinderInfoId); found && found->size() == 32) {
                sidecarInfo = *found;
                info = sidecarInfo;
            }
            // A fork in the volume itself wins over the sidecar's. The size comes from the
            // descriptor alone, since the fork may reach far beyond the 64 KiB head, and is capped
            // at the 256 MiB that resourceFork reads.
            if (entry.kind == Kind::File && entry.resourceSize == 0) {
                entry.resourceSize = std::min(entryLength(head, kResourceForkId), kMaxFork);
                source.forkInSidecar = entry.resourceSize > 0;
            }
        }
        // All zeros mean the same as no information, so finderInfoOf answers nullptr for them. An
        // empty view passes this test too and is refused by the size check.
        const bool none = std::all_of(info.begin(), info.end(), [](char c) { return c == 0; });
        if (info.size() == 32 && entry.kind != Kind::Link && !none) {
            // The index is taken before the element is added, so it is the new element's place.
            source.finderInfo = uint32_t(m_finderInfos.size());
            std::memcpy(m_finderInfos.emplace_back().data(), info.data(), 32);
        }
        entryOf[i] = uint32_t(m_entries.size());
        m_entries.push_back(entry);
        m_sources.push_back(source);
    }
}

std::string_view VolumeCatalog::nameOf(std::size_t entry) const
{
    const std::size_t listed = m_sources[entry].listed;
    return m_iso ? m_iso->nameOf(m_iso->items()[listed]) : std::string_view(*m_hfsListed[listed].name);
}

// Returns a reference, so HFS+ items that are no links need a string that outlives the call.
const std::string& VolumeCatalog::linkTargetOf(std::size_t entry) const
{
    static const std::string none;
    const std::size_t listed = m_sources[entry].listed;
    if (m_iso)
        return m_iso->linkTargetOf(m_iso->items()[listed]);
    return m_hfsListed[listed].linkTarget == kNone ? none : m_hfsLinks[m_hfsListed[listed].linkTarget];
}

// The pointer stays good for the catalog's life, as only fold adds to m_finderInfos and it has
// ended before open returns.
const uint8_t* VolumeCatalog::finderInfoOf(std::size_t entry) const
{
    const uint32_t at = m_sources[entry].finderInfo;
    return at == kNone ? nullptr : m_finderInfos[at].data();
}

// Looks up one name at a time from the root. Empty names are skipped, so "/a//b/" finds the same
// entry as "a/b", while "" and "/" find nothing because the root has no entry.
std::optional<std::size_t> VolumeCatalog::find(const std::string& path) const
{
    std::optional<std::size_t> found;
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        const std::string_view name = std::string_view(path).substr(start, slash - start);
        start = slash + 1;
        if (name.empty())
            continue;
        found = findIn(found ? uint32_t(*found) : kRoot, name);
        if (!found)
            return std::nullopt;
    }
    return found;
}

// The first look-up builds the sorted index, so this const method writes m_byName. That call must
// finish before other threads look anything up.
std::optional<std::size_t> VolumeCatalog::findIn(uint32_t folder, std::string_view name) const
{
    if (m_byName.empty()) {
        m_byName.reserve(m_entries.size());
        for (std::size_t i = 0; i < m_entries.size(); ++i)
            m_byName.emplace_back(hashOf(m_entries[i].parent == kRoot ? SIZE_MAX : m_entries[i].parent, nameOf(i)), uint32_t(i));
        std::sort(m_byName.begin(), m_byName.end());
    }
    const std::size_t hash = hashOf(folder == kRoot ? SIZE_MAX : folder, name);
    // Pairs sort by hash and then by entry, so searching for (hash, 0) lands on the first pair of
    // that hash. Where a folder holds a name twice, the lower entry is returned.
    for (auto it = std::lower_bound(m_byName.begin(), m_byName.end(), std::pair<std::size_t, uint32_t>(hash, 0));
         it != m_byName.end() && it->first == hash; ++it)
        if (m_entries[it->second].parent == folder && nameOf(it->second) == name)
            return it->second;
    return std::nullopt;
}

bool VolumeCatalog::copyData(std::size_t entry, int fd, const std::function<bool(uint64_t)>& progress)
{
    const std::size_t listed = m_sources[entry].listed;
    return m_iso ? m_iso->copyData(m_iso->items()[listed], fd, progress) : m_hfs->copyData(m_hfsListed[listed].content, fd, progress);
}

bool VolumeCatalog::readableWhole(std::size_t entry, uint64_t limit) const
{
    // HFS+ files may be compressed: they are copied as copyData decodes them.
    return m_iso && m_entries[entry].kind == Kind::File && m_entries[entry].size <= limit;
}

// The test on readableWhole comes first and also ensures that m_iso is set before it is used.
bool VolumeCatalog::readWhole(std::size_t entry, uint64_t limit, std::string& data)
{
    return readableWhole(entry, limit) && m_iso->readWhole(m_iso->items()[m_sources[entry].listed], limit, data);
}

bool VolumeCatalog::readsFromAnyThread() const
{
    return m_volume && m_volume->readsFromAnyThread();
}

uint64_t VolumeCatalog::storedBytes(std::size_t entry)
{
    const std::size_t listed = m_sources[entry].listed;
    return m_iso ? m_iso->storedBytes(m_iso->items()[listed]) : m_hfs->storedBytes(m_hfsListed[listed].content);
}

// A nonzero size without forkInSidecar can only come from the HFS+ listing, so m_hfs is set on
// that path. A sidecar is read again here, this time past its head.
std::string VolumeCatalog::resourceFork(std::size_t entry)
{
    if (m_entries[entry].resourceSize == 0)
        return {};
    const Source& source = m_sources[entry];
    if (!source.forkInSidecar)
        return m_hfs->resourceFork(m_hfsListed[source.listed].content);
    const auto fork = appleDoubleEntry(readData(source.sidecar, kMaxFork), kResourceForkId);
    return fork ? *fork : std::string();
}

uint64_t VolumeCatalog::uncheckedBytes() const
{
    return m_image.udif ? m_image.udif->uncheckedBytes() : 0;
}

// The answer is kept in m_checksums when it is final; an image without checksums is settled at
// once.
VolumeCatalog::Checksums VolumeCatalog::checkImage(const ListingProgress& progress)
{
    if (m_checksums)
        return *m_checksums;
    if (!m_image.udif || !m_image.udif->carriesChecksums())
        return *(m_checksums = Checksums::NotCarried);
    bool matched = false;
    try {
        // checksumsMatch is stopped by an exception thrown through it, which leaves m_checksums
        // unset so that a later call starts again.
        matched = m_image.udif->checksumsMatch([&progress](uint64_t done, uint64_t total) {
            if (progress && !progress(done, total))
                throw ImageError(kCancelled);
        });
    } catch (const ImageError& e) {
        // Cancelling and damage arrive as the same type, so the text tells them apart. Any other
        // ImageError leaves `matched` false and is reported as a mismatch.
        if (e.what() == std::string_view(kCancelled))
            throw;
    }
    const Checksums answer = matched ? Checksums::Match : Checksums::Mismatch;
    // An answer that left chunks unchecked may change once later reads have
    // decoded them: only a whole one stays.
    if (m_image.udif->uncheckedBytes() == 0 || answer == Checksums::Mismatch)
        m_checksums = answer;
    return answer;
}

}  // namespace diskimage
