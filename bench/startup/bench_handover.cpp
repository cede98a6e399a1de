// Starts and hand-overs under stress: is every file given to `halcyon FILE`
// shown in a window (or named in a message), whatever the running copy was
// doing at that moment? Prints lost / total for each kind of start.
//
//   fresh start            `halcyon FILE` as the previous copy is told to
//                          quit (it may be going away, or not yet)
//   after closing a document
//   after closing Preferences
//   after a search and closing its window
//                          `halcyon FILE` handed over to the running copy
//                          just before it does that, while, or just after
//   the archive just closed, again
//                          `halcyon ARCHIVE` as its window closes, its
//                          search still running
//   other                  the starts that open the archives the next
//                          step closes
//
// Every copy runs with the probe (bench_handover_probe, LD_PRELOAD), which
// reports the windows and messages it shows and performs the bench's
// commands. A file is lost when no process shows a window or a message for
// it within the time-out. Each run has its own X display (Xvfb; or
// --offscreen), session bus and home folders.
//
//   bench_handover [--starts N] [--handovers N] [--load N] [--quit-on-close yes|no]
//                  [--jitter MS] [--timeout S] [--search-entries N] [--program PATH]
//                  [--offscreen] [--keep]
//
// --load N runs N busy processes meanwhile; --jitter MS puts the step and the
// start a random time apart, up to MS milliseconds (300) either way;
// --search-entries sizes the archive that is searched (100000); --program
// runs another build of halcyon (the one before a change, say).
#include "../BenchZipWriter.h"
#include "../tar/BenchTarWriter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <poll.h>
#include <random>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Settings {
    int starts = 1000;
    int handovers = 1000;
    int load = 0;
    bool quitOnClose = true;
    int jitterMs = 300;
    int timeoutS = 20;
    int searchEntries = 100000;
    std::string program = HALCYON_PROGRAM_PATH;
    bool offscreen = false;
    bool keep = false;
};

struct Process {
    int commandFd = -1;
    bool running = true;
    int status = 0;
};

struct Tally {
    int total = 0;
    int lost = 0;
    std::vector<std::string> lostNames;
};

// Standard output goes to /dev/null when `quiet`, and standard error too
// unless `errors` names a file for it.
pid_t spawnProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::vector<std::pair<int, int>>& fds, bool quiet, const std::string& errors = {})
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const auto& [from, to] : fds)
        posix_spawn_file_actions_adddup2(&actions, from, to);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, errors.empty() ? "/dev/null" : errors.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    std::vector<char*> args, envp;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

class Bench {
public:
    explicit Bench(const Settings& s) : m_s(s), m_random(std::random_device{}()) {}

    ~Bench()
    {
        for (auto& [pid, process] : m_processes)
            if (process.running)
                ::kill(pid, SIGKILL);
        for (pid_t pid : m_helpers)
            ::kill(pid, SIGKILL);
        while (::waitpid(-1, nullptr, 0) > 0) {
        }
        if (!m_s.keep && !m_dir.empty())
            fs::remove_all(m_dir);
    }

    bool setUp()
    {
        char dirTemplate[] = "/tmp/bench_handover.XXXXXX";
        if (!::mkdtemp(dirTemplate))
            return false;
        m_dir = dirTemplate;
        for (const char* sub : {"/config/Halcyon", "/cache", "/data", "/files", "/logs"})
            fs::create_directories(m_dir + sub);
        std::ofstream(m_dir + "/config/Halcyon/com.vantor.Halcyon.conf")
            << "[General]\nHCQuitOnClose=" << (m_s.quitOnClose ? "true" : "false")
            << "\nHCCreateNewArchiveOnLaunch=false\n";
        benchtar::writeSmallFiles(QString::fromStdString(m_dir + "/start.tar"), 200, false);
        writeZip(m_dir + "/small.zip", 20);
        writeZip(m_dir + "/big.zip", m_s.searchEntries);

        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0)
            return false;
        m_reportRead = report[0];
        m_reportWrite = report[1];
        ::fcntl(m_reportRead, F_SETFL, O_NONBLOCK);

        m_env = {"HOME=" + m_dir, "XDG_CONFIG_HOME=" + m_dir + "/config", "XDG_CACHE_HOME=" + m_dir + "/cache",
                 "XDG_DATA_HOME=" + m_dir + "/data", "XDG_RUNTIME_DIR=" + m_dir, "PATH=/usr/bin:/bin",
                 "LD_PRELOAD=" HALCYON_PROBE_PATH, "HALCYON_PROBE_FD=3", "HALCYON_PROBE_CMD_FD=4"};
        if (!startDisplay() || !startBus())
            return false;
        for (int i = 0; i < m_s.load; ++i)
            if (const pid_t pid = ::fork(); pid == 0) {
                std::atomic<unsigned long> spin{0};
                for (;;)
                    spin.fetch_add(1, std::memory_order_relaxed);
            } else if (pid > 0) {
                m_helpers.push_back(pid);
            }
        return true;
    }

    void freshStarts()
    {
        Tally& tally = m_tallies["fresh start"];
        pid_t previous = -1;
        for (int i = 0; i < m_s.starts; ++i) {
            const std::string file = link("start.tar", "s" + std::to_string(i) + ".tar");
            // The copy that showed the last file quits as the next start comes.
            const pid_t shown = race([&] { command(previous, "quit", false); }, file, tally);
            if (shown <= 0)
                stopAll();
            previous = shown;
            progress("fresh starts", i + 1, m_s.starts);
        }
        stopAll();
    }

    void handOvers()
    {
        static const char* const kinds[] = {"after closing a document", "after closing Preferences",
                                            "after a search and closing its window", "the archive just closed, again"};
        pid_t primary = -1;
        for (int i = 0; i < m_s.handovers; ++i) {
            const int kind = i % 4;
            if (!isRunning(primary))
                primary = startAndWatch(link("small.zip", "p" + std::to_string(i) + ".zip"), m_tallies["other"]);
            if (!isRunning(primary))
                continue;
            std::string file = link("small.zip", "h" + std::to_string(i) + ".zip");
            if (kind >= 2) {
                // The large archive, searched: closing it waits for a search
                // that still runs.
                const std::string big = link("big.zip", "big" + std::to_string(i) + ".zip");
                const pid_t opened = startAndWatch(big, m_tallies["other"]);
                primary = opened > 0 ? opened : primary;
                command(primary, (kind == 2 ? "search " : "search-begin ") + fs::path(big).filename().string(), true);
                if (kind == 3)
                    file = big;
            }
            // The archive opened again comes once its close has begun: before,
            // its window would only come to the front, and then close.
            const pid_t shown = race([&] { command(primary, kind == 1 ? "prefs" : "close", false); }, file,
                                     m_tallies[kinds[kind]], kind == 3);
            if (shown > 0)
                primary = shown;
            progress("hand-overs", i + 1, m_s.handovers);
        }
        stopAll();
    }

    void print() const
    {
        std::printf("\nhalcyon: %s\n", m_s.program.c_str());
        std::printf("quit on close: %s, busy processes: %d, jitter: %d ms, %s\n", m_s.quitOnClose ? "yes" : "no",
                    m_s.load, m_s.jitterMs, m_s.offscreen ? "offscreen" : "Xvfb");
        for (const char* name : {"fresh start", "after closing a document", "after closing Preferences",
                                 "after a search and closing its window", "the archive just closed, again", "other"}) {
            const auto it = m_tallies.find(name);
            if (it == m_tallies.end() || it->second.total == 0)
                continue;
            std::printf("%-40s lost %d / %d", name, it->second.lost, it->second.total);
            for (std::size_t k = 0; k < std::min<std::size_t>(5, it->second.lostNames.size()); ++k)
                std::printf("%s%s", k ? ", " : "  (", it->second.lostNames[k].c_str());
            std::printf("%s\n", it->second.lostNames.empty() ? "" : ")");
        }
        std::printf("starts that ended with a status other than 0: %d\n", m_failedExits);
        if (m_displayRefused > 0)
            std::printf("starts the X server turned away (not counted above): %d\n", m_displayRefused);
    }

private:
    static void writeZip(const std::string& path, int entries)
    {
        benchzip::ZipWriter zip(path);
        for (int i = 0; i < entries; ++i)
            zip.add("folder" + std::to_string(i / 500) + "/entry" + std::to_string(i) + ".txt", "data " + std::to_string(i));
        zip.finish();
    }

    std::string link(const std::string& base, const std::string& name)
    {
        const std::string path = m_dir + "/files/" + name;
        fs::remove(path);
        fs::create_hard_link(m_dir + "/" + base, path);
        return path;
    }

    bool startDisplay()
    {
        if (m_s.offscreen) {
            m_env.push_back("QT_QPA_PLATFORM=offscreen");
            return true;
        }
        int number = 90 + int(::getpid() % 400);
        while (fs::exists("/tmp/.X11-unix/X" + std::to_string(number)) || fs::exists("/tmp/.X" + std::to_string(number) + "-lock"))
            ++number;
        const std::string display = ":" + std::to_string(number);
        const pid_t pid = spawnProcess({"Xvfb", display, "-screen", "0", "1600x1200x24", "-nolisten", "tcp"},
                                       {"PATH=/usr/bin:/bin"}, {}, true);
        if (pid < 0)
            return false;
        m_helpers.push_back(pid);
        const auto until = Clock::now() + std::chrono::seconds(20);
        while (!fs::exists("/tmp/.X11-unix/X" + std::to_string(number)) && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        m_env.push_back("DISPLAY=" + display);
        m_env.push_back("QT_QPA_PLATFORM=xcb");
        return fs::exists("/tmp/.X11-unix/X" + std::to_string(number));
    }

    bool startBus()
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return false;
        const pid_t pid = spawnProcess({"dbus-daemon", "--session", "--nofork", "--print-address=1"},
                                       {"PATH=/usr/bin:/bin"}, {{out[1], 1}}, false);
        ::close(out[1]);
        if (pid < 0)
            return false;
        m_helpers.push_back(pid);
        std::string address;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            address += c;
        ::close(out[0]);
        m_env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);
        return !address.empty();
    }

    pid_t spawnHalcyon(const std::string& file)
    {
        int commands[2];
        if (::pipe2(commands, O_CLOEXEC) != 0)
            return -1;
        const pid_t pid = spawnProcess({m_s.program, file}, m_env, {{m_reportWrite, 3}, {commands[0], 4}}, true,
                                       m_dir + "/logs/" + fs::path(file).filename().string() + ".err");
        ::close(commands[0]);
        if (pid < 0) {
            ::close(commands[1]);
            return -1;
        }
        m_processes[pid] = Process{commands[1]};
        return pid;
    }

    // Reads what the processes report and notes those that ended.
    void pump(int ms)
    {
        pollfd p{m_reportRead, POLLIN, 0};
        ::poll(&p, 1, ms);
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(m_reportRead, buffer, sizeof buffer)) > 0)
            m_buffer.append(buffer, std::size_t(n));
        for (std::size_t end; (end = m_buffer.find('\n')) != std::string::npos;) {
            m_lines.push_back(m_buffer.substr(0, end));
            m_buffer.erase(0, end + 1);
        }
        int status;
        for (pid_t pid; (pid = ::waitpid(-1, &status, WNOHANG)) > 0;) {
            auto it = m_processes.find(pid);
            if (it == m_processes.end())
                continue;
            it->second.running = false;
            it->second.status = status;
            ::close(it->second.commandFd);
        }
    }

    bool isRunning(pid_t pid) const
    {
        const auto it = m_processes.find(pid);
        return it != m_processes.end() && it->second.running;
    }

    bool anyRunning() const
    {
        return std::any_of(m_processes.begin(), m_processes.end(), [](const auto& p) { return p.second.running; });
    }

    // The process whose line (after `from`) names `what`; -1 while none has.
    pid_t find(std::size_t from, const std::function<bool(const std::string&)>& matches) const
    {
        for (std::size_t k = from; k < m_lines.size(); ++k)
            if (matches(m_lines[k].substr(m_lines[k].find(' ') + 1)))
                return pid_t(std::atol(m_lines[k].c_str()));
        return -1;
    }

    // The step and `halcyon FILE` in a random order (or the step first), up to
    // the jitter apart: the start's hand-over comes while the step is under
    // way, just before it or just after it.
    pid_t race(const std::function<void()>& step, const std::string& file, Tally& tally, bool stepFirst = false)
    {
        const int offset = std::uniform_int_distribution<int>(-m_s.jitterMs, stepFirst ? 0 : m_s.jitterMs)(m_random);
        if (offset > 0)
            return startAndWatch(file, tally, [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(offset));
                step();
            });
        step();
        std::this_thread::sleep_for(std::chrono::milliseconds(-offset));
        return startAndWatch(file, tally);
    }

    // Starts `halcyon FILE` and waits for a window or a message that names
    // the file, in any process: the process that shows it, or -1 when lost.
    pid_t startAndWatch(const std::string& file, Tally& tally, const std::function<void()>& meanwhile = {})
    {
        const std::string name = fs::path(file).filename().string();
        const std::size_t from = m_lines.size();
        const pid_t started = spawnHalcyon(file);
        ++tally.total;
        if (meanwhile)
            meanwhile();
        const auto until = Clock::now() + std::chrono::seconds(m_s.timeoutS);
        pid_t shown = -1;
        while (Clock::now() < until) {
            pump(10);
            shown = find(from, [&](const std::string& line) {
                return (line.rfind("window ", 0) == 0 || line.rfind("message ", 0) == 0) && line.find(name) != std::string::npos;
            });
            if (shown > 0 || !anyRunning())
                break;
        }
        std::string ending = "its start still runs";
        if (!isRunning(started)) {
            const int status = m_processes[started].status;
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                ++m_failedExits;
            ending = WIFEXITED(status) ? "its start ended with status " + std::to_string(WEXITSTATUS(status))
                                       : "its start ended by signal " + std::to_string(WTERMSIG(status));
        }
        if (shown <= 0) {
            std::ifstream errors(m_dir + "/logs/" + name + ".err");
            const std::string text((std::istreambuf_iterator<char>(errors)), std::istreambuf_iterator<char>());
            // Not Halcyon's doing: the X server turned the connection away.
            if (text.find("could not connect to display") != std::string::npos) {
                --tally.total;
                ++m_displayRefused;
                return -1;
            }
            ++tally.lost;
            tally.lostNames.push_back(name);
            std::fprintf(stderr, "\nlost: %s (%s)\n%s", name.c_str(), ending.c_str(), text.c_str());
        }
        return shown;
    }

    void command(pid_t pid, const std::string& what, bool wait)
    {
        if (!isRunning(pid))
            return;
        const std::size_t from = m_lines.size();
        const std::string line = what + "\n";
        if (::write(m_processes[pid].commandFd, line.data(), line.size()) < 0 || !wait)
            return;
        const auto until = Clock::now() + std::chrono::seconds(m_s.timeoutS);
        while (Clock::now() < until && isRunning(pid)) {
            pump(5);
            if (find(from, [&](const std::string& l) { return l.rfind("done " + what.substr(0, what.find(' ')), 0) == 0; }) == pid)
                return;
        }
    }

    void stopAll()
    {
        for (auto& [pid, process] : m_processes)
            if (process.running)
                ::kill(pid, SIGTERM);
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (anyRunning() && Clock::now() < until)
            pump(10);
        for (auto& [pid, process] : m_processes)
            if (process.running)
                ::kill(pid, SIGKILL);
        while (anyRunning())
            pump(10);
    }

    static void progress(const char* what, int done, int total)
    {
        std::fprintf(stderr, "\r%s: %d / %d", what, done, total);
        if (done == total)
            std::fprintf(stderr, "\n");
    }

    Settings m_s;
    std::mt19937 m_random;
    std::string m_dir;
    int m_reportRead = -1;
    int m_reportWrite = -1;
    std::vector<std::string> m_env;
    std::vector<pid_t> m_helpers;
    std::map<pid_t, Process> m_processes;
    std::string m_buffer;
    std::vector<std::string> m_lines;
    std::map<std::string, Tally> m_tallies;
    int m_failedExits = 0;
    int m_displayRefused = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    Settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--starts")
            s.starts = std::atoi(value().c_str());
        else if (a == "--handovers")
            s.handovers = std::atoi(value().c_str());
        else if (a == "--load")
            s.load = std::atoi(value().c_str());
        else if (a == "--quit-on-close")
            s.quitOnClose = value() != "no";
        else if (a == "--jitter")
            s.jitterMs = std::atoi(value().c_str());
        else if (a == "--timeout")
            s.timeoutS = std::atoi(value().c_str());
        else if (a == "--search-entries")
            s.searchEntries = std::atoi(value().c_str());
        else if (a == "--program")
            s.program = value();
        else if (a == "--offscreen")
            s.offscreen = true;
        else if (a == "--keep")
            s.keep = true;
        else {
            std::fprintf(stderr, "usage: %s [--starts N] [--handovers N] [--load N] [--quit-on-close yes|no] "
                                 "[--jitter MS] [--timeout S] [--search-entries N] [--program PATH] [--offscreen] [--keep]\n",
                         argv[0]);
            return 2;
        }
    }
    ::signal(SIGPIPE, SIG_IGN);
    Bench bench(s);
    if (!bench.setUp()) {
        std::fprintf(stderr, "cannot set up the display, the session bus or the files\n");
        return 1;
    }
    bench.freshStarts();
    bench.handOvers();
    bench.print();
    return 0;
}
