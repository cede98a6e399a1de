// Deleting and renaming ZIP entries, and the edit scheme that adding shares.
#include "HCZipDiskModel.h"

#include "HCMainThread.h"
#include "HCZipCallbacks.h"
#include "HCZipEditSupport.h"
#include "HCZipErrorText.h"
#include "HCZipMemberNames.h"
#include "HCZipText.h"
#include "VFWorkFolder.h"
#include "WorkFolders.h"
#include "ZipArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <syslog.h>
#include <vector>

namespace {
QByteArray archivePathOf(const HCModelDocument* document)
{
    return QFile::encodeName(document ? document->fileName() : QString());
}

// An archive may hold a name more than once; the tree shows one node for
// them all, and an edit that takes out the node takes out every entry of
// its name, as tar's does: one left behind would come back at the next
// opening. Adds those to the sorted indexes, and counts the files and
// folders among them (partners count as neither, as in the listing).
void leaveOutSameNames(const CZipArchive& archive, std::vector<ZIP_INDEX_TYPE>& indexes, qint64& files, qint64& folders)
{
    const ZIP_INDEX_TYPE count = archive.GetCount(false);
    if (indexes.empty() || indexes.size() >= size_t(count))
        return;
    CZipString holder;
    QByteArray buffer;
    QSet<QByteArray> keys;
    for (ZIP_INDEX_TYPE index : indexes)
        if (index < count)
            if (const CZipFileHeader* header = archive.GetFileInfo(index))
                keys.insert(HCZipEntryKey(HCZipEntryNameBytes(*header, holder), buffer).toByteArray());
    std::vector<ZIP_INDEX_TYPE> more;
    for (ZIP_INDEX_TYPE i = 0; i < count; ++i) {
        const CZipFileHeader* header = archive.GetFileInfo(i);
        if (!header || std::binary_search(indexes.begin(), indexes.end(), i))
            continue;
        const QByteArrayView name = HCZipEntryNameBytes(*header, holder);
        const QByteArrayView key = HCZipEntryKey(name, buffer);
        if (!keys.contains(QByteArray::fromRawData(key.data(), key.size())))
            continue;
        more.push_back(i);
        QByteArrayView last = name;
        while (last.endsWith('/'))
            last.chop(1);
        if (!last.sliced(last.lastIndexOf('/') + 1).startsWith("._") && !name.startsWith("__MACOSX"))
            ++(header->IsDirectory() ? folders : files);
    }
    if (more.empty())
        return;
    indexes.insert(indexes.end(), more.begin(), more.end());
    std::sort(indexes.begin(), indexes.end());
}

QString volumeName(const QFileInfo& archive, qint64 number)
{
    const QString extension = number <= 99 ? QString::asprintf(".z%02lld", number) : QString::asprintf(".z%lld", number);
    return archive.path() + u'/' + archive.completeBaseName() + extension;
}
}  // namespace

quint64 HCZipDiskModel::volumeSizeFor(qint64 number, int unitTag)
{
    if (number <= 0)
        return 0;
    const quint64 unit = unitTag == 26950 ? 1024ull : unitTag == 26952 ? 1073741824ull : 1048576ull;
    return quint64(number) * unit;
}

void HCZipDiskModel::openAndPreserveArchiveWithDeletedNodes(const QList<HCZipDeletedItem>& items)
{
    // Without its first volume a split archive reads as one whose volumes
    // come on removable disks: refused, saying which volume is missing.
    if (!m_missingFirstVolume.isEmpty()) {
        CZipException missing(CZipException::volumeUnreadable, m_missingFirstVolume.constData());
        missing.m_iSystemError = ENOENT;
        throw missing;
    }
    setBytesDone(0);
    setStartBytes(0);
    setLeftoverBytes(0);
    setProgressDone(0);
    const QByteArray path = archivePathOf(document());
    const bool split = isSegmentedArchive();
    const quint64 keptTotal = totalBytes();
    if (split)
        setTotalBytes(treeModel() && treeModel()->root() ? HCRecord(treeModel()->root())->sizeNumber() : 0);

    // The entries to leave out: stored entries and their partners; folders
    // the archive does not store have negative indexes.
    std::vector<ZIP_INDEX_TYPE> indexes;
    quint64 leftBytes = 0;
    qint64 removedFiles = 0;
    qint64 removedFolders = 0;
    for (const HCZipDeletedItem& item : items) {
        if (isDocumentClosing() || isDocumentCancelling())
            CZipException::Throw(CZipException::abortedAction);
        if (const qint64* index = std::get_if<qint64>(&item)) {
            if (*index >= 0)
                indexes.push_back(ZIP_INDEX_TYPE(*index));
            continue;
        }
        const HCEntryRecord* record = HCRecord(std::get<VFNodePtr>(item).get());
        if (!record)
            continue;
        if (record->index() >= 0) {
            indexes.push_back(ZIP_INDEX_TYPE(record->index()));
            if (record->isLeaf()) {
                leftBytes += record->sizeNumber();
                ++removedFiles;
            } else {
                ++removedFolders;
            }
        } else if (!record->isLeaf()) {
            ++removedFolders;  // one only the paths named: it was counted too
        }
        if (record->indexOfResFork() >= 0)
            indexes.push_back(ZIP_INDEX_TYPE(record->indexOfResFork()));
    }
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    m_indexShift = {};
    CZipArray<ZIP_INDEX_TYPE> left;
    // Once the archive is open: the entries to leave out in it.
    auto settleIndexes = [&](const CZipArchive& archive) {
        leaveOutSameNames(archive, indexes, m_indexShift.sameNameFiles, m_indexShift.sameNameFolders);
        m_indexShift.removed.assign(indexes.begin(), indexes.end());
        m_indexShift.removedFiles = removedFiles;
        m_indexShift.removedFolders = removedFolders;
        left.reserve(indexes.size());
        for (ZIP_INDEX_TYPE index : indexes)
            left.Add(index);
    };

    if (!split) {
        // Writing goes to the engine's private copy beside the archive; the
        // archive itself changes only when the edit is committed.
        m_archive->Open(path.constData(), CZipArchive::zipOpen, 0);
        checkListedFile();
        settleIndexes(*m_archive);
        if (left.empty())
            return;
        setTotalBytes(totalBytes() + leftBytes);
        m_archive->RemoveFiles(left);
        setProgressDone(100);
        return;
    }

    const QByteArray parent = QFile::encodeName(QFileInfo(document()->fileName()).path());
    if (parent.size() + qsizetype(sizeof "/.Halcyon-XXXXXX") > 1024)
        CZipException::ThrowSystem(ENAMETOOLONG, path.constData());
    std::shared_ptr<VFWorkFolder> work = WorkFolders::make(parent);
    if (!work)
        CZipException::ThrowSystem(errno ? errno : EIO, path.constData());
    setWorkFolder(work);
    const QByteArray folder = WorkFolders::nativePath(*work);
    CZipArchive old;
    old.SetExhaustiveRead(true);
    old.Open(path.constData(), CZipArchive::zipOpenReadOnly, HCZipSplitVolumes);
    checkListedFile();
    settleIndexes(old);
    const QByteArray newPath = folder + '/' + QFile::encodeName(QFileInfo(document()->fileName()).fileName());
    m_archive->Open(newPath.constData(), CZipArchive::zipCreateSegm, ZIP_SIZE_TYPE(volumeSize()));
    adoptWrittenVolumes();
    const CZipString comment = old.GetGlobalComment();
    if (!comment.empty())
        m_archive->SetGlobalComment(comment.c_str());
    setTotalBytes(totalBytes() > leftBytes ? totalBytes() - leftBytes : 0);
    CZipArray<ZIP_INDEX_TYPE> kept;
    const ZIP_INDEX_TYPE count = old.GetCount(false);
    size_t next = 0;
    for (ZIP_INDEX_TYPE i = 0; i < count; ++i) {
        if (next < left.size() && left[next] == i) {
            ++next;
            continue;
        }
        kept.Add(i);
    }
    {
        HCZipScopedCallback<HCZipPreserveCallback> preserve(*m_archive, this, CZipActionCallback::cbGet);
        if (!kept.empty() && !m_archive->GetFromArchive(old, kept, true))
            CZipException::Throw(HCZipOwnFailure);
    }
    adoptWrittenVolumes();
    old.Close(CZipArchive::afNoException, false);
    setProgressDone(100);
    setTotalBytes(keptTotal);
}

void HCZipDiskModel::commitEdit()
{
    adoptWrittenVolumes();
    try {
        m_archive->Close(CZipArchive::afNoException, false);
    } catch (...) {
        rebuildArchive();
        throw;
    }
    if (isSegmentedArchive())
        moveVolumesAfterProcessing();
    m_editCommitted = true;
    noteListedFile();
}

void HCZipDiskModel::noteListedFile()
{
    m_listedFile = HCFileIdentity::of(document() ? document()->fileName() : QString());
}

void HCZipDiskModel::checkListedFile() const
{
    if (m_listedFile && HCFileIdentity::of(document() ? document()->fileName() : QString()) != m_listedFile)
        CZipException::Throw(HCZipChangedOnDisk);
}

void HCZipDiskModel::rebuildArchive()
{
    setBytesDone(0);
    setStartBytes(0);
    setLeftoverBytes(0);
    setProgressDone(0);
    try {
        m_archive->Close(CZipArchive::afAfterException, false);
    } catch (const CZipException& e) {
        syslog(LOG_WARNING, "Exception: %i", e.m_iCause);
    } catch (...) {
    }
    if (m_workFolder) {
        adoptWrittenVolumes();
        m_workFolder->takeBack();
        setWorkFolder(nullptr);
    }
}

QString HCZipDiskModel::tempFolder() const
{
    return m_workFolder ? WorkFolders::path(*m_workFolder) : QString();
}

void HCZipDiskModel::setWorkFolder(std::shared_ptr<VFWorkFolder> folder)
{
    m_workFolder = std::move(folder);
    m_adoptedVolumes = 0;
}

void HCZipDiskModel::adoptWrittenVolumes()
{
    if (!m_workFolder || !document())
        return;
    // The engine names the volumes after the archive ("NAME.z01" ...); the
    // last takes the archive's own name when it is closed.
    const QFileInfo archive(document()->fileName());
    while (m_workFolder->adopt(QFile::encodeName(QFileInfo(volumeName(archive, m_adoptedVolumes + 1)).fileName()).toStdString()))
        ++m_adoptedVolumes;
    m_workFolder->adopt(QFile::encodeName(archive.fileName()).toStdString());
}

void HCZipDiskModel::dropFailedEdit(int cause, const QString& message)
{
    rebuildArchive();
    if (HCZipIsStop(cause))
        document()->setCancelling(true);
    else
        failOperation(message);
}

QString HCZipDiskModel::cannotModifyText(int cause, int systemError) const
{
    CZipException e(cause);
    e.m_iSystemError = systemError;
    return cannotModifyText(e);
}

QString HCZipDiskModel::cannotModifyText(const CZipException& e) const
{
    return HCZipWithReason(tr("Cannot open archive \"%1\" for modifying. Error code: %2.")
                               .arg(QFileInfo(document()->fileName()).fileName(), QString::number(e.m_iCause)),
                           e);
}

QString HCZipDiskModel::cannotSaveText(const CZipException& e) const
{
    const QString name = QFileInfo(document()->fileName()).fileName();
    // The plug-in's jobs only make new archives.
    const QString message = document()->reportsToDocument()
                                ? tr("Archive \"%1\" could not be created.").arg(name)
                                : tr("Cannot save the changed archive \"%1\"; it is left as it was.").arg(name);
    return HCZipWithReason(message, HCZipErrorDescriptionNamingFile(e));
}

namespace {
// Every move of a set of volumes goes to a name left free for it (the old
// volumes went aside first): one that is taken meanwhile, or that the old
// set never had, belongs to someone else and is not replaced.
int renameWithoutReplacing(const char* from, const char* to)
{
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // A file system that cannot refuse for us: look first.
    struct stat st;
    if (::lstat(to, &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from, to);
}
}  // namespace

HCZipDiskModel::RenameFunction& HCZipDiskModel::renameFunction()
{
    static RenameFunction function = &renameWithoutReplacing;
    return function;
}

// The new set replaces the old one whole or not at all: the old volumes go
// aside into a hidden folder of their own first (the last one, which names
// the archive, first of all), then the new ones come in (the last one last),
// and a failed rename moves everything back the way it came. The old volumes
// become the edit's to drop only once the new set stands: a process that
// dies between leaves them to come out beside the folder again.
void HCZipDiskModel::moveVolumesAfterProcessing()
{
    if (!m_workFolder)
        return;
    adoptWrittenVolumes();
    const QFileInfo archive(document()->fileName());
    const QString work = tempFolder();
    // Only the engine's volumes: anything else there comes out beside the
    // work folder when it is taken back.
    QSet<QString> written{archive.fileName()};
    for (qint64 number = 1; number <= m_adoptedVolumes; ++number)
        written.insert(QFileInfo(volumeName(archive, number)).fileName());
    QStringList newItems = QDir(work).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    newItems.removeIf([&written](const QString& item) { return !written.contains(item); });
    // The last volume ("zip") sorts after "z01".. only by luck of the
    // extension: put it last explicitly.
    const QString last = archive.fileName();
    if (newItems.removeAll(last) > 0)
        newItems.append(last);
    QStringList oldItems;
    if (QFileInfo::exists(archive.filePath()))
        oldItems << last;
    for (qint64 number = 1; QFileInfo::exists(volumeName(archive, number)); ++number)
        oldItems << QFileInfo(volumeName(archive, number)).fileName();

    struct Move {
        QByteArray from;
        QByteArray to;
    };
    std::vector<Move> done;
    auto undo = [&done] {
        for (auto it = done.rbegin(); it != done.rend(); ++it)
            renameFunction()(it->to.constData(), it->from.constData());
    };
    auto move = [&](const QString& from, const QString& to) {
        const Move step{QFile::encodeName(from), QFile::encodeName(to)};
        if (renameFunction()(step.from.constData(), step.to.constData()) != 0) {
            const int error = errno;
            undo();
            CZipException::ThrowSystem(error, step.to.constData());
        }
        done.push_back(step);
    };
    const std::shared_ptr<VFWorkFolder> aside = oldItems.isEmpty() ? nullptr : WorkFolders::make(archive.path());
    if (!oldItems.isEmpty() && !aside)
        CZipException::ThrowSystem(errno ? errno : EIO, QFile::encodeName(archive.filePath()).constData());
    for (const QString& item : oldItems)
        move(archive.path() + u'/' + item, WorkFolders::path(*aside) + u'/' + item);
    for (const QString& item : newItems)
        move(work + u'/' + item, archive.path() + u'/' + item);
    for (const QString& item : oldItems)
        aside->adopt(QFile::encodeName(item).toStdString());
    if (aside)
        aside->takeBack();
    m_workFolder->takeBack();
    setWorkFolder(nullptr);
}

void HCZipDiskModel::deleteFilesForNodes(const QList<VFNodePtr>& nodes)
{
    m_editCommitted = false;
    if (isDocumentClosing() || isDocumentCancelling())
        return;
    setProcessingDocument(true);
    setStartBytes(0);
    setTotalBytes(0);
    QList<HCZipDeletedItem> items;
    items.reserve(nodes.size());
    for (const VFNodePtr& node : nodes)
        items.append(node);
    bool opened = false;
    try {
        {
            HCZipScopedCallback<HCZipMainCallback> deleting(*m_archive, this, CZipActionCallback::cbDelete);
            openAndPreserveArchiveWithDeletedNodes(items);
        }
        opened = true;
        // Moving data down cannot be stopped; a cancel seen now drops the
        // whole edit instead.
        if (isDocumentClosing() || isDocumentCancelling()) {
            rebuildArchive();
            document()->setCancelling(true);
        } else {
            commitEdit();
            m_indexShift.valid = true;
        }
    } catch (const CZipException& e) {
        dropFailedEdit(e.m_iCause, opened ? cannotSaveText(e) : cannotModifyText(e));
    } catch (...) {
        dropFailedEdit(HCZipOwnFailure, cannotModifyText(HCZipOwnFailure));
    }
    if (!isDocumentClosing())
        HCPerformOnMainThread(this, [this] { cancelPreviousPerformRequests(); }, true);
    setProcessingDocument(false);
}

void HCZipDiskModel::renameFiles(const HCRenamedFiles& files)
{
    m_editCommitted = false;
    if (isDocumentClosing() || isDocumentCancelling())
        return;
    setProcessingDocument(true);
    setTotalBytes(treeModel() ? treeModel()->totalBytes() : 0);
    QList<HCZipDeletedItem> items;
    for (const auto& [key, name] : files)
        if (const qint64* index = std::get_if<qint64>(&key))
            items.append(*index);
    try {
        HCZipScopedCallback<HCZipRestoreCallback> removing(*m_archive, this, CZipActionCallback::cbDelete);
        openAndPreserveArchiveWithDeletedNodes(items);
    } catch (const CZipException& e) {
        dropFailedEdit(e.m_iCause, cannotModifyText(e));
        if (!isDocumentClosing())
            HCPerformOnMainThread(this, [this] { cancelPreviousPerformRequests(); }, true);
        setProcessingDocument(false);
        return;
    }

    setBytesDone(0);
    setStartBytes(0);
    setLeftoverBytes(0);
    setProgressDone(0);
    QString currentName;
    bool copied = false;
    try {
        // The renamed entries come from the archive as it still stands on
        // disk, and go to the end of the edited one under their new names.
        HCZipScopedCallback<HCZipMainCallback> renaming(*m_archive, this, CZipActionCallback::cbGet);
        CZipArchive source;
        source.SetExhaustiveRead(true);
        source.Open(archivePathOf(document()).constData(), CZipArchive::zipOpenReadOnly, HCZipSplitVolumes);
        for (const auto& [key, name] : files) {
            const qint64* index = std::get_if<qint64>(&key);
            if (!index || *index < 0)
                continue;
            if (isDocumentClosing() || isDocumentCancelling())
                CZipException::Throw(CZipException::abortedAction);
            currentName = name.toString();
            const QByteArray newName = currentName.toUtf8();
            if (!m_archive->GetFromArchive(source, ZIP_INDEX_TYPE(*index), newName.constData(), ZIP_INDEX_NONE, true))
                CZipException::Throw(HCZipOwnFailure);
            m_indexShift.appended.push_back(*index);
        }
        source.Close(CZipArchive::afNoException, false);
        currentName.clear();
        copied = true;
        commitEdit();
        m_indexShift.valid = true;
    } catch (const CZipException& e) {
        // Before the first entry the archive could not be read; after the
        // last, the edit could not take its place.
        QString message;
        if (copied)
            message = cannotSaveText(e);
        else if (currentName.isEmpty())
            message = cannotModifyText(e);
        else
            message = HCZipWithReason(tr("An error occured while reanming file \"%1\". Error code: %2")
                                          .arg(currentName, QString::number(e.m_iCause)),
                                      e);
        dropFailedEdit(e.m_iCause, message);
        if (!isDocumentClosing())
            HCPerformOnMainThread(this, [this] { cancelPreviousPerformRequests(); }, true);
        setProcessingDocument(false);
        return;
    }
    setProgressDone(100);
    const QString total = stringForSize(totalBytes());
    postProgressInfo(tr("%1 of %2").arg(total, total));
    HCPerformOnMainThread(this, [this] { cancelPreviousPerformRequests(); }, true);
    setProcessingDocument(false);
}
