/*
 * Completes files that are already made and open, on one worker thread where it can and otherwise
 * on the caller's. hand() queues a file under m_lock and starts the thread on first use; run()
 * takes the whole queue at once and passes each file to finish(), which records failures for
 * takeFailures(). Fewer than kWakeFor files may lie queued until more come, wait() is called or
 * the destructor runs.
 */
#include "FileFinisher.h"

#include "DiskSource.h"
#include "ImageError.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace diskimage {

FileFinisher::~FileFinisher()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Set under the lock, so the thread cannot miss it between testing its condition and going
        // to sleep.
        m_ending = true;
    }
    m_work.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void FileFinisher::finish(const UnfinishedFile& file, std::string& readRoom)
{
    // As a copy from the image finishes a file it writes itself.
    std::string reason;
    int error = 0;
    try {
        const std::string* data = &file.data;
        if (file.read) {
            file.read(readRoom);
            data = &readRoom;
        }
        uint64_t end = 0;
        writeSparse(file.fd, data->data(), data->size(), 0, &end);
        finishSparseFile(file.fd, file.size, end, "it is larger than the cache's file system allows");
        if (file.mode >= 0)
            ::fchmod(file.fd, mode_t(file.mode));
        ::futimens(file.fd, file.times);
    } catch (const ImageError& e) {
        reason = e.what();
        error = e.error();
    }
    // The descriptor is closed even after a failed write; a failure to close counts only when
    // there is no earlier reason.
    if (::close(file.fd) != 0 && reason.empty()) {
        error = errno;
        reason = std::strerror(error);
    }
    if (reason.empty())
        return;
    std::lock_guard<std::mutex> lock(m_lock);
    m_failures.push_back({file.key, std::move(reason), error});
    m_failed.store(true, std::memory_order_release);
}

void FileFinisher::hand(UnfinishedFile&& file)
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_started && !m_noThread) {
        try {
            m_thread = std::thread([this] { run(); });
            m_started = true;
        } catch (const std::system_error&) {
            m_noThread = true;
        }
    }
    if (m_noThread || m_queue.size() >= kOnTheirWay) {
        lock.unlock();
        finish(file, m_readHere);
        return;
    }
    m_queue.push_back(std::move(file));
    m_queued.store(m_queue.size(), std::memory_order_relaxed);
    // Equality is enough: the 8th file wakes the thread, and the 9th need not, since run() tests
    // the size again before it sleeps.
    const bool wake = m_queue.size() == kWakeFor;
    lock.unlock();
    if (wake)
        m_work.notify_one();
}

std::vector<FileFinisher::Failure> FileFinisher::takeFailures()
{
    if (!m_failed.load(std::memory_order_acquire))
        return {};
    std::lock_guard<std::mutex> lock(m_lock);
    m_failed.store(false, std::memory_order_relaxed);
    return std::exchange(m_failures, {});
}

void FileFinisher::wait()
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_started)
        return;
    m_flushing = true;
    m_work.notify_one();
    m_room.wait(lock, [this] { return m_queue.empty() && m_inHand == 0; });
    m_flushing = false;
}

void FileFinisher::run()
{
    std::vector<UnfinishedFile> batch;
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_work.wait(lock, [this] { return m_queue.size() >= kWakeFor || m_ending || (m_flushing && !m_queue.empty()); });
        // Ending, with nothing left.
        if (m_queue.empty())
            return;
        batch.swap(m_queue);
        m_queued.store(0, std::memory_order_relaxed);
        // Set under the same lock as the swap, so wait() cannot take an empty queue for finished
        // work.
        m_inHand = batch.size();
        // finish() takes m_lock itself to record a failure, so it must not be held here.
        lock.unlock();
        for (const UnfinishedFile& file : batch)
            finish(file, m_read);
        batch.clear();
        lock.lock();
        m_inHand = 0;
        m_room.notify_all();
    }
}

}  // namespace diskimage
