/*
 * Gives an item a free name by trying to move it there: first under the plain name, then with
 * numbers from 2 up, going on only while the name is taken.
 */
#include "VFFreeName.h"

#include "VFFolderListing.h"

#include <cerrno>
#include <cstdio>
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
    // With 2, "a.txt" becomes "a 2.txt", while ".rc" and "a." count as having no extension and
    // become ".rc 2" and "a. 2".
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size())
        return name + number;
    return name.substr(0, dot) + number + name.substr(dot);
}

bool VFMoveToFreeName(int fromFolder, const std::string& fromName, int intoFolder, const std::string& name,
                      std::string* placed)
{
    for (int counter = 1; counter < kMaxCounter; ++counter) {
        const std::string target = counter == 1 ? name : VFNumberedName(name, counter);
        // The kernel checks and claims the name in one step, so no other process can take it in
        // between.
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
    for (const VFListedItem& item : VFListFolder(folder))
        VFMoveToFreeName(folder, item.name, parent, item.name);
}
