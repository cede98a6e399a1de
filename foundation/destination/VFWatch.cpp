#include "VFWatch.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
// Counts the signals of every watch of the process: a watch that sees the
// count move takes what came.
std::atomic<std::uint64_t> g_signals{0};

void onSignal(int, siginfo_t*, void*)
{
    g_signals.fetch_add(1, std::memory_order_relaxed);
}

// A real-time signal of its own, from the top of the range: the C library and
// threads take the first ones.
int watchSignal()
{
    static const int number = [] {
        const int chosen = SIGRTMAX - 3;
        struct sigaction action {};
        action.sa_sigaction = onSignal;
        // Interrupted calls go on as if nothing came.
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        return ::sigaction(chosen, &action, nullptr) == 0 ? chosen : -1;
    }();
    return number;
}

// A forked child's threads are others than its parent's, whatever they
// remember of themselves.
std::atomic<unsigned> g_forks{0};

pid_t threadId()
{
    static const bool registered = ::pthread_atfork(nullptr, nullptr, [] { g_forks.fetch_add(1); }) == 0;
    (void)registered;
    static thread_local pid_t id = 0;
    static thread_local unsigned fork = 0;
    if (id == 0 || fork != g_forks.load(std::memory_order_relaxed)) {
        id = pid_t(::syscall(SYS_gettid));
        fork = g_forks.load(std::memory_order_relaxed);
    }
    return id;
}

constexpr std::uint32_t kFolderEvents = IN_MOVE_SELF | IN_DELETE_SELF | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;
}  // namespace

VFWatch::VFWatch()
{
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd == -1)
        return;
    const int signal = watchSignal();
    const int flags = ::fcntl(m_fd, F_GETFL);
    m_signalled = signal != -1 && flags != -1 && ::fcntl(m_fd, F_SETSIG, signal) == 0
                  && ::fcntl(m_fd, F_SETFL, flags | O_ASYNC) == 0;
    m_seen = g_signals.load(std::memory_order_acquire);
    if (m_signalled)
        m_signalled = own();
}

VFWatch::~VFWatch()
{
    if (m_fd != -1)
        ::close(m_fd);
}

bool VFWatch::own()
{
    // The signal goes to the thread that asks, which is the one that walks.
    struct f_owner_ex owner {F_OWNER_TID, threadId()};
    if (::fcntl(m_fd, F_SETOWN_EX, &owner) != 0)
        return false;
    m_owner = owner.pid;
    return true;
}

bool VFWatch::watch(int fd, std::uint64_t key)
{
    if (m_fd == -1)
        return false;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    const int wd = ::inotify_add_watch(m_fd, path, kFolderEvents);
    if (wd < 0)
        return false;
    m_keys[wd] = key;
    return true;
}

void VFWatch::forget(int fd)
{
    if (m_fd == -1)
        return;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    // The folder's watch is the one it had: adding it again names it.
    const int wd = ::inotify_add_watch(m_fd, path, kFolderEvents);
    if (wd >= 0) {
        ::inotify_rm_watch(m_fd, wd);
        m_keys.erase(wd);
    }
}

bool VFWatch::pending()
{
    if (m_fd == -1)
        return false;
    if (!m_signalled)
        return true;
    if (m_owner != threadId()) {
        // Another thread walks now: the signal follows it, and what came
        // before is taken to be sure.
        m_signalled = own();
        return true;
    }
    return g_signals.load(std::memory_order_acquire) != m_seen;
}

bool VFWatch::take(const std::function<void(std::uint64_t folder)>& gone,
                   const std::function<void(std::uint64_t folder, std::string_view name)>& touched)
{
    if (m_fd == -1)
        return true;
    // Seen before reading: a signal that comes while reading is taken next time.
    m_seen = g_signals.load(std::memory_order_acquire);
    alignas(struct inotify_event) char buffer[8192];
    bool whole = true;
    for (;;) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length <= 0)
            break;
        for (ssize_t at = 0; at + ssize_t(sizeof(struct inotify_event)) <= length;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            at += ssize_t(sizeof(struct inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                whole = false;
                continue;
            }
            const auto found = m_keys.find(event->wd);
            if (found == m_keys.end())
                continue;
            if (event->mask & (IN_MOVE_SELF | IN_DELETE_SELF))
                gone(found->second);
            if ((event->mask & (IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) && event->len > 0)
                touched(found->second, std::string_view(event->name));
            if (event->mask & IN_IGNORED)
                m_keys.erase(found);
        }
    }
    return whole;
}
