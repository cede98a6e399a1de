/*
 * Converts the trailer between its big-endian bytes and the struct's fields; parse and serialize
 * share one set of fixed offsets, so a change to either must be made in both.
 */
#include "UdifTrailer.h"

#include "Bytes.h"

#include <cstring>

namespace diskimage {

std::optional<UdifTrailer> UdifTrailer::parse(const std::string& block)
{
    // The size test guards the fixed offsets below, the last of which ends at byte 500; bytes past
    // the trailer's size are ignored.
    if (block.size() < kSize || block.compare(0, 4, "koly") != 0)
        return std::nullopt;
    const unsigned char* p = bytes(block);
    UdifTrailer t;
    t.flags = be32(p + 12);
    t.runningDataForkOffset = be64(p + 16);
    t.dataForkOffset = be64(p + 24);
    t.dataForkLength = be64(p + 32);
    t.segmentNumber = be32(p + 56);
    t.segmentCount = be32(p + 60);
    std::memcpy(t.segmentId.data(), p + 64, 16);
    t.dataForkChecksumType = be32(p + 80);
    // Read as four bytes whatever the type beside it says.
    t.dataForkChecksum = be32(p + 88);
    t.xmlOffset = be64(p + 216);
    t.xmlLength = be64(p + 224);
    t.masterChecksumType = be32(p + 352);
    t.masterChecksum = be32(p + 360);
    t.imageVariant = be32(p + 488);
    t.sectorCount = be64(p + 492);
    return t;
}

std::string UdifTrailer::serialize() const
{
    // The zero fill covers the gaps between fields, which parse skips, so their contents do not
    // survive a round trip.
    std::string block(kSize, '\0');
    unsigned char* p = reinterpret_cast<unsigned char*>(block.data());
    std::memcpy(p, "koly", 4);
    putBe32(p + 4, 4);
    putBe32(p + 8, kSize);
    putBe32(p + 12, flags);
    putBe64(p + 16, runningDataForkOffset);
    putBe64(p + 24, dataForkOffset);
    putBe64(p + 32, dataForkLength);
    putBe32(p + 56, segmentNumber);
    putBe32(p + 60, segmentCount);
    std::memcpy(p + 64, segmentId.data(), 16);
    putBe32(p + 80, dataForkChecksumType);
    // The sum's width in bits: 32 for kCrc32, 0 for type 0.
    putBe32(p + 84, dataForkChecksumType ? 32 : 0);
    putBe32(p + 88, dataForkChecksum);
    putBe64(p + 216, xmlOffset);
    putBe64(p + 224, xmlLength);
    putBe32(p + 352, masterChecksumType);
    putBe32(p + 356, masterChecksumType ? 32 : 0);
    putBe32(p + 360, masterChecksum);
    putBe32(p + 488, imageVariant);
    putBe64(p + 492, sectorCount);
    return block;
}

}  // namespace diskimage
