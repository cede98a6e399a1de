/*
 * Gives tests their temporary folders, child processes, decoded fixtures and measurements of
 * files, I/O and heap, using POSIX and Linux calls directly. External programs go through
 * runCommand(), which repeats runOnce() only for a crashed xorriso; makeZipRefusingPassword()
 * builds on it in turn. Setup that cannot go on mostly throws std::runtime_error, while a
 * program's failure comes back in its CommandResult. TempFolder and FileSizeLimit undo their
 * effect in their destructors, so their scope decides how long it lasts.
 */
#include "TestSupport.h"

#include "RemoveTree.h"

#include <cstdio>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__, Clang answers through __has_feature. That test is nested, not
// joined with &&, because a preprocessor without __has_feature could not parse the call.
#define HEAP_COUNTED_BY_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HEAP_COUNTED_BY_SANITIZER 1
#endif
#endif
#ifdef HEAP_COUNTED_BY_SANITIZER
// From the sanitizer's runtime.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

extern char** environ;

namespace halcyon::test {

TempFolder::TempFolder()
{
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/halcyon-test-XXXXXX";
    // mkdtemp replaces the X's in the string itself, so the same buffer holds the real path
    // afterwards.
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("cannot create a temporary folder");
    m_path = templ;
}

TempFolder::~TempFolder()
{
    // Tests leave read-only folders and paths deeper than PATH_MAX behind.
    removeTree(m_path);
}

// Hops from data to hole to data until the end of the file. A file with data in its first 4096
// bytes and a hole after them gives the single stretch {0, 4096}. The list is empty for an empty
// file, for one that is all hole and for one that cannot be opened.
std::vector<DataStretch> dataStretches(const std::string& path)
{
    std::vector<DataStretch> stretches;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return stretches;
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        off_t at = 0;
        while (at < st.st_size) {
            const off_t data = ::lseek(fd, at, SEEK_DATA);
            if (data < 0)
                break;  // ENXIO: nothing but a hole to the end
            off_t hole = ::lseek(fd, data, SEEK_HOLE);
            if (hole < 0)
                hole = st.st_size;
            stretches.push_back({uint64_t(data), uint64_t(hole - data)});
            at = hole;
        }
    }
    ::close(fd);
    return stretches;
}

uint64_t dataBytes(const std::string& path)
{
    uint64_t total = 0;
    for (const DataStretch& s : dataStretches(path))
        total += s.length;
    return total;
}

bool keepsHolesOf(const std::string& path, const std::string& reference)
{
    struct stat st {};
    if (::stat(reference.c_str(), &st) != 0)
        return false;
    const std::vector<DataStretch> ours = dataStretches(path);
    // The holes of the reference lie between its data stretches and after the last.
    uint64_t holeStart = 0;
    // Both ranges are half-open, so a stretch that merely touches the hole does not count: data at
    // 0 to 4096 leaves a hole from 4096 to 8192 intact.
    auto holeIsOurs = [&](uint64_t from, uint64_t to) {
        for (const DataStretch& s : ours)
            if (s.offset < to && s.offset + s.length > from)
                return false;
        return true;
    };
    for (const DataStretch& s : dataStretches(reference)) {
        if (s.offset > holeStart && !holeIsOurs(holeStart, s.offset))
            return false;
        holeStart = s.offset + s.length;
    }
    // The hole after the last stretch has no data behind it to end it, so the file size does. For
    // a reference that is all hole, holeStart is still 0 and the whole length is checked.
    return uint64_t(st.st_size) <= holeStart || holeIsOurs(holeStart, uint64_t(st.st_size));
}

IoCounters ioCounters()
{
    IoCounters counters;
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    // The file is pairs of a name with its colon and a number, so names other than the two wanted
    // are read and passed over. Counters stay 0 if it cannot be opened.
    while (io >> key >> value) {
        if (key == "rchar:")
            counters.read = value;
        else if (key == "wchar:")
            counters.written = value;
    }
    return counters;
}

std::string fixturesDir()
{
    return HALCYON_FIXTURES_DIR;
}

std::string decodedFixture(const std::string& name, const std::string& folder)
{
    const std::string source = fixturesDir() + "/libarchive-tests/" + name + ".uu";
    std::ifstream in(source);
    if (!in)
        throw std::runtime_error("missing fixture " + source);
    std::string line;
    while (std::getline(in, line) && line.rfind("begin ", 0) != 0) {
    }
    if (!in)
        throw std::runtime_error("no begin line in " + source);
    // Each line: a length character, then four characters for every three bytes.
    auto sextet = [](char c) { return (static_cast<unsigned char>(c) - 32) & 63; };
    std::string bytes;
    bool ended = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Must come before the length is decoded: the "e" would count as a length of 5 and the
        // line would be rejected as short.
        if (line == "end") {
            ended = true;
            break;
        }
        if (line.empty())
            continue;
        // A full line starts with "M", 77 - 32 = 45 bytes, and needs (45 + 2) / 3 * 4 = 60
        // characters after it. A backquote gives 64, masked to 0, so such a line adds nothing. The
        // check below keeps the loop from reading past the line.
        const std::size_t count = sextet(line[0]);
        if (line.size() < 1 + (count + 2) / 3 * 4)
            throw std::runtime_error("short line in " + source);
        std::string decoded;
        for (std::size_t i = 1; decoded.size() < count; i += 4) {
            // For the line "#0V%T" the length is 3 and the sextets are 16, 54, 5 and 52, which
            // join into the bytes of "Cat".
            const unsigned group = sextet(line[i]) << 18 | sextet(line[i + 1]) << 12 | sextet(line[i + 2]) << 6 | sextet(line[i + 3]);
            decoded += static_cast<char>(group >> 16);
            decoded += static_cast<char>(group >> 8 & 0xFF);
            decoded += static_cast<char>(group & 0xFF);
        }
        // Groups always give three bytes; a length that is no multiple of three drops the padding
        // here.
        decoded.resize(count);
        bytes += decoded;
    }
    if (!ended)
        throw std::runtime_error("no end line in " + source);
    const std::string path = folder + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
    return path;
}

bool haveCommand(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream ss(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

namespace {
// Runs the program once and collects its output until every write end of the pipe is closed.
// waitStatus is set only when a child was started, so a caller that passes 0 does not take a
// failed start for a crash.
CommandResult runOnce(const std::vector<std::string>& argv, const std::string& cwd, int& waitStatus)
{
    CommandResult result;
    if (argv.empty())
        return result;
    int pipeFds[2];
    // Close-on-exec keeps the original descriptors out of the child; the copies made by dup2 as
    // its outputs stay open.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return result;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // Peers run as from a shell: a test process that has started a QProcess
    // ignores SIGPIPE, and an ignored signal would pass to the child, so a
    // pipeline's writer would complain instead of ending quietly.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // Our own write end has to go before the read loop, or read would never report the end.
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        result.output = "cannot run " + argv[0];
        return result;
    }
    char buffer[65536];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        result.output.append(buffer, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    // Waiting only after the output is drained matters: a child that fills the pipe would block in
    // its write while we waited for its exit.
    waitpid(pid, &waitStatus, 0);
    result.status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
    return result;
}

// The image file an xorriso run writes, if any.
std::string xorrisoOutput(const std::vector<std::string>& argv)
{
    for (std::size_t i = 1; i + 1 < argv.size(); ++i)
        if (argv[i] == "-outdev" || argv[i] == "-o")
            return argv[i + 1];
    return {};
}
}  // namespace

CommandResult runCommand(const std::vector<std::string>& argv, const std::string& cwd)
{
    // xorriso here now and then dies by a signal on input it takes the next
    // time (it reports "UNIX-SIGNAL" when it caught one): the tests that build
    // their images with it run it again, without what the crashed run wrote.
    const bool xorriso = !argv.empty() && argv[0] == "xorriso";
    for (int attempt = 1;; ++attempt) {
        int waitStatus = 0;
        CommandResult result = runOnce(argv, cwd, waitStatus);
        const bool crashed = WIFSIGNALED(waitStatus) || result.output.find("UNIX-SIGNAL") != std::string::npos;
        if (!xorriso || !crashed || attempt == 3)
            return result;
        const std::string output = xorrisoOutput(argv);
        if (!output.empty())
            ::unlink(output.c_str());
    }
}

bool makeZipRefusingPassword(const std::vector<std::string>& argv, const std::string& archive, const std::string& wrong,
                             const std::string& cwd)
{
    // The zip command runs in cwd but remove and unzip run in the test's own folder, so a relative
    // name is joined to cwd for them.
    const std::string at = cwd.empty() || archive.front() == '/' ? archive : cwd + "/" + archive;
    for (int attempt = 0; attempt < 64; ++attempt) {
        // zip adds to an archive that exists, so each attempt starts without one to get newly
        // encrypted entries.
        std::remove(at.c_str());
        if (runCommand(argv, cwd).status != 0)
            return false;
        // unzip's status when every entry refused the password.
        if (runCommand({"unzip", "-tqq", "-P", wrong, at}).status == 82)
            return true;
    }
    return false;
}

FileSizeLimit::FileSizeLimit(unsigned long long bytes)
{
    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    m_saved[0] = saved.rlim_cur;
    m_saved[1] = saved.rlim_max;
    m_savedHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // Only the soft limit is lowered. An unprivileged process may raise that again up to the hard
    // limit, which the destructor relies on.
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
}

FileSizeLimit::~FileSizeLimit()
{
    const struct rlimit saved {m_saved[0], m_saved[1]};
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, m_savedHandler);
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& data)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string sampleBytes(std::size_t size, uint32_t seed, bool compressible)
{
    static const char* words[] = {"archive ", "entry ", "folder ", "resource ", "fork ",
                                  "the ", "of ", "zip ", "tar\n", "data "};
    std::string out;
    out.reserve(size);
    // A xorshift state of 0 would stay 0 forever, so seed 0 gives the same bytes as seed 1.
    uint32_t x = seed ? seed : 1;
    while (out.size() < size) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        if (compressible)
            out += words[x % 10];
        else
            out.push_back(static_cast<char>(x & 0xFF));
    }
    // Whole words can run past the size, so the last one is cut.
    out.resize(size);
    return out;
}

std::size_t heapInUse()
{
#ifdef HEAP_COUNTED_BY_SANITIZER
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

}  // namespace halcyon::test
