#include "RarDestination.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rar {

std::vector<std::string> ConvertPath(const std::string& name)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t slash = name.find('/', start);
        if (slash == std::string::npos)
            slash = name.size();
        std::string part = name.substr(start, slash - start);
        start = slash + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            parts.clear();
            continue;
        }
        parts.push_back(part);
    }
    return parts;
}

bool RarDestination::Open(RarRun& run, const std::string& folder)
{
    m_path = folder;
    m_top = run.cmd.TopItems;
    while (m_path.size() > 1 && m_path.back() == '/')
        m_path.pop_back();
    const std::string path = m_path.empty() ? "." : m_path;
    m_fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd != -1 || errno != ENOENT)
        return m_fd != -1;
    // The destination itself is the caller's choice: make what is missing of it.
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        std::string prefix = path.substr(0, pos);
        if (prefix.empty())
            continue;
        if (::mkdir(prefix.c_str(), 0777) == 0)
            run.Hook(RarHookCreatingItem, reinterpret_cast<unsigned long long>(prefix.c_str()), 0);
    }
    m_fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return m_fd != -1;
}

RarDestination::~RarDestination()
{
    if (m_lastFd != -1)
        ::close(m_lastFd);
    if (m_fd != -1)
        ::close(m_fd);
}

std::string RarDestination::Display(const std::vector<std::string>& parts, std::size_t count) const
{
    std::string path = m_path;
    for (std::size_t i = 0; i < count && i < parts.size(); ++i) {
        if (!path.empty() && path.back() != '/')
            path += '/';
        path += parts[i];
    }
    return path;
}

int RarDestination::TopFolder(const std::string& name, bool* mustBeNew) const
{
    *mustBeNew = false;
    return m_top ? m_top->FolderFor(name, mustBeNew) : m_fd;
}

void RarDestination::MadeAtTop(const std::string& name)
{
    if (m_top)
        m_top->Made(name);
}

void RarDestination::RemovedAtTop(const std::string& name)
{
    if (m_top)
        m_top->Removed(name);
}

bool RarDestination::TakenAtTop(const std::string& name)
{
    if (!m_top)
        return false;
    if (m_lastFd != -1 && m_lastKey.compare(0, name.size() + 1, name + '/') == 0) {
        ::close(m_lastFd);
        m_lastFd = -1;
        m_lastKey.clear();
    }
    return m_top->Taken(name);
}

int RarDestination::TopParent(RarRun& run, const std::vector<std::string>& parts, bool make)
{
    bool mustBeNew = false;
    const int parent = TopFolder(parts[0], &mustBeNew);
    if (!mustBeNew || !make)
        return parent;
    if (::mkdirat(parent, parts[0].c_str(), 0777) == 0) {
        MadeAtTop(parts[0]);
        const std::string shown = Display(parts, 1);
        run.Hook(RarHookCreatingItem, reinterpret_cast<unsigned long long>(shown.c_str()), 0);
        return parent;
    }
    // Another's item: nothing is made in it or through it.
    if (errno != EEXIST || !TakenAtTop(parts[0]))
        return -1;
    return TopFolder(parts[0], &mustBeNew);
}

int RarDestination::Folder(RarRun& run, const std::vector<std::string>& parts, std::size_t count, bool make)
{
    if (count == 0) {
        bool mustBeNew = false;
        return parts.empty() ? m_fd : TopFolder(parts[0], &mustBeNew);
    }
    std::string key;
    for (std::size_t i = 0; i < count; ++i)
        key += parts[i] + '/';
    if (m_lastFd != -1 && key == m_lastKey)
        return m_lastFd;
    int current = TopParent(run, parts, make);
    if (current == -1)
        return -1;
    // The folders above the first are the walk's own; those it starts from are not.
    bool owned = false;
    auto release = [&] {
        if (owned)
            ::close(current);
    };
    for (std::size_t i = 0; i < count; ++i) {
        const char* name = parts[i].c_str();
        const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int next = ::openat(current, name, flags);
        if (next == -1 && errno == ENOENT && make) {
            if (::mkdirat(current, name, 0777) == 0) {
                next = ::openat(current, name, flags);
                if (next != -1) {
                    const std::string shown = Display(parts, i + 1);
                    try {
                        run.Hook(RarHookCreatingItem, reinterpret_cast<unsigned long long>(shown.c_str()), 0);
                    } catch (...) {
                        ::close(next);
                        release();
                        throw;
                    }
                }
            } else if (errno == EEXIST) {
                next = ::openat(current, name, flags);
            }
        }
        if (next == -1) {
            int error = errno;
            struct stat st;
            if (::fstatat(current, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                error = ELOOP;
            release();
            errno = error;
            return -1;
        }
        release();
        current = next;
        owned = true;
    }
    if (m_lastFd != -1)
        ::close(m_lastFd);
    m_lastFd = current;
    m_lastKey = key;
    return current;
}

std::string TemporaryName(int folder)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned int random = 0;
        if (::getrandom(&random, sizeof random, 0) != sizeof random)
            random = unsigned(attempt) * 2654435761u ^ unsigned(::getpid());
        char name[32];
        std::snprintf(name, sizeof name, ".rar%08x", random);
        struct stat st;
        if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
            return name;
    }
    return ".rar-temporary";
}

bool RarOutputFile::CreateFresh(int folder, const std::string& name, uint32_t mode)
{
    m_folder = folder;
    m_name = name;
    // A new file is writable through its descriptor whatever its mode: giving
    // it its mode now spares a change of mode per file.
    m_fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t(mode & 0777));
    if (m_fd == -1)
        return false;
    m_temporary = name;
    m_fresh = true;
    m_mode = mode & 0777;
    return true;
}

bool RarOutputFile::Create(int folder, const std::string& name)
{
    m_folder = folder;
    m_name = name;
    m_fresh = false;
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    for (int attempt = 0; attempt < 100; ++attempt) {
        m_temporary = rar::TemporaryName(folder);
        m_fd = ::openat(folder, m_temporary.c_str(), flags, 0600);
        if (m_fd != -1)
            return true;
        if (errno != EEXIST)
            break;
    }
    m_temporary.clear();
    return false;
}

bool RarOutputFile::Commit(uint32_t mode, int64_t mtime, bool replace)
{
    int fd = m_fd;
    m_fd = -1;
    if (!m_fresh || (mode & 0777) != m_mode || (mode & ~0777u) != 0)
        (void)::fchmod(fd, mode);
    bool ok = true;
    if (mtime >= 0) {
        struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(mtime), 0}};
        (void)::futimens(fd, times);
    }
    if (::close(fd) != 0 && errno != EINTR)
        ok = false;
    if (ok && !m_fresh) {
        if (replace)
            ok = ::renameat(m_folder, m_temporary.c_str(), m_folder, m_name.c_str()) == 0;
        else
            ok = ::renameat2(m_folder, m_temporary.c_str(), m_folder, m_name.c_str(), RENAME_NOREPLACE) == 0;
    }
    int error = errno;
    if (!ok)
        ::unlinkat(m_folder, m_temporary.c_str(), 0);
    m_temporary.clear();
    errno = error;
    return ok;
}

void RarOutputFile::Discard()
{
    if (m_fd != -1) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temporary.empty()) {
        ::unlinkat(m_folder, m_temporary.c_str(), 0);
        m_temporary.clear();
    }
}

}  // namespace rar
