// Closing replaced archives off the caller's path.

#include "TarInternal.h"

#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

struct Pending {
    std::mutex mutex;
    std::condition_variable done;
    int count = 0;
};

void lockForFork();
void unlockAfterFork();
void forgetInChild();

// Never destroyed: a closing thread may still run while the process exits.
Pending& pending()
{
    static Pending* p = [] {
        auto* made = new Pending;
        // A forked child has none of the closing threads: it must not wait for them.
        ::pthread_atfork(lockForFork, unlockAfterFork, forgetInChild);
        return made;
    }();
    return *p;
}

void lockForFork() { pending().mutex.lock(); }
void unlockAfterFork() { pending().mutex.unlock(); }
void forgetInChild()
{
    pending().count = 0;
    pending().mutex.unlock();
}

void closed()
{
    Pending& p = pending();
    {
        std::lock_guard lock(p.mutex);
        --p.count;
    }
    p.done.notify_all();
}

}  // namespace

void tar_close_later(int fd)
{
    if (fd < 0)
        return;
    Pending& p = pending();
    {
        std::lock_guard lock(p.mutex);
        ++p.count;
    }
    try {
        std::thread([fd] {
            ::close(fd);
            closed();
        }).detach();
    } catch (const std::system_error&) {
        ::close(fd);
        closed();
    }
}

void tar_wait_closed_later()
{
    Pending& p = pending();
    std::unique_lock lock(p.mutex);
    p.done.wait(lock, [&p] { return p.count == 0; });
}
