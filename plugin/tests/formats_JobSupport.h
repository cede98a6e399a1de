#pragma once
// Helpers of the format job tests: a job document of a type, run to its end
// while the main thread dismisses every message as the job view's button
// does, and a comparison of folders made by us and by a peer.

#include "HCDocument.h"
#include "HCMCocoaController.h"
#include "HCMDocument.h"
#include "HCTreeModel.h"
#include "IsolatedHome.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QThread>

#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace halcyon::test::jobs {

inline QString qpath(const std::string& path)
{
    return QString::fromStdString(path);
}

// The shared controller of the process, made once, with preferences and
// scratch folders of its own for the whole run.
// Writes a test file, making its folders.
inline void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

inline HCMCocoaController* controller()
{
    static IsolatedHome* home = new IsolatedHome;
    Q_UNUSED(home);
    static HCMCocoaController* shared = HCMCocoaController::sharedController()
        ? HCMCocoaController::sharedController()
        : new HCMCocoaController;
    return shared;
}

struct JobOutcome {
    QStringList messages;  // every message the job view showed, in order
    QStringList titles;    // and the title over each
    bool ended = false;
};

// Makes a document of the type on the path, starts it with `start` and runs
// the main thread until it closes, pressing the message view's button.
inline JobOutcome runJob(const QString& type, const QString& path,
                         const std::function<void(hcm::HCDocument*)>& start, int timeoutMs = 120000,
                         const std::function<void(hcm::HCDocument*)>& setUp = {})
{
    controller();
    JobOutcome outcome;
    QPointer<hcm::HCDocument> document = new hcm::HCDocument;
    document->setFileType(type);
    document->setFileName(path);
    if (setUp)
        setUp(document);
    QObject::connect(document, &hcm::HCDocument::closed, [&outcome] { outcome.ended = true; });
    start(document);
    QElapsedTimer clock;
    clock.start();
    while (!outcome.ended && clock.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (document && document->contentTabView() && document->contentTabView()->currentIndex() == 1
            && !document->alertMessageTextField()->text().isEmpty()) {
            outcome.messages << document->alertMessageTextField()->text();
            outcome.titles << document->alertTitleTextField()->text();
            document->alertMessageTextField()->clear();
            document->defaultButtonAction();
        }
        QThread::msleep(5);
    }
    // Let the controller let go of the document.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return outcome;
}

inline JobOutcome extractAll(const QString& type, const QString& archive, const QString& destination)
{
    return runJob(type, archive, [destination](hcm::HCDocument* d) { d->readAndExtractAllToDestination(destination); });
}

// Every item below a folder (links not followed): its kind, permission bits
// that matter to a peer's extraction, and its data or link target.
inline QMap<QString, QByteArray> contentsOf(const QString& folder)
{
    QMap<QString, QByteArray> items;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        ::lstat(QFile::encodeName(path).constData(), &st);
        QByteArray value;
        if (S_ISDIR(st.st_mode)) {
            value = "dir";
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
            value = "link:" + QByteArray(target, n < 0 ? 0 : n);
        } else {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            value = "file:" + file.readAll();
        }
        items.insert(QDir(folder).relativeFilePath(path), value);
    }
    return items;
}

inline QStringList namesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace halcyon::test::jobs
