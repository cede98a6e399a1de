#pragma once
// A working image is a folder NAME.sparseimage/ holding "Info.plist" and
// the volume as a plain folder named after the volume, so edits are file
// work and attaching copies nothing. A working copy of an image that holds
// more than its one volume (other volumes, an EFI partition) keeps where
// each volume lies and which image holds the rest: it is written back in
// place, into that image's disk.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace diskimage {

// What a working copy could not take from the image it was made from.
struct WorkingCopyNotes {
    // Items that could not be unpacked, each named with its reason.
    std::vector<std::string> skipped;
    // The bytes its checksums were not checked over (see
    // UdifImage::uncheckedBytes).
    uint64_t uncheckedBytes = 0;
    // Parts of it cannot be read (see UdifImage::foundDamagedChunks).
    bool damaged = false;
    // It carries checksums, which such parts kept from vouching for the copy.
    bool checksumsFail = false;
};

class SparseImage {
public:
    static constexpr char kExtension[] = ".sparseimage";
    static constexpr char kInfoFile[] = "Info.plist";

    // The path with ".sparseimage" appended unless it already ends so.
    static std::string pathFor(const std::string& path);
    static bool isSparseImage(const std::string& path);

    // Makes a new, empty working image; an existing one is replaced only
    // with `overwrite`.
    static SparseImage create(const std::string& path, const std::string& volumeName, uint64_t sectors, bool overwrite);
    // Prepares a working image whose volume the caller fills (convert);
    // it becomes visible at `path` only through commit().
    static SparseImage open(const std::string& path);

    const std::string& path() const { return m_path; }
    const std::string& volumeName() const { return m_volumeName; }
    std::string volumeFolder() const { return m_path + "/" + m_volumeName; }
    uint64_t sectors() const { return m_sectors; }
    const WorkingCopyNotes& notes() const { return m_notes; }
    const std::vector<std::string>& skippedItems() const { return m_notes.skipped; }
    uint64_t uncheckedBytes() const { return m_notes.uncheckedBytes; }
    // Whether every item left out was lost with parts of the image that
    // cannot be read, so that writing the copy back loses nothing that
    // could be read; false where none was left out.
    bool skippedOnlyUnreadable() const;

    // A volume of a working copy written back in place: its folder (below
    // the working image), its own name, and where it lies on the disk.
    struct Volume {
        std::string folder;
        std::string name;
        uint64_t offset = 0;
        uint64_t length = 0;
    };
    struct InPlace {
        // The image's first file, and the size of its disk.
        std::string sourceImage;
        uint64_t diskBytes = 0;
        std::vector<Volume> volumes;
    };
    // Set where the working image is written back in place. Its volume
    // folder (volumeFolder()) is then the one volume's, or the one that
    // holds them all.
    const std::optional<InPlace>& inPlace() const { return m_inPlace; }

    // Sectors the volume's content takes, rounded up per item to 4 KiB blocks.
    uint64_t usedSectors() const;
    void setSectors(uint64_t sectors);

    static void writeInfo(const std::string& folder, const std::string& volumeName, uint64_t sectors,
                          const WorkingCopyNotes& notes = {}, const std::optional<InPlace>& inPlace = std::nullopt);

private:
    std::string m_path;
    std::string m_volumeName;
    uint64_t m_sectors = 0;
    WorkingCopyNotes m_notes;
    std::optional<InPlace> m_inPlace;
};

// A volume name usable as one folder name: "/" becomes ":" as in HFS+
// names; empty, "." and ".." become "untitled".
std::string safeVolumeName(const std::string& name);

// Parses sizes like "30g", "650m", "100k", "2048s" or plain bytes into sectors.
uint64_t parseSizeToSectors(const std::string& text);

}  // namespace diskimage
