#include "RarDestination.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string_view>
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
    while (m_path.size() > 1 && m_path.back() == '/')
        m_path.pop_back();
    const std::string path = m_path.empty() ? "." : m_path;
    auto report = [&run, this](const Parts& parts, std::size_t count) {
        const std::string shown = Display(parts, count);
        run.Hook(RarHookCreatingItem, reinterpret_cast<unsigned long long>(shown.c_str()), 0);
    };
    if (VFDestination* given = run.cmd.Destination) {
        // The caller's folder, or one below it that the run's items go into.
        const std::string& root = given->root();
        if (path != root) {
            if (path.compare(0, root.size() + 1, root + '/') != 0
                || VFDestination::place(std::string_view(path).substr(root.size() + 1), &m_base)
                       != VFPathRule::Placement::Inside)
                return false;
            int fd = -1;
            int error = 0;
            if (given->folder(m_base, m_base.size(), &fd, &error, false) != VFDestination::Result::Done)
                return false;
        }
        m_destination = given;
        m_path = path;
        m_destination->setMadeFolder([this, report](const Parts& parts, std::size_t count) {
            // The caller's root is shown, with the folder below it.
            if (count > m_base.size())
                report(Parts(parts.begin() + std::ptrdiff_t(m_base.size()), parts.end()), count - m_base.size());
        });
        return true;
    }
    // The destination itself is the caller's choice: make what is missing of it.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
        std::size_t pos = 0;
        while (pos != std::string::npos) {
            pos = path.find('/', pos + 1);
            std::string prefix = path.substr(0, pos);
            if (prefix.empty())
                continue;
            if (::mkdir(prefix.c_str(), 0777) == 0)
                run.Hook(RarHookCreatingItem, reinterpret_cast<unsigned long long>(prefix.c_str()), 0);
        }
    }
    VFDestination::Options options;
    options.others = VFDestination::Others::Enter;
    options.madeFolder = report;
    m_own = std::make_unique<VFDestination>(path, options);
    m_destination = m_own.get();
    return m_destination->isOpen();
}

RarDestination::~RarDestination()
{
    if (m_destination && !m_own)
        m_destination->setMadeFolder({});
}

Parts RarDestination::Full(const Parts& parts) const
{
    return Full(parts, parts.size());
}

Parts RarDestination::Full(const Parts& parts, std::size_t count) const
{
    Parts full = m_base;
    full.insert(full.end(), parts.begin(), parts.begin() + std::ptrdiff_t(std::min(count, parts.size())));
    return full;
}

std::string RarDestination::Display(const Parts& parts, std::size_t count) const
{
    std::string path = m_path;
    for (std::size_t i = 0; i < count && i < parts.size(); ++i) {
        if (!path.empty() && path.back() != '/')
            path += '/';
        path += parts[i];
    }
    return path;
}

int RarDestination::Root() const
{
    return m_destination ? m_destination->rootFolder() : -1;
}

int RarDestination::Folder(const Parts& parts, std::size_t count, bool make)
{
    const Parts full = Full(parts, count);
    int fd = -1;
    int error = 0;
    const VFDestination::Result result = make ? m_destination->folder(full, full.size(), &fd, &error)
                                              : m_destination->folder(full, full.size(), &fd, &error, false);
    if (result == VFDestination::Result::Done)
        return fd;
    errno = result == VFDestination::Result::Unsafe ? ELOOP : error;
    return -1;
}

VFDestination::Result RarDestination::Make(const Parts& parts, const VFDestination::Make& make, int* error)
{
    return m_destination->makeFile(Full(parts), make, error);
}

VFDestination::Result RarDestination::MakeFolder(const Parts& parts, int* error)
{
    return m_destination->makeFolder(Full(parts), error);
}

VFDestination::Result RarDestination::MakeLink(const Parts& parts, const std::string& target, int* error)
{
    return m_destination->makeLink(Full(parts), target, error);
}

VFDestination::Result RarDestination::MakeHardLink(const Parts& parts, const Parts& target, int* error)
{
    return m_destination->makeHardLink(Full(parts), Full(target), error);
}

int RarDestination::OpenMade(const Parts& parts, int flags)
{
    return m_destination->openMade(Full(parts), flags);
}

void RarDestination::MadeFrom(int fd)
{
    VFItemIdentity made;
    if (VFItemIdentity::keyOf(fd, &made))
        m_destination->madeIdentity(made);
}

void RarDestination::AdoptMade(const Parts& parts)
{
    m_destination->adoptMade(Full(parts), nullptr);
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
