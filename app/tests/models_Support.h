#pragma once
// Helpers of the model and document tests: documents that open without an
// open window and remember what they told the user, and a look at the tree.

#include "HCDiskModel.h"
#include "HCDocument.h"
#include "HCFreeSpaceProbe.h"
#include "HCModelNotifications.h"
#include "HCTreeModel.h"
#include "NotificationCenter.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace halcyon::test {

// Called on a worker: returns once the main thread has handled everything
// posted to it before the call (false when it has not within kHangMs).
inline bool waitForMainThread()
{
    struct Marker {
        std::mutex lock;
        std::condition_variable reached;
        bool done = false;
    };
    auto marker = std::make_shared<Marker>();
    QMetaObject::invokeMethod(QCoreApplication::instance(), [marker] {
        const std::lock_guard<std::mutex> lock(marker->lock);
        marker->done = true;
        marker->reached.notify_all();
    }, Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(marker->lock);
    return marker->reached.wait_for(lock, std::chrono::milliseconds(kHangMs), [&] { return marker->done; });
}

// Keeps the main thread's events going until done() holds (false when the
// time is up first). The thread sleeps until an event comes or a short tick
// wakes it to look again: a main thread that polled without sleeping would
// take, on a busy machine, the processor the worker and its peers need.
inline bool serveEventsUntil(const std::function<bool()>& done, int milliseconds = kHangMs)
{
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    tick.start(2);
    while (!done()) {
        if (clock.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

class QuietDocument : public HCDocument {
public:
    int openWindowsShown = 0;
    QStringList failures;
    // When set, a worker that looks at the cancel flag first waits until the
    // main thread has shown what the worker posted so far: a test that
    // cancels on a progress line has its cancel in before the work goes on,
    // however fast or slow either thread runs.
    std::atomic<bool> holdsWorkerUntilShown{false};

    bool open(const QString& path, const QString& type = HCZipArchiveType)
    {
        setFileName(path);
        setFileType(type);
        return readFromFile(path, type);
    }

    bool isCancelling() const override
    {
        if (holdsWorkerUntilShown && !HCDocument::isCancelling() && !isClosing()
            && QThread::currentThread() != QCoreApplication::instance()->thread()) {
            EXPECT_TRUE(waitForMainThread()) << "the main thread never got to the worker's lines";
        }
        return HCDocument::isCancelling();
    }

protected:
    void showOpenWindow(const QString&) override { ++openWindowsShown; }
    void closeOpenWindow() override {}
    void presentOpenFailure(const QString& path) override { failures << path; }
};

// While it lives, every extraction sees this much free space: whether it
// fits is the test's figure, not the free disk of the machine.
class FixedFreeSpace : public HCFreeSpaceProbe {
public:
    explicit FixedFreeSpace(quint64 bytes)
        : m_bytes(bytes)
    {
        install(this);
    }
    ~FixedFreeSpace() override { install(nullptr); }
    FixedFreeSpace(const FixedFreeSpace&) = delete;
    FixedFreeSpace& operator=(const FixedFreeSpace&) = delete;

    void set(quint64 bytes) { m_bytes = bytes; }
    std::optional<quint64> freeBytes(const QString&) const override { return m_bytes.load(); }

private:
    std::atomic<quint64> m_bytes;
};

inline HCEntryRecord* recordAt(const HCTreeModel* tree, const QString& fullName)
{
    return HCRecord(tree->nodeForFullName(fullName));
}

// Every full name of the tree but the root's, sorted.
inline QStringList fullNames(const HCTreeModel* tree)
{
    QStringList names = tree->nodes().keys();
    names.removeAll(QStringLiteral("/"));
    std::sort(names.begin(), names.end());
    return names;
}

inline QString qpath(const std::string& path)
{
    return QString::fromStdString(path);
}

// What the warnings after opening say, the model's own and the document's
// for the entries its listing left out; empty when there are none.
inline QString openWarning(HCDocument& document)
{
    QStringList warnings;
    QObject observer;
    NotificationCenter::defaultCenter().addObserver(&observer, HCDiskModelOpenWarningNotification,
                                                    document.diskModel(), [&](const Notification& note) {
                                                        warnings << note.userInfo.value("description").toString();
                                                    });
    QCoreApplication::processEvents();
    document.diskModel()->isWarningOnOpen();
    NotificationCenter::defaultCenter().removeObserver(&observer);
    return warnings.join(u'\n');
}

}  // namespace halcyon::test
