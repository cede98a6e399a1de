/*
 * Folder operations that work relative to an open folder descriptor, so a step keeps acting on the
 * folder it opened even if a path leading there is renamed meanwhile. UniqueFd owns each
 * descriptor and closes it on every way out. Paths are walked one part at a time, trees are
 * removed from the inside out, and new content can be built under a hidden name and then swapped
 * or renamed into place. Functions that can fail return false, an empty name or an invalid
 * descriptor, and put the reason in error when it is not null.
 */
#include "SafeFolders.h"

#include <QRandomGenerator>
#include <QStringList>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

UniqueFd::~UniqueFd()
{
    // -1 stands for no descriptor; 0 is a valid one, so the test is not for zero.
    if (m_fd >= 0)
        ::close(m_fd);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    // On self-assignment the descriptor would be closed and its stale number kept. Otherwise the
    // old one is closed first and release empties the source, which leaves a single owner.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.release();
    }
    return *this;
}

int UniqueFd::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

namespace SafeFolders {

QString errnoText(const QString& what, int code)
{
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(code));
}

static void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

UniqueFd openFolder(const QString& path, QString* error)
{
    UniqueFd fd(::open(path.toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        setError(error, errnoText(path, errno));
    return fd;
}

// Opens relative part by part, each from the descriptor of the part before. With create, missing
// folders are made on the way, and made collects their paths below the base, parents first: "a",
// then "a/b". Folders made before a failure stay, and made tells the caller which they are.
UniqueFd openFolderBelow(int baseFd, const QString& relative, bool create, bool followLinks, QString* error,
                         QStringList* made)
{
    // A duplicate is walked so that the caller's baseFd stays open and the result can be closed on
    // its own. An empty relative path returns this duplicate of the base.
    UniqueFd current(::fcntl(baseFd, F_DUPFD_CLOEXEC, 0));
    if (!current.valid()) {
        setError(error, errnoText(relative, errno));
        return {};
    }
    // O_NOFOLLOW applies to the last component of a path only; opening one part at a time makes it
    // cover every part below the base.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
    QString walked;
    for (const QString& part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        walked += (walked.isEmpty() ? QString() : QStringLiteral("/")) + part;
        const QByteArray name = part.toLocal8Bit();
        if (create) {
            if (::mkdirat(current.get(), name.constData(), 0755) == 0) {
                // Something already there is accepted at this point; if it is not a folder,
                // O_DIRECTORY makes the open below fail.
                if (made)
                    made->append(walked);
            } else if (errno != EEXIST) {
                setError(error, errnoText(walked, errno));
                return {};
            }
        }
        UniqueFd next(::openat(current.get(), name.constData(), flags));
        if (!next.valid()) {
            // Saved because the fstatat below may overwrite errno. That second look is there to
            // name a symbolic link as the cause, which the open's own error does not say clearly.
            const int code = errno;
            struct stat st {};
            if (!followLinks && ::fstatat(current.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISLNK(st.st_mode))
                setError(error, walked + QStringLiteral(" is a symbolic link"));
            else
                setError(error, errnoText(walked, code));
            return {};
        }
        // The move closes the parent's descriptor, so one folder is held open between steps
        // however deep the path is.
        current = std::move(next);
    }
    return current;
}

bool exists(int folderFd, const std::string& name)
{
    struct stat st {};
    // Links are not followed, so a dangling link counts as existing: its name is taken.
    return ::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Removes a file, link or whole folder, depth first. A name that is not there counts as removed,
// so a removal can be repeated. It stops at the first failure, and what was deleted before that
// stays deleted.
bool removeTree(int folderFd, const std::string& name, QString* error)
{
    struct stat st {};
    if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return true;
        setError(error, errnoText(QString::fromStdString(name), errno));
        return false;
    }
    // The look above does not follow links, so a link to a folder is not a folder here: the link
    // itself is unlinked below and its target is left alone.
    if (S_ISDIR(st.st_mode)) {
        UniqueFd dir(::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dir.valid()) {
            setError(error, errnoText(QString::fromStdString(name), errno));
            return false;
        }
        // A folder without write permission for its owner cannot be emptied.
        ::fchmod(dir.get(), (st.st_mode & 07777) | S_IRWXU);
        // The names are gathered and the listing closed before anything is deleted, as deleting
        // entries during readdir leaves it unspecified what is still listed.
        std::vector<std::string> names;
        // closedir closes the descriptor that fdopendir was given, so it gets a duplicate; dir is
        // still needed for the children.
        if (DIR* listing = ::fdopendir(::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0))) {
            while (dirent* entry = ::readdir(listing)) {
                const std::string child = entry->d_name;
                if (child != "." && child != "..")
                    names.push_back(child);
            }
            ::closedir(listing);
        }
        for (const std::string& child : names)
            if (!removeTree(dir.get(), child, error))
                return false;
        // A folder can be unlinked only when empty, so this has to follow the children.
        if (::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR) != 0) {
            setError(error, errnoText(QString::fromStdString(name), errno));
            return false;
        }
        return true;
    }
    if (::unlinkat(folderFd, name.c_str(), 0) != 0) {
        setError(error, errnoText(QString::fromStdString(name), errno));
        return false;
    }
    return true;
}

// sizeof also counts the terminating null, so 1 is taken off: 62 characters give indexes 0 to 61.
static std::string randomSuffix()
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix;
    for (int i = 0; i < 6; ++i)
        suffix += letters[QRandomGenerator::system()->bounded(int(sizeof letters - 1))];
    return suffix;
}

// Only finds a name that is free at this moment and does not reserve it; the caller's own
// operation has to claim it.
std::string freeHiddenName(int folderFd, const std::string& stem)
{
    for (;;) {
        std::string name = "." + stem + "." + randomSuffix();
        if (!exists(folderFd, name))
            return name;
    }
}

std::string makeHiddenFolder(int folderFd, const std::string& stem, QString* error)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "." + stem + "." + randomSuffix();
        // Creating the folder is itself the test for a free name, so there is no gap between
        // looking and taking. Mode 0700 keeps other users out while it is being filled. Only a
        // taken name leads to another attempt; other errors end the search at once.
        if (::mkdirat(folderFd, name.c_str(), 0700) == 0)
            return name;
        if (errno != EEXIST) {
            setError(error, errnoText(QString::fromStdString(name), errno));
            return {};
        }
    }
    setError(error, QStringLiteral("no free hidden name"));
    return {};
}

bool exchange(int folderFd, const std::string& a, const std::string& b, QString* error)
{
    // Swaps the two names in one step, so b is there throughout. Both names must exist.
    if (::renameat2(folderFd, a.c_str(), folderFd, b.c_str(), RENAME_EXCHANGE) == 0)
        return true;
    // EINVAL and ENOSYS are the answers of a file system or kernel without this kind of rename;
    // only they lead to the three-step way below.
    if (errno != EINVAL && errno != ENOSYS) {
        setError(error, errnoText(QString::fromStdString(b), errno));
        return false;
    }
    // No atomic exchange here: a short moment without `b` is the price.
    const std::string aside = freeHiddenName(folderFd, "aside");
    // With a new and b old, old goes to aside, new to b, then old to a, the same end state as the
    // atomic swap.
    if (::renameat(folderFd, b.c_str(), folderFd, aside.c_str()) != 0) {
        setError(error, errnoText(QString::fromStdString(b), errno));
        return false;
    }
    if (::renameat(folderFd, a.c_str(), folderFd, b.c_str()) != 0) {
        // Saved before the attempt to put b back, which may change errno; the reported reason is
        // that of the rename that failed.
        const int code = errno;
        ::renameat(folderFd, aside.c_str(), folderFd, b.c_str());
        setError(error, errnoText(QString::fromStdString(b), code));
        return false;
    }
    if (::renameat(folderFd, aside.c_str(), folderFd, a.c_str()) != 0) {
        setError(error, errnoText(QString::fromStdString(a), errno));
        return false;
    }
    return true;
}

bool renameNoReplace(int folderFd, const std::string& from, const std::string& to, QString* error)
{
    // A plain rename would silently replace an existing file, so the kernel is asked to refuse
    // when the target exists. Where it does not know the flag, the target is looked for first and
    // then a plain rename is made.
    if (::renameat2(folderFd, from.c_str(), folderFd, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EINVAL || errno == ENOSYS) {
        if (!exists(folderFd, to) && ::renameat(folderFd, from.c_str(), folderFd, to.c_str()) == 0)
            return true;
    }
    setError(error, errnoText(QString::fromStdString(to), errno));
    return false;
}

}  // namespace SafeFolders
