// Extraction: a copy from the attached volume; no command runs.
#include "HCDmgDiskModel.h"

#include "HCDmgVolumeItem.h"
#include "HCDocument.h"
#include "HCMainThread.h"

#include <QFileInfo>

#include <algorithm>

namespace {
// Whether the path lies strictly below the folder, by its text: every
// destination of the work list is the folder plus entry names.
bool liesBelow(const QString& path, const QString& folder)
{
    if (folder.isEmpty() || !path.startsWith(folder + u'/'))
        return false;
    const QStringList parts = path.mid(folder.size() + 1).split(u'/');
    return std::none_of(parts.cbegin(), parts.cend(), [](const QString& part) {
        return part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..");
    });
}
}  // namespace

void HCDmgDiskModel::extractFiles(const HCExtractedNodes& files)
{
    HCTreeModel* tree = treeModel();
    HCModelDocument* doc = document();
    if (!tree || !doc)
        return;
    setTotalBytes(tree->totalBytes());
    if (tree->totalBytes() >= tree->freeDiskSpace()) {
        const QString message =
            tr("Not enough free disk space available to extract files. %1 of free disk space is needed, while only %2 is "
               "available. Free some disk space before extracting.")
                .arg(stringForSize(tree->totalBytes()), stringForSize(tree->freeDiskSpace()));
        reportError(message);
        doc->setCancelling(true);
        return;
    }
    if (files.empty()) {
        doc->setCancelling(true);
        return;
    }
    if (isDocumentClosing() || isDocumentCancelling())
        return;
    setProcessingDocument(true);
    resetProgress(tree->totalBytes());
    // A browsed image was listed without its contents: they come now.
    QString attachFailure;
    if (!attachContents(&attachFailure)) {
        reportError(tr("Archive \"%1\" could not be opened.").arg(QFileInfo(doc->fileName()).fileName()) + u'\n'
                    + attachFailure);
        doc->setCancelling(true);
        setProcessingDocument(false);
        return;
    }

    // Folders before their contents.
    QStringList names;
    for (const auto& [key, value] : files)
        if (const QString* name = std::get_if<QString>(&key))
            names << *name;
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int c = a.compare(b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });

    HCDmgItemCopier copier(
        [this](quint64 bytes) {
            advanceProgress(bytesDone() + bytes);
            return !isDocumentCancelling() && !isDocumentClosing();
        },
        false);
    const QString folder = tree->extractionFolder();
    HCDmgItemCopier::Outcome outcome = HCDmgItemCopier::Outcome::Done;
    QString failedEntry;
    for (const QString& fullName : std::as_const(names)) {
        if (isDocumentClosing() || isDocumentCancelling()) {
            outcome = HCDmgItemCopier::Outcome::Cancelled;
            break;
        }
        const QString destination = files.at(fullName).value(0).toString();
        const QString source = m_mountPoint + fullName;
        const QString shown = QFileInfo(source).fileName();
        offerStatusInfo(tr("Extracting: %1").arg(shown));
        failedEntry = fullName.mid(1);
        // Nothing of an image lands outside the folder of the extraction.
        if (!folder.isEmpty() && !liesBelow(destination, folder)) {
            outcome = HCDmgItemCopier::Outcome::Failed;
            break;
        }
        outcome = copier.copy(source, destination);
        if (outcome != HCDmgItemCopier::Outcome::Done)
            break;
    }
    if (outcome == HCDmgItemCopier::Outcome::Done)
        outcome = copier.finishFolders();

    if (outcome == HCDmgItemCopier::Outcome::Done) {
        setBytesDone(totalBytes());
        refreshProgress();
        setProgressDone(100);
        HCPerformOnMainThread(this, [this] { cancelPreviousPerformRequests(); }, true);
        setProcessingDocument(false);
        return;
    }
    if (outcome == HCDmgItemCopier::Outcome::Failed) {
        QString message;
        if (copier.failureReason().isEmpty())
            message = tr("An error occurred while extracting file \"%1\". %2")
                          .arg(failedEntry, tr("The entry's place lies outside the destination folder."));
        else if (copier.failedItem().isEmpty())
            message = copier.failureReason();
        else
            message = tr("An error occurred while extracting file \"%1\". %2")
                          .arg(copier.failedItem().mid(m_mountPoint.size() + 1), copier.failureReason());
        reportError(message);
    }
    if (!isDocumentClosing())
        HCPerformOnMainThread(this, [this] { cancelPreviousPerformRequests(); }, true);
    doc->setCancelling(true);
    setProcessingDocument(false);
}
