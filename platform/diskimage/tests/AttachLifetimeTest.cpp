// An attach stopped half-way, however it is stopped (killed, terminated, or
// its caller gone), leaves no attachment behind and no helper running.

#include "DiskImageTestUtil.h"
#include "ScratchGuard.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace ditest;
using halcyon::test::writeFile;

namespace {

// Only a broken cleanup ever waits this long.
constexpr int kPatienceMs = halcyon::test::kHangMs;
constexpr int kStepMs = 20;

// A folder that cannot be opened counts as empty, so one that was removed passes as nothing left
// behind.
bool emptyFolder(const std::string& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return true;
    int n = 0;
    while (dirent* e = ::readdir(dir))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            ++n;
    ::closedir(dir);
    return n == 0;
}

template <typename Condition>
bool eventually(Condition condition)
{
    for (int waited = 0; waited < kPatienceMs; waited += kStepMs) {
        if (condition())
            return true;
        ::poll(nullptr, 0, kStepMs);
    }
    // One more try after the last wait, so a result that arrives during that wait still counts.
    return condition();
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment)
{
    // The inherited PATH is dropped because the caller brings its own; two PATH entries would
    // leave it open which one the child uses.
    std::vector<std::string> env = extraEnvironment;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("PATH=", 0) != 0)
            env.emplace_back(*e);
    // Pointers are taken only once env is complete: adding a string later could move the others
    // and leave these dangling.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args)
        argp.push_back(a.data());
    argp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Reads the helper's process id once it has started writing; -1 when the
// command ended first.
pid_t helperStarted(const std::string& fifo, pid_t command)
{
    // Without O_NONBLOCK the open would wait for a writer, for ever if the command ended before
    // its helper started.
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    std::string text;
    bool done = false;
    eventually([&] {
        char buffer[64];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            text.append(buffer, std::size_t(n));
        done = text.find('\n') != std::string::npos;
        int status = 0;
        // Once the id is complete waitpid is not called, so the command is left for the caller to
        // reap. A command that ended first is reaped here.
        return done || ::waitpid(command, &status, WNOHANG) == command;
    });
    ::close(fd);
    return done ? pid_t(std::atoi(text.c_str())) : -1;
}

}  // namespace

TEST(AttachLifetime, AStoppedAttachLeavesNoAttachmentAndNoHelper)
{
    const char* hdiutilPath = std::getenv("HALCYON_HDIUTIL");
    if (!hdiutilPath || !halcyon::test::haveCommand("genisoimage") || !halcyon::test::haveCommand("setpriv"))
        GTEST_SKIP() << "hdiutil, genisoimage or setpriv is missing";
    Cache cache;
    TempFolder tmp;
    makeSampleTree(tmp.file("Src"));
    // UDF without Rock Ridge: a volume that 7z unpacks.
    ::unlink(tmp.file("Src/link").c_str());
    ASSERT_EQ(peer({"genisoimage", "-quiet", "-udf", "-o", tmp.file("d.iso"), tmp.file("Src")}).status, 0);
    // A stand-in for 7z that writes into its destination, says so, and never ends.
    ::mkdir(tmp.file("bin").c_str(), 0755);
    // The final exec keeps the shell's process id, so the number sent through the pipe is that of
    // the sleep.
    writeFile(tmp.file("bin/7z"),
              "#!/bin/sh\nfor a; do case \"$a\" in -o*) out=\"${a#-o}\";; esac; done\nmkdir -p \"$out\"\n"
              "echo partial > \"$out/partial.txt\"\necho $$ > \"$HELPER_FIFO\"\nexec sleep 600\n");
    ::chmod(tmp.file("bin/7z").c_str(), 0755);
    const std::string fifo = tmp.file("started");
    const std::vector<std::string> environment = {"PATH=" + tmp.file("bin") + ":" + std::getenv("PATH"),
                                                  "HELPER_FIFO=" + fifo};

    struct Case {
        const char* name;
        bool throughParent;  // the caller dies; the command was told to go with it
        int signal;
    };
    for (const Case& c : {Case{"kill -9", false, SIGKILL}, Case{"terminated", false, SIGTERM},
                          Case{"its caller gone", true, SIGKILL}}) {
        SCOPED_TRACE(c.name);
        ::unlink(fifo.c_str());
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const std::vector<std::string> attach = {hdiutilPath, "attach", "-plist", tmp.file("d.iso")};
        std::vector<std::string> argv = attach;
        if (c.throughParent) {
            // The trailing colon gives the shell something to do after setpriv, so it stays the
            // parent instead of replacing itself. Killing it then makes the kernel send SIGTERM to
            // the attach.
            argv = {"sh", "-c", "setpriv --pdeathsig TERM \"$@\"; :", "sh"};
            argv.insert(argv.end(), attach.begin(), attach.end());
        }
        const pid_t command = spawn(argv, environment);
        ASSERT_GT(command, 0);
        const pid_t helper = helperStarted(fifo, command);
        ASSERT_GT(helper, 0);
        // Shows that there is something to clean up now; without it the check for an empty folder
        // below would prove nothing.
        EXPECT_FALSE(emptyFolder(cache.attachedFolder()));
        ::kill(command, c.signal);
        int status = 0;
        // With a caller in between, this reaps only the shell, and the attach may still be
        // running, hence the polling below.
        ASSERT_EQ(::waitpid(command, &status, 0), command);
        EXPECT_TRUE(eventually([&] { return diskimage::ScratchGuard::processEnded(helper); }));
        EXPECT_TRUE(eventually([&] { return emptyFolder(cache.attachedFolder()); }));
    }
}
