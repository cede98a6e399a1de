#pragma once
// Helpers of the extraction tests: a document whose requests run on a worker
// thread as the window starts them, while the main thread answers the
// overwrite and password questions as the window's sheets do, and records
// everything the models post.

#include "HCZipDiskModel.h"
#include "HCZipTreeModel.h"
#include "NotificationCenter.h"
#include "models_Support.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QThread>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <unistd.h>

#include <gtest/gtest.h>

namespace halcyon::test::extracting {

// Every path below a folder, relative to it, links not followed.
inline QStringList treeOf(const QString& folder)
{
    QStringList paths;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << QDir(folder).relativeFilePath(it.next());
    paths.sort();
    return paths;
}

inline struct stat lstatOf(const QString& path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

// A link's stored target, empty for anything else.
inline QString linkTarget(const QString& path)
{
    char buffer[4096];
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    return length < 0 ? QString() : QFile::decodeName(QByteArray(buffer, length));
}

// One open archive and the answers its questions get.
class Session : public QObject {
public:
    explicit Session(const QString& archive, const QString& type = HCZipArchiveType)
        : document(new QuietDocument)
    {
        opened = document->open(archive, type);
        if (!opened)
            return;
        NotificationCenter& center = NotificationCenter::defaultCenter();
        HCTreeModel* tree = document->treeModel();
        HCDiskModel* disk = document->diskModel();
        center.addObserver(this, HCTreeModelOverwriteInfoNotification, tree, [this, tree](const Notification& n) {
            questions << n.userInfo.value("title").toString() + ": " + n.userInfo.value("message").toString();
            const bool yes = overwriteAnswers.isEmpty() ? true : overwriteAnswers.takeFirst();
            tree->setApplyOverwriteToAll(applyToAll);
            tree->setOverwrite(yes);
            tree->setInfoPaused(false);
        });
        center.addObserver(this, HCDiskModelPasswordRequestedNotification, disk, [this, disk](const Notification& n) {
            passwordRequests << n.userInfo.value("description").toString();
            if (onPasswordRequest)
                onPasswordRequest();
            // Answers run out: the user cancels.
            const auto [password, decision] = passwordAnswers.isEmpty() ? std::pair<QString, int>{QString(), 2}
                                                                        : passwordAnswers.takeFirst();
            document->setFileParameters({{HCFilePasswordKey, HCPasswordData(password)}});
            disk->setPasswordDecision(decision);
            disk->setPaused(false);
        });
        center.addObserver(this, HCDiskModelFileIOErrorNotification, disk,
                           [this](const Notification& n) { errors << n.userInfo.value("description").toString(); });
        center.addObserver(this, HCDiskModelProcessWarningNotification, disk,
                           [this](const Notification& n) { warnings << n.userInfo.value("description").toString(); });
        center.addObserver(this, HCDiskModelOpenWarningNotification, disk,
                           [this](const Notification& n) { openWarnings << n.userInfo.value("description").toString(); });
        center.addObserver(this, HCDocumentModelsProgressInfoChangedNotification, disk, [this, disk](const Notification&) {
            progressLines << disk->progressInfo();
            if (onProgress)
                onProgress();
        });
        center.addObserver(this, HCTreeModelDefaultPreviewAppInfoNotification, tree,
                           [this](const Notification& n) { noApplication << n.userInfo.value("fileName").toString(); });
    }
    ~Session() override
    {
        if (document && !closed)
            delete document;
    }

    HCTreeModel* tree() const { return document->treeModel(); }
    HCZipDiskModel* disk() const { return static_cast<HCZipDiskModel*>(document->diskModel()); }

    QList<VFNodePtr> nodes(const QStringList& fullNames) const
    {
        QList<VFNodePtr> found;
        for (const QString& name : fullNames)
            found << VFNodePtr(tree()->nodeForFullName(name));
        return found;
    }
    QList<VFNodePtr> everything() const { return tree()->root()->children(); }

    // Runs a request on a worker thread and keeps the main thread's events
    // going until it ends, as the window does.
    void run(const std::function<void()>& request)
    {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            request();
            done = true;
        });
        if (!serveEventsUntil([&] { return done.load(); }, 120000)) {
            ADD_FAILURE() << "the request never ended";
            worker.detach();
            return;
        }
        worker.join();
        QCoreApplication::processEvents();
    }
    // The warning after opening, once the model has had its say: none when
    // expected is empty, else one that holds it.
    void expectOpenWarning(const QString& expected)
    {
        disk()->isWarningOnOpen();
        QCoreApplication::processEvents();
        if (expected.isEmpty()) {
            EXPECT_TRUE(openWarnings.isEmpty()) << openWarnings.join('\n').toStdString();
            return;
        }
        ASSERT_EQ(openWarnings.size(), 1);
        EXPECT_TRUE(openWarnings[0].contains(expected)) << openWarnings[0].toStdString();
    }

    void extract(const QList<VFNodePtr>& selected, const QString& destination)
    {
        run([&] { tree()->extractNodesToDestination(selected, destination); });
    }

    QuietDocument* document;
    bool opened = false;
    bool closed = false;
    QList<bool> overwriteAnswers;
    bool applyToAll = false;
    QList<std::pair<QString, int>> passwordAnswers;
    std::function<void()> onProgress;
    // Runs while the worker waits for its password, before the answer.
    std::function<void()> onPasswordRequest;
    QStringList questions, passwordRequests, errors, warnings, openWarnings, progressLines, noApplication;
};

// Sets environment variables for the life of the object.
class Environment {
public:
    void set(const char* name, const QString& value)
    {
        m_saved.append({name, qgetenv(name)});
        qputenv(name, value.toUtf8());
    }
    ~Environment()
    {
        for (auto it = m_saved.crbegin(); it != m_saved.crend(); ++it) {
            if (it->second.isNull())
                qunsetenv(it->first);
            else
                qputenv(it->first, it->second);
        }
    }

private:
    QList<std::pair<const char*, QByteArray>> m_saved;
};

// A document whose worker, each time it looks whether to stop, runs a test's
// hook first; numbering names as the plug-in's jobs do, where asked to.
class HookedDocument : public QuietDocument {
public:
    std::function<void()> onWorkerPoll;
    NameClash policy = NameClash::Ask;

    bool isCancelling() const override
    {
        if (onWorkerPoll && QThread::currentThread() != QCoreApplication::instance()->thread())
            onWorkerPoll();
        return QuietDocument::isCancelling();
    }
    NameClash nameClashPolicy() const override { return policy; }
};

// The overwrite questions with their answers in turn (no once they run
// out), the errors and the warnings of one request.
class QuestionWatch : public QObject {
public:
    QuestionWatch(HCTreeModel* tree, HCDiskModel* disk, QList<bool> answers = {})
        : m_answers(std::move(answers))
    {
        NotificationCenter& center = NotificationCenter::defaultCenter();
        center.addObserver(this, HCTreeModelOverwriteInfoNotification, tree, [this, tree](const Notification& n) {
            questions << n.userInfo.value("message").toString();
            tree->setApplyOverwriteToAll(false);
            tree->setOverwrite(!m_answers.isEmpty() && m_answers.takeFirst());
            tree->setInfoPaused(false);
        });
        center.addObserver(this, HCDiskModelFileIOErrorNotification, disk,
                           [this](const Notification& n) { errors << n.userInfo.value("description").toString(); });
        center.addObserver(this, HCDiskModelProcessWarningNotification, disk,
                           [this](const Notification& n) { warnings << n.userInfo.value("description").toString(); });
    }

    QStringList questions, errors, warnings;

private:
    QList<bool> m_answers;
};

// Runs a Python script that writes archives into a folder; false when
// python3 is missing or fails.
inline bool makeArchives(const TempFolder& folder, const char* script)
{
    writeFile(folder.file("make.py"), script);
    return haveCommand("python3") && runCommand({"python3", "make.py", folder.path()}, folder.path()).status == 0;
}

}  // namespace halcyon::test::extracting
