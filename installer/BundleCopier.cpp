/*
 * Copies an open folder into another open folder, entry by entry. copy() builds one Copier and
 * starts copyFolder at depth 0; that lists the names, examines each entry and hands files to
 * copyFile, links to copyLink and folders to itself. The first failure ends the whole copy with
 * its text in result.error, while entries that may not be copied are listed in result.leftOut and
 * the copy goes on. Source entries are looked up under the user's ids when asked, and target
 * entries are made after those ids are given back.
 */
#include "BundleCopier.h"

#include "SafeFolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

// Source reads run with the user's file permissions for as long as this lives.
class ReadingAsUser {
public:
    explicit ReadingAsUser(const CopyOptions& options) : m_active(options.readAsUser.has_value())
    {
        if (m_active) {
            ::setfsgid(options.readAsGroup);
            ::setfsuid(*options.readAsUser);
        }
    }
    // Sets the ids to 0 rather than to earlier values, so readAsUser belongs in a process running
    // as root.
    ~ReadingAsUser()
    {
        if (m_active) {
            ::setfsuid(0);
            ::setfsgid(0);
        }
    }
    ReadingAsUser(const ReadingAsUser&) = delete;
    ReadingAsUser& operator=(const ReadingAsUser&) = delete;

private:
    bool m_active;
};

// The bundle's root is depth 0, so 64 levels below it are accepted and a 65th is refused. This
// bounds the recursion, which keeps two descriptors open per level.
constexpr int maximumDepth = 64;

class Copier {
public:
    explicit Copier(const CopyOptions& options) : m_options(options) {}

    bool copyFolder(int sourceFd, int targetFd, const QString& relative, int depth);
    CopyResult result;

private:
    bool fail(const QString& path, int code)
    {
        result.error = SafeFolders::errnoText(path.isEmpty() ? QStringLiteral(".") : path, code);
        return false;
    }
    bool copyFile(int sourceFd, int targetFd, const std::string& name, const struct stat& seen, const QString& path);
    bool copyLink(int sourceFd, int targetFd, const std::string& name, const QString& path, int depth);
    bool own(int targetFd, const std::string& name, int fd);

    const CopyOptions& m_options;
};

bool Copier::own(int targetFd, const std::string& name, int fd)
{
    if (!m_options.rootOwned)
        return true;
    if (fd >= 0)
        return ::fchown(fd, 0, 0) == 0;
    // A link has no descriptor here, so it is reached by name; without AT_SYMLINK_NOFOLLOW the
    // owner of its target would change.
    return ::fchownat(targetFd, name.c_str(), 0, 0, AT_SYMLINK_NOFOLLOW) == 0;
}

bool Copier::copyFolder(int sourceFd, int targetFd, const QString& relative, int depth)
{
    if (depth > maximumDepth) {
        result.error = relative + QStringLiteral(": folders nested too deeply");
        return false;
    }
    std::vector<std::string> names;
    {
        ReadingAsUser asUser(m_options);
        // closedir closes the descriptor it was given, so a duplicate is listed and sourceFd stays
        // open for the entries below.
        DIR* listing = ::fdopendir(::fcntl(sourceFd, F_DUPFD_CLOEXEC, 0));
        if (!listing)
            return fail(relative, errno);
        // readdir returns null both at the end and on an error; errno cleared beforehand tells
        // them apart.
        errno = 0;
        while (dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        const int code = errno;
        ::closedir(listing);
        if (code)
            return fail(relative, code);
    }
    for (const std::string& name : names) {
        const QString path = (relative.isEmpty() ? QString() : relative + QLatin1Char('/')) + QString::fromLocal8Bit(name);
        struct stat st {};
        {
            ReadingAsUser asUser(m_options);
            if (::fstatat(sourceFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return fail(path, errno);
        }
        if (S_ISDIR(st.st_mode)) {
            UniqueFd child;
            {
                ReadingAsUser asUser(m_options);
                child = UniqueFd(::openat(sourceFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            }
            struct stat opened {};
            if (!child.valid())
                return fail(path, errno);
            // The name may lead to another folder since fstatat. Device and inode must both match,
            // or the copy stops.
            if (::fstat(child.get(), &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev)
                return fail(path, EAGAIN);
            // Closed to others at 0700 until its contents are complete; an entry already there
            // makes this fail.
            if (::mkdirat(targetFd, name.c_str(), 0700) != 0)
                return fail(path, errno);
            UniqueFd made(::openat(targetFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!made.valid())
                return fail(path, errno);
            if (!copyFolder(child.get(), made.get(), path, depth + 1))
                return false;
            if (!own(targetFd, name, made.get()) || ::fchmod(made.get(), 0755) != 0)
                return fail(path, errno);
        } else if (S_ISREG(st.st_mode)) {
            if (!copyFile(sourceFd, targetFd, name, st, path))
                return false;
        } else if (S_ISLNK(st.st_mode)) {
            if (!copyLink(sourceFd, targetFd, name, path, depth))
                return false;
        } else {
            result.leftOut << path;
        }
    }
    return true;
}

bool Copier::copyFile(int sourceFd, int targetFd, const std::string& name, const struct stat& seen, const QString& path)
{
    UniqueFd in;
    {
        // O_NONBLOCK keeps open from waiting if a pipe has taken the name since it was examined;
        // O_NOFOLLOW refuses a link.
        ReadingAsUser asUser(m_options);
        in = UniqueFd(::openat(sourceFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    }
    if (!in.valid())
        return fail(path, errno);
    struct stat opened {};
    if (::fstat(in.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != seen.st_ino
        || opened.st_dev != seen.st_dev)
        return fail(path, EAGAIN);
    UniqueFd out(::openat(targetFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid())
        return fail(path, errno);
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(path, errno);
        if (got == 0)
            break;
        // write may take less than asked: after 4096 of 65536 bytes the next turn writes from
        // there and asks for the other 61440.
        for (ssize_t written = 0; written < got;) {
            const ssize_t put = ::write(out.get(), buffer.data() + written, size_t(got - written));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                return fail(path, errno);
            written += put;
        }
    }
    // A source mode of 0700 has an execute bit and gives 0755; 0640 has none and gives 0644.
    const mode_t mode = (opened.st_mode & 0111) ? 0755 : 0644;
    if (!own(targetFd, name, out.get()) || ::fchmod(out.get(), mode) != 0)
        return fail(path, errno);
    return true;
}

bool Copier::copyLink(int sourceFd, int targetFd, const std::string& name, const QString& path, int depth)
{
    QByteArray target(4096, '\0');
    ssize_t length;
    {
        ReadingAsUser asUser(m_options);
        length = ::readlinkat(sourceFd, name.c_str(), target.data(), size_t(target.size()));
    }
    if (length < 0)
        return fail(path, errno);
    // readlinkat cuts a long target without notice, so a full buffer of 4096 counts as too long;
    // 4095 bytes still pass.
    if (length >= target.size()) {
        result.leftOut << path;
        return true;
    }
    target.truncate(length);
    if (!BundleCopier::linkStaysInside(target, depth)) {
        result.leftOut << path;
        return true;
    }
    if (::symlinkat(target.constData(), targetFd, name.c_str()) != 0)
        return fail(path, errno);
    if (!own(targetFd, name, -1))
        return fail(path, errno);
    return true;
}

}  // namespace

namespace BundleCopier {

// At depth 2 "../../lib" passes with two climbs, "../../../lib" fails at the third, and "a/../b"
// fails because a name precedes the "..".
bool linkStaysInside(const QByteArray& target, int depth)
{
    if (target.isEmpty() || target.startsWith('/'))
        return false;
    int climbs = 0;
    bool descended = false;
    for (const QByteArray& part : target.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            // A ".." after a name may climb out of a folder that is itself a link.
            if (descended || ++climbs > depth)
                return false;
        } else {
            descended = true;
        }
    }
    return true;
}

int openSource(const QString& path, const CopyOptions& options)
{
    ReadingAsUser asUser(options);
    return ::open(path.toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

CopyResult copy(int sourceFd, int targetFd, const CopyOptions& options)
{
    Copier copier(options);
    // On failure the part already copied stays in the target; removing it is up to the caller.
    copier.result.ok = copier.copyFolder(sourceFd, targetFd, QString(), 0);
    return copier.result;
}

}  // namespace BundleCopier
