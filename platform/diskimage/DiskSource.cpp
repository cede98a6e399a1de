#include "DiskSource.h"

#include "FileUtil.h"
#include "ImageError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace diskimage {

std::string DiskSource::readString(uint64_t offset, std::size_t length)
{
    std::string s(length, '\0');
    read(offset, s.data(), length);
    return s;
}

void DiskSource::copyTo(int fd)
{
    constexpr std::size_t kPiece = 1 << 20;
    std::vector<char> buffer(kPiece);
    for (uint64_t at = 0; at < size(); at += kPiece) {
        const std::size_t n = std::size_t(std::min<uint64_t>(kPiece, size() - at));
        read(at, buffer.data(), n);
        writeAll(fd, buffer.data(), n);
    }
}

RawFileSource::RawFileSource(const std::string& path)
{
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        throw ImageError(errno == ENOENT ? "No such file or directory" : std::string(std::strerror(errno)));
    struct stat st {};
    ::fstat(m_fd, &st);
    if (!S_ISREG(st.st_mode)) {
        ::close(m_fd);
        m_fd = -1;
        throw ImageError("image not recognized");
    }
    m_size = uint64_t(st.st_size);
}

RawFileSource::~RawFileSource()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void RawFileSource::read(uint64_t offset, void* buffer, std::size_t length)
{
    if (offset > m_size || length > m_size - offset || !readAt(m_fd, buffer, length, offset))
        throw ImageError("the image is truncated");
}

void SliceSource::read(uint64_t offset, void* buffer, std::size_t length)
{
    if (offset > m_size || length > m_size - offset)
        throw ImageError("the image is truncated");
    m_base.read(m_offset + offset, buffer, length);
}

}  // namespace diskimage
