#include "RarInput.h"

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
    std::size_t done = 0;
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (done < size) {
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
