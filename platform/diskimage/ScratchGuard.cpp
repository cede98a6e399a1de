/*
 * Leaves a forked process behind that clears up once the command's end of a pipe closes. The
 * public calls turn paths and process groups into records that send() writes; watch(), in the
 * child, keeps its own lists from them and takes the end of input as its cue to kill, wait and
 * remove. stop() closes the pipe itself, so whatever is still listed then is cleared as well.
 * g_pipe is the switch: while it is -1, send() does nothing.
 */
#include "ScratchGuard.h"

#include "FileUtil.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace diskimage {

namespace {

int g_pipe = -1;
pid_t g_watcher = -1;

enum Message : char { kUnfinished = 'U', kFinished = 'F', kGroup = 'G', kGroupGone = 'g' };

// A record is one byte of kind, four bytes of length in native order, then the text. The path
// "/tmp/a" makes 1 + 4 + 6 = 11 bytes.
void send(Message kind, const std::string& text)
{
    if (g_pipe < 0)
        return;
    const uint32_t length = uint32_t(text.size());
    std::string message(1, char(kind));
    message.append(reinterpret_cast<const char*>(&length), sizeof length);
    message += text;
    const char* p = message.data();
    std::size_t left = message.size();
    while (left > 0) {
        const ssize_t n = ::write(g_pipe, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;  // the watcher is gone: nothing more to tell
        p += n;
        left -= std::size_t(n);
    }
}

[[noreturn]] void watch(int input)
{
    // Its own session: a terminal's Ctrl-C or hang-up for the command's
    // group must not take the watcher along before it has cleared up.
    ::setsid();
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        std::signal(sig, SIG_IGN);
    // The command's callers wait for the end of its output: hold none of it.
    const int null = ::open("/dev/null", O_RDWR);
    // The pipe itself can be one of 0 to 2 when the command was started with a standard descriptor
    // closed, so it is spared.
    for (int fd = 0; fd < 3; ++fd)
        if (fd != input)
            ::dup2(null, fd);
    if (input > 3)
        ::close_range(3, unsigned(input) - 1, 0);
    ::close_range(unsigned(input) + 1, ~0U, 0);

    std::vector<std::string> paths;
    std::vector<pid_t> groups;
    for (;;) {
        char kind = 0;
        uint32_t length = 0;
        // A closed pipe, a record cut short and a length above 1 MiB all end the loop and start
        // the clearing.
        if (!readExactly(input, &kind, 1) || !readExactly(input, &length, sizeof length) || length > (1u << 20))
            break;
        std::string text(length, '\0');
        if (length && !readExactly(input, text.data(), length))
            break;
        if (kind == kUnfinished) {
            paths.push_back(text);
        } else if (kind == kFinished) {
            // One kFinished cancels one kUnfinished, the newest of that path. it.base() points one
            // element further on, hence std::next: with a, b, a the last a is erased.
            const auto it = std::find(paths.rbegin(), paths.rend(), text);
            if (it != paths.rend())
                paths.erase(std::next(it).base());
        } else if (kind == kGroup || kind == kGroupGone) {
            pid_t group = 0;
            if (text.size() == sizeof group)
                std::memcpy(&group, text.data(), sizeof group);
            // Zero would make kill(-group) hit the watcher's own group, and a negative number
            // would turn into a single pid.
            if (group <= 0)
                continue;
            if (kind == kGroup)
                groups.push_back(group);
            else
                groups.erase(std::remove(groups.begin(), groups.end(), group), groups.end());
        }
    }
    // The command has ended. Its peer programs first, so that nothing
    // writes into a folder while it is removed.
    for (pid_t group : groups)
        ::kill(-group, SIGKILL);
    // The groups are not the watcher's children, so waitpid cannot be used. It polls each leader
    // every 10 ms, 1000 times at most, or about ten seconds.
    for (pid_t group : groups) {
        for (int i = 0; i < 1000 && !ScratchGuard::processEnded(group); ++i) {
            const timespec pause{0, 10 * 1000 * 1000};
            ::nanosleep(&pause, nullptr);
        }
    }
    for (auto it = paths.rbegin(); it != paths.rend(); ++it)
        removeTree(*it);
    ::_exit(0);
}

}  // namespace

void ScratchGuard::start()
{
    if (g_pipe >= 0)
        return;
    int fds[2];
    // Without O_CLOEXEC a program the command executes would inherit the writing end and hold back
    // the end of input.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return;
    }
    // The child closes its own copy of the writing end, or it would wait on itself forever.
    if (pid == 0) {
        ::close(fds[1]);
        watch(fds[0]);
    }
    ::close(fds[0]);
    g_pipe = fds[1];
    g_watcher = pid;
    // A watcher that died must not take the command with it.
    std::signal(SIGPIPE, SIG_IGN);
}

void ScratchGuard::stop()
{
    if (g_pipe < 0)
        return;
    ::close(g_pipe);
    g_pipe = -1;
    int status = 0;
    // Waiting here means the clearing is over when stop() returns.
    while (::waitpid(g_watcher, &status, 0) < 0 && errno == EINTR) {
    }
    g_watcher = -1;
}

bool ScratchGuard::processEnded(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    // The name in parentheses may itself contain ")", so the last one counts: in "42 (a) b) Z 1"
    // the state, two characters on, is Z.
    const std::size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z' || line[close + 2] == 'X';
}

void ScratchGuard::unfinished(const std::string& path)
{
    send(kUnfinished, absolutePath(path));
}

void ScratchGuard::finished(const std::string& path)
{
    send(kFinished, absolutePath(path));
}

void ScratchGuard::watchGroup(pid_t group)
{
    send(kGroup, std::string(reinterpret_cast<const char*>(&group), sizeof group));
}

void ScratchGuard::forgetGroup(pid_t group)
{
    send(kGroupGone, std::string(reinterpret_cast<const char*>(&group), sizeof group));
}

}  // namespace diskimage
