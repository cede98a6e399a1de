#pragma once
// The window's worker threads: one per operation, never waited for while the
// window is in use. Before the window and its document go away, waitForAll()
// lets the last ones finish, still serving the calls they make on the main
// thread, so that no worker outlives the models it works on.

#include <QObject>

#include <functional>
#include <list>
#include <memory>
#include <thread>

class HCWorkerThreads {
public:
    HCWorkerThreads();
    ~HCWorkerThreads();
    HCWorkerThreads(const HCWorkerThreads&) = delete;
    HCWorkerThreads& operator=(const HCWorkerThreads&) = delete;

    void start(std::function<void()> work);
    // Threads started and not yet finished.
    int runningCount() const;
    void waitForAll();

private:
    struct Worker;
    void reapFinished();

    std::list<std::unique_ptr<Worker>> m_workers;
};
