#pragma once
// Disks of several partitions, as the test needs them: GUID and Apple
// partition maps written here, HFS+ volumes by our own volume writer.
// Failures throw std::runtime_error.

#include <cstdint>
#include <string>
#include <vector>

namespace partitioned {

struct Partition {
    std::string name;
    // "EFI", "HFS+" or "data" (a basic data partition of a GUID map,
    // "Apple_Driver43" on an Apple map).
    std::string type;
    uint64_t sectors = 0;
    // Written at the partition's start; the rest of it is zeros.
    std::string bytes;
};

struct Disk {
    std::string bytes;
    // Where each partition lies, in bytes: offset and length.
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
};

// A GUID map (protective MBR, both headers and tables, the checksums) with
// the partitions from sector 2048 on, one after the other.
Disk gptDisk(const std::vector<Partition>& partitions);
// An Apple map of 512-byte blocks: the map's own entry, then the
// partitions from block 64 on, then the rest as free space.
Disk appleDisk(const std::vector<Partition>& partitions);

// A bare HFS+ volume of the folder, named `name`: the HFS+ partition of
// the hybrid our command's writer builds. `scratch` is a folder for it.
std::string hfsVolume(const std::string& folder, const std::string& name, const std::string& scratch);

}  // namespace partitioned
