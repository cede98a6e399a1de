#pragma once
// Unpacks the preferred volume of an opened image into a folder: HFS+ and
// ISO 9660 (with Rock Ridge or Joliet) by our own readers, UDF, FAT and
// APFS through 7z. Free space is checked first; what comes out is made
// safe (no devices, FIFOs or set-id bits; owner may read and write).

#include "ImageOpener.h"
#include "VolumeProbe.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace diskimage {

struct UnpackedVolume {
    std::string volumeName;
    std::string mountPoint;
    std::string fileSystem;
    std::vector<std::string> skippedItems;
    // Asked to leave the data out and our reader could: files are holes.
    bool contentsLeftOut = false;
};

// The file system that attaching would unpack, and where it lies.
const FoundVolume* preferredVolume(const DiskLayout& layout, std::string* fileSystem);

// Beside the volume's folder: the creation dates its catalog gives its
// items, whose own birth is only the moment of the unpacking. For each item
// that has one: seconds since 1970 as text, NUL, its path below the
// volume's folder, NUL.
inline constexpr char kCreationDatesFile[] = ".creation-dates";

// Told how far an unpacking has come: bytes written of those expected.
using UnpackProgress = std::function<void(uint64_t done, uint64_t total)>;

// Unpacks into `folder`/VOLUME; `fallbackName` names a volume that has none.
// Without data (a listing), an HFS+ or ISO 9660 volume's files are holes of
// their sizes and little is read but the directories; other file systems
// unpack whole, by a peer program that may cost no more than the volume
// stores: the bytes it writes, its memory, and the items it makes and how
// deep they nest.
UnpackedVolume unpackVolume(OpenedImage& image, const std::string& folder, const std::string& fallbackName,
                            bool withData = true, const UnpackProgress& progress = {});

// Makes an unpacked tree safe; returns the relative paths of removed items.
std::vector<std::string> sanitizeTree(const std::string& root);

}  // namespace diskimage
