#pragma once
// A "mish" block table: how one range of sectors is stored in the data fork.

#include <cstdint>
#include <string>
#include <vector>

namespace diskimage {

enum class ChunkType : uint32_t {
    Zero = 0x00000000,
    Raw = 0x00000001,
    Ignore = 0x00000002,
    Adc = 0x80000004,
    Zlib = 0x80000005,
    Bzip2 = 0x80000006,
    Lzfse = 0x80000007,
    Lzma = 0x80000008,
    Comment = 0x7FFFFFFE,
    Terminator = 0xFFFFFFFF,
};

struct BlkxChunk {
    ChunkType type = ChunkType::Zero;
    uint64_t sector = 0;          // relative to the table's first sector
    uint64_t sectorCount = 0;
    uint64_t compressedOffset = 0;  // in the data fork
    uint64_t compressedLength = 0;
};

struct BlkxTable {
    uint64_t firstSector = 0;
    uint64_t sectorCount = 0;
    uint64_t dataOffset = 0;
    uint32_t checksumType = 2;
    uint32_t checksum = 0;
    std::vector<BlkxChunk> chunks;  // without comments and the terminator

    // Throws ImageError when the table is malformed or its chunks overlap
    // or leave its sector range.
    static BlkxTable parse(const std::string& data);
    std::string serialize() const;
};

}  // namespace diskimage
