/*
 * Keeps folders named "disk" plus a number under the cache folder, each with a record of the
 * process that owns it. create makes the folder and then its record, sweep removes folders whose
 * owner has ended, and detach removes a single one once isAttachment has accepted its path. The
 * state lives on disk, so one process can clear up after another.
 */
#include "Attachments.h"

#include "FileUtil.h"
#include "ImageError.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <climits>
#include <vector>

namespace diskimage {

namespace {
// The start time of a process, so a reused process ID is not taken for the owner.
std::string startTimeOf(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return {};
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos)
        return {};
    // The command name may hold blanks and parentheses, hence the last ")"; +2 skips it and the
    // blank behind it.
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    // Field 22 of the line; the fields after the name start at field 3.
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    return field;
}

bool ownerAlive(const std::string& folder)
{
    std::ifstream in(folder + "/" + Attachments::kOwnerFile);
    pid_t pid = 0;
    std::string started;
    if (!(in >> pid) || pid <= 0) {
        // A folder being set up has no record yet; leave young ones alone.
        struct stat st {};
        // create makes the folder before the record, and a sweep may fall in between; after 60
        // seconds without a readable record the folder counts as abandoned.
        return ::lstat(folder.c_str(), &st) == 0 && ::time(nullptr) - st.st_mtime < 60;
    }
    // Signal 0 only tests for the process; an error such as EPERM still means that it exists.
    if (::kill(pid, 0) != 0 && errno == ESRCH)
        return false;
    in >> started;
    const std::string now = startTimeOf(pid);
    // Doubt counts as alive: only two known, differing start times show that the ID was reused.
    return now.empty() || started.empty() || started == "-" || now == started;
}
}  // namespace

std::string Attachments::rootFolder()
{
    const std::string root = applicationCacheFolder() + "/.temp/attached";
    makeFolders(root, 0700);
    return root;
}

std::string Attachments::create(pid_t owner)
{
    const std::string root = rootFolder();
    // Becomes one above the highest number found: after disk0 and disk3 comes 4. atoi stops at the
    // dash behind the number.
    int number = 0;
    if (DIR* dir = ::opendir(root.c_str())) {
        while (dirent* e = ::readdir(dir))
            if (std::strncmp(e->d_name, "disk", 4) == 0)
                number = std::max(number, std::atoi(e->d_name + 4) + 1);
        ::closedir(dir);
    }
    const std::string folder = makeUniqueFolder(root + "/disk" + std::to_string(number) + "-XXXXXX");
    std::ofstream out(folder + "/" + kOwnerFile);
    const std::string started = startTimeOf(owner);
    out << owner << ' ' << (started.empty() ? "-" : started) << '\n';
    // Closing flushes the record, so a failed write shows in the test below and the folder is
    // removed again.
    out.close();
    if (!out) {
        removeTree(folder);
        throw ImageError(kNotEnoughSpace);
    }
    return folder;
}

void Attachments::sweep()
{
    // Spelled out instead of calling rootFolder, which would create the folder.
    const std::string root = applicationCacheFolder() + "/.temp/attached";
    DIR* dir = ::opendir(root.c_str());
    if (!dir)
        return;
    // Collected first and removed later, so the directory does not change while readdir walks it.
    std::vector<std::string> gone;
    while (dirent* e = ::readdir(dir)) {
        if (std::strncmp(e->d_name, "disk", 4) != 0)
            continue;
        const std::string folder = root + "/" + e->d_name;
        if (!ownerAlive(folder))
            gone.push_back(folder);
    }
    ::closedir(dir);
    for (const std::string& folder : gone)
        removeTree(folder);
}

bool Attachments::isAttachment(const std::string& devEntry)
{
    char resolvedRoot[PATH_MAX];
    char resolvedParent[PATH_MAX];
    const std::string root = applicationCacheFolder() + "/.temp/attached";
    const std::string name = lastComponent(devEntry);
    // Both sides are resolved, so a cache folder reached through a link still compares equal; if
    // either does not exist, the answer is false.
    if (name.compare(0, 4, "disk") != 0 || !::realpath(root.c_str(), resolvedRoot)
        || !::realpath(parentFolder(absolutePath(devEntry)).c_str(), resolvedParent))
        return false;
    struct stat st {};
    // lstat does not follow links, so a link in the root is not taken for an attachment.
    return std::strcmp(resolvedRoot, resolvedParent) == 0 && ::lstat(devEntry.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Attachments::detach(const std::string& devEntry)
{
    // The check comes first, so removeTree is not called on a path that fails it.
    return isAttachment(devEntry) && removeTree(devEntry);
}

}  // namespace diskimage
