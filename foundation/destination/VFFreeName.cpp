#include "VFFreeName.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace {
constexpr int kMaxCounter = 100000;
}  // namespace

std::string VFNumberedName(const std::string& name, int counter)
{
    const std::size_t dot = name.find_last_of('.');
    const std::string number = ' ' + std::to_string(counter);
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size())
        return name + number;
    return name.substr(0, dot) + number + name.substr(dot);
}

bool VFMoveToFreeName(int fromFolder, const std::string& fromName, int intoFolder, const std::string& name,
                      std::string* placed)
{
    for (int counter = 1; counter < kMaxCounter; ++counter) {
        const std::string target = counter == 1 ? name : VFNumberedName(name, counter);
        if (::renameat2(fromFolder, fromName.c_str(), intoFolder, target.c_str(), RENAME_NOREPLACE) == 0) {
            if (placed)
                *placed = target;
            return true;
        }
        if (errno != EEXIST && errno != ENOTEMPTY)
            return false;
    }
    errno = EEXIST;
    return false;
}

void VFMoveOutLeftovers(int folder, int parent)
{
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed == -1)
        return;
    DIR* dir = ::fdopendir(listed);
    if (!dir) {
        ::close(listed);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    ::closedir(dir);
    for (const std::string& name : names)
        VFMoveToFreeName(folder, name, parent, name);
}
