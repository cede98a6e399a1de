#pragma once
// One fork of an HFS+ file: its logical size and the extents that hold it.

#include "DiskSource.h"

#include <cstdint>
#include <string>
#include <vector>

namespace diskimage {

struct HfsExtent {
    uint32_t startBlock = 0;
    uint32_t blockCount = 0;
};

struct HfsForkData {
    uint64_t logicalSize = 0;
    uint32_t totalBlocks = 0;
    std::vector<HfsExtent> extents;  // the first eight, empty ones dropped

    static HfsForkData parse(const unsigned char* p);  // 80 bytes
};

class HfsFork {
public:
    // Throws ImageError when extents overlap, leave the volume or do not
    // cover the logical size.
    HfsFork(DiskSource& volume, uint32_t blockSize, uint32_t totalBlocks, uint64_t logicalSize, std::vector<HfsExtent> extents);

    uint64_t size() const { return m_size; }
    void read(uint64_t offset, void* buffer, std::size_t length) const;
    std::string readAll(uint64_t limit) const;

private:
    DiskSource& m_volume;
    uint32_t m_blockSize;
    uint64_t m_size;
    std::vector<HfsExtent> m_extents;
};

}  // namespace diskimage
