/*
 * Turns the stored description of a fork into reads addressed by byte offset. HfsForkData::parse
 * decodes sizes and extents, the HfsFork constructor checks the extent list once against the
 * volume and the logical size, and read then walks that list in file order to translate offsets.
 * readAll puts a caller's cap in front of read, so that a huge claimed size is refused before
 * memory is taken for it.
 */
#include "HfsFork.h"

#include "Bytes.h"
#include "ImageError.h"

#include <algorithm>

namespace diskimage {

HfsForkData HfsForkData::parse(const unsigned char* p)
{
    HfsForkData f;
    f.logicalSize = be64(p);
    f.totalBlocks = be32(p + 12);
    // An entry of zero blocks ends the list; entries after it are not looked at.
    for (int i = 0; i < 8; ++i) {
        const HfsExtent e{be32(p + 16 + i * 8), be32(p + 20 + i * 8)};
        if (e.blockCount == 0)
            break;
        f.extents.push_back(e);
    }
    return f;
}

HfsFork::HfsFork(DiskSource& volume, uint32_t blockSize, uint32_t totalBlocks, uint64_t logicalSize, std::vector<HfsExtent> extents)
    : m_volume(volume), m_blockSize(blockSize), m_size(logicalSize), m_extents(std::move(extents))
{
    // Sorting a copy lets the overlap test compare neighbours alone, while m_extents keeps the
    // file order that read depends on.
    uint64_t covered = 0;
    std::vector<HfsExtent> sorted = m_extents;
    std::sort(sorted.begin(), sorted.end(), [](const HfsExtent& a, const HfsExtent& b) { return a.startBlock < b.startBlock; });
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        const HfsExtent& e = sorted[i];
        if (uint64_t(e.startBlock) + e.blockCount > totalBlocks)
            throw ImageError("an extent lies outside the volume");
        if (i > 0 && uint64_t(sorted[i - 1].startBlock) + sorted[i - 1].blockCount > e.startBlock)
            throw ImageError("a file's extents overlap");
        covered += uint64_t(e.blockCount) * blockSize;
    }
    if (covered < logicalSize)
        throw ImageError("a file is longer than its extents");
}

void HfsFork::read(uint64_t offset, void* buffer, std::size_t length) const
{
    // Subtracting, rather than adding offset and length, keeps the test from wrapping.
    if (offset > m_size || length > m_size - offset)
        throw ImageError("a read passes the end of a file");
    char* out = static_cast<char*>(buffer);
    uint64_t extentStart = 0;
    for (const HfsExtent& e : m_extents) {
        const uint64_t extentBytes = uint64_t(e.blockCount) * m_blockSize;
        if (length > 0 && offset < extentStart + extentBytes) {
            // With 4096-byte blocks and extents of 2 and 3 blocks, offset 10000 lies in the second
            // extent, which starts at 8192, so within is 1808.
            const uint64_t within = offset - extentStart;
            const std::size_t n = std::size_t(std::min<uint64_t>(length, extentBytes - within));
            m_volume.read(uint64_t(e.startBlock) * m_blockSize + within, out, n);
            out += n;
            offset += n;
            length -= n;
        }
        extentStart += extentBytes;
        if (length == 0)
            return;
    }
    if (length > 0)
        throw ImageError("a file is longer than its extents");
}

std::string HfsFork::readAll(uint64_t limit) const
{
    if (m_size > limit)
        throw ImageError("a fork is too large");
    std::string s(std::size_t(m_size), '\0');
    if (m_size)
        read(0, s.data(), s.size());
    return s;
}

}  // namespace diskimage
