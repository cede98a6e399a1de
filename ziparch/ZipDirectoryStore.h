#pragma once
// Where the headers read from a central directory live: the header objects in
// large blocks, and their names, comments and extra fields in one byte store.
// A directory of a million entries then costs a handful of allocations, and its
// memory follows the number of entries and the bytes the directory really holds.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class CZipFileHeader;

class CZipDirectoryStore {
public:
    CZipDirectoryStore() = default;
    ~CZipDirectoryStore();
    CZipDirectoryStore(const CZipDirectoryStore&) = delete;
    CZipDirectoryStore& operator=(const CZipDirectoryStore&) = delete;

    // Sizes the first blocks to what is expected, so a small archive takes
    // little; callers pass what the file can hold, never a count it claims.
    void Expect(std::size_t headers, std::size_t bytes);
    // A new header placed in the store; it is destroyed with Destroy (or by
    // whoever owns it: the caller keeps track), its memory freed by Clear.
    CZipFileHeader* NewHeader();
    // size bytes, followed by a zero byte (names compare as C strings).
    char* Bytes(uint32_t size);
    // Frees every block. Headers must have been destroyed before.
    void Clear();
    // Lets the next bytes take the place of all given so far, keeping the
    // current block: for a walk that holds one header at a time. Whatever
    // borrowed the earlier bytes must be gone.
    void RewindBytes();
    // Asks for huge pages for the whole 2 MiB pages within size bytes at data
    // (not yet touched): a million small page faults cost more than filling them.
    static void AdviseHugePages(void* data, std::size_t size);

private:
    struct HeaderBlock {
        CZipFileHeader* first;
        std::size_t used;
        std::size_t capacity;
    };
    std::vector<HeaderBlock> m_headerBlocks;
    static void* AllocateBlock(std::size_t size);

    std::vector<char*> m_byteBlocks;
    char* m_pNextByte = nullptr;
    char* m_pCurrentBlock = nullptr;  // the block m_pNextByte points into
    std::size_t m_uBytesLeft = 0;
    std::size_t m_uExpectedHeaders = 0;
    std::size_t m_uPlacedHeaders = 0;
    std::size_t m_uExpectedBytes = 0;
    std::size_t m_uLastCapacity = 0;
};
