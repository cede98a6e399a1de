// Extracting the current entry. The engine's own extract-to-path calls write through the
// extraction layer, one for the run of a handle beneath each root: folders are entered without
// following links, nothing named ".." is taken, an item the run did not make is replaced only
// by a complete one, and what a failed entry made is taken back by its identity, never by its
// name. tar_extract_at writes into a folder the caller holds and, where the caller's layer made
// the item (TAR_AT_NEW_NAME), leaves taking it back to the caller.

#include "TarInternal.h"
#include "TarWriteBehind.h"
#include "VFDestination.h"
#include "VFLinkRule.h"
#include "VFMadeItems.h"
#include "VFPathRule.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fnmatch.h>
#include <functional>
#include <memory>
#include <new>
#include <sys/random.h>
#include <sys/stat.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Parts = VFDestination::Parts;

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    // Uses a descriptor that stays someone else's.
    void borrow(int fd)
    {
        reset();
        m_fd = fd;
        m_owned = false;
    }
    void reset(int fd = -1)
    {
        if (m_fd >= 0 && m_owned) {
            int error = errno;
            ::close(m_fd);
            errno = error;
        }
        m_fd = fd;
        m_owned = true;
    }
    int release()
    {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
    bool m_owned = true;
};

// Where an item goes: an open folder and a name in it.
struct Place {
    Descriptor folder;
    std::string name;
    int flags = 0;  // TAR_AT_* the caller vouched for the folder
    std::string resolved;  // the path it was reached by
    // The layer that made the folder's items, told what the item is as soon as it is made.
    VFDestination* layer = nullptr;
    // The name is a fresh one beside another's item, which the file takes the place of once
    // complete: a cancel leaves it incomplete, and so not to be put there.
    bool replacing = false;
};

std::string trimmedFolder(const std::string& folder)
{
    std::string f = folder;
    while (f.size() > 1 && f.back() == '/')
        f.pop_back();
    return f;
}

// The names of a path beneath the root, by the one rule of where a path may lead: no ".."
// at all, nothing deeper or longer than the system opens; an empty path is the root itself.
bool splitComponents(const std::string& path, std::vector<std::string>* parts)
{
    const VFPathRule::Placement placement = VFPathRule::place(path, parts);
    if (placement == VFPathRule::Placement::TooDeep)
        errno = ENAMETOOLONG;
    return placement == VFPathRule::Placement::Inside || (placement == VFPathRule::Placement::Forbidden && parts->empty());
}

// Opens the root of the caller's own choosing, making it when missing.
int openOrMakeRoot(const std::string& path, bool* made)
{
    int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd != -1 || errno != ENOENT)
        return fd;
    std::string built;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string::npos)
            slash = path.size();
        built = path.substr(0, slash);
        at = slash + 1;
        if (built.empty())
            continue;
        if (::mkdir(built.c_str(), 0777) == 0)
            *made = true;
        else if (errno != EEXIST)
            return -1;
    }
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The root a path is extracted beneath and the names below it. A stored entry path lies beneath
// the destination (the working folder without one); a target path given with a destination must
// lie beneath it (EPERM otherwise); without a destination a target's folder is the caller's own
// choice and its root. ".." is refused (EPERM).
bool rootAndParts(const _tar* t, const std::string& path, bool stored, std::string* root, Parts* parts)
{
    std::string rest;
    if (!t->destination.empty()) {
        *root = trimmedFolder(t->destination);
        if (stored) {
            rest = path;
        } else {
            const bool beneath = path.compare(0, root->size(), *root) == 0
                                 && (path.size() == root->size() || path[root->size()] == '/' || *root == "/");
            if (!beneath) {
                errno = EPERM;
                return false;
            }
            rest = path.substr(root->size());
        }
    } else if (stored) {
        *root = ".";
        rest = path;
    } else {
        std::size_t slash = path.find_last_of('/');
        *root = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
        rest = slash == std::string::npos ? path : path.substr(slash + 1);
    }
    if (!splitComponents(rest, parts)) {
        if (errno != ENAMETOOLONG)
            errno = EPERM;
        return false;
    }
    return true;
}

std::string joinedPath(const std::string& root, const Parts& parts)
{
    std::string path = root;
    for (const std::string& part : parts)
        path += "/" + part;
    return path;
}

// The layer of the run beneath the root: the one the handle holds, or a new one (the root made
// where missing), the one before it finished. Null with errno.
VFDestination* layerFor(_tar* t, const std::string& root, bool* madeRoot)
{
    if (t->layer && t->layer->root == root)
        return t->layer->destination.get();
    tar_extract_end_layer(t);
    const int fd = openOrMakeRoot(root, madeRoot);
    if (fd == -1)
        return nullptr;
    auto layer = std::make_unique<tar_layer>();
    layer->root = root;
    VFDestination::Options options;
    // The caller's own folder: what stands there is entered or judged here, never set aside.
    options.others = VFDestination::Others::Enter;
    options.again = (t->options & TAR_OPT_KEEP_EXISTING) ? VFDestination::Again::Keep : VFDestination::Again::Replace;
    tar_layer* held = layer.get();
    options.madeFolder = [held](const Parts&, std::size_t count) {
        if (count < held->wanted)
            held->madeParents = true;
    };
    layer->destination = std::make_unique<VFDestination>(fd, root, std::move(options));
    t->layer = layer.release();
    return t->layer->destination.get();
}

// A name beside the final one for an item that replaces it once complete.
int makeTemporary(std::string* name, const std::function<int(const char*)>& create)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned random = 0;
        if (::getrandom(&random, sizeof random, 0) != sizeof random)
            random = unsigned(attempt) * 2654435761u ^ unsigned(::getpid());
        char text[32];
        std::snprintf(text, sizeof text, ".tar%08x", random);
        if (create(text) == 0) {
            *name = text;
            return 0;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// Removes the item of that name only while it is still the one made, never one put there since.
void takeBackMade(int folder, const std::string& name, const VFItemIdentity& made)
{
    const int error = errno;
    VFItemIdentity there;
    if (VFItemIdentity::at(folder, name.c_str(), &there) && there.sameItem(made))
        ::unlinkat(folder, name.c_str(), 0);
    errno = error;
}

// Owner (for the super-user), permissions without set-id and sticky bits, and times.
bool superUser()
{
    static const bool root = ::geteuid() == 0;
    return root;
}

// The process's file-creation mask, read without changing it (a change would race the files
// other threads make); -1 where the system does not tell.
int readUmask()
{
    FILE* status = std::fopen("/proc/self/status", "re");
    if (!status)
        return -1;
    int mask = -1;
    char line[128];
    while (std::fgets(line, sizeof line, status)) {
        unsigned value = 0;
        if (std::sscanf(line, "Umask: %o", &value) == 1) {
            mask = int(value & 0777);
            break;
        }
    }
    std::fclose(status);
    return mask;
}

// The permissions an item is made with so that it needs no change afterwards, where the
// folder and the umask allow; 0 where they do not.
mode_t exactCreationMode(_tar* t, const Place& place, mode_t permissions)
{
    if (!(place.flags & TAR_AT_PLAIN_MODES))
        return 0;
    if (t->extract_umask == -2)
        t->extract_umask = readUmask();
    if (t->extract_umask < 0 || (permissions & mode_t(t->extract_umask)) != 0)
        return 0;
    return permissions;
}

// Whether an item just made in the place already has the owner the entry names.
bool madeWithEntryOwner(_tar* t, const Place& place)
{
    static const uid_t user = ::geteuid();
    static const gid_t group = ::getegid();
    return (place.flags & TAR_AT_OWN_GROUP) && uid_t(tar_header_get_uid(t)) == user
           && gid_t(tar_header_get_gid(t)) == group;
}

std::array<struct timespec, 2> entryTimes(_tar* t)
{
    struct timespec time {};
    time.tv_sec = time_t(tar_header_get_mtime(t));
    return {time, time};
}

bool finishItem(_tar* t, int fd, mode_t permissions, bool permissionsSet = false, bool ownerSet = false)
{
    if (superUser() && !ownerSet && ::fchown(fd, uid_t(tar_header_get_uid(t)), gid_t(tar_header_get_gid(t))) != 0)
        return false;
    if (!permissionsSet && ::fchmod(fd, permissions) != 0)
        return false;
    const auto times = entryTimes(t);
    return ::futimens(fd, times.data()) == 0;
}

int extractFolder(_tar* t, Place& place, mode_t mode)
{
    const int dir = place.folder.get();
    const char* name = place.name.c_str();
    const bool made = ::mkdirat(dir, name, 0700) == 0;
    if (!made && (errno != EEXIST || (place.flags & TAR_AT_NEW_NAME)))
        return -1;
    Descriptor folder(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (made && (place.flags & TAR_AT_NEW_NAME) && t->made_layer)
        t->made_layer->madeFrom(folder.get());
    if (folder.get() == -1) {
        struct stat st;
        if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            errno = S_ISLNK(st.st_mode) ? EPERM : EEXIST;
        return -1;
    }
    // The owner keeps the right to fill the folder and to remove it again.
    return finishItem(t, folder.get(), (mode & 0777) | 0700, false, made && madeWithEntryOwner(t, place)) ? 0 : -1;
}

int extractSymlink(_tar* t, Place& place, const char* target)
{
    const int dir = place.folder.get();
    // The link's own time, as peers restore it; the rename keeps it.
    const auto times = entryTimes(t);
    if (place.flags & TAR_AT_NEW_NAME) {
        if (::symlinkat(target, dir, place.name.c_str()) != 0)
            return -1;
        ::utimensat(dir, place.name.c_str(), times.data(), AT_SYMLINK_NOFOLLOW);
        return 0;
    }
    std::string temporary;
    if (makeTemporary(&temporary, [&](const char* n) { return ::symlinkat(target, dir, n); }) != 0)
        return -1;
    VFItemIdentity made;
    const bool known = VFItemIdentity::keyAt(dir, temporary.c_str(), &made);
    ::utimensat(dir, temporary.c_str(), times.data(), AT_SYMLINK_NOFOLLOW);
    if (::renameat(dir, temporary.c_str(), dir, place.name.c_str()) != 0) {
        if (known)
            takeBackMade(dir, temporary, made);
        return -1;
    }
    return 0;
}

// How many folders deep beneath the destination the place lies; -1 when that is not known (no
// destination, or no path given for the place).
long depthBeneathDestination(const _tar* t, const Place& place)
{
    if (t->destination.empty() || place.resolved.empty())
        return -1;
    const std::string root = trimmedFolder(t->destination);
    const std::string& path = place.resolved;
    if (path.compare(0, root.size(), root) != 0 || (path.size() > root.size() && path[root.size()] != '/' && root != "/"))
        return -1;
    std::vector<std::string> parts;
    if (VFPathRule::place(path.substr(root.size()), &parts) != VFPathRule::Placement::Inside)
        return -1;
    return long(parts.size()) - 1;
}

// Whether a second name at the place for the symbolic link at source leads no further than the
// link does: in the same folder it leads where the link leads; elsewhere its text must stay
// within the destination from there.
bool symlinkStaysFrom(const _tar* t, const Place& source, const Place& place)
{
    struct stat from;
    struct stat to;
    if (::fstat(source.folder.get(), &from) == 0 && ::fstat(place.folder.get(), &to) == 0 && from.st_dev == to.st_dev
        && from.st_ino == to.st_ino)
        return true;
    std::string text(4096, '\0');
    const ssize_t length = ::readlinkat(source.folder.get(), source.name.c_str(), text.data(), text.size());
    if (length <= 0 || std::size_t(length) >= text.size())
        return false;
    text.resize(std::size_t(length));
    const long depth = depthBeneathDestination(t, place);
    return VFLinkRule::linkStaysInside(depth < 0 ? 0 : std::size_t(depth), text);
}

// The item a hard link names: the one this handle extracted under the target's path, as it was
// then (only that item is ever linked to, however the path reaches it now). Its folder is
// opened into source; -1 with errno: ENOENT where nothing was extracted under the target, EPERM
// where another item stands there by now.
int linkSource(_tar* t, Place& source, struct stat* st)
{
    struct stat recorded {};
    const std::string key = tar_link_key(tar_header_get_linkname(t));
    const char* first = tar_cache_linkname(t, key.c_str(), &recorded);
    if (!first) {
        errno = ENOENT;
        return -1;
    }
    const std::string path = first;
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    source.name = slash == std::string::npos ? path : path.substr(slash + 1);
    source.folder.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (source.folder.get() == -1 || source.name.empty()
        || ::fstatat(source.folder.get(), source.name.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    if (st->st_dev != recorded.st_dev || st->st_ino != recorded.st_ino) {
        errno = EPERM;
        return -1;
    }
    return 0;
}

int extractHardLink(_tar* t, Place& place)
{
    // Only an item that this handle extracted can be linked to, however the target writes its path.
    Place source;
    struct stat st;
    if (linkSource(t, source, &st) != 0)
        return -1;
    if (S_ISLNK(st.st_mode) && !symlinkStaysFrom(t, source, place)) {
        errno = EPERM;
        return -1;
    }
    if (::linkat(source.folder.get(), source.name.c_str(), place.folder.get(), place.name.c_str(), 0) == 0)
        return 0;
    // A link to itself, as GNU tar stores an item it is given twice: the item is there already.
    const int error = errno;
    struct stat there;
    if (error == EEXIST && !(place.flags & TAR_AT_NEW_NAME)
        && ::fstatat(place.folder.get(), place.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0
        && there.st_dev == st.st_dev && there.st_ino == st.st_ino)
        return 0;
    errno = error;
    return -1;
}

int extractFifo(_tar* t, Place& place, mode_t mode)
{
    const int dir = place.folder.get();
    if (::mkfifoat(dir, place.name.c_str(), mode & 0777) != 0)
        return -1;
    if (superUser())
        ::fchownat(dir, place.name.c_str(), uid_t(tar_header_get_uid(t)), gid_t(tar_header_get_gid(t)), AT_SYMLINK_NOFOLLOW);
    ::fchmodat(dir, place.name.c_str(), mode & 0777, AT_SYMLINK_NOFOLLOW);
    const auto times = entryTimes(t);
    ::utimensat(dir, place.name.c_str(), times.data(), AT_SYMLINK_NOFOLLOW);
    return 0;
}

bool writeAllAt(int fd, const char* data, std::size_t length, int64_t offset)
{
    while (length > 0) {
        ssize_t n = ::pwrite(fd, data, length, off_t(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        offset += n;
        length -= std::size_t(n);
    }
    return true;
}

// A small file under its own name, whose owner needs no change: its data is read here and the
// rest is done on the handle's own thread. False with errno where its data cannot be read; the
// file then stays the caller's to close.
bool handBehind(_tar* t, Descriptor& file, mode_t mode, mode_t exact)
{
    tar_behind_item item;
    item.data.reserve(std::size_t(t->stored_size));
    const bool read = tar_data_walk(t, [&item](int64_t offset, const char* data, std::size_t length) {
        item.data.resize(std::size_t(offset));
        item.data.append(data, length);
        return true;
    });
    if (!read)
        return false;
    item.fd = file.release();
    item.pathname = tar_header_get_pathname(t);
    item.mtime = tar_header_get_mtime(t);
    item.permissions = exact != 0 ? -1 : int(mode & 0777);
    t->write_behind->hand(std::move(item));
    return true;
}

int extractRegular(_tar* t, Place& place, mode_t mode)
{
    const int dir = place.folder.get();
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    // Made with its final permissions where they come out exact; else private until finished.
    const mode_t exact = exactCreationMode(t, place, mode & 0777);
    const mode_t creation = exact ? exact : 0600;
    const bool newName = (place.flags & TAR_AT_NEW_NAME) != 0;
    std::string temporary;
    Descriptor file(::openat(dir, place.name.c_str(), flags, creation));
    if (file.get() == -1) {
        if (errno != EEXIST || newName)
            return -1;
        struct stat st;
        if (::fstatat(dir, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return -1;
        }
        int fd = -1;
        if (makeTemporary(&temporary, [&](const char* n) { return (fd = ::openat(dir, n, flags, creation)) == -1 ? -1 : 0; })
            != 0)
            return -1;
        file.reset(fd);
    }
    // The layer that made the name learns of the file at once, before anything may fail.
    if (VFDestination* told = place.layer ? place.layer : (newName ? t->made_layer : nullptr))
        told->madeFrom(file.get());
    // Where the caller's layer made it, the caller takes back what broke off, by its identity;
    // the engine's own file goes only while it is still the one it made.
    VFItemIdentity own;
    const bool ownKnown = !newName && VFItemIdentity::keyOf(file.get(), &own);
    const std::string& made = temporary.empty() ? place.name : temporary;
    auto discard = [&] {
        const int error = errno;
        file.reset();
        if (ownKnown)
            takeBackMade(dir, made, own);
        errno = error;
        return -1;
    };

    const bool ownerSet = madeWithEntryOwner(t, place);
    if (t->write_behind_limit > 0 && !t->write_behind)
        t->write_behind = new (std::nothrow) TarWriteBehind;
    if (t->write_behind && t->write_behind_limit > 0 && temporary.empty() && !place.layer && !tar_header_is_sparse(t)
        && t->stored_size <= t->write_behind_limit && (!superUser() || ownerSet))
        return handBehind(t, file, mode, exact) ? 0 : discard();

    const int fd = file.get();
    const bool written = tar_data_walk(t, [fd](int64_t offset, const char* data, std::size_t length) {
        return writeAllAt(fd, data, length, offset);
    });
    // Cut short by a cancel, a file does not take another's place.
    if (written && (place.replacing || !temporary.empty()) && t->data_left > 0 && tar_cancelled(t)) {
        errno = ECANCELED;
        return discard();
    }
    // A sparse file ends in a hole where its last stretch ends early.
    if (!written || (tar_header_is_sparse(t) && ::ftruncate(fd, off_t(tar_header_get_size(t))) != 0))
        return discard();
    if (!finishItem(t, file.get(), mode & 0777, exact != 0, ownerSet))
        return discard();
    if (::close(file.release()) != 0 && errno != EINTR)
        return discard();
    if (!temporary.empty() && ::renameat(dir, temporary.c_str(), dir, place.name.c_str()) != 0)
        return discard();
    return 0;
}

}  // namespace

std::string tar_link_key(std::string_view path)
{
    std::string key;
    key.reserve(path.size());
    for (std::size_t at = 0; at <= path.size();) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string_view part = path.substr(at, end - at);
        if (!part.empty() && part != ".") {
            if (!key.empty())
                key += '/';
            key += part;
        }
        at = end + 1;
    }
    return key;
}

void tar_extract_end_layer(_tar* t)
{
    if (!t->layer)
        return;
    // The folders' modes and dates are set as the run leaves them.
    t->layer->destination->finish();
    delete t->layer;
    t->layer = nullptr;
}

namespace {

// Whether hard links may name the item just made, by this key: with the archive's link targets
// known, only those are kept, and without any no stat is needed.
bool wantedByLinks(_tar* t, std::string* key)
{
    if (t->known_link_keys && t->known_link_keys->empty())
        return false;
    *key = tar_link_key(tar_header_get_pathname(t));
    return !t->known_link_keys || t->known_link_keys->count(*key) != 0;
}

// Kept for the hard links that may name the item just made at the place.
void noteForLinks(_tar* t, const Place& place, const std::string& key)
{
    struct stat st;
    if (::fstatat(place.folder.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        tar_cache_link_in(t, key.c_str(), place.resolved.c_str(), &st);
}

bool isFolderEntry(_tar* t)
{
    return t->header.typeflag == '5' || S_ISDIR(tar_header_get_mode(t));
}

bool isSymlinkEntry(_tar* t)
{
    return t->header.typeflag == '2' || S_ISLNK(tar_header_get_mode(t));
}

bool isDeviceEntry(_tar* t)
{
    const unsigned int mode = tar_header_get_mode(t);
    const char type = t->header.typeflag;
    return type == '3' || type == '4' || S_ISCHR(mode) || S_ISBLK(mode);
}

// Writes the current entry as place's name in place's folder; place.resolved is the path a
// later hard link finds it by, empty when none may.
int extractInto(_tar* t, Place& place)
{
    const unsigned int mode = tar_header_get_mode(t);
    const char type = t->header.typeflag;
    if (t->options & TAR_OPT_KEEP_EXISTING) {
        struct stat st;
        if (::fstatat(place.folder.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
            errno = EEXIST;
            return -1;
        }
    }
    int result;
    if (isFolderEntry(t))
        result = extractFolder(t, place, mode);
    else if (type == '1')
        result = extractHardLink(t, place);
    else if (isSymlinkEntry(t))
        result = extractSymlink(t, place, tar_header_get_linkname(t));
    else if (isDeviceEntry(t)) {
        errno = ENOTSUP;  // devices are never made from an archive
        result = -1;
    } else if (type == '6' || S_ISFIFO(mode))
        result = extractFifo(t, place, mode);
    else if (tar_header_is_regular(t))
        result = extractRegular(t, place, mode);
    else {
        errno = EINVAL;
        result = -1;
    }
    if (result != 0)
        return -1;
    std::string key;
    if (!place.resolved.empty() && wantedByLinks(t, &key))
        noteForLinks(t, place, key);
    return 0;
}

// One call's item through the run's layer beneath a root: its parts there, and the path a later
// hard link finds it by.
class LayerItem {
public:
    LayerItem(_tar* t, VFDestination& layer, const Parts& parts, std::string resolved)
        : m_t(t)
        , m_layer(layer)
        , m_parts(parts)
        , m_resolved(std::move(resolved))
    {
    }

    int extract();

private:
    int folderEntry(mode_t mode);
    int hardLink();
    int symlink();
    int fifo(mode_t mode);
    int regular(mode_t mode);
    // The folder the item goes into, held by the layer until its next step.
    bool reachFolder(Place* place, bool make);
    // -1 with errno for a result of the layer: a way out is EPERM.
    int failed(VFDestination::Result result, int error) const
    {
        errno = result == VFDestination::Result::Unsafe ? EPERM : error;
        return -1;
    }
    bool keepsExisting() const { return (m_t->options & TAR_OPT_KEEP_EXISTING) != 0; }
    // Another's item where the layer met one: replaced by a complete item, except where the
    // caller keeps what exists.
    int madeOrReplaced(const VFDestination::Make& make, const VFDestination::Make& replacement);
    // The make function that also looks at what it made for the hard links that may name it,
    // in the folder it was made in: no second walk for it.
    VFDestination::Make noting(VFDestination::Make make)
    {
        return [this, make = std::move(make)](int folder, const char* name) {
            const int made = make(folder, name);
            if (made == 0 && m_notesLink)
                m_madeSeen = ::fstatat(folder, name, &m_made, AT_SYMLINK_NOFOLLOW) == 0;
            return made;
        };
    }

    _tar* m_t;
    VFDestination& m_layer;
    const Parts& m_parts;
    std::string m_resolved;
    bool m_notesLink = false;  // hard links may name the item, by this key
    std::string m_linkKey;
    bool m_madeSeen = false;
    struct stat m_made {};
};

bool LayerItem::reachFolder(Place* place, bool make)
{
    int fd = -1;
    int error = 0;
    const VFDestination::Result reached = m_layer.folder(m_parts, m_parts.size() - 1, &fd, &error, make);
    if (reached != VFDestination::Result::Done) {
        failed(reached, error);
        return false;
    }
    place->folder.borrow(fd);
    place->name = m_parts.back();
    place->resolved = m_resolved;
    return true;
}

int LayerItem::madeOrReplaced(const VFDestination::Make& make, const VFDestination::Make& replacement)
{
    int error = 0;
    VFDestination::Result result = m_layer.makeFile(m_parts, noting(make), &error);
    if (result == VFDestination::Result::Failed && error == EEXIST && !keepsExisting())
        result = m_layer.replace(m_parts, noting(replacement), &error);
    return result == VFDestination::Result::Done ? 0 : failed(result, error);
}

int LayerItem::folderEntry(mode_t mode)
{
    VFDestination::FolderLater later;
    // The owner keeps the right to fill the folder and to remove it again.
    later.hasMode = true;
    later.mode = (mode & 0777) | 0700;
    later.hasTimes = true;
    const auto times = entryTimes(m_t);
    later.times[0] = times[0];
    later.times[1] = times[1];
    int error = 0;
    const VFDestination::Result result = m_layer.makeFolder(m_parts, &error, &later);
    if (result != VFDestination::Result::Done) {
        // Another's item of the name, where the folders on its way are there.
        Place place;
        if (result == VFDestination::Result::Failed && error == ENOTDIR && reachFolder(&place, false))
            error = EEXIST;
        return failed(result, error);
    }
    if (!superUser())
        return 0;
    int fd = -1;
    if (m_layer.folder(m_parts, m_parts.size(), &fd, &error, false) != VFDestination::Result::Done)
        return failed(VFDestination::Result::Failed, error);
    return ::fchown(fd, uid_t(tar_header_get_uid(m_t)), gid_t(tar_header_get_gid(m_t))) == 0 ? 0 : -1;
}

int LayerItem::hardLink()
{
    Place source;
    struct stat st;
    if (linkSource(m_t, source, &st) != 0)
        return -1;
    Place place;
    if (!reachFolder(&place, true))
        return -1;
    if (S_ISLNK(st.st_mode) && !symlinkStaysFrom(m_t, source, place)) {
        errno = EPERM;
        return -1;
    }
    // A link to itself, as GNU tar stores an item it is given twice: the item is there already.
    struct stat there;
    if (::fstatat(place.folder.get(), place.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && there.st_dev == st.st_dev
        && there.st_ino == st.st_ino)
        return 0;
    int error = 0;
    const VFDestination::Result result = m_layer.makeFile(
        m_parts, noting([&source](int folder, const char* name) {
            return ::linkat(source.folder.get(), source.name.c_str(), folder, name, 0) == 0 ? 0 : errno;
        }),
        &error);
    return result == VFDestination::Result::Done ? 0 : failed(result, error);
}

int LayerItem::symlink()
{
    const char* target = tar_header_get_linkname(m_t);
    // The link's own time, as peers restore it; the rename keeps it.
    const auto times = entryTimes(m_t);
    const VFDestination::Make make = [&](int folder, const char* name) {
        if (::symlinkat(target, folder, name) != 0)
            return errno;
        ::utimensat(folder, name, times.data(), AT_SYMLINK_NOFOLLOW);
        return 0;
    };
    return madeOrReplaced(make, make);
}

int LayerItem::fifo(mode_t mode)
{
    int error = 0;
    const VFDestination::Result result = m_layer.makeFile(
        m_parts, noting([&](int folder, const char* name) {
            Place place;
            place.folder.borrow(folder);
            place.name = name;
            return extractFifo(m_t, place, mode) == 0 ? 0 : errno;
        }),
        &error);
    return result == VFDestination::Result::Done ? 0 : failed(result, error);
}

int LayerItem::regular(mode_t mode)
{
    auto writer = [&](bool replacing) {
        return [this, mode, replacing](int folder, const char* name) {
            const VFDestination::FolderTraits traits = m_layer.traitsOfLastFolder();
            Place place;
            place.folder.borrow(folder);
            place.name = name;
            place.flags = TAR_AT_NEW_NAME | (traits.ownGroup ? TAR_AT_OWN_GROUP : 0)
                          | (traits.plainModes ? TAR_AT_PLAIN_MODES : 0);
            place.layer = &m_layer;
            place.replacing = replacing;
            return extractRegular(m_t, place, mode) == 0 ? 0 : (errno != 0 ? errno : EIO);
        };
    };
    int error = 0;
    VFDestination::Result result = m_layer.makeFile(m_parts, noting(writer(false)), &error);
    if (result == VFDestination::Result::Failed && error == EEXIST && !keepsExisting()) {
        // A folder stays; anything else is replaced once the file is complete.
        Place place;
        struct stat st;
        if (!reachFolder(&place, false))
            return -1;
        if (::fstatat(place.folder.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            error = EISDIR;
        else
            result = m_layer.replace(m_parts, noting(writer(true)), &error);
    }
    return result == VFDestination::Result::Done ? 0 : failed(result, error);
}

int LayerItem::extract()
{
    m_notesLink = wantedByLinks(m_t, &m_linkKey);
    if (keepsExisting()) {
        Place place;
        struct stat st;
        if (!reachFolder(&place, true))
            return -1;
        if (::fstatat(place.folder.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
            errno = EEXIST;
            return -1;
        }
    }
    const unsigned int mode = tar_header_get_mode(m_t);
    const char type = m_t->header.typeflag;
    int result;
    if (isFolderEntry(m_t))
        result = folderEntry(mode);
    else if (type == '1')
        result = hardLink();
    else if (isSymlinkEntry(m_t))
        result = symlink();
    else if (isDeviceEntry(m_t)) {
        errno = ENOTSUP;  // devices are never made from an archive
        result = -1;
    } else if (type == '6' || S_ISFIFO(mode))
        result = fifo(mode);
    else if (tar_header_is_regular(m_t))
        result = regular(mode);
    else {
        errno = EINVAL;
        result = -1;
    }
    if (result != 0)
        return -1;
    // A folder, or a link to itself, was looked at by no make function.
    Place place;
    if (m_notesLink && m_madeSeen)
        tar_cache_link_in(m_t, m_linkKey.c_str(), m_resolved.c_str(), &m_made);
    else if (m_notesLink && reachFolder(&place, false))
        noteForLinks(m_t, place, m_linkKey);
    return 0;
}

}  // namespace

int tar_extract_to_file(_tar* t, const char* target)
{
    if (!t || !t->resource || !t->resource->is_open) {
        errno = EINVAL;
        return -1;
    }
    const std::string path = target ? std::string(target) : std::string(tar_header_get_pathname(t));
    if (path.empty()) {
        errno = EINVAL;
        return -1;
    }
    std::string root;
    Parts parts;
    if (!rootAndParts(t, path, !target, &root, &parts))
        return -1;
    bool madeRoot = false;
    VFDestination* layer = layerFor(t, root, &madeRoot);
    if (!layer)
        return -1;
    if (parts.empty()) {
        // The destination itself ("./"): it is the caller's, not the archive's, to change.
        if (isFolderEntry(t))
            return madeRoot ? 1 : 0;
        errno = EPERM;
        return -1;
    }
    t->layer->wanted = parts.size();
    t->layer->madeParents = madeRoot;
    if (LayerItem(t, *layer, parts, joinedPath(root, parts)).extract() != 0)
        return -1;
    return t->layer->madeParents ? 1 : 0;
}

int tar_extract_at(_tar* t, int folder, const char* name, const char* path, int flags)
{
    if (!t || !t->resource || !t->resource->is_open || folder < 0 || !name || !*name) {
        errno = EINVAL;
        return -1;
    }
    // One name in the folder, never a way out of it.
    if (std::strchr(name, '/') || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
        errno = EPERM;
        return -1;
    }
    Place place;
    place.folder.borrow(folder);
    place.name = name;
    place.flags = flags;
    if (path)
        place.resolved = path;
    return extractInto(t, place);
}

void tar_set_write_behind(_tar* t, int64_t limit)
{
    if (t)
        t->write_behind_limit = std::max<int64_t>(limit, 0);
}

void tar_set_made_layer(_tar* t, VFDestination* layer)
{
    if (t)
        t->made_layer = layer;
}

int tar_write_behind_error(_tar* t, std::string* pathname)
{
    return t && t->write_behind ? t->write_behind->error(pathname) : 0;
}

int tar_write_behind_wait(_tar* t, std::string* pathname)
{
    return t && t->write_behind ? t->write_behind->wait(pathname) : 0;
}

int tar_skip_data(_tar* t, int64_t blocks)
{
    if (!t || !t->resource || !t->resource->is_open) {
        errno = EINVAL;
        return 0;
    }
    // A plain archive seeks past the data; a compressed one decodes it.
    const int64_t skipped = std::min(blocks, t->data_left);
    if (skipped <= 0)
        return 1;
    if (!tar_stream_skip(t->resource, skipped * int64_t(T_BLOCKSIZE)))
        return 0;
    t->data_left -= skipped;
    return 1;
}

int tar_skip_regular_file(_tar* t)
{
    if (!t || !t->resource || !t->resource->is_open || !tar_header_is_regular(t)) {
        errno = EINVAL;
        return 0;
    }
    return tar_skip_data(t, t->resource, true);
}

int tar_data_walk(_tar* t, const tar_data_sink& sink)
{
    constexpr std::size_t kChunk = std::size_t(1) << 18;
    // Most entries are one stretch: no map is made for them.
    const tar_sparse_segment whole{0, t->stored_size};
    const bool sparse = tar_header_is_sparse(t);
    const tar_sparse_segment* const map = sparse ? t->sparse_map.data() : &whole;
    const std::size_t segments = sparse ? t->sparse_map.size() : 1;
    char* const chunk = tar_io_buffer(t, kChunk);
    std::size_t filled = 0;      // bytes in the chunk, one run of the file
    int64_t chunkOffset = 0;     // where that run lies in the file
    std::size_t segment = 0;
    int64_t inSegment = 0;
    int64_t left = t->stored_size;
    auto flush = [&] {
        const bool ok = filled == 0 || sink(chunkOffset, chunk, filled);
        filled = 0;
        return ok;
    };
    while (left > 0 && t->data_left > 0) {
        if (filled + T_BLOCKSIZE > kChunk && !flush())
            return 0;
        // The block lands right after the run; a stretch that begins inside it moves it.
        char* data = chunk + filled;
        if (!tar_block_read(t->resource, data, T_BLOCKSIZE))
            return 0;
        --t->data_left;
        std::size_t available = std::size_t(std::min<int64_t>(left, int64_t(T_BLOCKSIZE)));
        left -= int64_t(available);
        tar_count_progress(t, int64_t(available));
        while (available > 0) {
            while (segment < segments && inSegment == map[segment].length) {
                ++segment;
                inSegment = 0;
            }
            if (segment == segments) {  // more data than the map places: read past, not written
                available = 0;
                break;
            }
            const int64_t at = map[segment].offset + inSegment;
            const std::size_t take = std::size_t(std::min<int64_t>(int64_t(available), map[segment].length - inSegment));
            if (filled > 0 && chunkOffset + int64_t(filled) != at && !flush())
                return 0;
            if (filled == 0) {
                chunkOffset = at;
                if (data != chunk)
                    std::memmove(chunk, data, available);
                data = chunk;
            }
            filled += take;
            data += take;
            available -= take;
            inSegment += int64_t(take);
        }
        if (tar_cancelled(t))
            break;
    }
    return flush() ? 1 : 0;
}

int tar_extract_to_mem(_tar* t, void* buffer, int64_t capacity)
{
    if (!t || !t->resource || !t->resource->is_open || !buffer || capacity < 0 || !tar_header_is_regular(t)) {
        errno = EINVAL;
        return 0;
    }
    char* out = static_cast<char*>(buffer);
    // The holes of a sparse file read as zeros.
    if (tar_header_is_sparse(t))
        std::memset(out, 0, std::size_t(std::min(capacity, tar_header_get_size(t))));
    return tar_data_walk(t, [&](int64_t offset, const char* data, std::size_t length) {
        if (offset < capacity)
            std::memcpy(out + offset, data, std::size_t(std::min<int64_t>(int64_t(length), capacity - offset)));
        return true;
    });
}

int tar_extract_find(_tar* t, const char* const* names, int count)
{
    if (!t || !names || count < 1) {
        errno = EINVAL;
        return 0;
    }
    while (tar_header_read(t)) {
        const char* path = tar_header_get_pathname(t);
        for (int i = 0; i < count; ++i)
            if (names[i] && std::strcmp(path, names[i]) == 0)
                return 1;
    }
    return 0;
}

namespace {

// What extraction beneath a prefix never makes: an entry named by an absolute path or with a
// ".." component, and a symbolic link that would lead out of the prefix (the one link rule).
bool refusedBeneathPrefix(_tar* t, const std::string& path)
{
    std::vector<std::string> parts;
    if (path.empty() || path[0] == '/' || VFPathRule::place(path, &parts) == VFPathRule::Placement::Outside)
        return true;
    const char type = t->header.typeflag;
    if (type == '2' || (type != '1' && S_ISLNK(tar_header_get_mode(t))))
        return parts.empty() || !VFLinkRule::linkStaysInside(parts.size() - 1, tar_header_get_linkname(t));
    return false;
}

int extractMatching(_tar* t, const char* pattern, const char* prefix)
{
    if (!t) {
        errno = EINVAL;
        return 0;
    }
    const std::string kept = t->destination;
    t->destination = prefix && *prefix ? prefix : ".";
    bool refused = false;
    int result = 1;
    while (tar_header_read(t)) {
        const std::string path = tar_header_get_pathname(t);
        // A folder is matched by its name, not by the "/" that ends it in the archive.
        std::string name = path;
        while (name.size() > 1 && name.back() == '/')
            name.pop_back();
        if (pattern && ::fnmatch(pattern, name.c_str(), FNM_PATHNAME | FNM_PERIOD) != 0)
            continue;
        if (refusedBeneathPrefix(t, path)) {
            refused = true;
            continue;
        }
        if (tar_extract_to_file(t, nullptr) == -1) {
            // A way out through a link on disk, a device, or a hard link to an item that was not
            // extracted: refused like the names above.
            if (errno == EPERM || errno == ENOTSUP || (errno == ENOENT && t->header.typeflag == '1')) {
                refused = true;
                continue;
            }
            result = 0;
            break;
        }
    }
    const int error = errno;
    t->destination = kept;
    tar_extract_end_layer(t);
    if (result && t->read_result < 0)
        result = 0;
    else if (result && refused)
        result = 0, errno = EPERM;
    else
        errno = error;
    return result;
}

}  // namespace

int tar_extract_glob(_tar* t, const char* pattern, const char* prefix)
{
    if (!pattern) {
        errno = EINVAL;
        return 0;
    }
    return extractMatching(t, pattern, prefix);
}

int tar_extract_all(_tar* t, const char* prefix) { return extractMatching(t, nullptr, prefix); }

int mkdirhier(const char* path)
{
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    if (std::strlen(path) >= 1024) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::string built = path[0] == '/' ? "/" : "";
    bool made = false;
    // The caller's own path, which may well climb: every name is made as it comes.
    std::vector<std::string> parts;
    for (std::size_t start = 0, slash = 0; start <= std::strlen(path); start = slash + 1) {
        slash = std::string_view(path).find('/', start);
        if (slash == std::string_view::npos)
            slash = std::strlen(path);
        if (slash > start && std::string_view(path + start, slash - start) != ".")
            parts.emplace_back(path + start, slash - start);
    }
    for (const std::string& part : parts) {
        if (!built.empty() && built.back() != '/')
            built += '/';
        built += part;
        if (::mkdir(built.c_str(), 0777) == 0)
            made = true;
        else if (errno != EEXIST)
            return -1;
    }
    return made ? 0 : 1;
}

int tar_read_to_end(_tar* t, int64_t limit, bool* reached_end, bool* header_follows)
{
    if (reached_end)
        *reached_end = false;
    if (header_follows)
        *header_follows = false;
    if (!t || !t->resource || !t->resource->is_open) {
        errno = EINVAL;
        return 0;
    }
    _tar_resource* r = t->resource;
    if (r->failed) {
        errno = r->failed;
        return 0;
    }
    constexpr std::size_t kChunk = std::size_t(1) << 16;
    char* const buffer = tar_io_buffer(t, kChunk);
    t->data_left = 0;
    // What follows lies in blocks from here: they are gathered as the stream hands them out.
    tar_header block;
    std::size_t filled = 0;
    auto lookForHeader = [&](const char* data, std::size_t length) {
        for (std::size_t i = 0; i < length && !*header_follows;) {
            const std::size_t take = std::min(T_BLOCKSIZE - filled, length - i);
            std::memcpy(reinterpret_cast<char*>(&block) + filled, data + i, take);
            filled += take;
            i += take;
            if (filled == T_BLOCKSIZE) {
                filled = 0;
                *header_follows = tar_header_block_valid(t, block);
            }
        }
    };
    bool otherData = false;
    while (limit > 0 && !(header_follows && *header_follows)) {
        const long n = r->ops->read(r, buffer, std::size_t(std::min<int64_t>(limit, int64_t(kChunk))));
        if (n < 0) {
            // Past other data the verdict stands; the stream's damage there is no concern of it.
            if (otherData)
                break;
            r->failed = errno ? errno : EIO;
            return 0;
        }
        if (n == 0) {
            if (!otherData && reached_end)
                *reached_end = true;
            break;
        }
        limit -= n;
        r->position += n;
        for (long i = 0; i < n && !otherData; ++i)
            otherData = buffer[i] != 0;
        if (otherData && !header_follows)
            break;
        if (header_follows)
            lookForHeader(buffer, std::size_t(n));
    }
    if (otherData) {
        errno = EINVAL;
        return 0;
    }
    return 1;
}
