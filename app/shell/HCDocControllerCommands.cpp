// The application commands of the controller: preferences, about box, the
// Compress commands, and which of its menu items are offered.
#include "HCDocController.h"

#include "Application.h"
#include "HCAboutBoxController.h"
#include "HCDocument.h"
#include "HCPrefsWinController.h"
#include "HCViewPrefsWinController.h"

#include <QAction>
#include <QFileDialog>

// Asking never creates the window controller, so the answer can be null until showPrefsAction()
// has run.
HCPrefsWinController* HCDocController::prefsWinController() const
{
    return m_prefsWinController;
}

HCAboutBoxController* HCDocController::aboutBoxController() const
{
    return m_aboutBoxController;
}

void HCDocController::showPrefsAction(QObject* /*sender*/)
{
    // Made on first use and kept, with this controller as parent; later calls show the same window
    // again. The updater is handed over only at creation.
    if (!m_prefsWinController) {
        m_prefsWinController = new HCPrefsWinController(preferences(), this);
        m_prefsWinController->setUpdater(updater());
    }
    m_prefsWinController->showWindow();
}

void HCDocController::showAboutBox(QObject* /*sender*/)
{
    if (!m_aboutBoxController)
        m_aboutBoxController = new HCAboutBoxController(this);
    m_aboutBoxController->showWindow();
}

void HCDocController::compressFileAction(QObject* sender)
{
    // Raised before the panels open, so validateMenuItem() keeps the Compress items disabled
    // meanwhile. Each way out below must lower it again, or they stay disabled.
    m_isCompressing = true;
    const int tag = menuTag(qobject_cast<QAction*>(sender));

    QFileDialog filesPanel(nullptr, tr("Choose file(s) to compress:"));
    filesPanel.setObjectName(QStringLiteral("HCCompressFilesPanel"));
    filesPanel.setOption(QFileDialog::DontUseNativeDialog);
    filesPanel.setFileMode(QFileDialog::ExistingFiles);
    filesPanel.setWindowModality(Qt::ApplicationModal);
    const QStringList files = filesPanel.exec() == QDialog::Accepted ? filesPanel.selectedFiles() : QStringList();
    // A cancelled panel gives an empty list too, so both cases end here.
    if (files.isEmpty()) {
        m_isCompressing = false;
        return;
    }

    QFileDialog folderPanel(nullptr, tr("Choose destination folder for compressed file(s):"));
    folderPanel.setObjectName(QStringLiteral("HCCompressDestinationPanel"));
    folderPanel.setOption(QFileDialog::DontUseNativeDialog);
    folderPanel.setFileMode(QFileDialog::Directory);
    folderPanel.setOption(QFileDialog::ShowDirsOnly);
    folderPanel.setLabelText(QFileDialog::Accept, tr("Compress"));
    folderPanel.setWindowModality(Qt::ApplicationModal);
    // value(0) gives an empty string for an empty selection, where indexing would be out of range.
    const QString folder = folderPanel.exec() == QDialog::Accepted ? folderPanel.selectedFiles().value(0) : QString();
    if (folder.isEmpty()) {
        m_isCompressing = false;
        return;
    }

    // Tag 26002 gives gzip and 26003 bzip2; any other tag, 26004 included, falls through to Unix
    // compress.
    const QString type = tag == 26002 ? HCGzipCompressedFileType
                         : tag == 26003 ? HCBzip2CompressedFileType
                                        : HCUnixCompressedFileType;
    // A document without a window: its model's own panel shows the work.
    if (auto* document = qobject_cast<HCDocument*>(makeDocumentOfType(type))) {
        document->setFileType(type);
        // Set before the work starts: without UI, the document's makeWindowControllers() returns
        // without making an archive window.
        document->setHasUI(false);
        addDocument(document);
        document->compressFiles(files, type, folder);
    }
    // Also reached when no HCDocument could be made.
    m_isCompressing = false;
}

bool HCDocController::validateMenuItem(QAction* item)
{
    const int tag = menuTag(item);
    if (tag >= 26002 && tag <= 26004)
        return !m_isCompressing;
    // Validation also retitles this item to match the window's visibility; a controller not yet
    // made counts as hidden. It stays enabled even under a modal window.
    if (tag == 29001) {
        item->setText(HCViewPrefsWinController::toggleItemTitle(m_viewPrefsWinController
                                                                && m_viewPrefsWinController->isVisible()));
        return true;
    }
    Application* app = Application::instance();
    // Remaining items are disabled while a modal window is up; without an Application instance
    // they stay enabled.
    return !app || !app->modalWindow();
}
