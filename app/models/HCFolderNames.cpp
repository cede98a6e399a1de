#include "HCFolderNames.h"

#include "HCNativeNames.h"

#include <QByteArray>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {
#ifndef FS_CASEFOLD_FL
constexpr int FS_CASEFOLD_FL = 0x40000000;
#endif
// Up to this many names are looked up one by one; beyond, the folder is read
// once, which costs what it holds, not what is asked.
constexpr qsizetype kNamesLookedUp = 64;

bool isOneComponent(QStringView name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(QChar(0));
}

// Whether the folder's names match byte for byte: file systems known to
// compare names exactly, in a folder that does not fold case.
bool namesMatchExactly(int folder)
{
    struct statfs fs;
    if (::fstatfs(folder, &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
        break;
    default:
        return false;
    }
    int flags = 0;
    return ::ioctl(folder, FS_IOC_GETFLAGS, &flags) != 0 || !(flags & FS_CASEFOLD_FL);
}

bool noneLookedUp(int folder, const QStringList& names)
{
    for (const QString& name : names) {
        struct stat st;
        if (::fstatat(folder, HCEncodeNativeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
            return false;
    }
    return true;
}

// The folder's names as text, bytes that are not UTF-8 kept as the names
// of the items to be written keep them.
bool noneListed(int folder, const QStringList& names)
{
    DIR* listing = HCOpenFolderListing(folder);
    if (!listing)
        return false;
    QSet<QString> held;
    errno = 0;
    while (const struct dirent* item = ::readdir(listing))
        held.insert(HCDecodeNativeName(item->d_name));
    // A listing cut short by an error says nothing of the rest.
    const bool complete = errno == 0;
    ::closedir(listing);
    return complete
           && std::none_of(names.cbegin(), names.cend(), [&](const QString& name) { return held.contains(name); });
}
}  // namespace

bool HCNoneOfNamesIn(const QString& folder, const QStringList& names)
{
    if (!std::all_of(names.cbegin(), names.cend(), [](const QString& name) { return isOneComponent(name); }))
        return false;
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd == -1)
        return false;
    const bool none = names.size() <= kNamesLookedUp || !namesMatchExactly(fd) ? noneLookedUp(fd, names)
                                                                                : noneListed(fd, names);
    ::close(fd);
    return none;
}

DIR* HCOpenFolderListing(int folder)
{
    const int own = ::dup(folder);
    DIR* listing = own == -1 ? nullptr : ::fdopendir(own);
    if (!listing && own != -1)
        ::close(own);
    return listing;
}
