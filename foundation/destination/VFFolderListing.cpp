/*
 * Reads a whole folder into a list through a descriptor opened afresh, so that the caller's
 * descriptor keeps its own read position.
 */
#include "VFFolderListing.h"

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

std::vector<VFListedItem> VFListFolder(int folder)
{
    std::vector<VFListedItem> items;
    // A descriptor of its own: closing the listing must leave the caller's.
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed == -1)
        return items;
    DIR* dir = ::fdopendir(listed);
    // Only a successful fdopendir takes the descriptor over; closedir then closes it.
    if (!dir) {
        ::close(listed);
        return items;
    }
    while (const dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            items.push_back({entry->d_name, entry->d_type});
    ::closedir(dir);
    return items;
}
