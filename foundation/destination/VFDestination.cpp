#include "VFDestination.h"

#include "VFLinkRule.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <utility>

namespace {
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kNameAttempts = 100;

std::string joined(const VFDestination::Parts& parts, std::size_t count)
{
    std::string path;
    for (std::size_t i = 0; i < count && i < parts.size(); ++i) {
        if (i > 0)
            path += '/';
        path += parts[i];
    }
    return path;
}

// A name the file system takes as one item in its folder: never the folder
// itself, its parent or a path. The path rule gives no other, but a caller
// that splits paths its own way must not lead the run out through one.
bool namesOneItem(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

signed char lookUpTraits(int fd)
{
    signed char bits = 0;
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_gid == ::getegid())
        bits |= 1;
    // Only a file system that keeps access lists can say that there is none.
    if (::fgetxattr(fd, "system.posix_acl_default", nullptr, 0) == -1 && errno == ENODATA)
        bits |= 2;
    return bits;
}

std::string randomName(const char* prefix)
{
    unsigned int random = 0;
    if (::getrandom(&random, sizeof random, 0) != sizeof random)
        random = unsigned(::getpid()) * 2654435761u ^ unsigned(reinterpret_cast<std::uintptr_t>(&random));
    char text[16];
    std::snprintf(text, sizeof text, "%08x", random);
    return prefix + std::string(text);
}
}  // namespace

VFDestination::VFDestination(const std::string& root)
    : VFDestination(root, Options())
{
}

VFDestination::VFDestination(const std::string& root, Options options)
    : m_rootPath(root)
    , m_options(std::move(options))
{
    if (root.find('\0') == std::string::npos)
        m_root = ::open(root.empty() ? "." : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_options.asideParent.empty())
        m_options.asideParent = root;
}

VFDestination::~VFDestination()
{
    truncate(0);
    if (m_aside != -1)
        ::close(m_aside);
    if (m_root != -1)
        ::close(m_root);
}

void VFDestination::truncate(std::size_t size)
{
    while (m_levels.size() > size) {
        if (m_levels.back().fd != -1)
            ::close(m_levels.back().fd);
        m_levels.pop_back();
    }
}

void VFDestination::releaseFarLevels()
{
    if (m_levels.size() <= kTail)
        return;
    for (std::size_t i = m_levels.size() - kTail; i-- > 0;) {
        Level& level = m_levels[i];
        if (level.fd == -1)
            break;
        if ((i + 1) % kStride != 0) {
            ::close(level.fd);
            level.fd = -1;
        }
    }
}

bool VFDestination::record(int fd)
{
    VFItemIdentity item;
    if (!VFItemIdentity::keyOf(fd, &item))
        return false;
    m_made.add(item);
    return true;
}

bool VFDestination::recordAt(int folder, const char* name)
{
    VFItemIdentity item;
    if (!VFItemIdentity::keyAt(folder, name, &item))
        return false;
    m_made.add(item);
    return true;
}

void VFDestination::recordMade(const VFItemIdentity& identity)
{
    m_made.add(identity);
    if (m_identitiesDue > 0)
        --m_identitiesDue;
}

bool VFDestination::isOwn(const VFItemIdentity& item)
{
    if (m_made.contains(item))
        return true;
    if (m_identitiesDue == 0 || !m_settle)
        return false;
    m_settle();
    return m_made.contains(item);
}

bool VFDestination::isMadeAt(int folder, const char* name) const
{
    VFItemIdentity item;
    return VFItemIdentity::keyAt(folder, name, &item) && m_made.contains(item);
}

bool VFDestination::goesAside(const Parts& parts, std::size_t decidingParts) const
{
    if (m_setAside.empty())
        return false;
    std::string path;
    for (std::size_t i = 0; i < decidingParts && i < parts.size(); ++i) {
        if (i > 0)
            path += '/';
        path += parts[i];
        if (m_setAside.count(path))
            return true;
    }
    return false;
}

bool VFDestination::setAside(const Parts& parts, std::size_t count, int* error)
{
    if (m_aside == -1) {
        std::string pattern = m_options.asideParent + "/.Halcyon-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            *error = errno;
            return false;
        }
        m_aside = ::open(pattern.c_str(), kFolderFlags);
        if (m_aside == -1 || !VFItemIdentity::of(m_aside, &m_asideIdentity)) {
            *error = errno;
            if (m_aside != -1)
                ::close(m_aside);
            m_aside = -1;
            ::rmdir(pattern.c_str());
            return false;
        }
        // Not among the run's items: an archive's entry of its name must not
        // find it a folder of the run's own to enter.
        m_asidePath = pattern;
        m_asideTraits = -1;
        if (m_options.asideMade)
            m_options.asideMade(m_asidePath);
    }
    m_setAside.insert(joined(parts, count));
    truncate(0);
    return true;
}

int VFDestination::enter(int parent, const std::string& name, bool create, bool* made, int* error)
{
    *made = false;
    int next = ::openat(parent, name.c_str(), kFolderFlags);
    if (next == -1 && errno == ENOENT && create) {
        if (::mkdirat(parent, name.c_str(), 0777) == 0)
            *made = true;
        else if (errno != EEXIST) {
            *error = errno;
            return -1;
        }
        next = ::openat(parent, name.c_str(), kFolderFlags);
    }
    const bool setsAside = m_options.others == Others::SetAside;
    if (next == -1) {
        *error = errno;
        // A link (O_NOFOLLOW) or a file where the folder is wanted: another's
        // goes aside; the run's own (the archive holds a file or a link of
        // that name) keeps the entry out.
        VFItemIdentity there;
        if ((*error == ELOOP || *error == ENOTDIR || *error == EEXIST) && VFItemIdentity::at(parent, name.c_str(), &there)) {
            if (setsAside && !isOwn(there))
                return -2;
            *error = there.isLink() ? ELOOP : ENOTDIR;
        }
        return -1;
    }
    if (*made) {
        record(next);
        return next;
    }
    VFItemIdentity item;
    if (setsAside && (!VFItemIdentity::keyOf(next, &item) || !isOwn(item))) {
        ::close(next);
        *error = EPERM;
        return -2;
    }
    return next;
}

VFDestination::Result VFDestination::walk(const Parts& parts, std::size_t count, std::size_t decidingParts,
                                          bool create, int* fd, int* error)
{
    if (m_root == -1) {
        *error = EBADF;
        return Result::Failed;
    }
    if (count > parts.size() || decidingParts > parts.size()) {
        *error = EINVAL;
        return Result::Failed;
    }
    for (const std::string& name : parts)
        if (!namesOneItem(name)) {
            *error = EINVAL;
            return Result::Unsafe;
        }
    // Each round sends one more name aside, or ends.
    for (std::size_t round = 0; round <= count + 1; ++round) {
        const Base base = goesAside(parts, decidingParts) ? Base::Aside : Base::Root;
        if (base != m_base) {
            truncate(0);
            m_base = base;
        }
        std::size_t shared = 0;
        while (shared < m_levels.size() && shared < count && m_levels[shared].name == parts[shared])
            ++shared;
        truncate(shared);
        // Levels let go are entered again from the deepest one still open,
        // as any other: they may be another's by now.
        std::size_t open = shared;
        while (open > 0 && m_levels[open - 1].fd == -1)
            --open;
        truncate(open);
        std::size_t takenAt = count;
        for (std::size_t i = open; i < count; ++i) {
            const int parent = i == 0 ? baseFolder() : m_levels[i - 1].fd;
            bool made = false;
            const int next = enter(parent, parts[i], create, &made, error);
            if (next == -2) {
                takenAt = i;
                break;
            }
            if (next == -1)
                return *error == ELOOP ? Result::Unsafe : Result::Failed;
            m_levels.push_back({parts[i], next, -1});
            if (made && m_options.madeFolder)
                m_options.madeFolder(parts, i + 1);
        }
        if (takenAt < count) {
            if (!create)
                return Result::Unsafe;
            // Nothing of the run's goes into, over or through it.
            if (m_base == Base::Aside) {
                *error = EEXIST;
                return Result::Failed;
            }
            if (!setAside(parts, takenAt + 1, error))
                return Result::Failed;
            continue;
        }
        releaseFarLevels();
        *fd = count == 0 ? baseFolder() : m_levels[count - 1].fd;
        return Result::Done;
    }
    *error = ELOOP;
    return Result::Failed;
}

VFDestination::Result VFDestination::folder(const Parts& parts, std::size_t count, int* fd, int* error)
{
    return walk(parts, count, count == 0 ? std::min<std::size_t>(1, parts.size()) : count, true, fd, error);
}

VFDestination::Result VFDestination::existingFolder(const Parts& parts, std::size_t count, int* fd, int* error)
{
    return walk(parts, count, count == 0 ? std::min<std::size_t>(1, parts.size()) : count, false, fd, error);
}

VFDestination::Result VFDestination::makeFolder(const Parts& parts, int* error)
{
    int fd = -1;
    if (parts.empty()) {
        *error = EINVAL;
        return Result::Failed;
    }
    return folder(parts, parts.size(), &fd, error);
}

VFDestination::Result VFDestination::make(const Parts& parts, const Make& make, int* error)
{
    if (parts.empty()) {
        *error = EINVAL;
        return Result::Failed;
    }
    const std::size_t n = parts.size();
    const char* name = parts.back().c_str();
    // The run's own item replaced, another's met, then aside.
    for (int attempt = 0; attempt < 4; ++attempt) {
        int folder = -1;
        const Result reached = walk(parts, n - 1, n, true, &folder, error);
        if (reached != Result::Done)
            return reached;
        m_hasMadeIdentity = false;
        m_identityLater = false;
        const int made = make(folder, name);
        if (made == 0) {
            if (m_identityLater)
                ++m_identitiesDue;
            else if (m_hasMadeIdentity)
                m_made.add(m_madeIdentity);
            else
                recordAt(folder, name);
            return Result::Done;
        }
        if (made != EEXIST) {
            *error = made;
            return Result::Failed;
        }
        VFItemIdentity there;
        if (!VFItemIdentity::at(folder, name, &there)) {
            if (errno == ENOENT)
                continue;  // gone again meanwhile
            *error = errno;
            return Result::Failed;
        }
        if (isOwn(there)) {
            if (there.isFolder()) {
                *error = EISDIR;
                return Result::Failed;
            }
            if (::unlinkat(folder, name, 0) != 0) {
                *error = errno;
                return Result::Failed;
            }
            if (there.links <= 1)
                m_made.remove(there);
            continue;
        }
        if (m_options.others == Others::Enter || m_base == Base::Aside) {
            *error = EEXIST;
            return Result::Failed;
        }
        if (!setAside(parts, n, error))
            return Result::Failed;
    }
    *error = EEXIST;
    return Result::Failed;
}

VFDestination::Result VFDestination::makeLink(const Parts& parts, const std::string& target, int* error)
{
    if (parts.empty() || !VFLinkRule::linkStaysInside(parts.size() - 1, target))
        return Result::Unsafe;
    return make(
        parts, [&target](int folder, const char* name) { return ::symlinkat(target.c_str(), folder, name) == 0 ? 0 : errno; },
        error);
}

VFDestination::Result VFDestination::reachMade(const Parts& parts, int* folder, VFItemIdentity* item, int* error)
{
    if (parts.empty()) {
        *error = EINVAL;
        return Result::Failed;
    }
    const Result reached = existingFolder(parts, parts.size() - 1, folder, error);
    if (reached != Result::Done)
        return reached;
    if (!VFItemIdentity::at(*folder, parts.back().c_str(), item)) {
        *error = errno;
        return Result::Failed;
    }
    if (!isOwn(*item)) {
        *error = ENOENT;
        return Result::Unsafe;
    }
    return Result::Done;
}

VFDestination::Result VFDestination::makeHardLink(const Parts& parts, const Parts& target, int* error)
{
    if (parts.empty()) {
        *error = EINVAL;
        return Result::Failed;
    }
    int targetFolder = -1;
    VFItemIdentity linked;
    const Result reached = reachMade(target, &targetFolder, &linked, error);
    if (reached != Result::Done)
        return reached;
    if (linked.isFolder()) {
        *error = ENOENT;
        return Result::Unsafe;
    }
    // A second name of a symbolic link leads where its text leads from the
    // new name's folder: the one link rule holds there too.
    if (linked.isLink()) {
        std::string text(VFPathRule::kMaxPathBytes, '\0');
        const ssize_t length = ::readlinkat(targetFolder, target.back().c_str(), text.data(), text.size());
        text.resize(length > 0 ? std::size_t(length) : 0);
        if (length <= 0 || !VFLinkRule::linkStaysInside(parts.size() - 1, text)) {
            *error = EPERM;
            return Result::Unsafe;
        }
    }
    // The walk to the link's own folder lets go of the target's.
    const int from = ::fcntl(targetFolder, F_DUPFD_CLOEXEC, 0);
    if (from == -1) {
        *error = errno;
        return Result::Failed;
    }
    const std::string& fromName = target.back();
    const Result made = make(
        parts,
        [&](int folder, const char* name) {
            VFItemIdentity now;
            // Still the item the run made, not one put in its place.
            if (!VFItemIdentity::at(from, fromName.c_str(), &now))
                return errno;
            if (now.device != linked.device || now.key != linked.key)
                return EPERM;
            return ::linkat(from, fromName.c_str(), folder, name, 0) == 0 ? 0 : errno;
        },
        error);
    ::close(from);
    return made;
}

VFDestination::Result VFDestination::moveMade(const Parts& from, const Parts& to, int* error)
{
    if (to.empty()) {
        *error = EINVAL;
        return Result::Failed;
    }
    int fromFolder = -1;
    VFItemIdentity moving;
    const Result reached = reachMade(from, &fromFolder, &moving, error);
    if (reached != Result::Done)
        return reached;
    const int source = ::fcntl(fromFolder, F_DUPFD_CLOEXEC, 0);
    if (source == -1) {
        *error = errno;
        return Result::Failed;
    }
    // The levels below the item moved are no longer where they were.
    truncate(0);
    const Result moved = make(
        to,
        [&](int folder, const char* name) {
            return ::renameat2(source, from.back().c_str(), folder, name, RENAME_NOREPLACE) == 0 ? 0 : errno;
        },
        error);
    ::close(source);
    return moved;
}

std::string VFDestination::makeOwnFolder(const char* prefix)
{
    if (m_root == -1) {
        errno = EBADF;
        return {};
    }
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string name = randomName(prefix);
        if (::mkdirat(m_root, name.c_str(), 0700) == 0) {
            recordAt(m_root, name.c_str());
            return name;
        }
        if (errno != EEXIST)
            return {};
    }
    errno = EEXIST;
    return {};
}

int VFDestination::openMade(const Parts& parts, int flags)
{
    if (parts.empty()) {
        errno = EINVAL;
        return -1;
    }
    int folder = -1;
    int error = 0;
    const Result reached = existingFolder(parts, parts.size() - 1, &folder, &error);
    if (reached != Result::Done) {
        errno = reached == Result::Unsafe ? EPERM : error;
        return -1;
    }
    const int fd = ::openat(folder, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd == -1)
        return -1;
    VFItemIdentity item;
    if (!VFItemIdentity::keyOf(fd, &item) || !isOwn(item)) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

std::string VFDestination::pathOfMade(const Parts& parts)
{
    int folder = -1;
    int error = 0;
    VFItemIdentity item;
    if (reachMade(parts, &folder, &item, &error) != Result::Done)
        return {};
    return "/proc/self/fd/" + std::to_string(folder) + '/' + parts.back();
}

VFDestination::Result VFDestination::setTimes(const Parts& parts, const struct timespec times[2], int* error)
{
    return setModeAndTimes(parts, nullptr, times, error);
}

VFDestination::Result VFDestination::setMode(const Parts& parts, mode_t mode, int* error)
{
    return setModeAndTimes(parts, &mode, nullptr, error);
}

VFDestination::Result VFDestination::setModeAndTimes(const Parts& parts, const mode_t* mode,
                                                     const struct timespec* times, int* error)
{
    int folder = -1;
    VFItemIdentity item;
    const Result reached = reachMade(parts, &folder, &item, error);
    if (reached != Result::Done)
        return reached;
    const char* name = parts.back().c_str();
    // A link has no mode of its own: the call would reach its target.
    if (mode && item.isLink())
        return Result::Unsafe;
    if (mode && ::fchmodat(folder, name, *mode, 0) != 0) {
        *error = errno;
        return Result::Failed;
    }
    if (times && ::utimensat(folder, name, times, AT_SYMLINK_NOFOLLOW) != 0) {
        *error = errno;
        return Result::Failed;
    }
    return Result::Done;
}

void VFDestination::adoptMade(const Parts& parts, const VFItemIdentity* before)
{
    if (parts.empty())
        return;
    int folder = -1;
    int error = 0;
    if (existingFolder(parts, parts.size() - 1, &folder, &error) != Result::Done)
        return;
    VFItemIdentity item;
    if (!VFItemIdentity::keyAt(folder, parts.back().c_str(), &item))
        return;
    if (before && before->device == item.device && before->key == item.key)
        return;
    m_made.add(item);
}

void VFDestination::removeMade(const Parts& parts)
{
    int folder = -1;
    int error = 0;
    VFItemIdentity item;
    if (reachMade(parts, &folder, &item, &error) != Result::Done)
        return;
    const char* name = parts.back().c_str();
    if (item.isFolder()) {
        // Its level, if open, goes first; the folder it lies in stays open.
        const int parent = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
        truncate(0);
        if (parent != -1 && ::unlinkat(parent, name, AT_REMOVEDIR) == 0)
            m_made.remove(item);
        if (parent != -1)
            ::close(parent);
        return;
    }
    if (::unlinkat(folder, name, 0) == 0 && item.links <= 1)
        m_made.remove(item);
}

void VFDestination::removeMadeBelow(int folder)
{
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed == -1)
        return;
    DIR* dir = ::fdopendir(listed);
    if (!dir) {
        ::close(listed);
        return;
    }
    // Files go as they are met; folders after the listing, so that few
    // descriptors stay open however deep the tree.
    std::vector<std::string> folders;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        VFItemIdentity item;
        if (!VFItemIdentity::at(folder, entry->d_name, &item) || !m_made.contains(item))
            continue;
        if (item.isFolder()) {
            folders.emplace_back(entry->d_name);
            continue;
        }
        if (::unlinkat(folder, entry->d_name, 0) == 0 && item.links <= 1)
            m_made.remove(item);
    }
    ::closedir(dir);
    for (const std::string& name : folders) {
        const int below = ::openat(folder, name.c_str(), kFolderFlags);
        VFItemIdentity item;
        if (below == -1)
            continue;
        const bool own = VFItemIdentity::keyOf(below, &item) && m_made.contains(item);
        if (own)
            removeMadeBelow(below);
        ::close(below);
        // Only while empty: what another put in it stays, and so does it.
        if (own && ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0)
            m_made.remove(item);
    }
}

void VFDestination::removeMadeTree(const Parts& parts)
{
    if (parts.empty())
        return;
    int parent = -1;
    int error = 0;
    if (existingFolder(parts, parts.size() - 1, &parent, &error) != Result::Done)
        return;
    // Held apart from the walk, which lets go of the levels below.
    const int folder = ::fcntl(parent, F_DUPFD_CLOEXEC, 0);
    truncate(0);
    if (folder == -1)
        return;
    const char* name = parts.back().c_str();
    const int below = ::openat(folder, name, kFolderFlags);
    VFItemIdentity item;
    if (below != -1 && VFItemIdentity::keyOf(below, &item) && m_made.contains(item)) {
        removeMadeBelow(below);
        if (::unlinkat(folder, name, AT_REMOVEDIR) == 0)
            m_made.remove(item);
    }
    if (below != -1)
        ::close(below);
    ::close(folder);
}

void VFDestination::removeAllMade()
{
    if (m_identitiesDue > 0 && m_settle)
        m_settle();
    truncate(0);
    if (m_root != -1)
        removeMadeBelow(m_root);
    removeAside();
}

void VFDestination::removeAside()
{
    if (m_aside == -1)
        return;
    if (m_identitiesDue > 0 && m_settle)
        m_settle();
    if (m_base == Base::Aside)
        truncate(0);
    removeMadeBelow(m_aside);
    ::close(m_aside);
    m_aside = -1;
    // Only the folder made aside, found where it was made.
    const int parent = ::open(m_options.asideParent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::size_t slash = m_asidePath.find_last_of('/');
    const std::string name = slash == std::string::npos ? m_asidePath : m_asidePath.substr(slash + 1);
    VFItemIdentity item;
    if (parent != -1 && VFItemIdentity::at(parent, name.c_str(), &item) && item.device == m_asideIdentity.device
        && item.key == m_asideIdentity.key)
        ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    if (parent != -1)
        ::close(parent);
    m_asidePath.clear();
    m_setAside.clear();
    m_base = Base::Root;
}

VFDestination::FolderTraits VFDestination::traitsOfLastFolder()
{
    signed char* known = nullptr;
    int fd = -1;
    if (!m_levels.empty()) {
        known = &m_levels.back().traits;
        fd = m_levels.back().fd;
    } else if (m_base == Base::Aside) {
        known = &m_asideTraits;
        fd = m_aside;
    } else {
        known = &m_rootTraits;
        fd = m_root;
    }
    if (*known < 0 && fd == -1)
        return {};
    if (*known < 0)
        *known = lookUpTraits(fd);
    return {(*known & 1) != 0, (*known & 2) != 0};
}

std::string VFDestination::placedPath(const Parts& parts) const
{
    const std::string& base = goesAside(parts, parts.size()) ? m_asidePath : m_rootPath;
    return parts.empty() ? base : base + '/' + joined(parts, parts.size());
}
