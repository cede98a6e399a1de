/*
 * Makes a folder with a random name, keeps it and its parent open, and records the identity of
 * what the owner makes inside. Paths from the owner pass through `reach`, which yields the holding
 * folder and the last name; the identity found there is then recorded or looked up. Taking back
 * recurses between `takeBackBelow` and `takeBackItem`, and the folder itself goes last.
 * `m_takenBack` ends all of this once set. The private helpers take no lock themselves: they run
 * while their caller holds `m_lock`, which cannot be locked twice.
 */
#include "VFWorkFolder.h"

#include "VFFolderListing.h"

#include "VFFreeName.h"
#include "VFJournal.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kAttempts = 100;

std::string randomTail()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes))
        for (unsigned char& byte : bytes)
            byte = static_cast<unsigned char>(std::rand());
    std::string tail;
    // `sizeof letters` counts the closing null, so the divisor is 62: a byte of 200 gives index
    // 14, the letter 'o'.
    for (unsigned char byte : bytes)
        tail += letters[byte % (sizeof letters - 1)];
    return tail;
}

// The names are collected before the caller acts on them, so removing or moving items does not
// disturb the listing.
std::vector<std::string> namesIn(int folder)
{
    std::vector<std::string> names;
    for (VFListedItem& item : VFListFolder(folder))
        names.push_back(std::move(item.name));
    return names;
}

// Refuses what would leave the folder or stand still: ".." climbs, and "a//b" or a trailing slash
// yields an empty name.
bool isOneName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}
}  // namespace

std::unique_ptr<VFWorkFolder> VFWorkFolder::make(const std::string& parent, const std::string& prefix,
                                                 const std::string& journal)
{
    std::unique_ptr<VFWorkFolder> work(new VFWorkFolder);
    work->m_parent = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (work->m_parent == -1)
        return nullptr;
    if (!journal.empty()) {
        work->m_journal = std::make_unique<VFJournal>(journal);
        if (work->m_journal->isOpen())
            work->m_journal->noteBase(parent);
        else
            work->m_journal.reset();
    }
    // Only a name already in use is worth another try; any other error would meet the next name
    // too, and ends the attempt at once.
    for (int attempt = 0; attempt < kAttempts && work->m_fd == -1; ++attempt) {
        const std::string name = prefix + randomTail();
        if (::mkdirat(work->m_parent, name.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            work->m_takenBack = true;
            return nullptr;
        }
        work->m_fd = ::openat(work->m_parent, name.c_str(), kFolderFlags);
        if (work->m_fd == -1 || !VFItemIdentity::keyOf(work->m_fd, &work->m_identity)) {
            // Kept because the removal below may overwrite the errno the caller is to see.
            const int error = errno;
            // Made a moment ago and empty: only an empty folder goes.
            ::unlinkat(work->m_parent, name.c_str(), AT_REMOVEDIR);
            work->m_takenBack = true;
            errno = error;
            return nullptr;
        }
        work->m_name = name;
    }
    if (work->m_fd == -1) {
        work->m_takenBack = true;
        errno = EEXIST;
        return nullptr;
    }
    work->m_path = parent + '/' + work->m_name;
    if (work->m_journal) {
        work->m_journal->noteOwnFolder(work->m_name, work->m_identity, 'R');
        work->m_journal->keepRecordOf(work->m_made);
    }
    return work;
}

VFWorkFolder::~VFWorkFolder()
{
    takeBack();
    if (m_fd != -1)
        ::close(m_fd);
    if (m_parent != -1)
        ::close(m_parent);
}

bool VFWorkFolder::isTakenBack() const
{
    std::lock_guard lock(m_lock);
    return m_takenBack;
}

void VFWorkFolder::madeFrom(int fd)
{
    VFItemIdentity item;
    if (!VFItemIdentity::keyOf(fd, &item))
        return;
    std::lock_guard lock(m_lock);
    if (!m_takenBack)
        m_made.add(VFMadeItems::keyOf(item));
}

// For "a/b" it opens "a", closes the copy of the work folder and returns "a" with `last` set to
// "b"; for "b" alone the copy itself is returned. Working on a copy lets each step close what it
// leaves, and the caller close the result, while `m_fd` stays open.
int VFWorkFolder::reach(const std::string& relative, std::string* last)
{
    // The folder that holds the item, entered one name at a time without
    // following a link; a new descriptor, or -1 (errno set).
    int folder = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    std::size_t start = 0;
    while (folder != -1) {
        const std::size_t slash = relative.find('/', start);
        const std::string name = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!isOneName(name)) {
            ::close(folder);
            errno = EINVAL;
            return -1;
        }
        if (slash == std::string::npos) {
            *last = name;
            return folder;
        }
        const int below = ::openat(folder, name.c_str(), kFolderFlags);
        ::close(folder);
        folder = below;
        start = slash + 1;
    }
    return -1;
}

bool VFWorkFolder::adopt(const std::string& relative)
{
    return adoptItem(relative, false);
}

bool VFWorkFolder::adoptTree(const std::string& relative)
{
    return adoptItem(relative, true);
}

bool VFWorkFolder::adoptItem(const std::string& relative, bool withContents)
{
    std::lock_guard lock(m_lock);
    std::string name;
    const int folder = m_takenBack ? -1 : reach(relative, &name);
    if (folder == -1)
        return false;
    VFItemIdentity item;
    const bool found = withContents ? VFItemIdentity::at(folder, name.c_str(), &item)
                                    : VFItemIdentity::keyAt(folder, name.c_str(), &item);
    const int error = errno;
    if (found) {
        m_made.add(VFMadeItems::keyOf(item));
        // A folder that cannot be opened is still recorded itself, but nothing in it is, so its
        // contents would later be moved out as another's.
        const int below = withContents && item.isFolder() ? ::openat(folder, name.c_str(), kFolderFlags) : -1;
        if (below != -1) {
            recordBelow(below);
            ::close(below);
        }
    }
    ::close(folder);
    errno = error;
    return found;
}

void VFWorkFolder::recordBelow(int folder)
{
    for (const std::string& name : namesIn(folder)) {
        VFItemIdentity item;
        if (!VFItemIdentity::at(folder, name.c_str(), &item))
            continue;
        m_made.add(VFMadeItems::keyOf(item));
        if (!item.isFolder())
            continue;
        const int below = ::openat(folder, name.c_str(), kFolderFlags);
        if (below == -1)
            continue;
        recordBelow(below);
        ::close(below);
    }
}

// An item not in the record is moved out, a recorded file is unlinked, and a recorded folder is
// emptied first and then removed if nothing stayed in it.
void VFWorkFolder::takeBackItem(int folder, const char* name)
{
    VFItemIdentity item;
    if (!VFItemIdentity::at(folder, name, &item))
        return;
    if (!m_made.contains(VFMadeItems::keyOf(item))) {
        // Another's: out beside the work folder, where the user finds it.
        VFMoveToFreeName(folder, name, m_parent, name);
        return;
    }
    if (!item.isFolder()) {
        // The link count was read before unlinking. With two recorded names for one file, the
        // first removal sees 2 and keeps the record, so the second name is still known as the
        // owner's; that one sees 1 and drops it.
        if (::unlinkat(folder, name, 0) == 0 && item.links <= 1)
            m_made.remove(VFMadeItems::keyOf(item));
        return;
    }
    const int below = ::openat(folder, name, kFolderFlags);
    VFItemIdentity entered;
    if (below == -1)
        return;
    // Between the look and the opening the name may have come to mean another folder; that one is
    // neither emptied nor removed.
    if (VFItemIdentity::keyOf(below, &entered) && entered.sameItem(item)) {
        // A folder kept read-only gives up its contents only once it is
        // writable for us.
        struct stat st;
        // A mode of 0555 becomes 0755: the owner's bits are added and the others kept.
        if (::fstat(below, &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU)
            ::fchmod(below, (st.st_mode & 07777) | S_IRWXU);
        takeBackBelow(below);
        if (::unlinkat(folder, name, AT_REMOVEDIR) == 0)
            m_made.remove(VFMadeItems::keyOf(item));
    }
    ::close(below);
}

void VFWorkFolder::takeBackBelow(int folder)
{
    for (const std::string& name : namesIn(folder))
        takeBackItem(folder, name.c_str());
}

bool VFWorkFolder::remove(const std::string& relative)
{
    std::lock_guard lock(m_lock);
    std::string name;
    const int folder = m_takenBack ? -1 : reach(relative, &name);
    if (folder == -1)
        return false;
    VFItemIdentity item;
    // Asked before `takeBackItem`, which would move another's item out; here such an item stays
    // where it is.
    const bool own = VFItemIdentity::at(folder, name.c_str(), &item) && m_made.contains(VFMadeItems::keyOf(item));
    if (own)
        takeBackItem(folder, name.c_str());
    ::close(folder);
    return own;
}

void VFWorkFolder::leave()
{
    std::lock_guard lock(m_lock);
    // Makes the destructor's `takeBack` return early, so the contents survive this object.
    m_takenBack = true;
    m_journal.reset();
}

bool VFWorkFolder::takeBack()
{
    std::lock_guard lock(m_lock);
    // A closed `m_fd` stands for a folder that went, so a repeated call gives the same answer as
    // the first.
    if (m_takenBack)
        return m_fd == -1;
    m_takenBack = true;
    takeBackBelow(m_fd);
    VFItemIdentity there;
    // The parent is asked again by name, since the folder may have been moved and another put in
    // its place; only the one made here is removed, and only when empty.
    const bool gone = VFItemIdentity::keyAt(m_parent, m_name.c_str(), &there) && there.sameItem(m_identity)
                      && ::unlinkat(m_parent, m_name.c_str(), AT_REMOVEDIR) == 0;
    m_journal.reset();
    if (gone) {
        ::close(m_fd);
        m_fd = -1;
    }
    return gone;
}
