// The disk model's core: the throttled status line, the progress counters
// and line, folder creation and ancestor paths, and a failed operation's
// report from a worker.
#include "HCPauseFlag.h"
#include "ManualClock.h"
#include "NotificationCenter.h"
#include "models_Support.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <atomic>
#include <thread>
#include <functional>

using namespace halcyon::test;

namespace {

class CoreDiskModel : public HCDiskModel {
public:
    using HCDiskModel::HCDiskModel;
    using HCDiskModel::failOperation;
};

// What was posted, and when on the time source.
struct Recorder {
    QObject owner;
    QList<Notification> posted;
    QList<qint64> when;
    Recorder(const QString& name, QObject* object)
    {
        NotificationCenter::defaultCenter().addObserver(&owner, name, object, [this](const Notification& n) {
            posted << n;
            when << TimeSource::milliseconds();
        });
    }
};

TEST(DiskModelTest, ThrottledStatusShowsOneLinePerSecondAndTheLatestLater)
{
    ManualClock clock;
    CoreDiskModel model(nullptr);
    Recorder status(HCDocumentModelsStatusInfoChangedNotification, &model);
    QStringList shown;
    QObject watcher;
    NotificationCenter::defaultCenter().addObserver(&watcher, HCDocumentModelsStatusInfoChangedNotification, &model,
                                                    [&](const Notification&) { shown << model.statusInfo(); });
    model.setStatusInfoWithTimer("A");
    clock.advance(300);
    model.setStatusInfoWithTimer("B");
    clock.advance(300);
    model.setStatusInfoWithTimer("C");
    clock.advance(999);
    EXPECT_EQ(shown, QStringList({"A"}));
    clock.advance(1);
    EXPECT_EQ(shown, QStringList({"A", "C"}));
    EXPECT_EQ(status.when, QList<qint64>({0, 1600})) << "C waits its own second";
    EXPECT_TRUE(model.isStatusInfoUpdateEnabled());

    // A line held back is dropped on request.
    model.setStatusInfoWithTimer("D");
    model.setStatusInfoWithTimer("E");
    model.cancelPreviousPerformRequests();
    clock.advance(1200);
    EXPECT_EQ(shown, QStringList({"A", "C", "D"}));
    EXPECT_EQ(clock.armedTimers(), 0);
}

TEST(DiskModelTest, ProgressRefreshesEvery204800Bytes)
{
    CoreDiskModel model(nullptr);
    Recorder progress(HCDocumentModelsProgressInfoChangedNotification, &model);
    model.resetProgress(1000000);
    for (quint64 done : {100000, 200000})
        model.advanceProgress(done);
    EXPECT_TRUE(progress.posted.isEmpty());
    EXPECT_EQ(model.leftoverBytes(), 200000u);
    model.advanceProgress(300000);
    ASSERT_EQ(progress.posted.size(), 1);
    EXPECT_EQ(model.progressInfo(), "293.0 KB of 976.6 KB");
    EXPECT_DOUBLE_EQ(model.progressDone(), 30.0);
    EXPECT_EQ(model.leftoverBytes(), 0u);

    model.advanceProgress(504800);  // one step of 204,800 bytes
    EXPECT_EQ(progress.posted.size(), 2);

    // Beyond 4 GiB the percentage is still right.
    model.resetProgress(10ULL << 32);
    model.advanceProgress(5ULL << 32);
    EXPECT_DOUBLE_EQ(model.progressDone(), 50.0);
    EXPECT_EQ(model.progressInfo(), "20.0 GB of 40.0 GB");
}

// A worker offering a line per entry and refreshing often: the window sees
// what the throttle would show (the first line at once, the last one a
// second later), and of the progress lines one on its way at a time, ten a
// second at most, the worker's own closing line last.
TEST(DiskModelTest, AWorkersLinesAreCoalescedWithTheSameOutcome)
{
    ManualClock clock;
    CoreDiskModel model(nullptr);
    QStringList shown;
    QStringList lines;
    QObject watcher;
    NotificationCenter::defaultCenter().addObserver(&watcher, HCDocumentModelsStatusInfoChangedNotification, &model,
                                                    [&](const Notification&) { shown << model.statusInfo(); });
    NotificationCenter::defaultCenter().addObserver(&watcher, HCDocumentModelsProgressInfoChangedNotification, &model,
                                                    [&](const Notification&) { lines << model.progressInfo(); });
    constexpr int kEntries = 2000;
    constexpr quint64 kEntrySize = 100000;
    model.resetProgress(kEntries * kEntrySize);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < kEntries; ++i) {
            model.offerStatusInfo(QString("Extracting: %1").arg(i));
            model.advanceProgress(quint64(i + 1) * kEntrySize);
        }
        model.postProgressInfo("closing");
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents();
    worker.join();
    QCoreApplication::processEvents();
    // The clock stood still while the worker ran: the first line at once,
    // the last one a second later, none between.
    EXPECT_EQ(shown, QStringList({"Extracting: 0"}));
    clock.advance(1000);
    EXPECT_EQ(shown, QStringList({"Extracting: 0", QString("Extracting: %1").arg(kEntries - 1)}));
    // One progress line, then only the closing one: nothing held back comes after it.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.first().endsWith(" of 190.7 MB")) << lines.first().toStdString();
    EXPECT_EQ(lines.last(), "closing");
    clock.advance(1000);
    EXPECT_EQ(lines.size(), 2);
    EXPECT_EQ(model.bytesDone(), kEntries * kEntrySize);
}

// A refresh held back by the mute shows the counts of the latest one.
TEST(DiskModelTest, AHeldBackProgressLineShowsTheLatestCounts)
{
    ManualClock clock;
    CoreDiskModel model(nullptr);
    Recorder progress(HCDocumentModelsProgressInfoChangedNotification, &model);
    QStringList lines;
    QObject watcher;
    NotificationCenter::defaultCenter().addObserver(&watcher, HCDocumentModelsProgressInfoChangedNotification, &model,
                                                    [&](const Notification&) { lines << model.progressInfo(); });
    model.resetProgress(10240000);
    auto onWorker = [](const std::function<void()>& work) {
        std::thread worker(work);
        worker.join();
        QCoreApplication::processEvents();
    };
    onWorker([&] { model.advanceProgress(204800); });
    EXPECT_EQ(lines, QStringList({"200.0 KB of 9.8 MB"}));
    onWorker([&] {
        for (quint64 done = 409600; done <= 2048000; done += 204800)
            model.advanceProgress(done);
    });
    EXPECT_EQ(lines.size(), 1);
    clock.advance(99);
    EXPECT_EQ(lines.size(), 1);
    clock.advance(1);
    EXPECT_EQ(lines, QStringList({"200.0 KB of 9.8 MB", "2.0 MB of 9.8 MB"}));
    EXPECT_EQ(progress.when, QList<qint64>({0, 100}));
    EXPECT_DOUBLE_EQ(model.progressDone(), 20.0);
}

TEST(DiskModelTest, MakeDirHierarchyCreatesWhatIsMissing)
{
    TempFolder folder;
    const std::string base = folder.path();
    EXPECT_EQ(HCDiskModel::makeDirHierarchy((base + "/a//b/c").c_str()), 0);
    struct stat info {};
    EXPECT_EQ(::stat((base + "/a/b/c").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(HCDiskModel::makeDirHierarchy((base + "/a/b/c/").c_str()), 1);

    writeFile(folder.file("file"), "x");
    errno = 0;
    EXPECT_EQ(HCDiskModel::makeDirHierarchy((base + "/file/sub").c_str()), -1);
    EXPECT_EQ(errno, ENOTDIR);

    const std::string tooLong = base + "/" + std::string(1023 - base.size(), 'n');
    ASSERT_EQ(tooLong.size(), 1024u);
    errno = 0;
    EXPECT_EQ(HCDiskModel::makeDirHierarchy(tooLong.c_str()), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST(DiskModelTest, AncestorPaths)
{
    const QList<QPair<QString, QStringList>> cases{
        {"a/b/c", {"a", "a/b", "a/b/c"}},
        {"/a/b", {"/", "/a", "/a/b"}},
        {"single", {"single"}},
    };
    for (const auto& [path, expected] : cases) {
        QStringList paths{"kept"};
        HCDiskModel::addPathsForPath(path, paths);
        EXPECT_EQ(paths, QStringList{"kept"} + expected) << qPrintable(path);
    }
}

TEST(DiskModelTest, FailedOperationReportsOnTheMainThreadAndCancels)
{
    ManualClock clock;
    HCDocument document;
    CoreDiskModel model(&document);
    Recorder errors(HCDiskModelFileIOErrorNotification, &model);
    model.setStatusInfoWithTimer("first");
    model.setStatusInfoWithTimer("held back");
    std::thread worker([&] { model.failOperation("Disk full"); });
    // The worker waits until the main thread has dropped the held-back line.
    while (!document.isCancelling())
        QCoreApplication::processEvents();
    worker.join();
    QCoreApplication::processEvents();
    ASSERT_EQ(errors.posted.size(), 1);
    EXPECT_EQ(errors.posted[0].userInfo["description"].toString(), "Disk full");
    clock.advance(1200);
    EXPECT_EQ(model.statusInfo(), "first");
}

}  // namespace

// A worker paused for a question goes on when the answer clears the flag,
// and when its document closes without an answer.
TEST(DiskModelTest, APausedWorkerGoesOnAtTheAnswerOrTheClose)
{
    HCPauseFlag flag;
    flag.set(true);
    std::atomic<bool> closing{false};
    std::atomic<bool> resumed{false};
    std::thread worker([&] {
        flag.waitWhileSet([&] { return closing.load(); });
        resumed = true;
    });
    EXPECT_TRUE(flag.isSet());
    flag.set(false);
    worker.join();
    EXPECT_TRUE(resumed);

    flag.set(true);
    resumed = false;
    std::thread closed([&] {
        flag.waitWhileSet([&] { return closing.load(); });
        resumed = true;
    });
    closing = true;
    closed.join();
    EXPECT_TRUE(resumed);
    EXPECT_TRUE(flag.isSet());
}
