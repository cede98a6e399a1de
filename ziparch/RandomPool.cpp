/*
 * Serves random bytes out of m_output and refills it from the hidden m_pool whenever all 260 bytes
 * have been handed out. Each refill also stirs new kernel bytes into m_pool, so the two buffers
 * move forward together. GetRandom does this under the mutex, which guards the buffers and the
 * read position.
 */
#include "RandomPool.h"

#include "Sha1.h"
#include "ZipAutoBuffer.h"
#include "ZipException.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace ZipArchiveLib {

namespace {

bool readUrandom(unsigned char* p, std::size_t size)
{
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        // A read of zero bytes counts as failure too, since the request is still unfilled; only an
        // interrupted read is tried again.
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            ::close(fd);
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    ::close(fd);
    return true;
}

}  // namespace

void CRandomPool::GetSystemRandom(void* data, std::size_t size)
{
    auto* p = static_cast<unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::getrandom(p, size, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // ENOSYS means that the kernel lacks getrandom, so the device file supplies whatever
            // is still missing from p onwards.
            if (errno == ENOSYS && readUrandom(p, size))
                return;
            CZipException::Throw(100, nullptr);
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

CRandomPool::CRandomPool() : m_uReadPosition(0)
{
    Clear();
    Update();
    for (int i = 0; i < 20; ++i)
        Mix(m_pool);
    // The first Update filled m_output from a zeroed pool, so this second one is needed to replace
    // it with output that depends on kernel bytes.
    Update();
}

void CRandomPool::Clear()
{
    std::memset(m_pool, 0, sizeof(m_pool));
    std::memset(m_output, 0, sizeof(m_output));
}

void CRandomPool::Mix(unsigned char* block)
{
    CSha1 sha;
    auto* shaBlock = reinterpret_cast<unsigned char*>(sha.m_block);
    // Each of the 13 steps overwrites 20 bytes, chained from the 20 bytes before them and hashed
    // over 64 bytes from i on, both wrapping round. At i = 0 the chain comes from bytes 240 to
    // 259; at i = 240 the input is bytes 240 to 259 and then 0 to 43.
    for (unsigned i = 0; i < poolSize; i += 20) {
        for (unsigned w = 0; w < 5; ++w) {
            uint32_t v = 0;
            for (unsigned b = 0; b < 4; ++b)
                v |= uint32_t(block[(i + poolSize - 20 + 4 * w + b) % poolSize]) << (8 * b);
            sha.m_hash[w] = v;
        }
        for (unsigned j = 0; j < 64; ++j)
            shaBlock[j] = block[(i + j) % poolSize];
        sha.Compile();
        for (unsigned w = 0; w < 5; ++w)
            for (unsigned b = 0; b < 4; ++b)
                block[i + 4 * w + b] = static_cast<unsigned char>(sha.m_hash[w] >> (8 * b));
    }
}

void CRandomPool::Update()
{
    // The old pool becomes the next output and also enters the new pool, so the copy must come
    // before m_pool is overwritten.
    std::memcpy(m_output, m_pool, poolSize);
    unsigned char fresh[poolSize];
    GetSystemRandom(fresh, sizeof(fresh));
    for (unsigned i = 0; i < poolSize; ++i)
        m_pool[i] = fresh[i] ^ static_cast<unsigned char>(~m_output[i]);
    Mix(m_pool);
    Mix(m_output);
}

void CRandomPool::GetRandom(void* data, std::size_t size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto* out = static_cast<unsigned char*>(data);
    while (size > 0) {
        // The position stays below 260 between passes, so take is at least 1. At position 250 a
        // request for 16 bytes takes 10, refills, and then takes 6 from the start.
        const std::size_t take = std::min<std::size_t>(size, poolSize - m_uReadPosition);
        std::memcpy(out, m_output + m_uReadPosition, take);
        out += take;
        size -= take;
        m_uReadPosition += static_cast<unsigned>(take);
        if (m_uReadPosition == poolSize) {
            Update();
            m_uReadPosition = 0;
        }
    }
}

void CRandomPool::GetRandom(CZipAutoBuffer& buffer)
{
    GetRandom(buffer.m_pBuffer, buffer.GetSize());
}

}  // namespace ZipArchiveLib
