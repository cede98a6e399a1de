/*
 * Runs posted pieces on a fixed set of threads, taken in posting order though they may end in
 * another. One mutex guards the queue and the stop flag; a thread takes its piece under it but
 * runs the piece unlocked, then wakes the waiters to ask their condition again.
 */
#include "WorkerPool.h"

#include <utility>

namespace diskimage {

WorkerPool::WorkerPool(unsigned workers)
{
    m_threads.reserve(workers);
    for (unsigned i = 0; i < workers; ++i)
        m_threads.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_queue.clear();
    }
    m_posted.notify_all();
    for (std::thread& t : m_threads)
        t.join();
}

void WorkerPool::post(std::function<void()> piece)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(std::move(piece));
    }
    m_posted.notify_one();
}

void WorkerPool::waitUntil(const std::function<bool()>& done)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition is called with m_mutex held, so it must not call post(), which would lock it
    // again.
    m_ended.wait(lock, done);
}

void WorkerPool::work()
{
    for (;;) {
        std::function<void()> piece;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_posted.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            // Checked before the queue is touched: the destructor has emptied it, and front()
            // would have nothing to return.
            if (m_stopping)
                return;
            piece = std::move(m_queue.front());
            m_queue.pop_front();
        }
        piece();
        // Under the lock: a waiter between its check and its sleep would
        // otherwise miss this end.
        {
            std::lock_guard<std::mutex> lock(m_mutex);
        }
        m_ended.notify_all();
    }
}

}  // namespace diskimage
