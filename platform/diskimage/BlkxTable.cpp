#include "BlkxTable.h"

#include "Bytes.h"
#include "ImageError.h"

#include <cstring>

namespace diskimage {

namespace {
constexpr std::size_t kHeaderSize = 204;
constexpr std::size_t kChunkSize = 40;
}  // namespace

BlkxTable BlkxTable::parse(const std::string& data)
{
    if (data.size() < kHeaderSize || data.compare(0, 4, "mish") != 0)
        throw ImageError("a block table is damaged");
    const unsigned char* p = bytes(data);
    BlkxTable t;
    t.firstSector = be64(p + 8);
    t.sectorCount = be64(p + 16);
    t.dataOffset = be64(p + 24);
    t.checksumType = be32(p + 64);
    t.checksum = be32(p + 72);
    const uint32_t count = be32(p + 200);
    if (count > (data.size() - kHeaderSize) / kChunkSize)
        throw ImageError("a block table is damaged");
    uint64_t nextSector = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const unsigned char* c = p + kHeaderSize + std::size_t(i) * kChunkSize;
        BlkxChunk chunk;
        chunk.type = ChunkType(be32(c));
        chunk.sector = be64(c + 8);
        chunk.sectorCount = be64(c + 16);
        chunk.compressedOffset = be64(c + 24);
        chunk.compressedLength = be64(c + 32);
        if (chunk.type == ChunkType::Terminator)
            break;
        if (chunk.type == ChunkType::Comment || chunk.sectorCount == 0)
            continue;
        if (chunk.sector < nextSector || chunk.sector > t.sectorCount || chunk.sectorCount > t.sectorCount - chunk.sector)
            throw ImageError("a block table has overlapping or stray chunks");
        nextSector = chunk.sector + chunk.sectorCount;
        t.chunks.push_back(chunk);
    }
    return t;
}

std::string BlkxTable::serialize() const
{
    std::string out(kHeaderSize, '\0');
    unsigned char* p = reinterpret_cast<unsigned char*>(out.data());
    std::memcpy(p, "mish", 4);
    putBe32(p + 4, 1);
    putBe64(p + 8, firstSector);
    putBe64(p + 16, sectorCount);
    putBe64(p + 24, dataOffset);
    putBe32(p + 32, 2056);
    putBe32(p + 64, checksumType);
    putBe32(p + 68, checksumType ? 32 : 0);
    putBe32(p + 72, checksum);
    putBe32(p + 200, uint32_t(chunks.size() + 1));
    auto appendChunk = [&](uint32_t type, uint64_t sector, uint64_t count, uint64_t offset, uint64_t length) {
        unsigned char c[kChunkSize] = {};
        putBe32(c, type);
        putBe64(c + 8, sector);
        putBe64(c + 16, count);
        putBe64(c + 24, offset);
        putBe64(c + 32, length);
        out.append(reinterpret_cast<const char*>(c), kChunkSize);
    };
    uint64_t end = 0;
    for (const BlkxChunk& c : chunks) {
        appendChunk(uint32_t(c.type), c.sector, c.sectorCount, c.compressedOffset, c.compressedLength);
        if (c.compressedLength)
            end = c.compressedOffset + c.compressedLength;
    }
    appendChunk(uint32_t(ChunkType::Terminator), sectorCount, 0, end, 0);
    return out;
}

}  // namespace diskimage
