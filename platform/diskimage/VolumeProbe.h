#pragma once
// Finds the partitions of a disk (Apple, GUID, DOS maps or none) and the
// file systems each one holds.

#include "DiskSource.h"

#include <string>
#include <vector>

namespace diskimage {

// The hint of a GUID or DOS map's EFI system partition, which a system
// keeps to itself and never mounts beside the disk's volumes.
inline constexpr char kEfiHint[] = "EFI";

struct FoundVolume {
    std::string partitionName;  // as the map names it, or "whole disk"
    std::string partitionHint;  // the map's type, e.g. "Apple_HFS"; kEfiHint for an EFI system partition
    uint64_t offset = 0;
    uint64_t length = 0;
    std::vector<std::string> fileSystems;  // "HFS+", "ISO9660", "UDF", "FAT", "APFS"
    bool rockRidge = false;
    bool joliet = false;
    std::string volumeName;  // when the probe can tell
};

struct DiskLayout {
    std::string scheme;  // "Apple_partition_scheme", "GUID_partition_scheme", "FDisk_partition_scheme" or "none"
    std::vector<FoundVolume> volumes;
};

DiskLayout probeDisk(DiskSource& disk);

// The file-system names at one place of the disk.
FoundVolume probeVolume(DiskSource& disk, uint64_t offset, uint64_t length);

}  // namespace diskimage
