#pragma once
// The archive window tests: the application as main() builds it, on a home
// folder of its own, opening ZIP archives made by zip into real windows.

#include "Application.h"
#include "HCApplication.h"
#include "HCDocController.h"
#include "HCMainWinController.h"
#include "HCPrefsModel.h"
#include "IsolatedHome.h"
#include "MainMenu.h"
#include "SupportFolder.h"
#include "TestSupport.h"
#include "UserDefaults.h"
#include "models_Support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace halcyon::test {

inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

// Runs the event loop until the condition holds or the time is up.
inline bool waitFor(const std::function<bool()>& condition, int milliseconds = halcyon::test::kHangMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(5);
    }
    return true;
}

// A folder of files on disk, zipped by zip with the folder's contents at the
// archive's top level.
inline QString makeZip(const TempFolder& temp, const QString& name, const QStringList& files,
                       const std::function<std::string(const QString&)>& content)
{
    const QString source = qpath(temp.path()) + "/source-" + name;
    for (const QString& file : files) {
        const QString path = source + "/" + file;
        QDir().mkpath(QFileInfo(path).absolutePath());
        writeFile(path.toStdString(), content(file));
    }
    const QString archive = qpath(temp.path()) + "/" + name;
    const CommandResult zipped = runCommand({"zip", "-r", "-q", archive.toStdString(), "."}, source.toStdString());
    EXPECT_EQ(zipped.status, 0) << zipped.output;
    return archive;
}

struct WindowShell {
    IsolatedHome home;
    HCApplication app;
    HCDocController controller;
    MainMenu menu;

    explicit WindowShell(int viewType = HCListViewType)
    {
        UserDefaults::resetStandardUserDefaults();
        app.setDelegate(&controller);
        controller.setMainMenu(&menu);
        controller.awakeFromNib();
        controller.registerDocumentType({HCZipArchiveType, {"zip"}, {}, [] { return new QuietDocument; }});
        controller.preferences()->setDefaultViewType(viewType);
        SupportFolder::prepare();
        SupportFolder::recreateTemporaryFolder("tempApp");
    }
    ~WindowShell()
    {
        HCSetDragRunner({});
        for (Document* d : controller.documents())
            d->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        UserDefaults::resetStandardUserDefaults();
    }
    HCMainWinController* open(const QString& path)
    {
        Document* doc = controller.openDocumentWithContentsOfFile(path, true);
        if (!doc || doc->windowControllers().isEmpty())
            return nullptr;
        auto* window = static_cast<HCMainWinController*>(doc->windowControllers().first());
        window->window()->activateWindow();
        return window;
    }
};

// Makes the window's next work wait until its progress shows, so that a test
// can act while it runs; false where the window holds no test document.
inline bool holdWorkUntilShown(HCMainWinController* window)
{
    auto* document = dynamic_cast<QuietDocument*>(window->archiveDocument());
    if (!document)
        return false;
    document->holdsWorkerUntilShown = true;
    return true;
}

// Waits until the window's operations have ended and what they left for the
// main thread has been delivered.
inline bool waitUntilIdle(HCMainWinController* window)
{
    const bool idle = waitFor([window] {
        return window->workerThreads().runningCount() == 0 && !window->treeModel()->isProcessingDocument();
    });
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return idle;
}

// The window-modal dialog of a type that the window shows now.
template <typename Dialog> Dialog* shownDialog(HCMainWinController* window)
{
    for (Dialog* dialog : window->window()->findChildren<Dialog*>())
        if (dialog->isVisible())
            return dialog;
    return nullptr;
}

inline void clickButton(QMessageBox* box, const QString& text)
{
    ASSERT_NE(box, nullptr);
    for (QAbstractButton* button : box->buttons())
        if (button->text() == text) {
            button->click();
            return;
        }
    FAIL() << "no button " << text.toStdString();
}

// Gives the activation back to the window once its panel or sheet has gone,
// as a window manager does; the offscreen platform leaves none active.
inline void reactivate(HCMainWinController* window)
{
    QTest::qWait(10);
    window->window()->activateWindow();
    waitFor([window] { return QApplication::activeWindow() == window->window(); }, 2000);
}

// Answers the window's open or folder panel with the path.
inline void choosePath(HCMainWinController* window, const QString& path)
{
    QFileDialog* panel = shownDialog<QFileDialog>(window);
    ASSERT_NE(panel, nullptr);
    panel->setDirectory(QFileInfo(path).absolutePath());
    panel->selectFile(path);
    static_cast<QDialog*>(panel)->accept();
    reactivate(window);
}

inline QStringList unzipNames(const QString& archive)
{
    const CommandResult listed = runCommand({"zipinfo", "-1", archive.toStdString()});
    QStringList names = QString::fromStdString(listed.output).split('\n', Qt::SkipEmptyParts);
    names.sort();
    return names;
}

}  // namespace halcyon::test
