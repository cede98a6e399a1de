/*
 * Runs another program as a child in its own process group and turns the outcome into a result, a
 * list of failed items or an ImageError. runTool does the work: it forks, drains one pipe carrying
 * both output streams until it closes, passes lines on, checks the costs in /proc against the
 * limits and then reaps the child. runToolOrFail adds new attempts after a crash, and runSevenZip
 * keeps runs whose failures can be told item by item. Both explain other failures from the kept
 * tail of the output, through toolFailureReason.
 */
#include "ExternalTool.h"

#include "FileUtil.h"
#include "ImageError.h"
#include "ScratchGuard.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to execve unchanged, so the program sees the command's own environment.
extern char** environ;

namespace diskimage {

namespace {
// Bounds both the output kept for failure reasons and a line whose end has not come yet.
constexpr std::size_t kKeptOutput = 64 * 1024;
// How often a watched run's costs are looked at, in milliseconds.
constexpr int kWatchInterval = 100;

// 7z's list of errors after its "ERRORS:" line, as ": one, two"; empty when none.
std::string listedErrors(const std::string& output)
{
    // The line ends in the pattern make it match a whole line only. Its 9 characters are skipped
    // to reach the first entry.
    const std::size_t at = output.find("\nERRORS:\n");
    if (at == std::string::npos)
        return {};
    std::string listed;
    for (std::size_t start = at + 9; start < output.size();) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        std::string line = output.substr(start, end - start);
        while (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A blank line or the next heading, which ends in a colon, closes the list. "Headers
        // Error" and "Unexpected end of archive" become ": Headers Error, Unexpected end of
        // archive", ready to follow a reason.
        if (line.empty() || line.back() == ':')
            break;
        listed += (listed.empty() ? ": " : ", ") + line;
        start = end + 1;
    }
    return listed;
}

std::string lastLine(const std::string& text)
{
    std::string t = text;
    // Trailing line ends go first, or the last line would be empty: "a\nb\n\n" gives "b".
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r'))
        t.pop_back();
    const std::size_t nl = t.find_last_of('\n');
    return nl == std::string::npos ? t : t.substr(nl + 1);
}

// The program's file, found in PATH before forking: the child only execs.
std::string programPath(const std::string& name)
{
    // A name with a slash is not searched for or checked; if it cannot be run, the child's exit
    // code 127 tells.
    if (name.find('/') != std::string::npos)
        return name;
    const char* path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // Runs once more when start equals the length, because a trailing colon means one more, empty
    // entry.
    while (start <= dirs.size()) {
        std::size_t colon = dirs.find(':', start);
        if (colon == std::string::npos)
            colon = dirs.size();
        // An empty entry in PATH stands for the current directory, so ":/bin" looks in "." first.
        const std::string dir = colon > start ? dirs.substr(start, colon - start) : ".";
        const std::string candidate = dir + "/" + name;
        struct stat st {};
        // Directories usually carry the execute bit too, hence the test for a regular file.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = colon + 1;
    }
    return {};
}
}  // namespace

std::string toolFailureReason(const std::string& output, const std::vector<std::string>& argv)
{
    // A line naming only a file the peer was given: a path, often in the cache.
    const auto onlyNames = [&argv](const std::string& text) {
        return std::any_of(argv.begin(), argv.end(), [&text](const std::string& a) {
            return !a.empty() && (text == a || text == lastComponent(a));
        });
    };
    // The gravest report first; xorriso's own closing "aborting" line says nothing of the cause.
    for (const char* severity : {" : FATAL : ", " : FAILURE : ", " : SORRY : ", "ERROR: "}) {
        // Each severity goes through the whole output again, so a FATAL in the last line wins over
        // a SORRY in the first.
        std::size_t start = 0;
        while (start < output.size()) {
            std::size_t end = output.find('\n', start);
            if (end == std::string::npos)
                end = output.size();
            const std::string line = output.substr(start, end - start);
            const std::size_t at = line.find(severity);
            // "ERROR: /tmp/a.dmg" is passed over when /tmp/a.dmg or a.dmg is all it says and the
            // path was an argument; the search goes on with the next line.
            if (at != std::string::npos && !onlyNames(line.substr(at + std::strlen(severity))))
                return line.substr(at + std::strlen(severity)) + listedErrors(output);
            start = end + 1;
        }
    }
    return lastLine(output);
}

namespace {
// "SIGSEGV" from xorriso's own report of a signal it caught and then gave up on:
// "UNIX-SIGNAL:  SIGSEGV  errno= 2".
std::string reportedSignal(const std::string& output)
{
    const std::string marker = "UNIX-SIGNAL:";
    const std::size_t at = output.find(marker);
    if (at == std::string::npos)
        return {};
    std::size_t start = output.find_first_not_of(' ', at + marker.size());
    // Text after the marker that is not a signal name gives an empty string, which callers take as
    // no signal.
    if (start == std::string::npos || output.compare(start, 3, "SIG") != 0)
        return {};
    std::size_t end = start;
    while (end < output.size() && std::isalnum(static_cast<unsigned char>(output[end])))
        ++end;
    return output.substr(start, end - start);
}

// What a running program has cost so far, as the kernel counts it.
struct ProcessUse {
    uint64_t written = 0;
    uint64_t resident = 0;
};

// Reads the number after the first occurrence of the key; strtoull skips the blanks between, so
// "VmRSS:   1234 kB" gives 1234. A missing key gives 0.
uint64_t fieldOf(const std::string& text, const char* key)
{
    const std::size_t at = text.find(key);
    return at == std::string::npos ? 0 : std::strtoull(text.c_str() + at + std::strlen(key), nullptr, 10);
}

std::string readSmallFile(const std::string& path)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    // Reads to the end instead of asking for the size, which files in /proc give as 0. An
    // unreadable file comes back as an empty string.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 65536;)
        text.append(buffer, std::size_t(n));
    ::close(fd);
    return text;
}

ProcessUse processUse(pid_t pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    // VmRSS is in kB, hence the factor. Once the process has gone the fields read as 0, which
    // passes no limit.
    return {fieldOf(readSmallFile(proc + "/io"), "wchar:"), fieldOf(readSmallFile(proc + "/status"), "VmRSS:") * 1024};
}

std::string signalName(int number)
{
    // Gives "SEGV" without the "SIG", or null for a number it has no name for.
    const char* abbreviation = ::sigabbrev_np(number);
    return abbreviation ? std::string("SIG") + abbreviation : "signal " + std::to_string(number);
}
}  // namespace

// Needs at least one element in argv. A program that ends with a failure code is no error here:
// the code comes back in the result, and callers decide what it means.
ToolResult runTool(const std::vector<std::string>& argv, const ToolLineFunction& onLine, const ToolLimits& limits)
{
    const std::string program = programPath(argv[0]);
    if (program.empty())
        throw ImageError(argv[0] + " is not installed");
    int pipeFds[2];
    // Close-on-exec keeps the original ends out of the program, which holds only its copies at 1
    // and 2. The parent sees the end of the output once no process has a write end open.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw ImageError(std::string("cannot run ") + argv[0] + ": " + std::strerror(errno));
    // With an empty standard input, a program that asks a question gets the end of input at once
    // and does not wait for an answer.
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Built before the fork, since allocating memory in the child is not async-signal-safe. The
    // pointers borrow from argv, which outlives the call.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Taken before the fork so the child can tell whether its parent died before the death signal
    // was set up; in that case no signal would ever come.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        ::setpgid(0, 0);
        ::dup2(null, 0);
        ::dup2(pipeFds[1], 1);
        ::dup2(pipeFds[1], 2);
        ::execve(program.c_str(), args.data(), environ);
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    if (null >= 0)
        ::close(null);
    if (pid < 0) {
        ::close(pipeFds[0]);
        throw ImageError(std::string("cannot run ") + argv[0] + ": " + std::strerror(errno));
    }
    ::setpgid(pid, pid);
    // Parent and child both set the group, so it exists by now whichever of them ran first.
    ScratchGuard::watchGroup(pid);
    ToolResult result;
    // Why the run was stopped; the program's whole group is killed at once.
    std::string stopped;
    // The first reason is kept. The loop below is not left at once: the kill closes the program's
    // write ends, and the pipe then runs to its end as usual.
    const auto stop = [&](const std::string& reason) {
        if (stopped.empty()) {
            stopped = reason;
            ::kill(-pid, SIGKILL);
        }
    };
    // An exception must not leave runTool from here, or the child would be neither reaped nor
    // taken off the guard's list. Its text is thrown as an ImageError at the end.
    const auto tell = [&](const std::string& line) {
        try {
            onLine(line);
        } catch (const std::exception& e) {
            stop(e.what());
        }
    };
    // Without limits or progress, poll waits for output with no timeout and /proc is never read.
    const bool watched = limits.writtenBytes != UINT64_MAX || limits.memoryBytes != UINT64_MAX || limits.progress;
    std::string partial;
    char buffer[16384];
    for (;;) {
        pollfd ready{pipeFds[0], POLLIN, 0};
        const int polled = ::poll(&ready, 1, watched ? kWatchInterval : -1);
        if (polled < 0 && errno != EINTR)
            break;
        if (polled > 0) {
            const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
            if (n < 0 && errno != EINTR)
                break;
            // The end of the pipe: the program, and any child of its own that inherited the
            // output, has closed it.
            if (n == 0)
                break;
            if (n > 0) {
                result.output.append(buffer, std::size_t(n));
                // Drops the oldest bytes: of 70,000 the first 4,464 go.
                if (result.output.size() > kKeptOutput)
                    result.output.erase(0, result.output.size() - kKeptOutput);
                if (onLine) {
                    // Holds an unfinished line from one read to the next: after "- a\n- b" the
                    // first is told and "- b" waits for its end.
                    partial.append(buffer, std::size_t(n));
                    std::size_t start = 0;
                    for (std::size_t nl; (nl = partial.find('\n', start)) != std::string::npos; start = nl + 1)
                        tell(partial.substr(start, nl - start));
                    partial.erase(0, start);
                    // A line without end is still told, in pieces.
                    if (partial.size() > kKeptOutput) {
                        tell(partial);
                        partial.clear();
                    }
                }
            }
        }
        // Looked at after every wake-up, so at least about every 100 ms and more often while
        // output flows. Reaching a limit exactly is still allowed.
        if (watched && stopped.empty()) {
            const ProcessUse use = processUse(pid);
            if (use.written > limits.writtenBytes)
                stop(argv[0] + " wrote more than the image holds (" + std::to_string(limits.writtenBytes) + " bytes)");
            else if (use.resident > limits.memoryBytes)
                stop(argv[0] + " needed more memory than the image can call for (" + std::to_string(limits.memoryBytes) + " bytes)");
            else if (limits.progress)
                limits.progress(use.written);
        }
    }
    // The last line may come without a line end. If the listener throws here, the group can still
    // be signalled by number, as the child has not been reaped and its pid cannot have been given
    // away.
    if (onLine && !partial.empty())
        tell(partial);
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ScratchGuard::forgetGroup(pid);
    // Comes before the status is read, or a run stopped on purpose would be reported as killed by
    // SIGKILL.
    if (!stopped.empty())
        throw ImageError(stopped);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (WIFSIGNALED(status))
        result.signal = signalName(WTERMSIG(status));
    else if (result.status != 0)
        result.signal = reportedSignal(result.output);
    // The child's own exit code when execve fails. A program that printed something and then
    // returned 127 did start, and is passed on.
    if (result.status == 127 && result.output.empty())
        throw ImageError(argv[0] + " could not be started");
    return result;
}

void runToolOrFail(const std::vector<std::string>& argv, const std::function<void()>& freshStart, const ToolLimits& limits,
                   const ToolLineFunction& onLine)
{
    // Only deaths by signal lead to another round. Limits, a missing program or a listener's
    // exception leave runTool as ImageError and go straight through.
    for (int attempt = 1;; ++attempt) {
        const ToolResult r = runTool(argv, onLine, limits);
        if (r.status == 0)
            return;
        if (!r.signal.empty()) {
            // With kToolAttempts at 3, freshStart runs at most twice, and what the last failed run
            // wrote is left in place. Without freshStart the first crash is final.
            if (freshStart && attempt < kToolAttempts) {
                freshStart();
                continue;
            }
            throw ImageError(argv[0] + " died of " + r.signal
                             + (attempt > 1 ? " in each of " + std::to_string(attempt) + " runs" : std::string()));
        }
        const std::string reason = toolFailureReason(r.output, argv);
        throw ImageError(argv[0] + " failed" + (reason.empty() ? std::string() : ": " + reason));
    }
}

namespace {
// 7z's words for why an item did not come out, as the user reads them.
std::string itemFailure(const std::string& kind)
{
    if (kind == "Data Error")
        return "its data is damaged";
    if (kind == "CRC Failed")
        return "its data fails its checksum";
    if (kind == "Unsupported Method")
        return "it is stored in a way that cannot be read here";
    if (kind == "Unexpected end of data")
        return "its data is cut short";
    std::string words = kind;
    // Kinds not listed above are only put in lower case. The cast to unsigned char matters, as
    // tolower is undefined for negative values.
    std::transform(words.begin(), words.end(), words.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return words;
}
}  // namespace

std::vector<FailedItem> runSevenZip(const std::vector<std::string>& argv, const ToolLimits& limits, const ToolLineFunction& onLine,
                                    std::optional<uint64_t> expectedItems)
{
    // The items it names as it unpacks them ("- PATH").
    uint64_t unpacked = 0;
    // Counts while the lines arrive, because result.output keeps only the tail and would miss
    // early items in a long run.
    const ToolResult r = runTool(argv, [&](const std::string& line) {
        if (line.compare(0, 2, "- ") == 0)
            ++unpacked;
        if (onLine)
            onLine(line);
    }, limits);
    std::vector<FailedItem> failed;
    if (r.status == 0)
        return failed;
    // Items named as failed, in a run that opened its input and was not stopped.
    if (r.signal.empty() && r.output.find("Can't open as archive") == std::string::npos) {
        std::size_t start = 0;
        while (start < r.output.size()) {
            std::size_t end = r.output.find('\n', start);
            if (end == std::string::npos)
                end = r.output.size();
            const std::string line = r.output.substr(start, end - start);
            const std::size_t split = line.find(" : ");
            // Splits at the first " : ", so the path may contain another one. "ERROR: CRC Failed :
            // a/b.txt" gives the kind "CRC Failed" and the path "a/b.txt".
            if (line.rfind("ERROR: ", 0) == 0 && split != std::string::npos && split + 3 < line.size())
                failed.push_back({line.substr(split + 3), itemFailure(line.substr(7, split - 7))});
            start = end + 1;
        }
    }
    // Named items outweigh the exit code: the run counts as kept, and the caller decides about
    // what is missing.
    if (!failed.empty())
        return failed;
    // Items hidden from it leave parts of the volume unreached, which it
    // takes for damage of the volume's own: what it unpacked tells.
    if (r.signal.empty() && expectedItems && unpacked == *expectedItems && r.output.find("Can't open as archive") == std::string::npos)
        return failed;
    // Nothing could be pinned to single items, so the whole run fails. There is no second attempt
    // here, unlike in runToolOrFail.
    if (!r.signal.empty())
        throw ImageError(argv[0] + " died of " + r.signal);
    const std::string reason = toolFailureReason(r.output, argv);
    throw ImageError(argv[0] + " failed" + (reason.empty() ? std::string() : ": " + reason));
}

}  // namespace diskimage
