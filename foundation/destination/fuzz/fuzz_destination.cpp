// Drives one destination with any sequence of steps an archive could ask
// for (files, folders, links and hard links at any path, items removed
// again) while a "user" takes names, swaps folders the run made for links
// and puts files inside them, then stops the run. Whatever the steps,
// nothing may be written outside the root and its folder aside, nothing
// through a link, nothing of the user's removed or changed, and a stop must
// leave nothing of the run's behind but folders holding the user's items.
//
// Each line of the input is one step: a letter, a path, and for links a tab
// and a target.
//   f PATH            a file of the run
//   d PATH            a folder of the run
//   l PATH<TAB>TARGET a symbolic link of the run
//   h PATH<TAB>PATH   a hard link of the run to another of its items
//   x PATH            the run's item removed again
//   u PATH            the user's file, made where it can be
//   r PATH            the user's file put in place of the file there
//   s PATH            the user swaps the folder there for a link to "outside"

#include "RemoveTree.h"
#include "VFDestination.h"
#include "VFPathRule.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char kUserData[] = "the user's";

std::string g_top;

bool writeFile(int folder, const char* name, const char* text)
{
    const int fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd == -1)
        return false;
    const bool written = ::write(fd, text, std::strlen(text)) == ssize_t(std::strlen(text));
    ::close(fd);
    return written;
}

// Whether the folder of a path below the root is reached without a link:
// the user's own steps never go through their own links here.
bool plainlyBelow(const std::string& root, const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? root : root + '/' + path.substr(0, slash);
    char resolved[PATH_MAX];
    char top[PATH_MAX];
    if (!::realpath(folder.c_str(), resolved) || !::realpath(root.c_str(), top))
        return false;
    const std::string found = resolved;
    return found == top || found.rfind(std::string(top) + '/', 0) == 0;
}

// The user's own steps, by path, as another program would take them.
void userFile(const std::string& root, const std::string& path, std::set<std::string>* users)
{
    if (!plainlyBelow(root, path))
        return;
    const std::string full = root + '/' + path;
    const int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd == -1)
        return;
    ::write(fd, kUserData, sizeof kUserData - 1);
    ::close(fd);
    users->insert(full);
}

// The user's file renamed over the file that stands there, as an editor
// saves: the name is the user's from then on.
void userReplace(const std::string& root, const std::string& path, std::set<std::string>* users)
{
    if (!plainlyBelow(root, path))
        return;
    const std::string full = root + '/' + path;
    struct stat st;
    if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    const std::string saved = g_top + "/saving";
    const int fd = ::open(saved.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd == -1)
        return;
    ::write(fd, kUserData, sizeof kUserData - 1);
    ::close(fd);
    if (::rename(saved.c_str(), full.c_str()) == 0)
        users->insert(full);
    else
        ::unlink(saved.c_str());
}

void userSwap(const std::string& root, const std::string& path, int* swaps)
{
    if (!plainlyBelow(root, path))
        return;
    const std::string full = root + '/' + path;
    struct stat st;
    if (::lstat(full.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    const std::string moved = g_top + "/moved" + std::to_string((*swaps)++);
    if (::rename(full.c_str(), moved.c_str()) != 0)
        return;
    ::symlink((g_top + "/outside").c_str(), full.c_str());
}

// Every item below a folder, links not followed.
void walk(const std::string& folder, std::vector<std::string>* items)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = folder + '/' + name;
        items->push_back(path);
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            walk(path, items);
    }
    ::closedir(dir);
}

std::string contents(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd == -1)
        return {};
    char buffer[64];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return n > 0 ? std::string(buffer, std::size_t(n)) : std::string();
}

void step(VFDestination& destination, const std::string& root, std::string_view line, std::set<std::string>* users,
          int* swaps)
{
    if (line.size() < 3 || line[1] != ' ')
        return;
    const char op = line[0];
    std::string_view rest = line.substr(2);
    std::string_view target;
    if (const std::size_t tab = rest.find('\t'); tab != std::string_view::npos) {
        target = rest.substr(tab + 1);
        rest = rest.substr(0, tab);
    }
    VFDestination::Parts parts;
    if (VFPathRule::place(rest, &parts) != VFPathRule::Placement::Inside)
        return;
    std::string joined;
    for (const std::string& part : parts)
        joined += (joined.empty() ? "" : "/") + part;
    int error = 0;
    switch (op) {
    case 'f':
        destination.makeFile(parts, [](int folder, const char* name) { return writeFile(folder, name, "run") ? 0 : errno; },
                         &error);
        break;
    case 'd':
        destination.makeFolder(parts, &error);
        break;
    case 'l':
        destination.makeLink(parts, std::string(target), &error);
        break;
    case 'h': {
        VFDestination::Parts to;
        if (VFPathRule::place(target, &to) == VFPathRule::Placement::Inside)
            destination.makeHardLink(parts, to, &error);
        break;
    }
    case 'x':
        destination.removeMade(parts);
        break;
    case 'u':
        userFile(root, joined, users);
        break;
    case 'r':
        userReplace(root, joined, users);
        break;
    case 's':
        userSwap(root, joined, swaps);
        break;
    default:
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    if (g_top.empty()) {
        char pattern[] = "/tmp/fuzz-destination-XXXXXX";
        if (!::mkdtemp(pattern))
            std::abort();
        g_top = pattern;
    }
    const std::string root = g_top + "/root";
    const std::string outside = g_top + "/outside";
    ::mkdir(root.c_str(), 0755);
    ::mkdir(outside.c_str(), 0755);
    std::set<std::string> users;
    int swaps = 0;
    const int topFolder = ::open(g_top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    {
        VFDestination::Options options;
        options.asideParent = topFolder;
        VFDestination destination(root, options);
        const std::string_view input(reinterpret_cast<const char*>(data), size);
        for (std::size_t start = 0; start < input.size();) {
            std::size_t end = input.find('\n', start);
            if (end == std::string_view::npos)
                end = input.size();
            step(destination, root, input.substr(start, end - start), &users, &swaps);
            start = end + 1;
        }
        // Nothing reached the folder the user's links lead to.
        std::vector<std::string> reached;
        walk(outside, &reached);
        if (!reached.empty())
            std::abort();
        destination.stop();
    }
    ::close(topFolder);
    // What stays is the user's: their files, whole, their links, and the
    // folders that hold them.
    std::vector<std::string> left;
    walk(root, &left);
    for (const std::string& path : left) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISREG(st.st_mode) && (!users.count(path) || contents(path) != kUserData))
            std::abort();
        if (S_ISLNK(st.st_mode)) {
            char text[4096];
            const ssize_t n = ::readlink(path.c_str(), text, sizeof text);
            if (n < 0 || std::string(text, std::size_t(n)) != outside)
                std::abort();
        }
    }
    for (const std::string& path : users)
        if (::access(path.c_str(), F_OK) == 0 && contents(path) != kUserData)
            std::abort();
    halcyon::test::removeTree(root);
    for (int i = 0; i < swaps; ++i)
        halcyon::test::removeTree(g_top + "/moved" + std::to_string(i));
    // Beside the root, only the outside folder: no folder aside is left by a stop.
    std::vector<std::string> top;
    walk(g_top, &top);
    for (const std::string& path : top)
        if (path != outside)
            std::abort();
    return 0;
}
