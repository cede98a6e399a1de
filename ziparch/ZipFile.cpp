/*
 * Gives random access to a file through a descriptor, keeping the position in m_uPosition and
 * passing it to pread and pwrite, so the descriptor's own offset is not used after Attach has read
 * it. Small reads are served from a 64 KiB block that stays valid across seeks, and large ones go
 * straight to the caller's buffer. Whatever changes the file or swaps the descriptor drops that
 * block first or right after, or later reads would return old bytes. Failures leave errno set for
 * ThrowError.
 */
#include "ZipFile.h"

#include "ZipException.h"
#include "ZipPlatform.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

CZipFile::CZipFile(const char* path, unsigned int flags)
{
    Open(path, flags, true);
}

CZipFile::~CZipFile()
{
    // Closes without looking at the result, since a destructor must not throw; call Close to learn
    // of a failure.
    if (m_hFile != -1)
        ::close(m_hFile);
}

void CZipFile::ThrowError() const
{
    CZipException::ThrowSystem(errno, m_szFileName.c_str());
}

namespace {

const unsigned int kReadAhead = 64 * 1024;

}  // namespace

bool CZipFile::Open(const char* path, unsigned int flags, bool throwOnError)
{
    if (!IsClosed())
        Close();
    int access = flags & modeReadWrite;
    int oflags = access == modeReadWrite ? O_RDWR : access == modeWrite ? O_WRONLY : O_RDONLY;
    if (flags & modeCreate)
        oflags |= O_CREAT;
    // Opening for writing empties the file unless modeNoTruncate is given: modeWrite with
    // modeCreate becomes O_WRONLY, O_CREAT and O_TRUNC.
    if (!(flags & modeNoTruncate) && access != modeRead)
        oflags |= O_TRUNC;
    int fd = ZipPlatform::OpenFile(path, oflags, int(flags & (shareDenyWrite | shareDenyRead | shareDenyNone)));
    if (fd == -1) {
        if (throwOnError)
            ThrowError();
        return false;
    }
    m_hFile = fd;
    m_szFileName = path;
    m_uPosition = 0;
    DropReadAhead();
    return true;
}

void CZipFile::Attach(int descriptor, const char* path)
{
    if (!IsClosed())
        Close();
    m_hFile = descriptor;
    m_szFileName = path;
    // Continues from the descriptor's current offset. Where lseek fails, as on a pipe, it returns
    // -1 and the position starts at 0.
    off_t position = ::lseek(descriptor, 0, SEEK_CUR);
    m_uPosition = position > 0 ? ZIP_FILE_USIZE(position) : 0;
    DropReadAhead();
}

void CZipFile::Close()
{
    if (IsClosed())
        return;
    int fd = m_hFile;
    // Cleared before close, so that if the error is thrown the stream already counts as closed and
    // the destructor does not close the same number again.
    m_hFile = -1;
    DropReadAhead();
    if (::close(fd) != 0 && errno != EINTR)
        ThrowError();
}

void CZipFile::Flush()
{
    if (!ZipPlatform::FlushFile(m_hFile))
        ThrowError();
}

ZIP_FILE_USIZE CZipFile::GetPosition() const
{
    if (IsClosed()) {
        errno = EBADF;
        ThrowError();
    }
    return m_uPosition;
}

// Moves only the stored position. In a file of 100 bytes, -22 from the end gives 78; a target past
// the end is accepted, and a negative one throws EINVAL with the position unchanged.
ZIP_FILE_USIZE CZipFile::Seek(ZIP_FILE_SIZE offset, int origin)
{
    ZIP_FILE_SIZE base = 0;
    if (origin == current)
        base = ZIP_FILE_SIZE(m_uPosition);
    else if (origin == end)
        base = ZIP_FILE_SIZE(GetLength());
    else if (IsClosed()) {
        errno = EBADF;
        ThrowError();
    }
    ZIP_FILE_SIZE target = base + offset;
    if (target < 0) {
        errno = EINVAL;
        ThrowError();
    }
    m_uPosition = ZIP_FILE_USIZE(target);
    return m_uPosition;
}

ZIP_FILE_USIZE CZipFile::GetLength() const
{
    struct stat st;
    if (::fstat(m_hFile, &st) != 0)
        ThrowError();
    return ZIP_FILE_USIZE(st.st_size);
}

void CZipFile::SetLength(ZIP_FILE_USIZE length)
{
    // The block could hold bytes beyond the new end and would go on serving them. The position is
    // not moved, even if it now lies past the end.
    DropReadAhead();
    // A file that keeps its old length would keep old bytes past the new end.
    if (!ZipPlatform::TruncateFile(m_hFile, length))
        ThrowError();
}

// Returns fewer bytes than asked only at the end of the file; errors throw.
unsigned int CZipFile::Read(void* buffer, unsigned int count)
{
    char* out = static_cast<char*>(buffer);
    unsigned int done = 0;
    while (done < count) {
        // From the read-ahead block when it holds the position.
        if (m_uAheadLength && m_uPosition >= m_uAheadStart && m_uPosition < m_uAheadStart + m_uAheadLength) {
            // With a block of 500 bytes starting at 1000 and the position at 1200, the offset is
            // 200 and at most 300 bytes are copied before the loop goes on.
            unsigned int offset = unsigned(m_uPosition - m_uAheadStart);
            unsigned int n = std::min(count - done, m_uAheadLength - offset);
            std::memcpy(out + done, m_pAhead.get() + offset, n);
            done += n;
            m_uPosition += n;
            continue;
        }
        unsigned int wanted = count - done;
        // A remainder of at least a whole block gains nothing from the buffer, so it skips the
        // extra copy.
        if (wanted >= kReadAhead) {
            ssize_t n = ::pread(m_hFile, out + done, wanted, off_t(m_uPosition));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                ThrowError();
            }
            done += unsigned(n);
            m_uPosition += ZIP_FILE_USIZE(n);
            // A short read of a regular file is its end.
            if (unsigned(n) < wanted)
                break;
            continue;
        }
        if (!m_pAhead)
            m_pAhead.reset(new char[kReadAhead]);
        ssize_t n = ::pread(m_hFile, m_pAhead.get(), kReadAhead, off_t(m_uPosition));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ThrowError();
        }
        m_uAheadStart = m_uPosition;
        m_uAheadLength = unsigned(n);
        // Nothing was read, so this is the end of the file; otherwise the next pass copies from
        // the fresh block.
        if (n == 0)
            break;
    }
    return done;
}

void CZipFile::Write(const void* buffer, unsigned int count)
{
    // The block may cover the range being written and would hide the new bytes from the next Read.
    DropReadAhead();
    const char* in = static_cast<const char*>(buffer);
    unsigned int done = 0;
    while (done < count) {
        ssize_t n = ::pwrite(m_hFile, in + done, count - done, off_t(m_uPosition));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ThrowError();
        }
        // Without progress the loop would never end, so a write of zero bytes is reported as a
        // full disk.
        if (n == 0) {
            errno = ENOSPC;
            ThrowError();
        }
        done += unsigned(n);
        m_uPosition += ZIP_FILE_USIZE(n);
    }
}

CZipFile::operator int() const
{
    if (IsClosed()) {
        errno = EBADF;
        ThrowError();
    }
    return m_hFile;
}
