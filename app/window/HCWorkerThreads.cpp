/*
 * Runs each piece of work on its own thread and keeps a record of it until the thread is joined.
 * Finished threads are joined at the next start or at the end of a wait. The list has no lock, so
 * calls on one object belong on one thread.
 */
#include "HCWorkerThreads.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <atomic>

struct HCWorkerThreads::Worker {
    std::atomic<bool> done{false};
    std::thread thread;
};

HCWorkerThreads::HCWorkerThreads() = default;

HCWorkerThreads::~HCWorkerThreads()
{
    waitForAll();
}

void HCWorkerThreads::start(std::function<void()> work)
{
    reapFinished();
    auto worker = std::make_unique<Worker>();
    // The record lives on the heap, so this pointer stays valid when its owner moves into the
    // list.
    Worker* raw = worker.get();
    raw->thread = std::thread([raw, work = std::move(work)] {
        work();
        raw->done = true;
    });
    m_workers.push_back(std::move(worker));
}

int HCWorkerThreads::runningCount() const
{
    int count = 0;
    for (const auto& worker : m_workers)
        count += worker->done ? 0 : 1;
    return count;
}

void HCWorkerThreads::waitForAll()
{
    // Workers may be blocked in a call they made to the main thread: keep
    // serving those while waiting, but take no user input.
    const bool onMainThread = QCoreApplication::instance()
        && QThread::currentThread() == QCoreApplication::instance()->thread();
    while (runningCount() > 0) {
        if (onMainThread) {
            QEventLoop round;
            // Ends the round after 10 ms so that the count is checked again.
            QTimer::singleShot(10, &round, &QEventLoop::quit);
            round.exec(QEventLoop::ExcludeUserInputEvents);
        } else {
            QThread::msleep(10);
        }
    }
    reapFinished();
}

void HCWorkerThreads::reapFinished()
{
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if ((*it)->done) {
            (*it)->thread.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
}
