#pragma once
// Threads that last for a whole job of many pieces: each keeps its
// compressor state and buffers warm from piece to piece, which threads
// started per batch lose.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace diskimage {

class WorkerPool {
public:
    explicit WorkerPool(unsigned workers);
    // Pieces not started are dropped; those running are waited for.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The piece must not throw: it keeps its own failure.
    void post(std::function<void()> piece);
    // Returns once `done()` holds; it is asked again each time a piece ends.
    void waitUntil(const std::function<bool()>& done);

private:
    void work();

    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::condition_variable m_ended;
    std::deque<std::function<void()>> m_queue;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

}  // namespace diskimage
