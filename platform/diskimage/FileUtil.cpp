/*
 * File system helpers on plain POSIX calls: removing and measuring trees, checking space, reading
 * and writing whole files, splitting paths, and replacing a file only once its successor is
 * complete. Reads and writes run through two loops that carry on after short transfers and
 * interrupts. Temporary files and folders are reported to ScratchGuard as unfinished when made,
 * and as finished when they are removed or renamed into place. Some failures are thrown as
 * ImageError, others come back as false or 0, so callers must look at each function's result.
 */
#include "FileUtil.h"

#include "ImageError.h"
#include "ScratchGuard.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace diskimage {

namespace {
// Removes one item, calling itself for a folder's contents. An item that is already gone counts as
// removed, and a link is unlinked itself, not what it points to.
bool removeAt(int parentFd, const char* name)
{
    struct stat st {};
    if (::fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(parentFd, name, 0) == 0 || errno == ENOENT;
    // Folders we unpacked may lack search or write permission for us.
    ::fchmodat(parentFd, name, 0700, 0);
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = true;
    if (DIR* dir = ::fdopendir(fd)) {
        // The names are gathered before anything is removed, because readdir need not give a
        // steady listing of a folder that changes under it.
        std::vector<std::string> names;
        while (dirent* e = ::readdir(dir))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.emplace_back(e->d_name);
        // removeAt stands before ok in the expression, so the remaining items are still tried
        // after one has failed.
        for (const std::string& n : names)
            ok = removeAt(::dirfd(dir), n.c_str()) && ok;
        ::closedir(dir);
    } else {
        ::close(fd);
        return false;
    }
    return ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0 && ok;
}
}  // namespace

bool removeTree(const std::string& path)
{
    const bool removed = removeAt(AT_FDCWD, path.c_str());
    ScratchGuard::finished(path);
    return removed;
}

bool removeFileBelow(const std::string& root, const std::string& relative)
{
    std::vector<std::string> names;
    // Running up to and including size() keeps an empty last name: "a/b" gives "a" and "b", while
    // "a/" gives "a" and "", which is refused below. A leading slash gives an empty first name and
    // is refused the same way.
    for (std::size_t start = 0; start <= relative.size();) {
        const std::size_t slash = std::min(relative.find('/', start), relative.size());
        names.push_back(relative.substr(start, slash - start));
        start = slash + 1;
    }
    for (const std::string& name : names)
        if (name.empty() || name == "." || name == "..")
            return false;
    int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Walks down one folder at a time, each opened relative to the one before, so a link in place
    // of a folder stops the walk. The root itself may be a link. A failed open leaves dir at -1,
    // which ends the loop.
    for (std::size_t i = 0; dir >= 0 && i + 1 < names.size(); ++i) {
        const int next = ::openat(dir, names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(dir);
        dir = next;
    }
    if (dir < 0)
        return false;
    // Without AT_REMOVEDIR a folder is not removed, and a link goes itself, not its target.
    const bool removed = ::unlinkat(dir, names.back().c_str(), 0) == 0;
    ::close(dir);
    return removed;
}

bool pathExists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Follows links, unlike pathExists and isDirectory: the size is that of the file a link leads to.
uint64_t fileSize(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw ImageError(lastComponent(path) + ": " + std::strerror(errno));
    return uint64_t(st.st_size);
}

namespace {
// Adds up everything below the folder but not the folder itself. Folders that cannot be opened and
// items that cannot be examined are passed over, so the totals may come out too low. One directory
// handle stays open per level, and the depth limit bounds the recursion.
void measureBelow(const std::string& folder, int depth, TreeSize& size)
{
    DIR* dir = depth <= 4096 ? ::opendir(folder.c_str()) : nullptr;
    if (!dir)
        return;
    while (dirent* e = ::readdir(dir)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
            continue;
        const std::string path = folder + "/" + e->d_name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        // Rounds up to whole blocks: 1 byte counts as 4096, 4097 bytes as 8192, and an empty file
        // as 0.
        size.rounded += (uint64_t(st.st_size) + 4095) / 4096 * 4096;
        // st_blocks counts units of 512 bytes, whatever block size the file system uses.
        size.allocated += uint64_t(st.st_blocks) * 512;
        ++size.items;
        if (S_ISREG(st.st_mode))
            ++size.files;
        if (S_ISDIR(st.st_mode))
            measureBelow(path, depth + 1, size);
    }
    ::closedir(dir);
}
}  // namespace

TreeSize measureTree(const std::string& folder)
{
    TreeSize size;
    measureBelow(folder, 0, size);
    return size;
}

uint64_t freeSpace(const std::string& folder)
{
    // Tests give a figure of their own: what they check must not hang on
    // the free disk of the machine they run on.
    if (const char* given = std::getenv("HALCYON_TEST_FREE_SPACE"); given && *given) {
        char* end = nullptr;
        const unsigned long long bytes = std::strtoull(given, &end, 10);
        // Taken only when the number runs to the end of the text: "4096" is used, "4096k" falls
        // through to the real figure.
        if (end && *end == '\0')
            return bytes;
    }
    struct statvfs vfs {};
    if (::statvfs(folder.c_str(), &vfs) != 0)
        return 0;
    // f_bavail counts in units of f_frsize; it is widened first so the product is formed in 64
    // bits. The 0 returned above on failure makes requireSpace refuse any need greater than zero.
    return uint64_t(vfs.f_bavail) * vfs.f_frsize;
}

void requireSpace(const std::string& folder, uint64_t needed)
{
    if (freeSpace(folder) < needed)
        throw ImageError(kNotEnoughSpace);
}

void makeFolders(const std::string& path, unsigned mode)
{
    std::string sofar;
    std::size_t start = 0;
    // Makes each leading part in turn: "/a/b" gives "", which is skipped, then "/a", then "/a/b".
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        sofar = path.substr(0, slash);
        start = slash + 1;
        if (sofar.empty())
            continue;
        if (::mkdir(sofar.c_str(), mode) != 0 && errno != EEXIST)
            throw ImageError(sofar + ": " + std::strerror(errno));
    }
    // EEXIST was let pass above for whatever stands at the path, so a plain file in the last place
    // is caught only here.
    if (!isDirectory(path))
        throw ImageError(path + " is not a folder");
}

std::string makeUniqueFolder(const std::string& templatePath)
{
    // mkdtemp writes the chosen name over the X's, so it needs a writable, terminated copy of the
    // template.
    std::vector<char> buffer(templatePath.begin(), templatePath.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data()))
        throw ImageError(errno == ENOSPC ? std::string(kNotEnoughSpace) : std::string("cannot create a private folder: ") + std::strerror(errno));
    // Scratch until its maker removes it or says it is complete.
    ScratchGuard::unfinished(buffer.data());
    return buffer.data();
}

std::string readWholeFile(const std::string& path, uint64_t limit)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw ImageError(lastComponent(path) + ": " + std::strerror(errno));
    struct stat st {};
    ::fstat(fd, &st);
    // Checked before the string is allocated, so the limit bounds the memory taken; a file of
    // exactly limit bytes is still read.
    if (uint64_t(st.st_size) > limit) {
        ::close(fd);
        throw ImageError(lastComponent(path) + " is too large");
    }
    std::string data(std::size_t(st.st_size), '\0');
    // A file that shrinks after its size was taken ends the read early and is an error, not a
    // shorter result.
    const bool ok = data.empty() || readAt(fd, data.data(), data.size(), 0);
    ::close(fd);
    if (!ok)
        throw ImageError(lastComponent(path) + " cannot be read");
    return data;
}

void writeWholeFile(const std::string& path, const std::string& data)
{
    // When a write throws, the destructor of out drops the temporary file and whatever stood at
    // the path stays as it was.
    ReplacingFile out(path);
    writeAll(out.fd(), data.data(), data.size());
    out.commit();
}

namespace {
// Writes all bytes, at the file position or at an offset, retrying short writes.
void writeLoop(int fd, const void* data, std::size_t size, const uint64_t* offset)
{
    const char* p = static_cast<const char*>(data);
    uint64_t at = offset ? *offset : 0;
    while (size > 0) {
        const ssize_t n = offset ? ::pwrite(fd, p, size, off_t(at)) : ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that takes nothing sets no errno, so it is treated as a full disk; retrying
            // it could loop forever.
            const int error = n == 0 ? ENOSPC : errno;
            throw ImageError(error == ENOSPC || error == EDQUOT ? std::string(kNotEnoughSpace)
                                                               : std::string("write error: ") + std::strerror(error),
                             error);
        }
        p += n;
        size -= std::size_t(n);
        at += uint64_t(n);
    }
}
}  // namespace

void writeAll(int fd, const void* data, std::size_t size)
{
    writeLoop(fd, data, size, nullptr);
}

void writeAllAt(int fd, const void* data, std::size_t size, uint64_t offset)
{
    writeLoop(fd, data, size, &offset);
}

namespace {
bool readLoop(int fd, void* data, std::size_t size, const uint64_t* offset)
{
    char* p = static_cast<char*>(data);
    uint64_t at = offset ? *offset : 0;
    while (size > 0) {
        const ssize_t n = offset ? ::pread(fd, p, size, off_t(at)) : ::read(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        // End of file and read errors both give false, and the buffer may then be partly filled. A
        // size of 0 gives true without reading.
        if (n <= 0)
            return false;
        p += n;
        size -= std::size_t(n);
        at += uint64_t(n);
    }
    return true;
}
}  // namespace

bool readAt(int fd, void* data, std::size_t size, uint64_t offset)
{
    return readLoop(fd, data, size, &offset);
}

bool readExactly(int fd, void* data, std::size_t size)
{
    return readLoop(fd, data, size, nullptr);
}

std::string parentFolder(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// Trailing slashes are dropped first: "a/b/" gives "b". The path "/" gives an empty string.
std::string lastComponent(const std::string& path)
{
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    const std::size_t slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string stripExtension(const std::string& name)
{
    const std::size_t dot = name.find_last_of('.');
    // A dot in first place is part of the name: "disk.tar.gz" becomes "disk.tar", but ".profile"
    // stays whole.
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Only joins the text: "." and ".." are not resolved, and the path comes back relative when the
// working folder cannot be had.
std::string absolutePath(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd))
        return path;
    return std::string(cwd) + "/" + path;
}

std::string applicationCacheFolder()
{
    const char* cache = std::getenv("XDG_CACHE_HOME");
    // A relative XDG_CACHE_HOME is ignored, as the folder would then depend on the working
    // directory.
    if (cache && *cache == '/')
        return std::string(cache) + "/Halcyon";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.cache/Halcyon";
}

ReplacingFile::ReplacingFile(std::string finalPath) : m_final(std::move(finalPath))
{
    // Placed in the same folder as the final file, since rename cannot cross file systems:
    // "/x/disk.img" is written as "/x/.disk.img.partial-" and six chosen characters.
    std::string pattern = parentFolder(m_final) + "/." + lastComponent(m_final) + ".partial-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    m_fd = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (m_fd < 0)
        throw ImageError(errno == ENOSPC ? std::string(kNotEnoughSpace)
                                         : lastComponent(m_final) + ": " + std::strerror(errno));
    m_temporary = buffer.data();
    ScratchGuard::unfinished(m_temporary);
    ::fchmod(m_fd, 0644);
}

ReplacingFile::~ReplacingFile()
{
    // m_fd also tells whether the temporary file is still ours: commit() sets it to -1, after
    // which nothing is left to do here.
    if (m_fd >= 0) {
        ::close(m_fd);
        ::unlink(m_temporary.c_str());
        ScratchGuard::finished(m_temporary);
    }
}

void ReplacingFile::commit()
{
    const int fd = m_fd;
    m_fd = -1;
    // Closed before the rename, because close can still report a failed write; the old file must
    // not be replaced by then.
    if (::close(fd) != 0) {
        ::unlink(m_temporary.c_str());
        ScratchGuard::finished(m_temporary);
        throw ImageError(kNotEnoughSpace);
    }
    if (::rename(m_temporary.c_str(), m_final.c_str()) != 0) {
        // Saved first, as unlink may change errno.
        const int error = errno;
        ::unlink(m_temporary.c_str());
        ScratchGuard::finished(m_temporary);
        throw ImageError(lastComponent(m_final) + ": " + std::strerror(error));
    }
    ScratchGuard::finished(m_temporary);
}

std::string unusableNameReason(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return "its name cannot be used here";
    // The system calls take names that end at the first NUL, so such a name would be cut short
    // without notice.
    if (name.find('\0') != std::string::npos)
        return "its name holds a NUL character";
    if (name.find('/') != std::string::npos)
        return "its name holds a slash";
    // The limit is in bytes, not characters: where NAME_MAX is 255, 100 characters of three bytes
    // each are too long.
    if (name.size() > NAME_MAX)
        return "its name is longer than " + std::to_string(NAME_MAX) + " bytes";
    return {};
}

std::string writeFailureReason(const std::string& what, int error)
{
    if (error == ENOSPC || error == EDQUOT)
        return kNotEnoughSpace;
    if (error == EEXIST)
        return "another item has the same name";
    return what + ": " + std::strerror(error);
}

}  // namespace diskimage
