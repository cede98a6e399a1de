#pragma once
// The items of an image's volume read straight from its directories, for
// a listing that unpacks nothing and an extraction that writes each chosen
// item once, from the image to its destination. Only the one volume of an
// image that one of our readers reads is catalogued (HFS+, and ISO 9660
// with Rock Ridge or Joliet); other volumes, and images of several, are
// unpacked as before.
//
// "._NAME" files beside NAME carry NAME's Finder information and resource
// fork: they are no items of their own, and they are read only where they
// exist.

#include "HfsPlusReader.h"
#include "ImageOpener.h"
#include "IsoReader.h"
#include "ListingProgress.h"
#include "VolumeProbe.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace diskimage {

class VolumeCatalog {
public:
    enum class Kind : uint8_t { File, Folder, Link };
    static constexpr uint32_t kRoot = UINT32_MAX;
    // What the listing and an extraction need of an item, kept small: names,
    // link targets and Finder information are the readers' or kept aside.
    struct Entry {
        uint32_t parent = kRoot;  // kRoot at the volume's root
        Kind kind = Kind::File;
        uint16_t mode = 0;  // permission bits
        timespec modified{};
        timespec accessed{};
        int64_t created = -1;  // seconds; -1 when the volume records none
        uint64_t size = 0;          // of the data
        uint64_t resourceSize = 0;  // of the resource fork
    };

    // nullptr when no reader of ours reads the image's volume. Throws
    // ImageError when the image or the volume is damaged, "Authentication
    // error" for a missing or wrong password, and kCancelled when
    // `progress` answers false.
    static std::unique_ptr<VolumeCatalog> open(const std::string& imagePath, const std::optional<std::string>& password,
                                               const ListingProgress& progress = {});
    // The same of an image opened and probed already.
    static std::unique_ptr<VolumeCatalog> open(OpenedImage image, const DiskLayout& layout, const ListingProgress& progress = {});
    ~VolumeCatalog();

    // Folders before their contents.
    const std::vector<Entry>& entries() const { return m_entries; }
    // The items left out, each "PATH (reason)".
    const std::vector<std::string>& skipped() const { return m_skipped; }
    // The entry at the path below the volume's root ("/" between names).
    std::optional<std::size_t> find(const std::string& path) const;
    // The entry called `name` in the folder entry `folder` (kRoot: the
    // volume's root): one step of find, for callers that walk one folder.
    std::optional<std::size_t> findIn(uint32_t folder, std::string_view name) const;
    std::string_view nameOf(std::size_t entry) const;
    // Empty for items other than links.
    const std::string& linkTargetOf(std::size_t entry) const;
    // The item's 32 bytes of Finder information; nullptr when it has none.
    const uint8_t* finderInfoOf(std::size_t entry) const;

    // Writes the file's data at the start of `fd`, zeros as holes, and
    // gives it its size; `progress` is told each piece's bytes and answers
    // false to stop (the answer is then false). Throws ImageError.
    bool copyData(std::size_t entry, int fd, const std::function<bool(uint64_t)>& progress);
    // Whether readWhole reads the file: it holds at most `limit` bytes and
    // the volume stores it as it is. Else copyData must write it.
    bool readableWhole(std::size_t entry, uint64_t limit) const;
    // The file's whole data into `data`, for a writer elsewhere, where
    // readableWhole answers true; false, nothing read, where it does not.
    // Throws ImageError.
    bool readWhole(std::size_t entry, uint64_t limit, std::string& data);
    // Whether readWhole may be called from several threads at once.
    bool readsFromAnyThread() const;
    // What copyData writes of the file: its zeros stay holes.
    uint64_t storedBytes(std::size_t entry);
    // The whole resource fork; empty when there is none. Throws ImageError.
    std::string resourceFork(std::size_t entry);

    // What the image's checksums say. They cover the whole image, not an
    // item: the first check reads what the reads so far did not, once, and
    // its answer stays, where it covered every chunk (uncheckedBytes()) or
    // found a mismatch; else a later check, after more reads, may cover
    // more. An image whose chunks cannot all be read to check
    // them fails the check. `progress` answers false to stop, which throws
    // ImageError(kCancelled) and leaves the image unchecked.
    enum class Checksums : uint8_t { NotCarried, Match, Mismatch };
    Checksums checkImage(const ListingProgress& progress);
    // What a check leaves unchecked: the chunks its image's checksums cover
    // that no read decoded and that cost too much to decode for the check.
    uint64_t uncheckedBytes() const;

private:
    // An item as a reader lists it, before "._NAME" files are folded in.
    struct Item {
        Entry entry;
        std::size_t parent = SIZE_MAX;  // the reader's index; SIZE_MAX at the root
        std::string_view name;
        std::string_view finderInfo;  // 32 bytes, or empty
    };
    // The reader's item at an index, made as it is asked for.
    using ItemAt = std::function<Item(std::size_t)>;
    // Where an entry's contents are, as the reader lists its items: the
    // entry's own and its "._NAME" file's (kNone when none), and its Finder
    // information in m_finderInfos.
    static constexpr uint32_t kNone = UINT32_MAX;
    struct Source {
        uint32_t listed = 0;
        uint32_t sidecar = kNone;
        uint32_t finderInfo = kNone;
        bool forkInSidecar = false;
    };
    // What an HFS+ item keeps of the reader's listing.
    struct HfsListed {
        const std::string* name = nullptr;
        std::size_t content = 0;  // the reader's item holding the data
        uint32_t linkTarget = kNone;  // in m_hfsLinks
    };

    VolumeCatalog() = default;
    // `progress` as open()'s, told the items folded.
    void fold(std::size_t count, const ItemAt& itemAt, const ListingProgress& progress);
    std::string readData(std::size_t source, uint64_t limit);

    OpenedImage m_image;
    std::unique_ptr<DiskSource> m_volume;
    std::unique_ptr<IsoReader> m_iso;
    std::unique_ptr<HfsPlusReader> m_hfs;
    std::vector<HfsListed> m_hfsListed;
    std::vector<std::string> m_hfsLinks;
    std::vector<Entry> m_entries;
    std::vector<Source> m_sources;
    std::vector<std::array<uint8_t, 32>> m_finderInfos;
    std::vector<std::string> m_skipped;
    std::optional<Checksums> m_checksums;
    // Hashes of (folder, name) with their entries, sorted: made at the first
    // look-up, in one allocation.
    mutable std::vector<std::pair<std::size_t, uint32_t>> m_byName;
};

}  // namespace diskimage
