/*
 * Takes over open files with their contents and finishes them on a second thread: hand() queues an
 * item, and run() swaps out the whole queue and works through it without the lock. m_lock guards
 * the queue, the flags and the failed name, while m_error is atomic so that it can be checked
 * without locking. The first error is kept, and wait() blocks until both the queue and the batch
 * in hand are empty. Where no thread can be started, hand() finishes the item itself.
 */
#include "TarWriteBehind.h"

#include "TarInternal.h"

#include <cerrno>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace {

// 0, or the errno of the first step that failed; the descriptor is closed either way.
int finishItem(const tar_behind_item& item)
{
    // A new file, written from its start.
    int error = tar_write_all(item.fd, item.data.data(), item.data.size()) ? 0 : errno;
    if (error == 0 && item.permissions >= 0 && ::fchmod(item.fd, mode_t(item.permissions)) != 0)
        error = errno;
    // Set after the data, since writing would move the modification time on; access time gets the
    // same whole second.
    struct timespec times[2];
    times[0].tv_sec = time_t(item.mtime);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    if (error == 0 && ::futimens(item.fd, times) != 0)
        error = errno;
    // EINTR is not counted as a failure, and an earlier error is kept over one from closing.
    if (::close(item.fd) != 0 && errno != EINTR && error == 0)
        error = errno;
    return error;
}

}  // namespace

TarWriteBehind::~TarWriteBehind()
{
    {
        // Set under the lock, so that the thread cannot miss it between testing its condition and
        // going to sleep.
        std::lock_guard<std::mutex> lock(m_lock);
        m_ending = true;
    }
    m_work.notify_one();
    if (m_thread.joinable())
        m_thread.join();
    // Left by a thread that never started.
    for (const tar_behind_item& item : m_queue)
        ::close(item.fd);
}

void TarWriteBehind::hand(tar_behind_item&& item)
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_started) {
        m_started = true;
        try {
            m_thread = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            m_started = false;
        }
    }
    if (!m_started) {
        // No thread to be had: finished here.
        lock.unlock();
        if (const int error = finishItem(item)) {
            std::lock_guard<std::mutex> relock(m_lock);
            if (m_error.load(std::memory_order_relaxed) == 0) {
                m_failedName = item.pathname;
                m_error.store(error, std::memory_order_release);
            }
        }
        return;
    }
    m_room.wait(lock, [this] { return m_queue.size() < kOnTheirWay; });
    m_queue.push_back(std::move(item));
    // Only the step from 7 to 8 notifies; a thread busy at that moment tests the size again before
    // it sleeps.
    const bool wake = m_queue.size() == kWakeFor;
    lock.unlock();
    if (wake)
        m_work.notify_one();
}

int TarWriteBehind::wait(std::string* pathname)
{
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // Lets the thread take fewer than kWakeFor items, which would otherwise stay queued.
        m_flushing = true;
        m_work.notify_one();
        m_room.wait(lock, [this] { return m_queue.empty() && m_inHand == 0; });
        m_flushing = false;
    }
    return error(pathname);
}

int TarWriteBehind::error(std::string* pathname)
{
    const int error = m_error.load(std::memory_order_acquire);
    if (error != 0 && pathname) {
        std::lock_guard<std::mutex> lock(m_lock);
        *pathname = m_failedName;
    }
    return error;
}

void TarWriteBehind::run()
{
    std::vector<tar_behind_item> batch;
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_work.wait(lock, [this] { return m_queue.size() >= kWakeFor || m_ending || (m_flushing && !m_queue.empty()); });
        // Ending, with nothing left.
        if (m_queue.empty())
            return;
        batch.swap(m_queue);
        m_inHand = batch.size();
        lock.unlock();
        m_room.notify_all();
        for (const tar_behind_item& item : batch) {
            if (m_error.load(std::memory_order_relaxed) != 0) {
                ::close(item.fd);
                continue;
            }
            if (const int error = finishItem(item)) {
                std::lock_guard<std::mutex> failed(m_lock);
                m_failedName = item.pathname;
                m_error.store(error, std::memory_order_release);
            }
        }
        // Must be empty before the next swap, or finished items would return to the queue with
        // closed descriptors.
        batch.clear();
        lock.lock();
        m_inHand = 0;
        m_room.notify_all();
    }
}
