#include "RarOutputFile.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rar {

RarOutputFile::~RarOutputFile()
{
    if (m_fd != -1)
        ::close(m_fd);
}

bool RarOutputFile::Create(int folder, const char* name, uint32_t mode)
{
    // A new file is writable through its descriptor whatever its mode: giving
    // it its mode now spares a change of mode per file.
    m_mode = mode & 0777;
    m_fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t(m_mode));
    return m_fd != -1;
}

bool RarOutputFile::Finish(uint32_t mode, int64_t mtime)
{
    const int fd = m_fd;
    m_fd = -1;
    if ((mode & 0777) != m_mode || (mode & ~0777u) != 0)
        (void)::fchmod(fd, mode_t(mode));
    if (mtime >= 0) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(mtime), 0}};
        (void)::futimens(fd, times);
    }
    // A file system that tells of a failed write only at the end says so here.
    return ::close(fd) == 0 || errno == EINTR;
}

}  // namespace rar
