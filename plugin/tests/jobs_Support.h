#pragma once
// Shared by the plug-in's tests: an isolated home with one controller, job
// documents driven to their end (answering messages and password questions
// as a user would), and small file helpers.

#include "HCMCocoaController.h"
#include "HCDiskModel.h"
#include "HCMDocument.h"
#include "HCPrefsModel.h"
#include "IsolatedHome.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QString>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>

namespace plugintest {

using halcyon::test::CommandResult;
using halcyon::test::runCommand;

inline QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

inline void writeBytes(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(data);
}

inline QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// What a job showed the user on its way.
struct JobLog {
    QStringList messages;
    QStringList questions;
};

// The preference domain follows the isolated home: the shared instance is
// made anew for each test and dropped after it.
struct FreshDefaults {
    FreshDefaults() { UserDefaults::resetStandardUserDefaults(); }
    ~FreshDefaults() { UserDefaults::resetStandardUserDefaults(); }
};

// The answer to a password question that passes the entry over.
inline const QString kSkipAnswer = QStringLiteral("\x01skip");

struct Fixture {
    halcyon::test::IsolatedHome home;
    FreshDefaults defaults;
    halcyon::test::TempFolder work;
    std::unique_ptr<HCMCocoaController> controller = std::make_unique<HCMCocoaController>();

    QString path(const QString& relative = {}) const
    {
        return relative.isEmpty() ? q(work.path()) : q(work.path()) + u'/' + relative;
    }
    HCPrefsModel* prefs() const { return controller->preferences(); }

    hcm::HCDocument* newDocument(const QString& type, const QString& fileName)
    {
        auto* document = new hcm::HCDocument;
        controller->addDocument(document);
        document->setFileType(type);
        document->setFileName(fileName);
        return document;
    }

    // Runs the event loop until the document has closed. Messages are
    // dismissed; each password question takes the next answer (kSkipAnswer:
    // Skip; none left: Abort).
    JobLog finish(hcm::HCDocument* document, QStringList passwords = {}, int timeoutMs = 120000)
    {
        JobLog log;
        QPointer<hcm::HCDocument> watched(document);
        bool closed = false;
        QObject::connect(document, &hcm::HCDocument::closed, [&closed] { closed = true; });
        QElapsedTimer timer;
        timer.start();
        // The loop sleeps until an event or the tick: polling without a
        // pause would take the processor the job needs on a busy machine.
        QTimer tick;
        tick.start(2);
        while (!closed && watched && timer.elapsed() < timeoutMs) {
            QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            if (!watched || closed)
                break;
            const int page = watched->contentTabView()->currentIndex();
            // A message waits for its button: a worker is paused on it, or no worker runs at all.
            if (page == 1 && (!watched->diskModel() || watched->diskModel()->isPaused())) {
                log.messages << watched->alertTitleTextField()->text() + ": " + watched->alertMessageTextField()->text();
                watched->alertDefaultButton()->click();
            } else if (page == 2) {
                log.questions << watched->passwordInfoTextField()->text();
                if (passwords.isEmpty()) {
                    watched->passAbortButton()->click();
                } else if (passwords.first() == kSkipAnswer) {
                    passwords.removeFirst();
                    watched->passSkipButton()->click();
                } else {
                    watched->askPasswordTextField()->setText(passwords.takeFirst());
                    watched->passConfirmButton()->click();
                }
            }
            QThread::msleep(5);
        }
        // Let the deferred deletion run.
        QApplication::processEvents();
        return log;
    }
};

}  // namespace plugintest
