#include "RemoveTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace halcyon::test {

namespace {

constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Unlinks what in the folder is not a folder; returns the name of a
// subfolder to go into, or "" when none is left. "failed" counts what could
// not be removed, so the walk does not go back into it forever.
std::string clearFiles(int folder, const std::vector<std::string>& skip, bool& failed)
{
    const int own = ::dup(folder);
    DIR* dir = own < 0 ? nullptr : ::fdopendir(own);
    if (!dir) {
        if (own >= 0)
            ::close(own);
        failed = true;
        return {};
    }
    ::rewinddir(dir);
    std::string next;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        struct stat st;
        if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            bool skipped = false;
            for (const std::string& s : skip)
                skipped = skipped || s == name;
            if (next.empty() && !skipped)
                next = name;
        } else if (::unlinkat(folder, name, 0) != 0) {
            failed = true;
        }
    }
    ::closedir(dir);
    return next;
}

}  // namespace

bool removeTree(const std::string& path)
{
    int folder = ::open(path.c_str(), kOpenFolder);
    if (folder < 0) {
        if (errno == ENOENT)
            return true;
        // Not a folder (or a link to one): remove it as it is.
        return ::unlink(path.c_str()) == 0;
    }
    bool failed = false;
    // The names from the top down to the current folder, and per level the
    // subfolders that could not be removed.
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> stuck(1);
    for (;;) {
        ::fchmod(folder, S_IRWXU);
        const std::string child = clearFiles(folder, stuck.back(), failed);
        if (!child.empty()) {
            int inner = ::openat(folder, child.c_str(), kOpenFolder);
            if (inner < 0) {
                ::fchmodat(folder, child.c_str(), S_IRWXU, 0);
                inner = ::openat(folder, child.c_str(), kOpenFolder);
            }
            if (inner < 0) {
                failed = true;
                stuck.back().push_back(child);
                continue;
            }
            ::close(folder);
            folder = inner;
            names.push_back(child);
            stuck.emplace_back();
            continue;
        }
        if (names.empty())
            break;
        // Back up one level and remove the folder just emptied.
        const int parent = ::openat(folder, "..", kOpenFolder);
        ::close(folder);
        if (parent < 0)
            return false;
        folder = parent;
        stuck.pop_back();
        if (::unlinkat(folder, names.back().c_str(), AT_REMOVEDIR) != 0) {
            failed = true;
            stuck.back().push_back(names.back());
        }
        names.pop_back();
    }
    ::close(folder);
    return ::rmdir(path.c_str()) == 0 && !failed;
}

}  // namespace halcyon::test
