#include "ZipFile.h"

#include "ZipException.h"
#include "ZipPlatform.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

CZipFile::CZipFile(const char* path, unsigned int flags)
{
    Open(path, flags, true);
}

CZipFile::~CZipFile()
{
    if (m_hFile != -1)
        ::close(m_hFile);
}

void CZipFile::ThrowError() const
{
    CZipException::ThrowSystem(errno, m_szFileName.c_str());
}

bool CZipFile::Open(const char* path, unsigned int flags, bool throwOnError)
{
    if (!IsClosed())
        Close();
    int access = flags & modeReadWrite;
    int oflags = access == modeReadWrite ? O_RDWR : access == modeWrite ? O_WRONLY : O_RDONLY;
    if (flags & modeCreate)
        oflags |= O_CREAT;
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
    return true;
}

void CZipFile::Attach(int descriptor, const char* path)
{
    if (!IsClosed())
        Close();
    m_hFile = descriptor;
    m_szFileName = path;
}

void CZipFile::Close()
{
    if (IsClosed())
        return;
    int fd = m_hFile;
    m_hFile = -1;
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
    off_t pos = ::lseek(m_hFile, 0, SEEK_CUR);
    if (pos == -1)
        ThrowError();
    return ZIP_FILE_USIZE(pos);
}

ZIP_FILE_USIZE CZipFile::Seek(ZIP_FILE_SIZE offset, int origin)
{
    int whence = origin == begin ? SEEK_SET : origin == current ? SEEK_CUR : SEEK_END;
    off_t pos = ::lseek(m_hFile, off_t(offset), whence);
    if (pos == -1)
        ThrowError();
    return ZIP_FILE_USIZE(pos);
}

ZIP_FILE_USIZE CZipFile::GetLength() const
{
    off_t pos = ::lseek(m_hFile, 0, SEEK_CUR);
    if (pos == -1)
        ThrowError();
    off_t len = ::lseek(m_hFile, 0, SEEK_END);
    if (len == -1 || ::lseek(m_hFile, pos, SEEK_SET) == -1)
        ThrowError();
    return ZIP_FILE_USIZE(len);
}

void CZipFile::SetLength(ZIP_FILE_USIZE length)
{
    ZipPlatform::TruncateFile(m_hFile, length);
}

unsigned int CZipFile::Read(void* buffer, unsigned int count)
{
    char* out = static_cast<char*>(buffer);
    unsigned int done = 0;
    while (done < count) {
        errno = 0;
        ssize_t n = ::read(m_hFile, out + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ThrowError();
        }
        if (n == 0)
            break;
        done += unsigned(n);
    }
    return done;
}

void CZipFile::Write(const void* buffer, unsigned int count)
{
    const char* in = static_cast<const char*>(buffer);
    unsigned int done = 0;
    while (done < count) {
        ssize_t n = ::write(m_hFile, in + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ThrowError();
        }
        if (n == 0) {
            errno = ENOSPC;
            ThrowError();
        }
        done += unsigned(n);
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
