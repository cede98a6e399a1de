#include "VFDestination.h"

#include "VFFreeName.h"
#include "VFLinkRule.h"
#include "VFPathKey.h"
#include "VFTakeBack.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ctime>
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

// A mode that would keep the run out of the folder waits for the end.
bool keepsOut(const VFDestination::FolderLater& later)
{
    return later.hasMode && (later.mode & S_IRWXU) != S_IRWXU;
}
}  // namespace

VFDestination::VFDestination(const std::string& root)
    : VFDestination(root, Options())
{
}

VFDestination::VFDestination(const std::string& root, Options options)
    : VFDestination(root.find('\0') == std::string::npos
                        ? ::open(root.empty() ? "." : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                        : -1,
                    root, std::move(options))
{
}

VFDestination::VFDestination(int rootFd, const std::string& rootPath, Options options)
    : m_rootPath(rootPath)
    , m_options(std::move(options))
    , m_root(rootFd)
    , m_seed(VFPathKey::newSeed())
    , m_rootKey(VFPathKey::base(m_seed, 'R'))
    , m_asideKey(VFPathKey::base(m_seed, 'A'))
{
    if (m_root != -1)
        watch(m_root, m_rootKey);
}

VFDestination::~VFDestination()
{
    m_stopping = true;
    truncate(0);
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

// ---- The record, and what others did

void VFDestination::watch(int fd, std::uint64_t key)
{
    if (!m_watch)
        m_watch = std::make_unique<VFWatch>();
    if (!m_watch->watch(fd, key))
        m_blind = true;
}

void VFDestination::takeEvents()
{
    if (!m_watch || !m_watch->pending())
        return;
    bool moved = false;
    const bool whole = m_watch->take(
        [this, &moved](std::uint64_t folder) {
            m_made.add(VFPathKey::gone(folder));
            m_anyGone = true;
            moved = true;
        },
        [this](std::uint64_t folder, std::string_view name) {
            m_made.add(VFPathKey::touched(keyBelow(folder, std::string(name))));
        });
    if (!whole)
        m_blind = true;
    // Nothing is entered again from a level that may have gone with it.
    if (moved)
        truncate(0);
}

bool VFDestination::isOwn(std::uint64_t key) const
{
    return !m_blind && m_made.contains(key) && !m_made.contains(VFPathKey::touched(key));
}

bool VFDestination::owns(std::uint64_t key)
{
    takeEvents();
    return isOwn(key);
}

void VFDestination::record(std::uint64_t key)
{
    // Made new just now: whatever befell the name before is past.
    m_made.add(key);
    if (m_made.contains(VFPathKey::touched(key)))
        m_made.remove(VFPathKey::touched(key));
    // The time of the run's last step, for a start after a crash: no item
    // of the run's changed after it.
    struct timespec now;
    if (::clock_gettime(CLOCK_REALTIME, &now) == 0)
        m_made.stamp(std::uint64_t(now.tv_sec) * 1000000000ull + std::uint64_t(now.tv_nsec));
}

std::uint64_t VFDestination::keyBelow(std::uint64_t folder, const std::string& name) const
{
    return VFPathKey::child(m_seed, folder, name);
}

std::uint64_t VFDestination::keyOf(const Parts& parts) const
{
    std::uint64_t prefix = goesAside(parts, parts.size()) ? m_asideKey : m_rootKey;
    std::uint64_t key = prefix;
    for (const std::string& name : parts) {
        key = keyBelow(prefix, name);
        prefix = within(key);
    }
    return key;
}

std::uint64_t VFDestination::within(std::uint64_t key) const
{
    // A folder the run moved keeps the keys of what lies below it.
    const auto alias = m_aliases.find(key);
    return alias == m_aliases.end() ? key : alias->second;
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
        watch(m_aside, m_asideKey);
        if (m_options.asideMade)
            m_options.asideMade(name, m_asideIdentity);
    }
    m_setAside.insert(joined(parts, count));
    truncate(0);
    return true;
}

int VFDestination::enter(int parent, std::uint64_t key, const std::string& name, bool create, bool* made, int* error)
{
    *made = false;
    // A folder of the run's that another moved away receives nothing more,
    // wherever it went, and nothing is made again in its place.
    const std::uint64_t below = within(key);
    if (m_anyGone && m_made.contains(VFPathKey::gone(below))) {
        *error = EXDEV;
        return -1;
    }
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
        struct stat there;
        if ((*error == ELOOP || *error == ENOTDIR || *error == EEXIST)
            && ::fstatat(parent, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
            if (setsAside && !isOwn(key))
                return -2;
            *error = S_ISLNK(there.st_mode) ? ELOOP : ENOTDIR;
        }
        return -1;
    }
    if (*made) {
        record(key);
        watch(next, below);
        return next;
    }
    if (setsAside && !isOwn(key)) {
        ::close(next);
        *error = EPERM;
        return -2;
    }
    // Another's folder entered by an engine's command line: the names the
    // run makes in it are watched there too.
    if (!setsAside && !isOwn(key) && m_watched.insert(below).second)
        watch(next, below);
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
    takeEvents();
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
            const std::uint64_t raw = keyBelow(folderKey(i), parts[i]);
            const std::uint64_t key = within(raw);
            bool made = false;
            const int next = enter(parent, raw, parts[i], create, &made, error);
            if (next == -2) {
                takenAt = i;
                break;
            }
            if (next == -1)
                return *error == ELOOP || *error == EXDEV ? Result::Unsafe : Result::Failed;
            int later = -1;
            if (!m_laterOf.empty()) {
                const auto found = m_laterOf.find(key);
                if (found != m_laterOf.end())
                    later = found->second;
            }
            m_levels.push_back({parts[i], next, key, -1, later});
            if (made) {
                touched(i);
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

void VFDestination::takeBack(int folder, const char* name, std::uint64_t key)
{
    // What the system told of the name since is weighed first.
    takeEvents();
    if (!isOwn(key))
        return;
    if (::unlinkat(folder, name, 0) == 0 || (errno == EISDIR && ::unlinkat(folder, name, AT_REMOVEDIR) == 0))
        m_made.remove(key);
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
        const std::uint64_t key = keyBelow(folderKey(n - 1), parts.back());
        m_madeIt = false;
        const int made = make(folder, name);
        if (made == 0) {
            record(key);
            touched(n - 1);
            return Result::Done;
        }
        if (made != EEXIST) {
            // What `make` made before it failed goes again, and only that.
            if (m_madeIt) {
                record(key);
                touched(n - 1);
                takeBack(folder, name, key);
            }
            *error = made;
            return Result::Failed;
        }
        if (isOwn(key)) {
            if (m_options.again == Again::Keep) {
                *error = EEXIST;
                return Result::Failed;
            }
            // A folder of the run's stays: the later entry is the one refused.
            if (::unlinkat(folder, name, 0) != 0) {
                *error = errno == EISDIR || errno == EPERM ? EISDIR : errno;
                return Result::Failed;
            }
            m_made.remove(key);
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
    const std::uint64_t within = folderKey(n - 1);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string temporary = randomName(".hcy");
        const std::uint64_t temporaryKey = keyBelow(within, temporary);
        m_madeIt = false;
        const int made = make(folder, temporary.c_str());
        if (made == EEXIST && !m_madeIt)
            continue;
        record(temporaryKey);
        if (made != 0) {
            if (m_madeIt)
                takeBack(folder, temporary.c_str(), temporaryKey);
            m_made.remove(temporaryKey);
            *error = made;
            return Result::Failed;
        }
        touched(n - 1);
        // A folder in the way is not replaced by a file; a folder made takes the
        // place of a file or a link (ENOTDIR) by exchange.
        const std::uint64_t key = keyBelow(within, parts.back());
        if (::renameat(folder, temporary.c_str(), folder, parts.back().c_str()) != 0) {
            *error = errno;
            if (*error != ENOTDIR || !exchangeFolder(folder, temporary.c_str(), parts.back().c_str(), error)) {
                // What the exchange moved back is the run's own still.
                takeEvents();
                record(temporaryKey);
                takeBack(folder, temporary.c_str(), temporaryKey);
                return Result::Failed;
            }
            const int made = ::openat(folder, parts.back().c_str(), kFolderFlags);
            if (made != -1) {
                watch(made, this->within(key));
                ::close(made);
            }
        }
        // The run's own rename is no one else's doing.
        takeEvents();
        m_made.remove(temporaryKey);
        record(key);
        return Result::Done;
    }
    *error = EEXIST;
    return Result::Failed;
}

bool VFDestination::exchangeFolder(int folder, const char* made, const char* name, int* error)
{
    if (::renameat2(folder, made, folder, name, RENAME_EXCHANGE) != 0) {
        *error = errno;
        return false;
    }
    // The item displaced goes, as a rename over it would take it; a folder put
    // there meanwhile is no file or link to replace, and goes back.
    if (::unlinkat(folder, made, 0) == 0)
        return true;
    *error = errno == EISDIR ? EEXIST : errno;
    (void)::renameat2(folder, made, folder, name, RENAME_EXCHANGE);
    return false;
}

VFDestination::Result VFDestination::makeLink(const Parts& parts, const std::string& target, int* error,
                                              const struct timespec* times)
{
    if (parts.empty() || !VFLinkRule::linkStaysInside(parts.size() - 1, target))
        return Result::Unsafe;
    int madeIn = -1;
    const Result made = makeFile(
        parts,
        [&target, &madeIn](int folder, const char* name) {
            madeIn = folder;
            return ::symlinkat(target.c_str(), folder, name) == 0 ? 0 : errno;
        },
        error);
    // The folder the link was made in is the walk's still.
    if (made == Result::Done && times)
        (void)::utimensat(madeIn, parts.back().c_str(), times, AT_SYMLINK_NOFOLLOW);
    return made;
}

VFDestination::Result VFDestination::reachMade(const Parts& parts, int* folder, std::uint64_t* key, int* error)
{
    if (parts.empty()) {
        *error = EINVAL;
        return Result::Failed;
    }
    // An item whose own name went aside lies there.
    const Result reached = walk(parts, parts.size() - 1, parts.size(), false, folder, error);
    if (reached != Result::Done)
        return reached;
    *key = keyBelow(folderKey(parts.size() - 1), parts.back());
    if (!isOwn(*key)) {
        *error = ENOENT;
        return Result::Unsafe;
    }
    return Result::Done;
}

VFDestination::Result VFDestination::makeHardLink(const Parts& parts, const Parts& target, int* error, bool replacing)
{
    if (parts.empty()) {
        *error = EINVAL;
        return Result::Failed;
    }
    int targetFolder = -1;
    std::uint64_t targetKey = 0;
    const Result reached = reachMade(target, &targetFolder, &targetKey, error);
    if (reached != Result::Done)
        return reached;
    struct stat st;
    if (::fstatat(targetFolder, target.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) {
        *error = ENOENT;
        return Result::Unsafe;
    }
    // A second name of a symbolic link leads where its text leads from the
    // new name's folder: the one link rule holds there too.
    if (S_ISLNK(st.st_mode)) {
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
    const Make link = [&](int folder, const char* name) {
        // Still the item the run made, not one put in its place.
        if (!owns(targetKey))
            return EPERM;
        return ::linkat(from, fromName.c_str(), folder, name, 0) == 0 ? 0 : errno;
    };
    const Result made = replacing ? replace(parts, link, error) : makeFile(parts, link, error);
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
    std::uint64_t fromKey = 0;
    const Result reached = reachMade(from, &fromFolder, &fromKey, error);
    if (reached != Result::Done)
        return reached;
    const int source = ::fcntl(fromFolder, F_DUPFD_CLOEXEC, 0);
    if (source == -1) {
        *error = errno;
        return Result::Failed;
    }
    // The levels below the item moved are no longer where they were.
    truncate(0);
    bool folder = false;
    std::uint64_t toKey = 0;
    const Result moved = makeFile(
        to,
        [&](int into, const char* name) {
            struct stat st;
            folder = ::fstatat(source, from.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            if (::renameat2(source, from.back().c_str(), into, name, RENAME_NOREPLACE) != 0)
                return errno;
            toKey = keyBelow(folderKey(to.size() - 1), to.back());
            return 0;
        },
        error);
    ::close(source);
    if (moved != Result::Done)
        return moved;
    // The run's own move is no one else's doing: what lies below keeps the
    // keys it was made under, and the name it left is no longer the run's.
    takeEvents();
    const std::uint64_t kept = within(fromKey);
    m_made.remove(VFPathKey::touched(fromKey));
    m_made.remove(VFPathKey::gone(kept));
    m_made.remove(fromKey);
    record(toKey);
    if (folder) {
        m_aliases[toKey] = kept;
        if (m_options.folderMoved)
            m_options.folderMoved(toKey, kept);
    }
    return Result::Done;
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
            const std::uint64_t key = keyBelow(m_rootKey, name);
            record(key);
            const int made = ::openat(m_root, name.c_str(), kFolderFlags);
            if (made != -1) {
                watch(made, key);
                ::close(made);
            }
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
    std::uint64_t key = 0;
    const Result reached = reachMade(parts, &folder, &key, &error);
    if (reached != Result::Done) {
        errno = reached == Result::Unsafe ? EPERM : error;
        return -1;
    }
    return ::openat(folder, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
}

bool VFDestination::withPathOfMade(const Parts& parts, const std::function<bool(const std::string& path)>& use)
{
    int folder = -1;
    int error = 0;
    std::uint64_t key = 0;
    if (reachMade(parts, &folder, &key, &error) != Result::Done)
        return false;
    // Held apart from the walk, which `use` must not see change under it.
    const int held = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (held == -1)
        return false;
    const std::string sidecar = "._" + parts.back();
    struct stat st;
    const bool existed = ::fstatat(held, sidecar.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    const bool used = use("/proc/self/fd/" + std::to_string(held) + '/' + parts.back());
    // An AppleDouble file written beside the item is the run's own too.
    if (!existed && ::fstatat(held, sidecar.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        record(keyBelow(folderKey(parts.size() - 1), sidecar));
    ::close(held);
    touched(parts.size() - 1);
    return used;
}

VFDestination::Result VFDestination::setTimes(const Parts& parts, const struct timespec times[2], int* error)
{
    int folder = -1;
    std::uint64_t key = 0;
    const Result reached = reachMade(parts, &folder, &key, error);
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
    record(keyBelow(folderKey(parts.size() - 1), parts.back()));
    touched(parts.size() - 1);
}

void VFDestination::removeMade(const Parts& parts)
{
    int folder = -1;
    int error = 0;
    std::uint64_t key = 0;
    if (reachMade(parts, &folder, &key, &error) != Result::Done)
        return;
    // The folder it lies in stays open apart from the walk, which lets go of
    // the levels below.
    const int parent = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (parent == -1)
        return;
    touched(parts.size() - 1);
    const char* name = parts.back().c_str();
    const auto alias = m_aliases.find(key);
    const std::uint64_t within = alias == m_aliases.end() ? key : alias->second;
    truncate(0);
    const int below = ::openat(parent, name, kFolderFlags);
    if (below != -1) {
        removeMadeBelow(below, within);
        ::close(below);
    }
    takeBack(parent, name, key);
    ::close(parent);
}

void VFDestination::removeMadeBelow(int folder, std::uint64_t key)
{
    takeEvents();
    if (m_blind)
        return;
    VFTakeBack(m_seed, m_made, m_aliases).below(folder, key);
}

// ---- Ending

void VFDestination::finish()
{
    takeEvents();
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
}

void VFDestination::stop()
{
    m_stopping = true;
    takeEvents();
    truncate(0);
    if (m_root != -1)
        removeMadeBelow(m_root, m_rootKey);
    removeAside();
    m_laters.clear();
    m_laterOf.clear();
    m_stopping = false;
}

void VFDestination::removeAside()
{
    if (m_aside == -1)
        return;
    if (m_base == Base::Aside)
        truncate(0);
    removeMadeBelow(m_aside, m_asideKey);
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
