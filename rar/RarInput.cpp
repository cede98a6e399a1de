/*
 * Serves byte reads at any offset, from a regular file or from a block of memory. Small file reads
 * are copied out of one cached window under a mutex, while larger ones go to pread, which moves no
 * shared file position. A count below the size asked for means the data ended or, for a file, that
 * reading failed.
 */
#include "RarInput.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rar {

RarFileInput::~RarFileInput()
{
    if (m_fd != -1)
        ::close(m_fd);
}

bool RarFileInput::Open(const std::string& path)
{
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd == -1)
        return false;
    struct stat st;
    // Only a regular file has an st_size that can bound the reads. Resetting m_fd keeps the
    // destructor from closing it again.
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    m_size = uint64_t(st.st_size);
    return true;
}

std::size_t RarFileInput::ReadAt(uint64_t offset, void* buffer, std::size_t size)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    if (offset >= m_size)
        return 0;
    if (size > kSmallRead)
        return ReadDirect(offset, bytes, size);
    std::lock_guard<std::mutex> lock(m_windowLock);
    // With a window over 0 to 65536, 100 bytes at 65500 would end at 65600, so a new window starts
    // at 65500.
    if (offset < m_windowStart || offset + size > m_windowStart + m_windowSize) {
        // A read at the window's end or past it starts the next window there.
        if (!m_window)
            m_window = std::make_unique<unsigned char[]>(kWindow);
        m_windowStart = offset;
        m_windowSize = ReadDirect(offset, m_window.get(), kWindow);
    }
    if (offset < m_windowStart || offset >= m_windowStart + m_windowSize)
        return 0;
    const std::size_t count = std::min<std::size_t>(size, std::size_t(m_windowStart + m_windowSize - offset));
    std::memcpy(bytes, m_window.get() + (offset - m_windowStart), count);
    return count;
}

std::size_t RarFileInput::ReadDirect(uint64_t offset, unsigned char* bytes, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        // pread may give less than asked, so the loop goes on from what it has.
        ssize_t got = ::pread(m_fd, bytes + done, size - done, off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += std::size_t(got);
    }
    return done;
}

std::size_t RarMemoryInput::ReadAt(uint64_t offset, void* buffer, std::size_t size)
{
    if (offset >= m_size)
        return 0;
    std::size_t count = std::size_t(std::min<uint64_t>(size, m_size - offset));
    std::memcpy(buffer, m_data + offset, count);
    return count;
}

}  // namespace rar
