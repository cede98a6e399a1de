#include "VFDestination.h"

#include "VFFreeName.h"
#include "VFLinkRule.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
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

VFDestination::Parts split(const std::string& path)
{
    VFDestination::Parts parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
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

std::uint64_t laterKey(const VFItemIdentity& item)
{
    return item.key ^ (std::uint64_t(item.device) * 0x9e3779b97f4a7c15ull);
}

// A mode that would keep the run out of the folder waits for the end.
bool keepsOut(const VFDestination::FolderLater& later)
{
    return later.hasMode && (later.mode & S_IRWXU) != S_IRWXU;
}

const char kRootBase = 'R';
const char kAsideBase = 'A';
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
}

VFDestination::VFDestination(int rootFd, const std::string& rootPath, Options options)
    : m_rootPath(rootPath)
    , m_options(std::move(options))
    , m_root(rootFd)
{
}

VFDestination::~VFDestination()
{
    m_stopping = true;
    truncate(0);
    if (m_watch != -1)
        ::close(m_watch);
    if (m_aside != -1)
        ::close(m_aside);
    if (m_root != -1)
        ::close(m_root);
}

// ---- Levels, and what is set as the run leaves them

void VFDestination::apply(int fd, Later& later)
{
    const FolderLater& settings = later.settings;
    if (settings.hasTimes)
        (void)::futimens(fd, settings.times);
    if (settings.hasMode && !keepsOut(settings))
        (void)::fchmod(fd, settings.mode);
    later.due = false;
    later.waits = keepsOut(settings);
}

void VFDestination::leave(Level& level)
{
    if (level.fd == -1)
        return;
    if (level.later >= 0 && !m_stopping) {
        Later& later = m_laters[std::size_t(level.later)];
        if (later.due)
            apply(level.fd, later);
    }
    ::close(level.fd);
    level.fd = -1;
}

void VFDestination::truncate(std::size_t size)
{
    while (m_levels.size() > size) {
        leave(m_levels.back());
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
        // A level let go with its dates due has them set at finish().
        if ((i + 1) % kStride != 0 && level.later < 0) {
            ::close(level.fd);
            level.fd = -1;
        }
    }
}

void VFDestination::touched(std::size_t count)
{
    // The folder of the first `count` parts had an item written into it.
    if (count == 0 || count > m_levels.size())
        return;
    const int later = m_levels[count - 1].later;
    if (later >= 0)
        m_laters[std::size_t(later)].due = true;
}

void VFDestination::noteLater(std::size_t index, const FolderLater& settings, const Parts& parts)
{
    Level& level = m_levels[index];
    if (level.key == 0) {
        VFItemIdentity item;
        if (!VFItemIdentity::keyOf(level.fd, &item))
            return;
        level.key = laterKey(item);
    }
    if (level.later < 0) {
        const auto found = m_laterOf.find(level.key);
        if (found != m_laterOf.end()) {
            level.later = found->second;
        } else {
            level.later = int(m_laters.size());
            m_laters.push_back({settings, joined(parts, index + 1), index + 1, true, false});
            m_laterOf.emplace(level.key, level.later);
            return;
        }
    }
    Later& later = m_laters[std::size_t(level.later)];
    later.settings = settings;
    later.due = true;
}

// ---- The record

bool VFDestination::record(int fd, std::uint64_t* key)
{
    VFItemIdentity item;
    if (!VFItemIdentity::keyOf(fd, &item))
        return false;
    m_made.add(item);
    if (key)
        *key = laterKey(item);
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

void VFDestination::madeFrom(int fd)
{
    if (VFItemIdentity::keyOf(fd, &m_madeIdentity))
        m_hasMadeIdentity = true;
}

void VFDestination::recordMade(const VFItemIdentity& identity)
{
    m_made.add(identity);
    if (m_identitiesDue > 0)
        --m_identitiesDue;
}

void VFDestination::settleIdentities()
{
    if (m_identitiesDue > 0 && m_settle)
        m_settle();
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

// ---- Moves of the run's folders

void VFDestination::watch(int fd, const Parts& parts, std::size_t count, std::uint64_t key)
{
    (void)key;
    if (m_watch == -1) {
        m_watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_watch == -1)
            return;
    }
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    const int wd = ::inotify_add_watch(m_watch, path, IN_MOVE_SELF | IN_ONLYDIR);
    if (wd >= 0)
        m_watched[wd] = (m_base == Base::Aside ? kAsideBase : kRootBase) + joined(parts, count);
}

void VFDestination::takeMoves()
{
    if (m_watch == -1)
        return;
    alignas(struct inotify_event) char buffer[4096];
    bool moved = false;
    for (;;) {
        const ssize_t length = ::read(m_watch, buffer, sizeof buffer);
        if (length <= 0)
            break;
        for (ssize_t at = 0; at + ssize_t(sizeof(struct inotify_event)) <= length;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            at += ssize_t(sizeof(struct inotify_event) + event->len);
            const auto found = m_watched.find(event->wd);
            if (found == m_watched.end())
                continue;
            if (event->mask & IN_MOVE_SELF) {
                m_gone.insert(found->second);
                moved = true;
            }
            if (event->mask & IN_IGNORED)
                m_watched.erase(found);
        }
    }
    // Nothing is entered again from a level that may have gone with it.
    if (moved)
        truncate(0);
}

bool VFDestination::isGone(const Parts& parts, std::size_t count, Base base) const
{
    if (m_gone.empty())
        return false;
    std::string path(1, base == Base::Aside ? kAsideBase : kRootBase);
    for (std::size_t i = 0; i < count && i < parts.size(); ++i) {
        if (i > 0)
            path += '/';
        path += parts[i];
        if (m_gone.count(path))
            return true;
    }
    return false;
}

// ---- The walk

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
        const int parent = m_options.asideParent != -1 ? m_options.asideParent : m_root;
        std::string name;
        for (int attempt = 0; attempt < kNameAttempts && name.empty(); ++attempt) {
            const std::string candidate = randomName(".Halcyon-").substr(0, 15);
            if (::mkdirat(parent, candidate.c_str(), 0700) == 0)
                name = candidate;
            else if (errno != EEXIST)
                break;
        }
        if (name.empty()) {
            *error = errno ? errno : EEXIST;
            return false;
        }
        m_aside = ::openat(parent, name.c_str(), kFolderFlags);
        if (m_aside == -1 || !VFItemIdentity::of(m_aside, &m_asideIdentity)) {
            *error = errno;
            if (m_aside != -1)
                ::close(m_aside);
            m_aside = -1;
            ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
            return false;
        }
        // Not among the run's items: an archive's entry of its name must not
        // find it a folder of the run's own to enter.
        char held[32];
        std::snprintf(held, sizeof held, "/proc/self/fd/%d", parent);
        char target[4096];
        const ssize_t length = ::readlink(held, target, sizeof target - 1);
        m_asidePath = (length > 0 ? std::string(target, std::size_t(length)) : m_rootPath) + '/' + name;
        m_asideTraits = -1;
        if (m_options.asideMade)
            m_options.asideMade(name, m_asideIdentity);
    }
    m_setAside.insert(joined(parts, count));
    truncate(0);
    return true;
}

int VFDestination::enter(int parent, const std::string& name, bool create, bool* made, std::uint64_t* key, int* error)
{
    *made = false;
    *key = 0;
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
        record(next, key);
        return next;
    }
    if (!setsAside && m_laters.empty())
        return next;
    VFItemIdentity item;
    const bool known = VFItemIdentity::keyOf(next, &item);
    if (setsAside && (!known || !isOwn(item))) {
        ::close(next);
        *error = EPERM;
        return -2;
    }
    if (known)
        *key = laterKey(item);
    return next;
}

bool VFDestination::checkParts(const Parts& parts, int* error, Result* result) const
{
    std::size_t length = 0;
    for (const std::string& name : parts) {
        if (!namesOneItem(name)) {
            *error = EINVAL;
            *result = Result::Unsafe;
            return false;
        }
        length += name.size() + 1;
    }
    // Folders go by the same limits as files: nothing deeper or longer than
    // the system can reach is made, not even the folders on its way.
    if (parts.size() > VFPathRule::kMaxLevels || length > VFPathRule::kMaxPathBytes + 1) {
        *error = ENAMETOOLONG;
        *result = Result::Failed;
        return false;
    }
    return true;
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
    Result refused = Result::Failed;
    if (!checkParts(parts, error, &refused))
        return refused;
    takeMoves();
    // Each round sends one more name aside, or ends.
    for (std::size_t round = 0; round <= count + 1; ++round) {
        const Base base = goesAside(parts, decidingParts) ? Base::Aside : Base::Root;
        if (isGone(parts, count, base)) {
            *error = EXDEV;
            return Result::Unsafe;
        }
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
            std::uint64_t key = 0;
            const int next = enter(parent, parts[i], create, &made, &key, error);
            if (next == -2) {
                takenAt = i;
                break;
            }
            if (next == -1)
                return *error == ELOOP ? Result::Unsafe : Result::Failed;
            int later = -1;
            if (key != 0 && !m_laterOf.empty()) {
                const auto found = m_laterOf.find(key);
                if (found != m_laterOf.end())
                    later = found->second;
            }
            m_levels.push_back({parts[i], next, key, -1, later});
            if (made) {
                touched(i);
                watch(next, parts, i + 1, key);
                if (m_options.madeFolder)
                    m_options.madeFolder(parts, i + 1);
            }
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

VFDestination::Result VFDestination::folder(const Parts& parts, std::size_t count, int* fd, int* error, bool make)
{
    return walk(parts, count, count == 0 ? std::min<std::size_t>(1, parts.size()) : count, make, fd, error);
}

// ---- Making

VFDestination::Result VFDestination::makeFolder(const Parts& parts, int* error, const FolderLater* later)
{
    int fd = -1;
    if (parts.empty()) {
        *error = EINVAL;
        return Result::Failed;
    }
    const Result result = walk(parts, parts.size(), parts.size(), true, &fd, error);
    if (result == Result::Done && later)
        noteLater(parts.size() - 1, *later, parts);
    return result;
}

void VFDestination::takeBack(int folder, const char* name, const VFItemIdentity& item)
{
    VFItemIdentity now;
    if (!VFItemIdentity::at(folder, name, &now) || !now.sameItem(item))
        return;
    if (::unlinkat(folder, name, now.isFolder() ? AT_REMOVEDIR : 0) == 0 && now.links <= 1)
        m_made.remove(now);
}

VFDestination::Result VFDestination::makeFile(const Parts& parts, const Make& make, int* error)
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
            touched(n - 1);
            return Result::Done;
        }
        if (made != EEXIST) {
            // What `make` made before it failed goes again, and only that.
            if (m_hasMadeIdentity) {
                touched(n - 1);
                takeBack(folder, name, m_madeIdentity);
            }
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
            if (m_options.again == Again::Keep) {
                *error = EEXIST;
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

VFDestination::Result VFDestination::replace(const Parts& parts, const Make& make, int* error)
{
    if (parts.empty() || m_options.others != Others::Enter) {
        *error = EINVAL;
        return Result::Failed;
    }
    const std::size_t n = parts.size();
    int folder = -1;
    const Result reached = walk(parts, n - 1, n, true, &folder, error);
    if (reached != Result::Done)
        return reached;
    std::string temporary;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        temporary = randomName(".hcy");
        m_hasMadeIdentity = false;
        const int made = make(folder, temporary.c_str());
        if (made == EEXIST && !m_hasMadeIdentity)
            continue;
        if (made != 0) {
            if (m_hasMadeIdentity)
                takeBack(folder, temporary.c_str(), m_madeIdentity);
            *error = made;
            return Result::Failed;
        }
        VFItemIdentity item = m_madeIdentity;
        if (!m_hasMadeIdentity && !VFItemIdentity::keyAt(folder, temporary.c_str(), &item)) {
            *error = errno;
            return Result::Failed;
        }
        m_made.add(item);
        touched(n - 1);
        if (::renameat(folder, temporary.c_str(), folder, parts.back().c_str()) != 0) {
            *error = errno;
            takeBack(folder, temporary.c_str(), item);
            return Result::Failed;
        }
        return Result::Done;
    }
    *error = EEXIST;
    return Result::Failed;
}

VFDestination::Result VFDestination::makeLink(const Parts& parts, const std::string& target, int* error,
                                              const struct timespec* times)
{
    if (parts.empty() || !VFLinkRule::linkStaysInside(parts.size() - 1, target))
        return Result::Unsafe;
    const Result made = makeFile(
        parts, [&target](int folder, const char* name) { return ::symlinkat(target.c_str(), folder, name) == 0 ? 0 : errno; },
        error);
    if (made == Result::Done && times) {
        int folder = -1;
        int ignored = 0;
        if (walk(parts, parts.size() - 1, parts.size(), false, &folder, &ignored) == Result::Done)
            (void)::utimensat(folder, parts.back().c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    return made;
}

VFDestination::Result VFDestination::reachMade(const Parts& parts, int* folder, VFItemIdentity* item, int* error)
{
    if (parts.empty()) {
        *error = EINVAL;
        return Result::Failed;
    }
    // An item whose own name went aside lies there.
    const Result reached = walk(parts, parts.size() - 1, parts.size(), false, folder, error);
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
    const Result made = makeFile(
        parts,
        [&](int folder, const char* name) {
            VFItemIdentity now;
            // Still the item the run made, not one put in its place.
            if (!VFItemIdentity::at(from, fromName.c_str(), &now))
                return errno;
            if (!now.sameItem(linked))
                return EPERM;
            if (::linkat(from, fromName.c_str(), folder, name, 0) != 0)
                return errno;
            madeIdentity(now);
            return 0;
        },
        error);
    ::close(from);
    return made;
}

// ---- The run's own items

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
    // The levels below the item moved are no longer where they were, and
    // the run's own move is no move away.
    truncate(0);
    if (moving.isFolder() && m_watch != -1) {
        const int below = ::openat(source, from.back().c_str(), kFolderFlags);
        if (below != -1) {
            char path[32];
            std::snprintf(path, sizeof path, "/proc/self/fd/%d", below);
            const int wd = ::inotify_add_watch(m_watch, path, IN_MOVE_SELF | IN_ONLYDIR);
            if (wd >= 0) {
                ::inotify_rm_watch(m_watch, wd);
                m_watched.erase(wd);
            }
            ::close(below);
        }
    }
    const Result moved = makeFile(
        to,
        [&](int folder, const char* name) {
            if (::renameat2(source, from.back().c_str(), folder, name, RENAME_NOREPLACE) != 0)
                return errno;
            madeIdentity(moving);
            return 0;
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
    int folder = -1;
    int error = 0;
    VFItemIdentity item;
    const Result reached = reachMade(parts, &folder, &item, &error);
    if (reached != Result::Done) {
        errno = reached == Result::Unsafe ? EPERM : error;
        return -1;
    }
    const int fd = ::openat(folder, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd == -1)
        return -1;
    VFItemIdentity opened;
    if (!VFItemIdentity::keyOf(fd, &opened) || !opened.sameItem(item)) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

bool VFDestination::withPathOfMade(const Parts& parts, const std::function<bool(const std::string& path)>& use)
{
    int folder = -1;
    int error = 0;
    VFItemIdentity item;
    if (reachMade(parts, &folder, &item, &error) != Result::Done)
        return false;
    // Held apart from the walk, which `use` must not see change under it.
    const int held = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (held == -1)
        return false;
    const std::string sidecar = "._" + parts.back();
    VFItemIdentity before;
    const bool existed = VFItemIdentity::at(held, sidecar.c_str(), &before);
    const bool used = use("/proc/self/fd/" + std::to_string(held) + '/' + parts.back());
    VFItemIdentity after;
    // An AppleDouble file written beside the item is the run's own too.
    if (VFItemIdentity::keyAt(held, sidecar.c_str(), &after) && !(existed && before.sameItem(after)))
        m_made.add(after);
    ::close(held);
    touched(parts.size() - 1);
    return used;
}

VFDestination::Result VFDestination::setTimes(const Parts& parts, const struct timespec times[2], int* error)
{
    int folder = -1;
    VFItemIdentity item;
    const Result reached = reachMade(parts, &folder, &item, error);
    if (reached != Result::Done)
        return reached;
    if (::utimensat(folder, parts.back().c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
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
    if (walk(parts, parts.size() - 1, parts.size(), false, &folder, &error) != Result::Done)
        return;
    VFItemIdentity item;
    if (!VFItemIdentity::keyAt(folder, parts.back().c_str(), &item))
        return;
    if (before && before->sameItem(item))
        return;
    m_made.add(item);
    touched(parts.size() - 1);
}

void VFDestination::removeMade(const Parts& parts)
{
    int folder = -1;
    int error = 0;
    VFItemIdentity item;
    if (reachMade(parts, &folder, &item, &error) != Result::Done)
        return;
    // The folder it lies in stays open apart from the walk, which lets go of
    // the levels below.
    const int parent = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (parent == -1)
        return;
    touched(parts.size() - 1);
    const char* name = parts.back().c_str();
    if (item.isFolder()) {
        truncate(0);
        const int below = ::openat(parent, name, kFolderFlags);
        VFItemIdentity opened;
        if (below != -1 && VFItemIdentity::keyOf(below, &opened) && opened.sameItem(item))
            removeMadeBelow(below);
        if (below != -1)
            ::close(below);
    }
    takeBack(parent, name, item);
    ::close(parent);
}

void VFDestination::removeMadeBelow(int folder)
{
    m_made.removeBelow(folder);
}

// ---- Ending

void VFDestination::finish()
{
    settleIdentities();
    takeMoves();
    truncate(0);
    // What could not be set as the run left a folder: a mode that would have
    // kept it out, or dates of a level let go. Deepest first.
    std::vector<std::size_t> waiting;
    for (std::size_t i = 0; i < m_laters.size(); ++i)
        if (m_laters[i].due || m_laters[i].waits)
            waiting.push_back(i);
    std::stable_sort(waiting.begin(), waiting.end(),
                     [this](std::size_t a, std::size_t b) { return m_laters[a].depth > m_laters[b].depth; });
    for (std::size_t index : waiting) {
        Later& later = m_laters[index];
        const Parts parts = split(later.path);
        int fd = -1;
        int error = 0;
        if (walk(parts, parts.size(), parts.size(), false, &fd, &error) != Result::Done)
            continue;
        if (later.due && later.settings.hasTimes)
            (void)::futimens(fd, later.settings.times);
        if (later.settings.hasMode)
            (void)::fchmod(fd, later.settings.mode);
        later.due = false;
        later.waits = false;
    }
    m_stopping = true;
    truncate(0);
    m_stopping = false;
    m_laters.clear();
    m_laterOf.clear();
    if (m_watch != -1)
        ::close(m_watch);
    m_watch = -1;
    m_watched.clear();
}

void VFDestination::stop()
{
    m_stopping = true;
    settleIdentities();
    truncate(0);
    if (m_root != -1)
        removeMadeBelow(m_root);
    removeAside();
    m_laters.clear();
    m_laterOf.clear();
    m_stopping = false;
}

void VFDestination::removeAside()
{
    if (m_aside == -1)
        return;
    settleIdentities();
    if (m_base == Base::Aside)
        truncate(0);
    removeMadeBelow(m_aside);
    const int parent = m_options.asideParent != -1 ? m_options.asideParent : m_root;
    // What another put in it is not lost in a hidden folder: it comes out
    // beside it, under a free name.
    VFMoveOutLeftovers(m_aside, parent);
    ::close(m_aside);
    m_aside = -1;
    const std::size_t slash = m_asidePath.find_last_of('/');
    const std::string name = slash == std::string::npos ? m_asidePath : m_asidePath.substr(slash + 1);
    VFItemIdentity item;
    if (VFItemIdentity::at(parent, name.c_str(), &item) && item.sameItem(m_asideIdentity))
        ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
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
