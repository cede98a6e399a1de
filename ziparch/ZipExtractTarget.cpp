#include "ZipExtractTarget.h"

#include "ZipException.h"
#include "ZipPlatform.h"
#include "VFPathRule.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ZipArchiveLib {

namespace {

[[noreturn]] void throwUnsafe(const char* displayPath)
{
    CZipException::Throw(CZipException::unsafePath, displayPath);
}

}  // namespace

CExtractDestination::CExtractDestination(const char* folder) : m_path(folder)
{
    CZipString path = folder && *folder ? folder : ".";
    m_fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd == -1 && errno == ENOENT) {
        ZipPlatform::ForceDirectory(path.c_str());
        m_fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (m_fd == -1)
        CZipException::ThrowSystem(errno, path.c_str());
}

CExtractDestination::~CExtractDestination()
{
    if (m_lastFd != -1)
        ::close(m_lastFd);
    if (m_fd != -1)
        ::close(m_fd);
}

std::vector<CZipString> CExtractDestination::Split(const CZipString& relative, const char* displayPath)
{
    // The one rule of where an entry's path may lead below the folder.
    std::vector<std::string> names;
    const VFPathRule::Placement placement = VFPathRule::place(relative, &names);
    if (placement == VFPathRule::Placement::TooDeep)
        CZipException::ThrowSystem(ENAMETOOLONG, displayPath);
    if (placement != VFPathRule::Placement::Inside && !(placement == VFPathRule::Placement::Forbidden && names.empty()))
        throwUnsafe(displayPath);
    return std::vector<CZipString>(names.begin(), names.end());
}

int CExtractDestination::Folder(const std::vector<CZipString>& parts, std::size_t count, const char* displayPath)
{
    if (count == 0)
        return m_fd;
    CZipString key;
    for (std::size_t i = 0; i < count; ++i) {
        key += parts[i];
        key += '/';
    }
    if (m_lastFd != -1 && key == m_lastKey)
        return m_lastFd;
    int current = m_fd;
    auto release = [&] {
        if (current != m_fd)
            ::close(current);
    };
    for (std::size_t i = 0; i < count; ++i) {
        const char* name = parts[i].c_str();
        const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int next = ::openat(current, name, flags);
        if (next == -1 && errno == ENOENT) {
            if (::mkdirat(current, name, 0755) != 0 && errno != EEXIST) {
                int error = errno;
                release();
                CZipException::ThrowSystem(error, displayPath);
            }
            next = ::openat(current, name, flags);
        }
        if (next == -1) {
            int error = errno;
            struct stat st;
            bool link = ::fstatat(current, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
            release();
            if (link)
                throwUnsafe(displayPath);
            CZipException::ThrowSystem(error, displayPath);
        }
        release();
        current = next;
    }
    if (m_lastFd != -1)
        ::close(m_lastFd);
    m_lastFd = current;
    m_lastKey = key;
    return current;
}

CExtractTarget::CExtractTarget(int folder, const CZipString& name, const char* displayPath, bool newName, mode_t mode)
    : m_folder(folder), m_name(name), m_display(displayPath)
{
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    m_fd = ::openat(folder, name.c_str(), flags, mode);
    if (m_fd != -1)
        return;
    if (errno != EEXIST || newName)
        CZipException::ThrowSystem(errno, displayPath);
    struct stat st;
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        CZipException::ThrowSystem(EISDIR, displayPath);
    // An existing item is replaced only by a complete file.
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned int random = 0;
        if (::getrandom(&random, sizeof random, 0) != sizeof random)
            random = unsigned(attempt) * 2654435761u ^ unsigned(::getpid());
        char temporary[32];
        std::snprintf(temporary, sizeof temporary, ".zar%08x", random);
        m_fd = ::openat(folder, temporary, flags, 0600);
        if (m_fd != -1) {
            m_temporary = temporary;
            return;
        }
        if (errno != EEXIST)
            break;
    }
    CZipException::ThrowSystem(errno ? errno : EEXIST, displayPath);
}

CExtractTarget::~CExtractTarget()
{
    if (!m_done)
        Discard();
}

void CExtractTarget::Commit()
{
    m_done = true;
    int fd = m_fd;
    m_fd = -1;
    if (fd != -1 && ::close(fd) != 0 && errno != EINTR) {
        int error = errno;
        ::unlinkat(m_folder, m_temporary.empty() ? m_name.c_str() : m_temporary.c_str(), 0);
        CZipException::ThrowSystem(error, m_display.c_str());
    }
    if (!m_temporary.empty() && ::renameat(m_folder, m_temporary.c_str(), m_folder, m_name.c_str()) != 0) {
        int error = errno;
        ::unlinkat(m_folder, m_temporary.c_str(), 0);
        CZipException::ThrowSystem(error, m_display.c_str());
    }
}

void CExtractTarget::Discard()
{
    m_done = true;
    if (m_fd != -1) {
        ::close(m_fd);
        m_fd = -1;
    }
    ::unlinkat(m_folder, m_temporary.empty() ? m_name.c_str() : m_temporary.c_str(), 0);
}

}  // namespace ZipArchiveLib
