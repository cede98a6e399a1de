#include "DiskSource.h"

#include "FileUtil.h"
#include "ImageError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace diskimage {

namespace {
// How far a scan for stored data steps between questions about zeros.
constexpr uint64_t kZeroProbeStep = 1 << 20;
}  // namespace

std::string DiskSource::readString(uint64_t offset, std::size_t length)
{
    std::string s(length, '\0');
    read(offset, s.data(), length);
    return s;
}

void DiskSource::copyTo(int fd)
{
    // In windows: a source that tells how far it was read is asked between
    // them, also where the kernel copies.
    constexpr uint64_t kWindow = 64ULL << 20;
    for (uint64_t at = 0; at < size(); at += kWindow)
        copySparse(*this, at, std::min(kWindow, size() - at), fd, at);
    if (::ftruncate(fd, off_t(size())) != 0)
        throw ImageError(errno == ENOSPC || errno == EFBIG ? std::string(kNotEnoughSpace) : std::string("write error: ") + std::strerror(errno));
}

uint64_t DiskSource::storedBytes(uint64_t offset, uint64_t length)
{
    uint64_t stored = 0;
    while (length > 0) {
        const uint64_t zeros = knownZeroRun(offset, length);
        offset += zeros;
        length -= zeros;
        if (length == 0)
            break;
        // Up to the next known zeros: data, as far as anyone can tell unread.
        uint64_t data = std::min<uint64_t>(length, kZeroProbeStep);
        while (data < length && knownZeroRun(offset + data, length - data) == 0)
            data += std::min<uint64_t>(length - data, kZeroProbeStep);
        stored += data;
        offset += data;
        length -= data;
    }
    return stored;
}

uint64_t writeSparse(int fd, const char* data, std::size_t length, uint64_t offset, uint64_t* writtenEnd)
{
    constexpr std::size_t kBlock = 4096;
    static const char zeros[kBlock] = {};
    uint64_t written = 0;
    std::size_t at = 0;
    while (at < length) {
        // Runs of data are written in one call; whole zero blocks are left out.
        std::size_t end = at;
        while (end < length) {
            const std::size_t n = std::min(kBlock, length - end);
            if (n == kBlock && std::memcmp(data + end, zeros, kBlock) == 0)
                break;
            end += n;
        }
        if (end > at) {
            writeAllAt(fd, data + at, end - at, offset + at);
            written += end - at;
            if (writtenEnd)
                *writtenEnd = std::max(*writtenEnd, offset + end);
        }
        at = end;
        while (at + kBlock <= length && std::memcmp(data + at, zeros, kBlock) == 0)
            at += kBlock;
    }
    return written;
}

namespace {
// What the kernel made of a copy between files.
enum class KernelCopy { Done, Refused };

// Copies the range file to file inside the kernel (a shared extent where
// the file system can): the bytes never pass through this process, where
// a buffer larger than the processor's cache alone costs more than the copy.
KernelCopy copyInKernel(int from, uint64_t fromOffset, int to, uint64_t toOffset, uint64_t length)
{
    while (length > 0) {
        loff_t in = loff_t(fromOffset);
        loff_t out = loff_t(toOffset);
        const ssize_t n = ::copy_file_range(from, &in, to, &out, std::size_t(length), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == ENOSPC || errno == EDQUOT))
            throw ImageError(kNotEnoughSpace, errno);
        // Other file systems, older kernels, or a source cut short: the
        // copy through this process tells the reason where there is one.
        if (n <= 0)
            return KernelCopy::Refused;
        fromOffset += uint64_t(n);
        toOffset += uint64_t(n);
        length -= uint64_t(n);
    }
    return KernelCopy::Done;
}
}  // namespace

uint64_t copySparse(DiskSource& source, uint64_t offset, uint64_t length, int fd, uint64_t fileOffset, uint64_t* end)
{
    // Pieces that stay in the processor's cache between the read and the
    // write: a larger buffer is slower, not faster.
    constexpr std::size_t kPiece = 128 << 10;
    // Kept for the thread's next file: an extraction of many small files
    // would otherwise allocate a buffer for each.
    thread_local std::vector<char> buffer;
    uint64_t written = 0;
    bool inKernel = true;
    for (uint64_t done = 0; done < length;) {
        const uint64_t zeros = source.knownZeroRun(offset + done, length - done);
        if (zeros > 0) {
            done += zeros;
            continue;
        }
        int from = -1;
        uint64_t at = 0;
        const uint64_t rest = length - done;
        if (inKernel && rest > kPiece && source.fileRange(offset + done, rest, &from, &at)) {
            // Up to the next hole of the source, which stays one here too.
            // Where the file system finds a hole by walking what it caches
            // (tmpfs), each look costs the whole run of data ahead: the last
            // answer serves until the copy passes it. A stale answer only
            // copies a hole as zeros, never loses data.
            thread_local struct {
                int fd = -1;
                uint64_t start = 0;
                uint64_t hole = 0;
            } lastHole;
            uint64_t data = rest;
            if (lastHole.fd != from || at < lastHole.start || at >= lastHole.hole) {
                const off_t hole = ::lseek(from, off_t(at), SEEK_HOLE);
                lastHole = {hole > off_t(at) ? from : -1, at, hole > off_t(at) ? uint64_t(hole) : 0};
            }
            if (lastHole.fd == from)
                data = std::min(data, lastHole.hole - at);
            if (copyInKernel(from, at, fd, fileOffset + done, data) == KernelCopy::Done) {
                written += data;
                done += data;
                if (end)
                    *end = std::max(*end, fileOffset + done);
                continue;
            }
            inKernel = false;
        }
        const std::size_t n = std::size_t(std::min<uint64_t>(kPiece, rest));
        if (buffer.size() < n)
            buffer.resize(n);
        source.read(offset + done, buffer.data(), n);
        written += writeSparse(fd, buffer.data(), n, fileOffset + done, end);
        done += n;
    }
    return written;
}

void finishSparseFile(int fd, uint64_t size, uint64_t end, const char* tooLarge)
{
    // A file whose data ends where it does has its size already: one call
    // less per file.
    if (end != size && ::ftruncate(fd, off_t(size)) != 0)
        throw ImageError(errno == EFBIG ? tooLarge : writeFailureReason("write", errno), errno);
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
    // A file that takes all its blocks has no holes to look for.
    m_mayHaveHoles = uint64_t(st.st_blocks) * 512 < m_size;
}

RawFileSource::~RawFileSource()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool RawFileSource::fileRange(uint64_t offset, uint64_t length, int* fd, uint64_t* fileOffset)
{
    if (offset > m_size || length > m_size - offset)
        return false;
    *fd = m_fd;
    *fileOffset = offset;
    return true;
}

uint64_t RawFileSource::knownZeroRun(uint64_t offset, uint64_t limit)
{
    if (offset >= m_size || !m_mayHaveHoles)
        return 0;
    const off_t data = ::lseek(m_fd, off_t(offset), SEEK_DATA);
    // No data after the offset: the rest of the file is a hole.
    const uint64_t next = data < 0 ? (errno == ENXIO ? m_size : offset) : uint64_t(data);
    return std::min(limit, std::min(next, m_size) - offset);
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
