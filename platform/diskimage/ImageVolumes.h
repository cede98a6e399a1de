#pragma once
// The volumes an image shows, each once, and how an edited working copy of
// them goes back into the image.

#include "VolumeProbe.h"

#include <cstdint>
#include <string>
#include <vector>

namespace diskimage {

struct ShownVolume {
    const FoundVolume* volume = nullptr;
    // The file system it is read as: "HFS+", "ISO9660", "Joliet", "UDF",
    // "FAT" or "APFS".
    std::string fileSystem;
};

// One volume for each place of the disk that holds a file system we read,
// in disk order. Where file systems share a place (a hybrid's views of the
// same data), the one read best stands for them all. An EFI system
// partition is shown only where nothing else is.
std::vector<ShownVolume> shownVolumes(const DiskLayout& layout);

// The shown volume read best; nullptr when there is none.
const FoundVolume* preferredVolume(const DiskLayout& layout, std::string* fileSystem);

enum class WriteBack : uint8_t {
    // The one volume is all the image holds: a new image is built from it.
    Rebuild,
    // Each edited volume is rebuilt within its partition; every other byte
    // of the image (the map, other partitions) stays as it is.
    InPlace,
    // Neither can be done without losing what the image holds.
    Refused,
};

struct WriteBackPlan {
    WriteBack how = WriteBack::Rebuild;
    // Refused: the volume that cannot be rebuilt within its partition, the
    // file system it holds, and, where another file system's view shares
    // its place, that one's (else empty).
    std::string volumeName;
    std::string fileSystem;
    std::string sharedWith;
};

WriteBackPlan writeBackPlan(const DiskLayout& layout);

}  // namespace diskimage
