#pragma once
// Pool of random bytes for AES salts: fed from the kernel's generator and
// stirred with the SHA-1 compression, so that a salt never repeats even when
// entries are written in the same second. Draws are serialised, so archives
// written on several threads share the one pool safely.

#include <cstddef>
#include <mutex>

class CZipAutoBuffer;

namespace ZipArchiveLib {

class CRandomPool {
public:
    CRandomPool();
    CRandomPool(const CRandomPool&) = delete;
    CRandomPool& operator=(const CRandomPool&) = delete;

    // Fills the whole buffer (its current size).
    void GetRandom(CZipAutoBuffer& buffer);
    void GetRandom(void* data, std::size_t size);

    static const unsigned poolSize = 260;

    // Bytes straight from the kernel's generator; throws when it has none.
    static void GetSystemRandom(void* data, std::size_t size);

private:
    void Update();
    static void Mix(unsigned char* block);
    void Clear();

    unsigned char m_pool[poolSize];
    unsigned char m_output[poolSize];
    unsigned m_uReadPosition;
    std::mutex m_mutex;
};

}  // namespace ZipArchiveLib
