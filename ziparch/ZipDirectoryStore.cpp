/*
 * Gives out memory for headers and their bytes from blocks that are freed together. NewHeader and
 * Bytes fill the newest shared block and open another when it has no room, sized first by what
 * Expect was told and then by doubling. No single piece can be given back: RewindBytes starts the
 * byte store over, and Clear frees everything without running the headers' destructors, which is
 * left to the owner.
 */
#include "ZipDirectoryStore.h"

#include "ZipFileHeader.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <sys/mman.h>

namespace {

const std::size_t kHugePage = std::size_t(2) << 20;
// Header blocks stop growing at about 4 MiB, byte blocks at 2 MiB.
const std::size_t kMaxHeadersPerBlock = 2 * kHugePage / sizeof(CZipFileHeader);
const std::size_t kMinHeadersPerBlock = 16;
const std::size_t kMaxBytesPerBlock = kHugePage;
const std::size_t kMinBytesPerBlock = 4096;

}  // namespace

void* CZipDirectoryStore::AllocateBlock(std::size_t size)
{
    // Filling a million headers page by page spends its time in page faults:
    // large blocks ask for huge pages.
    if (size < kHugePage) {
        void* block = std::malloc(size);
        if (!block)
            throw std::bad_alloc();
        return block;
    }
    // Rounded up because aligned_alloc expects a multiple of the alignment: 3 MiB becomes 4 MiB.
    size = (size + kHugePage - 1) / kHugePage * kHugePage;
    void* block = std::aligned_alloc(kHugePage, size);
    if (!block)
        throw std::bad_alloc();
    ::madvise(block, size, MADV_HUGEPAGE);
    return block;
}

void CZipDirectoryStore::AdviseHugePages(void* data, std::size_t size)
{
    // The start is rounded up and the end down, so memory next to the range is not touched. For 5
    // MiB at address 1 MiB, the advice covers 2 to 6 MiB.
    auto start = (reinterpret_cast<std::uintptr_t>(data) + kHugePage - 1) / kHugePage * kHugePage;
    auto end = (reinterpret_cast<std::uintptr_t>(data) + size) / kHugePage * kHugePage;
    if (end > start)
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

CZipDirectoryStore::~CZipDirectoryStore()
{
    Clear();
}

void CZipDirectoryStore::Expect(std::size_t headers, std::size_t bytes)
{
    m_uExpectedHeaders = headers;
    m_uExpectedBytes = bytes;
}

CZipFileHeader* CZipDirectoryStore::NewHeader()
{
    if (m_headerBlocks.empty() || m_headerBlocks.back().used == m_headerBlocks.back().capacity) {
        // What the directory announced, then growing blocks past it (an
        // exhaustive read may find more than the count said).
        std::size_t last = m_headerBlocks.empty() ? 0 : m_headerBlocks.back().capacity;
        // If 100 headers are expected, the first block holds 100 and the next 200. With nothing
        // expected, the first holds the minimum of 16.
        std::size_t wanted = m_uExpectedHeaders > m_uPlacedHeaders ? m_uExpectedHeaders - m_uPlacedHeaders : last * 2;
        std::size_t capacity = std::clamp(wanted, kMinHeadersPerBlock, kMaxHeadersPerBlock);
        auto* first = static_cast<CZipFileHeader*>(AllocateBlock(capacity * sizeof(CZipFileHeader)));
        m_headerBlocks.push_back({first, 0, capacity});
    }
    HeaderBlock& block = m_headerBlocks.back();
    // used grows only after the constructor has finished, so a slot whose constructor threw is
    // given out again.
    CZipFileHeader* header = new (block.first + block.used) CZipFileHeader;
    ++block.used;
    ++m_uPlacedHeaders;
    header->m_bInStore = true;
    return header;
}

char* CZipDirectoryStore::Bytes(uint32_t size)
{
    // Widened before adding the zero byte's place, so that with a 64-bit size_t the largest size
    // does not wrap to 0.
    std::size_t need = std::size_t(size) + 1;
    if (need > m_uBytesLeft) {
        // What the directory announced first, then growing blocks past it.
        std::size_t wanted = m_uExpectedBytes ? m_uExpectedBytes : m_uLastCapacity * 2;
        std::size_t capacity = std::clamp(wanted, kMinBytesPerBlock, kMaxBytesPerBlock);
        // With a capacity of 4096, 1023 bytes and their zero still go into a shared block, while
        // 1024 bytes get their own.
        if (need > capacity / 4) {
            // A long record gets a block of its own; the current one goes on.
            m_byteBlocks.push_back(static_cast<char*>(AllocateBlock(need)));
            char* bytes = m_byteBlocks.back();
            bytes[size] = 0;
            return bytes;
        }
        m_byteBlocks.push_back(static_cast<char*>(AllocateBlock(capacity)));
        m_pNextByte = m_byteBlocks.back();
        m_pCurrentBlock = m_pNextByte;
        m_uBytesLeft = capacity;
        m_uLastCapacity = capacity;
        m_uExpectedBytes = m_uExpectedBytes > capacity ? m_uExpectedBytes - capacity : 0;
    }
    char* bytes = m_pNextByte;
    bytes[size] = 0;
    m_pNextByte += need;
    m_uBytesLeft -= need;
    return bytes;
}

void CZipDirectoryStore::Clear()
{
    for (const HeaderBlock& block : m_headerBlocks)
        std::free(block.first);
    m_headerBlocks.clear();
    for (char* block : m_byteBlocks)
        std::free(block);
    m_byteBlocks.clear();
    m_pNextByte = nullptr;
    m_pCurrentBlock = nullptr;
    m_uBytesLeft = 0;
    // The expected figures go too, so Expect has to be called again before the store is refilled.
    m_uExpectedHeaders = 0;
    m_uPlacedHeaders = 0;
    m_uExpectedBytes = 0;
    m_uLastCapacity = 0;
}

void CZipDirectoryStore::RewindBytes()
{
    for (char* block : m_byteBlocks) {
        if (block != m_pCurrentBlock)
            std::free(block);
    }
    m_byteBlocks.clear();
    if (m_pCurrentBlock)
        m_byteBlocks.push_back(m_pCurrentBlock);
    m_pNextByte = m_pCurrentBlock;
    // m_uLastCapacity is set together with m_pCurrentBlock, so it is that block's full size.
    m_uBytesLeft = m_pCurrentBlock ? m_uLastCapacity : 0;
}
