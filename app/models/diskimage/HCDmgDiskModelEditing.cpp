// Adding, deleting and renaming on the attached working volume. What an edit
// removes or replaces is first moved aside into a hidden folder on the same
// volume (never read into memory); a failed or cancelled edit removes what
// it added and moves those items back, and a finished one drops them.
#include "HCDmgDiskModel.h"

#include "HCDmgTreeModel.h"
#include "HCDmgVolumeItem.h"
#include "HCMainThread.h"
#include "MacMetadata.h"
#include "VFWorkFolder.h"
#include "WorkFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <stdio.h>
#include <sys/stat.h>

namespace {
struct Counters {
    qint64 entries, files, folders;
};

bool renameWithoutReplacing(const QString& from, const QString& to)
{
    return ::renameat2(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD, QFile::encodeName(to).constData(),
                       RENAME_NOREPLACE) == 0;
}

// Moves an item to another folder. A folder that moves must be writable for
// us (its ".." changes), so a read-only one is opened for the move and gets
// its own mode back after.
bool moveItem(const QString& from, const QString& to, bool replacing)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    struct stat st {};
    const bool lockedFolder = ::lstat(source.constData(), &st) == 0 && S_ISDIR(st.st_mode) && !(st.st_mode & S_IWUSR);
    if (lockedFolder)
        ::chmod(source.constData(), (st.st_mode & 07777) | S_IWUSR);
    const bool moved = ::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(),
                                   replacing ? 0 : RENAME_NOREPLACE) == 0;
    const int error = errno;
    if (lockedFolder)
        ::chmod(moved ? target.constData() : source.constData(), st.st_mode & 07777);
    errno = error;
    return moved;
}

QString systemReason()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}
}  // namespace

// The items set aside by one edit: where each stood and where it waits.
// They become the edit's to drop only once it is done; until then, taking
// the folder back brings them out beside it.
struct HCDmgAside {
    QString folder;
    std::shared_ptr<VFWorkFolder> work;
    QList<std::pair<QString, QString>> moved;

    // The edit is done: what was set aside goes.
    void drop()
    {
        if (!work)
            return;
        for (const auto& item : std::as_const(moved))
            work->adoptTree(QFile::encodeName(QFileInfo(item.second).fileName()).toStdString());
        work->takeBack();
    }
};

namespace {
using StatusLine = std::function<void(const QString&)>;

// Moves the topmost of the nodes aside (their contents go with them).
// Empty reason on success; on failure what was moved is back.
QString moveAside(const QString& mountPoint, const QList<VFNodePtr>& nodes, HCDmgAside& aside, QString* failedItem,
                  const StatusLine& status)
{
    QStringList names;
    for (const VFNodePtr& node : nodes)
        names << HCRecord(node.get())->fullName();
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    QStringList tops;
    for (const QString& name : std::as_const(names))
        if (tops.isEmpty() || !name.startsWith(tops.last() + u'/'))
            tops << name;
    if (tops.isEmpty())
        return {};
    aside.work = WorkFolders::make(QFileInfo(mountPoint).path());
    if (!aside.work) {
        *failedItem = tops.first().mid(1);
        return HCDmgDiskModel::tr("Overwritten file cannot be preserved.") + u' ' + systemReason();
    }
    aside.folder = WorkFolders::path(*aside.work);
    for (const QString& name : std::as_const(tops)) {
        const QString from = mountPoint + name;
        const QString to = aside.folder + u'/' + QString::number(aside.moved.size());
        status(HCDmgDiskModel::tr("Preserving: %1").arg(QFileInfo(from).fileName()));
        if (!moveItem(from, to, true)) {
            const QString reason = HCDmgDiskModel::tr("Overwritten file cannot be preserved.") + u' ' + systemReason();
            *failedItem = name.mid(1);
            for (auto it = aside.moved.crbegin(); it != aside.moved.crend(); ++it)
                moveItem(it->second, it->first, true);
            aside.work->takeBack();
            aside = {};
            return reason;
        }
        aside.moved.append({from, to});
        // Where the volume keeps metadata beside its items, it goes along.
        const QString sidecar = MacMetadata::sidecarPath(from);
        if (QFileInfo(sidecar).isFile() && !QFileInfo(sidecar).isSymLink()) {
            const QString sidecarAside = to + QLatin1String(".sidecar");
            if (::rename(QFile::encodeName(sidecar).constData(), QFile::encodeName(sidecarAside).constData()) == 0)
                aside.moved.append({sidecar, sidecarAside});
        }
    }
    return {};
}

// Puts every item back; answers the places that could not be restored.
QStringList moveBack(HCDmgAside& aside, const StatusLine& status)
{
    QStringList failed;
    for (auto it = aside.moved.crbegin(); it != aside.moved.crend(); ++it) {
        if (!it->second.endsWith(QLatin1String(".sidecar")))
            status(HCDmgDiskModel::tr("Restoring: %1").arg(QFileInfo(it->first).fileName()));
        if (!moveItem(it->second, it->first, false))
            failed << it->first;
    }
    // What could not be put back waits in the folder, which the message names.
    if (aside.work && failed.isEmpty())
        aside.work->takeBack();
    else if (aside.work)
        aside.work->leave();
    return failed;
}
}  // namespace

// A status line from the worker, shown on the main thread without waiting.
std::function<void(const QString&)> HCDmgDiskModel::statusLine()
{
    return [this](const QString& text) { offerStatusInfo(text); };
}

void HCDmgDiskModel::archiveFiles(const QStringList& fileNames, const QList<HCNewNode>& nodes,
                                  const QList<VFNodePtr>& overwrittenNodes)
{
    m_lastEditCommitted = false;
    HCModelDocument* doc = document();
    HCTreeModel* tree = treeModel();
    if (!doc || !tree || fileNames.isEmpty() || isDocumentClosing() || isDocumentCancelling())
        return;
    setProcessingDocument(true);
    const Counters saved{numberOfEntries(), numberOfFiles(), numberOfFolders()};
    auto end = [&](const QString& message) {
        // The plug-in's job waits here until its message is dismissed.
        if (!message.isEmpty())
            reportError(message);
        if (!isDocumentClosing())
            HCPerformOnMainThread(this, [this] { cancelPreviousPerformRequests(); }, true);
        setNumberOfEntries(saved.entries);
        setNumberOfFiles(saved.files);
        setNumberOfFolders(saved.folders);
        doc->setCancelling(true);
        setProcessingDocument(false);
    };

    // The plug-in's Make Image job: the working image is made here, once
    // the items are known; a failure leaves nothing behind.
    if (doc->reportsToDocument() && m_mountPoint.isEmpty()) {
        if (!createNewArchive(doc->fileName())) {
            QString message = tr("Cannot create image \"%1\".").arg(QFileInfo(doc->fileName()).fileName());
            if (!openFailureReason().isEmpty())
                message += u'\n' + openFailureReason();
            end(message);
            return;
        }
    }

    QStringList added;
    for (const HCNewNode& node : nodes)
        added << HCRecord(node.node.get())->fullName();
    if (const QString refusal = refusalOfVolumeEdit(added, true); !refusal.isEmpty()) {
        end(refusal);
        return;
    }
    HCDmgAside aside;
    QString failedItem;
    const QString preserveFailure = moveAside(m_mountPoint, overwrittenNodes, aside, &failedItem, statusLine());
    if (!preserveFailure.isEmpty()) {
        end(tr("An error occurred while preserving file \"%1\". %2").arg(failedItem, preserveFailure));
        return;
    }
    if (!overwrittenNodes.isEmpty())
        statusLine()(tr("Deleting files..."));
    for (const VFNodePtr& node : overwrittenNodes) {
        setNumberOfEntries(numberOfEntries() - 1);
        if (HCRecord(node.get())->isLeaf())
            setNumberOfFiles(numberOfFiles() - 1);
        else
            setNumberOfFolders(numberOfFolders() - 1);
    }

    resetProgress(tree->totalBytes());
    HCDmgItemCopier copier(
        [this](quint64 bytes) {
            advanceProgress(bytesDone() + bytes);
            return !isDocumentCancelling() && !isDocumentClosing();
        },
        true);
    HCDmgItemCopier::Outcome outcome = HCDmgItemCopier::Outcome::Done;
    for (qsizetype i = 0; i < fileNames.size() && i < nodes.size(); ++i) {
        if (isDocumentClosing() || isDocumentCancelling()) {
            outcome = HCDmgItemCopier::Outcome::Cancelled;
            break;
        }
        const QString& source = fileNames.at(i);
        HCEntryRecord* record = HCRecord(nodes.at(i).node.get());
        const QString shown = QFileInfo(source).fileName();
        offerStatusInfo(tr("Archiving: %1").arg(shown));
        outcome = copier.copy(source, m_mountPoint + record->fullName());
        if (outcome != HCDmgItemCopier::Outcome::Done)
            break;
        if (record->isLeaf())
            setNumberOfFiles(numberOfFiles() + 1);
        else
            setNumberOfFolders(numberOfFolders() + 1);
        record->setIndex(numberOfEntries());
        setNumberOfEntries(numberOfEntries() + 1);
    }
    if (outcome == HCDmgItemCopier::Outcome::Done)
        outcome = copier.finishFolders();
    // What the copies made on the working volume, with the metadata beside
    // it, is the working copy's own: a later take-back removes it.
    const QStringList made = copier.madePaths();
    for (const QString& path : made) {
        adoptInWorkingFolder(path, false);
        adoptInWorkingFolder(MacMetadata::sidecarPath(path), false);
    }

    if (outcome == HCDmgItemCopier::Outcome::Done) {
        aside.drop();
        setBytesDone(totalBytes());
        refreshProgress();
        setProgressDone(100);
        HCPerformOnMainThread(this, [this] { cancelPreviousPerformRequests(); }, true);
        m_changed = true;
        noteEdited(added);
        m_lastEditCommitted = true;
        setProcessingDocument(false);
        return;
    }

    QString message;
    if (outcome == HCDmgItemCopier::Outcome::Failed)
        message = copier.failedItem().isEmpty()
                      ? copier.failureReason()
                      : tr("An error occurred while archiving file \"%1\". %2").arg(copier.failedItem(), copier.failureReason());
    // Back as it was: what was added goes, what was set aside returns.
    for (auto it = made.crbegin(); it != made.crend(); ++it) {
        removeFromWorkingFolder(*it);
        removeFromWorkingFolder(MacMetadata::sidecarPath(*it));
    }
    const QStringList lost = moveBack(aside, statusLine());
    if (!lost.isEmpty())
        message += (message.isEmpty() ? QString() : QStringLiteral("\n"))
                   + tr("These items could not be put back and wait in \"%1\": %2")
                         .arg(aside.folder, lost.join(QLatin1String(", ")));
    end(message);
}

void HCDmgDiskModel::deleteFilesForNodes(const QList<VFNodePtr>& nodes)
{
    m_lastEditCommitted = false;
    HCModelDocument* doc = document();
    if (!doc || nodes.isEmpty() || isDocumentClosing() || isDocumentCancelling())
        return;
    setProcessingDocument(true);
    const Counters saved{numberOfEntries(), numberOfFiles(), numberOfFolders()};
    auto restoreCounters = [&] {
        setNumberOfEntries(saved.entries);
        setNumberOfFiles(saved.files);
        setNumberOfFolders(saved.folders);
    };
    QStringList names;
    for (const VFNodePtr& node : nodes)
        names << HCRecord(node.get())->fullName();
    const QString refusal = refusalOfVolumeEdit(names, false);
    HCDmgAside aside;
    QString failedItem;
    const QString failure = refusal.isEmpty() ? moveAside(m_mountPoint, nodes, aside, &failedItem, statusLine()) : QString();
    if (!refusal.isEmpty() || !failure.isEmpty()) {
        const QString message = !refusal.isEmpty()
                                     ? refusal
                                     : tr("An error occurred while preserving file \"%1\". %2").arg(failedItem, failure);
        HCPerformOnMainThread(this, [this, message] { showFileIOError(message); }, false);
        if (!isDocumentClosing())
            HCPerformOnMainThread(this, [this] { cancelPreviousPerformRequests(); }, true);
        doc->setCancelling(true);
        setProcessingDocument(false);
        return;
    }
    statusLine()(tr("Deleting files..."));
    for (const VFNodePtr& node : nodes) {
        setNumberOfEntries(numberOfEntries() - 1);
        if (HCRecord(node.get())->isLeaf())
            setNumberOfFiles(numberOfFiles() - 1);
        else
            setNumberOfFolders(numberOfFolders() - 1);
    }
    if (isDocumentClosing() || isDocumentCancelling()) {
        const QStringList lost = moveBack(aside, statusLine());
        if (!lost.isEmpty()) {
            const QString message = tr("These items could not be put back and wait in \"%1\": %2")
                                        .arg(aside.folder, lost.join(QLatin1String(", ")));
            HCPerformOnMainThread(this, [this, message] { showFileIOError(message); }, false);
        }
        restoreCounters();
        doc->setCancelling(true);
    } else {
        aside.drop();
        m_lastEditCommitted = true;
    }
    if (!isDocumentClosing())
        HCPerformOnMainThread(this, [this] { cancelPreviousPerformRequests(); }, true);
    m_changed = true;
    noteEdited(names);
    setProcessingDocument(false);
}

void HCDmgDiskModel::renameFiles(const HCRenamedFiles& files)
{
    m_lastEditCommitted = false;
    HCModelDocument* doc = document();
    if (!doc)
        return;
    setProcessingDocument(true);
    const auto oldIt = files.find(HCDmgTreeModel::kOldFileNameKey);
    const auto newIt = files.find(HCDmgTreeModel::kNewFileNameKey);
    const QString oldName = oldIt != files.end() ? oldIt->second.toString() : QString();
    const QString newName = newIt != files.end() ? newIt->second.toString() : QString();
    if (const QString refusal = refusalOfVolumeEdit({oldName}, false); !refusal.isEmpty()) {
        const QString message = tr("An error occurred while renaming file \"%1\".").arg(oldName) + u' ' + refusal;
        HCPerformOnMainThread(this, [this, message] { showFileIOError(message); }, false);
        doc->setCancelling(true);
        setProcessingDocument(false);
        return;
    }
    // Never over an item that has the new name.
    const QString from = m_mountPoint + oldName;
    const QString to = m_mountPoint + u'/' + newName;
    // Nor onto a name the volume takes for another item's.
    const QString twin = newName.isEmpty() ? QString()
                                           : HCDmgVolumeNameTwin(QFileInfo(to).path(), QFileInfo(to).fileName(),
                                                                 QFileInfo(from).fileName());
    if (!oldName.isEmpty() && !newName.isEmpty() && twin.isEmpty() && renameWithoutReplacing(from, to)) {
        m_lastEditCommitted = true;
        // The item's metadata beside it takes the new name too.
        const QString sidecar = MacMetadata::sidecarPath(from);
        if (QFileInfo(sidecar).isFile() && !QFileInfo(sidecar).isSymLink())
            renameWithoutReplacing(sidecar, MacMetadata::sidecarPath(to));
    } else {
        QString message = tr("An error occurred while renaming file \"%1\".").arg(oldName);
        if (!twin.isEmpty())
            message += u' ' + tr("The image cannot tell this name from \"%1\", which is already there.").arg(twin);
        else if (errno == EEXIST)
            message += u' ' + tr("An item named \"%1\" is already there.").arg(QFileInfo(newName).fileName());
        HCPerformOnMainThread(this, [this, message] { showFileIOError(message); }, false);
        doc->setCancelling(true);
    }
    m_changed = true;
    noteEdited({oldName});
    setProcessingDocument(false);
}
