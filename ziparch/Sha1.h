#pragma once
// SHA-1 (FIPS 180-1), the hash under the AES entries' key derivation and
// authentication code.

#include <cstddef>
#include <cstdint>

namespace ZipArchiveLib {

class CRandomPool;

class CSha1 {
public:
    CSha1();

    void Begin();
    void Hash(const char* data, unsigned length);
    // Writes the 20-byte digest.
    void End(char* digest);
    // One compression of the current block into the chaining value.
    void Compile();

    CSha1& operator=(const CSha1&) = default;
    CSha1(const CSha1&) = default;

    static const int digestSize = 20;

private:
    friend class CRandomPool;

    static void CompileBlocks(uint32_t* hash, const unsigned char* data, std::size_t blocks);

    uint32_t m_count[2];   // bytes hashed, low word first
    uint32_t m_hash[5];
    uint32_t m_block[16];  // the partial block, in byte order
};

}  // namespace ZipArchiveLib
