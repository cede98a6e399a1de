#pragma once
// The items of an image's volume read straight from its directories, for
// a listing that unpacks nothing and an extraction that writes each chosen
// item once, from the image to its destination. Only volumes that one of
// our readers reads are catalogued (HFS+, and ISO 9660 with Rock Ridge or
// Joliet); the others are unpacked as before.
//
// "._NAME" files beside NAME carry NAME's Finder information and resource
// fork: they are no items of their own, and they are read only where they
// exist.

#include "HfsPlusReader.h"
#include "ImageOpener.h"
#include "IsoReader.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace diskimage {

class VolumeCatalog {
public:
    enum class Kind : uint8_t { File, Folder, Link };
    struct Entry {
        std::size_t parent = SIZE_MAX;  // SIZE_MAX at the volume's root
        const std::string* name = nullptr;
        Kind kind = Kind::File;
        uint32_t mode = 0;  // permission bits
        timespec modified{};
        timespec accessed{};
        timespec created{};  // tv_sec -1 when the volume records none
        uint64_t size = 0;          // of the data
        uint64_t resourceSize = 0;  // of the resource fork
        std::array<uint8_t, 32> finderInfo{};  // all zero when none
        const std::string* linkTarget = nullptr;
    };

    // nullptr when no reader of ours reads the image's volume. Throws
    // ImageError when the image or the volume is damaged, and
    // "Authentication error" for a missing or wrong password.
    static std::unique_ptr<VolumeCatalog> open(const std::string& imagePath, const std::optional<std::string>& password);
    ~VolumeCatalog();

    // Folders before their contents.
    const std::vector<Entry>& entries() const { return m_entries; }
    // The items left out, each "PATH (reason)".
    const std::vector<std::string>& skipped() const { return m_skipped; }
    // The entry at the path below the volume's root ("/" between names).
    std::optional<std::size_t> find(const std::string& path) const;

    // Writes the file's data at the start of `fd`, zeros as holes, and
    // gives it its size; `progress` is told each piece's bytes and answers
    // false to stop (the answer is then false). Throws ImageError.
    bool copyData(std::size_t entry, int fd, const std::function<bool(uint64_t)>& progress);
    // What copyData writes of the file: its zeros stay holes.
    uint64_t storedBytes(std::size_t entry);
    // The whole resource fork; empty when there is none. Throws ImageError.
    std::string resourceFork(std::size_t entry);

private:
    // An item as a reader lists it, before "._NAME" files are folded in.
    struct Item {
        Entry entry;
        std::size_t source = 0;  // the reader's index of the item holding the data
        std::string finderInfo;  // 32 bytes, or empty
    };

    VolumeCatalog() = default;
    void fold(std::vector<Item> items);
    std::string readData(std::size_t source, uint64_t limit);

    OpenedImage m_image;
    std::unique_ptr<DiskSource> m_volume;
    std::unique_ptr<IsoReader> m_iso;
    std::unique_ptr<HfsPlusReader> m_hfs;
    std::vector<HfsPlusReader::ListedItem> m_hfsItems;
    std::vector<Entry> m_entries;
    std::vector<std::size_t> m_sourceOf;   // entry → the reader's item
    std::vector<std::size_t> m_sidecarOf;  // entry → the reader's item of its "._NAME", SIZE_MAX when none
    std::vector<bool> m_forkInSidecar;
    std::vector<std::string> m_skipped;
    // (folder, name) → entry, made at the first look-up.
    mutable std::unordered_multimap<std::size_t, std::size_t> m_byName;
};

}  // namespace diskimage
