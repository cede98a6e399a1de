#pragma once
// Unpacks the volumes an opened image shows into folders: HFS+ and ISO 9660
// (with Rock Ridge or Joliet) by our own readers, UDF, FAT and APFS through
// 7z. Free space is checked first; what comes out is made safe (no
// devices, FIFOs or set-id bits; owner may read and write).

#include "ImageOpener.h"
#include "ImageVolumes.h"
#include "VolumeProbe.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace diskimage {

struct UnpackedVolume {
    // As the volume names itself, and the folder it went into (the name,
    // made unique among the image's volumes).
    std::string volumeName;
    std::string mountPoint;
    std::string fileSystem;
    // Where it lies on the image's disk.
    uint64_t offset = 0;
    uint64_t length = 0;
    std::vector<std::string> skippedItems;
    // Asked to leave the data out and our reader could: files are holes.
    bool contentsLeftOut = false;
};

// The creation dates the image's catalog gives the items, whose own birth
// is only the moment of the unpacking: for each item that has one, seconds
// since 1970 as text, NUL, its path, NUL. The file lies in the folder the
// volumes were unpacked into, its paths below the folder that shows the
// image: the one volume's, or the one holding them all.
inline constexpr char kCreationDatesFile[] = ".creation-dates";

// An image of several volumes shows them in this folder, one folder each.
inline constexpr char kVolumesFolder[] = "Volumes";

// Told how far an unpacking has come: bytes written of those expected.
using UnpackProgress = std::function<void(uint64_t done, uint64_t total)>;

// Unpacks every volume the image shows into a folder named after it (its
// own name, else the partition's where there are several, else
// `fallbackName`): the one volume into `folder`, several into
// `folder`/Volumes.
// Without data (a listing), an HFS+ or ISO 9660 volume's files are holes of
// their sizes and little is read but the directories; other file systems
// unpack whole, by a peer program that may cost no more than the volume
// stores: the bytes it writes, its memory, and the items it makes and how
// deep they nest. The names of skipped items of several volumes start with
// their volume's folder; a volume of several that cannot be read is left
// out and named among them, where it is damaged (not where the room or a
// write fails).
std::vector<UnpackedVolume> unpackVolumes(OpenedImage& image, const std::string& folder, const std::string& fallbackName,
                                          bool withData = true, const UnpackProgress& progress = {});

// Makes an unpacked tree safe; returns the relative paths of removed items.
std::vector<std::string> sanitizeTree(const std::string& root);

}  // namespace diskimage
