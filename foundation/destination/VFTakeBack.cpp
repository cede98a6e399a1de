/*
 * Takes back a run's items by walking down from an open folder, along one of two routes. `below`
 * derives an item's key from its parent's key and its name, asks `owns` about it and recurses with
 * the key it found. `byIdentity` ignores names and compares what stands there with a record of
 * identities. Both unlink files during the listing and come to the folders afterwards, where a
 * plain removal fails on one that still holds something.
 */
#include "VFTakeBack.h"

#include "VFFolderListing.h"

#include "VFMadeItems.h"
#include "VFPathKey.h"

#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
}  // namespace

bool VFTakeBack::owns(std::uint64_t key) const
{
    return m_made.contains(key) && !m_made.contains(VFPathKey::touched(key));
}

void VFTakeBack::below(int fd, std::uint64_t key) const
{
    // Files go as they are met; folders after them, so that few descriptors
    // stay open however deep the tree.
    std::vector<std::pair<std::string, std::uint64_t>> folders;
    for (const VFListedItem& entry : VFListFolder(fd)) {
        const char* name = entry.name.c_str();
        const std::uint64_t item = VFPathKey::child(m_seed, key, name);
        // A folder the run moved is known by its first key; the name it was
        // moved to is recorded as well.
        const auto alias = m_aliases.find(item);
        if (!owns(item))
            continue;
        bool folder = entry.type == DT_DIR;
        if (entry.type == DT_UNKNOWN) {
            struct stat st;
            // Some file systems give no type in a listing. Where the look fails as well, the item
            // counts as a file, and unlinking without AT_REMOVEDIR cannot remove a folder.
            folder = ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        if (folder) {
            // Keys of the contents build on the folder's key, so a moved folder is entered with
            // its first key, under which they were recorded.
            folders.emplace_back(entry.name, alias == m_aliases.end() ? item : alias->second);
            continue;
        }
        struct statx st;
        if (m_changedAfter != 0
            && (::statx(fd, name, AT_SYMLINK_NOFOLLOW, STATX_CTIME, &st) != 0
                || std::uint64_t(st.stx_ctime.tv_sec) * 1000000000ull + st.stx_ctime.tv_nsec > m_changedAfter))
            continue;
        ::unlinkat(fd, name, 0);
    }
    for (const auto& [name, folderKey] : folders) {
        const int sub = ::openat(fd, name.c_str(), kFolderFlags);
        if (sub == -1)
            continue;
        below(sub, folderKey);
        ::close(sub);
        // Only while empty.
        ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    }
}

void VFTakeBack::byIdentity(int fd, const VFMadeItems& made)
{
    std::vector<std::string> folders;
    for (const VFListedItem& entry : VFListFolder(fd)) {
        VFItemIdentity item;
        if (!VFItemIdentity::at(fd, entry.name.c_str(), &item) || !made.contains(VFMadeItems::keyOf(item)))
            continue;
        if (item.isFolder())
            folders.push_back(entry.name);
        else
            ::unlinkat(fd, entry.name.c_str(), 0);
    }
    for (const std::string& name : folders) {
        const int sub = ::openat(fd, name.c_str(), kFolderFlags);
        VFItemIdentity item;
        if (sub == -1)
            continue;
        // The name may lead to another folder since the listing, so the opened one is checked
        // again before anything in it goes.
        const bool own = VFItemIdentity::keyOf(sub, &item) && made.contains(VFMadeItems::keyOf(item));
        if (own)
            byIdentity(sub, made);
        ::close(sub);
        if (own)
            ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    }
}
