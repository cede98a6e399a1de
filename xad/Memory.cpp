// Engine blocks and objects. Every block has a hidden header of two u32 in front of it
// (total size with the header, type word), so one call frees any of them.

#include "XadInternal.h"

#include <cstdlib>
#include <cstring>

namespace {

// NameConversion.cpp uses a literal 8 for this header, so the two must change together.
constexpr uint64_t kHeader = 8;
constexpr uint64_t kLargestBlock = 0xFFFFFFFFull;

// Rounds up to a multiple of step: 13 with step 8 gives 16.
uint64_t roundUp(uint64_t value, uint64_t step) { return (value + step - 1) / step * step; }

// The result points past the header, so it must go back through xadFreeObjectA and not straight to
// free.
void* allocBlock(uint64_t size, uint32_t type, bool clear)
{
    // The total has to fit the 32-bit size word. Subtracting on the constant side keeps the test
    // from wrapping for huge sizes.
    if (size > kLargestBlock - kHeader)
        return nullptr;
    const uint64_t total = size + kHeader;
    auto* raw = static_cast<uint8_t*>(clear ? std::calloc(1, total) : std::malloc(total));
    if (!raw)
        return nullptr;
    const uint32_t header[2] = {uint32_t(total), type};
    std::memcpy(raw, header, sizeof header);
    return raw + kHeader;
}

// A result of 0 marks an unknown type, which makes xadAllocObjectA return null.
uint64_t objectSize(uint32_t type)
{
    switch (type) {
    case XOBJ_ARCHIVE_INFO: return sizeof(xadArchiveInfo);
    case XOBJ_FILE_INFO: return sizeof(xadFileInfo);
    case XOBJ_DISK_INFO: return sizeof(xadDiskInfo);
    case XOBJ_TEXT_INFO: return sizeof(xadTextInfo);
    case XOBJ_SKIP_INFO: return sizeof(xadSkipInfo);
    case XOBJ_PROGRESS_INFO: return sizeof(xadProgressInfo);
    case XOBJ_PART: return sizeof(xadPart);
    case XOBJ_IMAGE_INFO: return sizeof(xadImageInfo);
    case XOBJ_SPECIAL:
    case XOBJ_RESERVED_9:
    case XOBJ_RESERVED_11: return 64;
    default: return 0;
    }
}

}  // namespace

void* xadAllocVec(xadLibraryBase*, uint64_t size, uint32_t flags)
{
    return allocBlock(size, XBLOCK_VECTOR, flags & XMEMF_CLEAR);
}

// Places the record and its extra areas in one zeroed block, so a single free releases them
// together. Offsets are added up first, and pointers are set once the block exists.
void* xadAllocObjectA(xadLibraryBase*, uint32_t type, const TagItem* tags)
{
    const uint64_t record = objectSize(type);
    if (!record)
        return nullptr;
    const TagItem* nameTag = xad::lastTag(XTAG_NAME_SIZE, tags);
    const TagItem* commentTag = xad::lastTag(XTAG_COMMENT_SIZE, tags);
    // Sizes are cut to 32 bits, so the 64-bit sums below cannot overflow; allocBlock then rejects
    // a total that is too large.
    const uint64_t privateSize = uint32_t(xad::tagData(xad::lastTag(XTAG_PRIVATE_SIZE, tags)));
    const uint64_t arraySize = uint32_t(xad::tagData(xad::lastTag(XTAG_DISK_ARRAY_SIZE, tags)));

    uint64_t total = roundUp(record, 8);
    uint64_t privateAt = 0, nameAt = 0, commentAt = 0, arrayAt = 0;
    if (type == XOBJ_FILE_INFO) {
        // The order is record, private data, name, comment. A private size of 12 takes 16 bytes,
        // and a name size of 10 takes 11 with its terminator.
        privateAt = total;
        total += roundUp(privateSize, 8);
        nameAt = total;
        // A tag with size 0 still gives an empty string, whereas a missing tag leaves the pointer
        // null.
        if (nameTag)
            total += uint32_t(nameTag->ti_Data) + 1ull;
        commentAt = total;
        if (commentTag)
            total += uint32_t(commentTag->ti_Data) + 1ull;
    } else if (type == XOBJ_DISK_INFO) {
        privateAt = total;
        total += roundUp(privateSize, 4);
        arrayAt = total;
        total += arraySize;
    }
    // Clearing also ends the strings and leaves pointers that are not set below null.
    auto* block = static_cast<uint8_t*>(allocBlock(total, type, true));
    if (!block)
        return nullptr;
    if (type == XOBJ_FILE_INFO) {
        auto* fi = reinterpret_cast<xadFileInfo*>(block);
        if (privateSize)
            fi->privateInfo = block + privateAt;
        if (nameTag)
            fi->fileName = reinterpret_cast<char*>(block + nameAt);
        if (commentTag)
            fi->comment = reinterpret_cast<char*>(block + commentAt);
    } else if (type == XOBJ_DISK_INFO) {
        auto* di = reinterpret_cast<xadDiskInfo*>(block);
        if (privateSize)
            di->privateInfo = block + privateAt;
        if (arraySize) {
            di->byteArray = block + arrayAt;
            di->byteArraySize = uint32_t(arraySize);
        }
    }
    return block;
}

// Null is ignored. Other pointers must be the start of a block from allocBlock, because the header
// is found by stepping back 8 bytes.
void xadFreeObjectA(xadLibraryBase*, void* object, const TagItem*)
{
    if (object)
        std::free(static_cast<uint8_t*>(object) - kHeader);
}

// Source and destination may overlap.
void xadCopyMem(xadLibraryBase*, const void* source, void* destination, uint64_t size)
{
    if (size)
        std::memmove(destination, source, size);
}

// The size includes the 8-byte header, so callers that want the usable size subtract it.
uint32_t xadBlockSize(const void* block)
{
    uint32_t header[2];
    std::memcpy(header, static_cast<const uint8_t*>(block) - kHeader, sizeof header);
    return header[0];
}

uint32_t xadBlockType(const void* block)
{
    uint32_t header[2];
    std::memcpy(header, static_cast<const uint8_t*>(block) - kHeader, sizeof header);
    return header[1];
}
