#include "DiskImageTestUtil.h"

#include "DiskSource.h"
#include "EncryptedContainer.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <csignal>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ditest {

namespace {

// A command that fails before it reads its input closes the pipe first: the
// write then fails with EPIPE instead of raising SIGPIPE, which would end the
// whole test program.
void writeIgnoringClosedReader(int fd, const std::string& bytes)
{
    sigset_t pipeSignal, saved;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &saved);
    const bool wasPending = [&] {
        sigset_t pending;
        return ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);
    }();
    const bool broken = ::write(fd, bytes.data(), bytes.size()) < 0 && errno == EPIPE;
    if (broken && !wasPending) {
        const timespec none {};
        ::sigtimedwait(&pipeSignal, nullptr, &none);
    }
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

}  // namespace


Cache::Cache()
{
    if (const char* old = std::getenv("XDG_CACHE_HOME")) {
        m_had = true;
        m_old = old;
    }
    ::setenv("XDG_CACHE_HOME", m_folder.path().c_str(), 1);
}

Cache::~Cache()
{
    if (m_had)
        ::setenv("XDG_CACHE_HOME", m_old.c_str(), 1);
    else
        ::unsetenv("XDG_CACHE_HOME");
}

ToolRun hdiutil(const std::vector<std::string>& args, const std::optional<std::string>& input)
{
    const char* command = std::getenv("HALCYON_HDIUTIL");
    ToolRun run;
    if (!command)
        return run;
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input)
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> all = {command};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, command, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (input)
        writeIgnoringClosedReader(in[1], *input);
    ::close(in[1]);
    if (rc != 0) {
        ::close(out[0]);
        ::close(err[0]);
        return run;
    }
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    char buffer[16384];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? run.out : run.err).append(buffer, std::size_t(n));
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

halcyon::test::CommandResult peer(const std::vector<std::string>& argv, const std::string& cwd)
{
    return halcyon::test::runCommand(argv, cwd);
}

void makeSampleTree(const std::string& folder)
{
    using halcyon::test::writeFile;
    ::mkdir(folder.c_str(), 0755);
    ::mkdir((folder + "/Docs").c_str(), 0755);
    ::mkdir((folder + "/Docs/Deep").c_str(), 0750);
    writeFile(folder + "/read me.txt", "Hello from the volume\n");
    writeFile(folder + "/Docs/a.txt", halcyon::test::sampleBytes(70000, 3, true));
    writeFile(folder + "/Docs/Deep/b.bin", halcyon::test::sampleBytes(300000, 4, false));
    writeFile(folder + "/Docs/empty", "");
    ::chmod((folder + "/Docs/a.txt").c_str(), 0640);
    if (::symlink("Docs/a.txt", (folder + "/link").c_str()) != 0)
        std::abort();
}

namespace {
void describeBelow(const std::string& root, const std::string& rel, bool withModes, std::vector<std::string>& lines)
{
    const std::string folder = rel.empty() ? root : root + "/" + rel;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
            names.emplace_back(e->d_name);
    ::closedir(dir);
    for (const std::string& name : names) {
        const std::string r = rel.empty() ? name : rel + "/" + name;
        struct stat st {};
        ::lstat((root + "/" + r).c_str(), &st);
        std::string line = r + "|";
        char mode[8];
        std::snprintf(mode, sizeof mode, "%03o", unsigned(st.st_mode & 07777));
        if (S_ISDIR(st.st_mode)) {
            line += "dir|" + (withModes ? std::string(mode) : "");
            lines.push_back(line);
            describeBelow(root, r, withModes, lines);
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlink((root + "/" + r).c_str(), target, sizeof target);
            line += "link|" + std::string(target, std::size_t(std::max<ssize_t>(n, 0)));
            lines.push_back(line);
        } else {
            line += "file|" + std::to_string(st.st_size) + "|" + (withModes ? std::string(mode) + "|" + std::to_string(st.st_mtime) : "") + "|"
                  + std::to_string(std::hash<std::string>{}(halcyon::test::readFile(root + "/" + r)));
            lines.push_back(line);
        }
    }
}
}  // namespace

std::string describeTree(const std::string& folder, bool withModes)
{
    std::vector<std::string> lines;
    describeBelow(folder, "", withModes, lines);
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& l : lines)
        out += l + "\n";
    return out;
}

std::string plistString(const std::string& xml, const std::string& key)
{
    const std::string k = "<key>" + key + "</key>";
    const std::size_t at = xml.find(k);
    if (at == std::string::npos)
        return {};
    const std::size_t open = xml.find("<string>", at);
    const std::size_t close = xml.find("</string>", open);
    if (open == std::string::npos || close == std::string::npos)
        return {};
    return xml.substr(open + 8, close - open - 8);
}

void keepAsSeed(const std::string& kind, const std::string& name, const std::string& bytes)
{
    const char* seeds = std::getenv("HALCYON_FUZZ_SEEDS");
    if (!seeds || !*seeds)
        return;
    const std::string folder = std::string(seeds) + "/" + kind;
    ::mkdir(seeds, 0755);
    ::mkdir(folder.c_str(), 0755);
    halcyon::test::writeFile(folder + "/" + name, bytes);
}

void keepAsEncryptedSeed(const std::string& name, const std::string& imagePath)
{
    const char* seeds = std::getenv("HALCYON_FUZZ_SEEDS");
    if (!seeds || !*seeds)
        return;
    const std::string sealed = imagePath + ".sealed";
    diskimage::RawFileSource plain(imagePath);
    diskimage::EncryptedContainer::writeNew(plain, sealed, "password", 128, diskimage::IvKeyVariant::FirstTwenty, 1000);
    keepAsSeed("encrypted", name, halcyon::test::readFile(sealed));
    ::unlink(sealed.c_str());
}

}  // namespace ditest
