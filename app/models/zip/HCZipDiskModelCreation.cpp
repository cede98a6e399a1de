// Creating ZIP archives and adding items to them.
#include "HCZipDiskModel.h"

#include "HCMainThread.h"
#include "HCZipCallbacks.h"
#include "HCZipEditSupport.h"
#include "HCZipErrorText.h"
#include "HCZipMemberNames.h"
#include "VFAppleDouble.h"
#include "VFWorkFolder.h"
#include "WorkFolders.h"
#include "ZipArchive.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>

namespace {
constexpr unsigned long kAddBufferSize = 204800;
// Folders and empty files go in without encryption; files of at most four
// bytes are stored.
constexpr int kAddSmartness = zipsmSmartPass | zipsmSmartAdd | zipsmNotCompSmall;
constexpr unsigned long kFilePartnerAttributes = 0x81ED4006;
constexpr unsigned long kFolderPartnerAttributes = 0x81A44004;
// Taken off a partner's size in addPartner(), so that just the bytes beyond it count as progress.
constexpr quint64 kAppleDoubleOverhead = 82;
constexpr size_t kLinkTextLimit = 4096;

// Turns the tag of the encryption setting into the engine's method; a tag not listed here, like
// the 0 read from a missing setting, gives encNone.
int engineEncryptionMethod(int tag)
{
    switch (tag) {
    case 30007:
        return encStandard;
    case 30008:
        return encWinZipAes128;
    case 30009:
        return encWinZipAes192;
    case 30010:
        return encWinZipAes256;
    default:
        return encNone;
    }
}

// Writes one entry from bytes in memory: a link's text or a partner.
void writeMember(CZipArchive& archive, const QByteArray& name, unsigned long attributes, qint64 time, int level,
                 const QByteArray& data)
{
    CZipFileHeader header;
    header.SetFileName(name.constData());
    archive.SetFileHeaderAttr(header, attributes);
    header.SetTime(time_t(time));
    // ZIP_INDEX_NONE appends the entry instead of replacing one. Callers rely on this: they take
    // the last index as that of the entry just written.
    if (!archive.OpenNewFile(header, level, nullptr, ZIP_INDEX_NONE))
        CZipException::Throw(HCZipOwnFailure);
    // The engine reports some failures by returning false and others by throwing; both leave here
    // as exceptions.
    try {
        if (!archive.WriteNewFile(data.constData(), unsigned(data.size())) || !archive.CloseNewFile(false))
            CZipException::Throw(HCZipOwnFailure);
    } catch (...) {
        // The entry is still open in the engine, so it is closed in the after-failure mode. A
        // second failure while doing so is swallowed, because the first one holds the cause the
        // user should see.
        try {
            archive.CloseNewFile(true);
        } catch (...) {
        }
        throw;
    }
}

QByteArray readLinkText(const QByteArray& native)
{
    // readlink() writes no terminating zero; the buffer is therefore cut to the length it returns.
    QByteArray text(qsizetype(kLinkTextLimit), '\0');
    const ssize_t length = ::readlink(native.constData(), text.data(), kLinkTextLimit);
    if (length < 0)
        CZipException::ThrowSystem(errno, native.constData());
    text.truncate(qsizetype(length));
    return text;
}

// A folder whose contents cannot be listed would go in empty without a word.
void checkFolderReadable(const QByteArray& native)
{
    DIR* folder = ::opendir(native.constData());
    if (!folder)
        CZipException::ThrowSystem(errno, native.constData());
    ::closedir(folder);
}

}  // namespace

// The settings of one add, read once by archiveFiles() and used for all its items, so that a
// change made meanwhile cannot split the add between two settings.
struct HCZipDiskModel::AddParameters {
    bool preserveMac = false;
    // Unset means no password. The bytes live here because the engine is handed a pointer to them
    // for each item.
    std::optional<QByteArray> password;
    int encryptionMethod = encNone;
    // -1 asks the engine for its default level; 0 stores without compressing.
    int level = -1;
    QByteArray comment;
};

namespace {
HCZipDiskModel::AddParameters readParameters(const HCModelDocument* document)
{
    // Without a document the map is empty, and each value below falls back to its default.
    const QVariantMap values = document ? document->fileParameters() : QVariantMap();
    HCZipDiskModel::AddParameters parameters;
    parameters.preserveMac = values.value(HCPreserveMacKey).toBool();
    if (values.value(HCFileUsesPasswordKey).toBool()) {
        const QString password = HCPasswordFromData(values.value(HCFilePasswordKey).toByteArray());
        // An empty password counts as none, even when the setting says one is used.
        if (!password.isEmpty()) {
            parameters.password = password.toUtf8();
            parameters.encryptionMethod = engineEncryptionMethod(values.value(HCEncryptionMethodKey).toInt());
        }
    }
    // The flag tells a chosen level 0 from a missing or unreadable value, which toInt() would also
    // return as 0.
    bool isLevel = false;
    const int level = values.value(HCCompressionLevelKey).toInt(&isLevel);
    parameters.level = isLevel ? level : -1;
    parameters.comment = values.value(HCFileCommentKey).toString().toUtf8();
    return parameters;
}

// The bytes a new entry is stored under: the name's own bytes where they are
// not what the full name spells.
QByteArray storedMemberName(const HCNewNode& newNode, const QString& memberName, bool isFolder)
{
    const QByteArray stored = newNode.extra.value(QStringLiteral("storedName")).toByteArray();
    // The stored bytes come without the slash that marks a folder, so "docs" becomes "docs/"; the
    // member name already carries it.
    return stored.isEmpty() ? memberName.toUtf8() : isFolder ? stored + '/' : stored;
}

// ZIP names read a backslash as "/": such a name would come back as other
// folders than the one it was added to, and could meet another member's
// name. The first new member's name that holds one; empty when none does.
QString nameWithBackslash(const QList<HCNewNode>& nodes)
{
    for (const HCNewNode& newNode : nodes) {
        const HCEntryRecord* record = HCRecord(newNode.node.get());
        const QString name = HCZipMemberName(record->fullName(), !record->isLeaf());
        // The test looks at the bytes that would be written, while the readable name is returned
        // for the message.
        if (storedMemberName(newNode, name, !record->isLeaf()).contains('\\'))
            return name;
    }
    return {};
}
}  // namespace

// Makes an empty archive at the path. A failure gives false rather than an exception, and the file
// that stood at the path is kept, since the last step that can fail is the rename over it.
bool HCZipDiskModel::createNewArchive(const QString& path)
{
    const QVariantMap settings = document() ? document()->archiveParameters() : QVariantMap();
    // The volume size is just noted here; the empty archive is still a single file. The volumes
    // appear with the first edit, which sees the size and writes the archive anew in segments.
    setVolumeSize(settings.value(HCVolumeSizeKey).toULongLong());
    const QByteArray comment = settings.value(HCArchiveCommentKey).toString().toUtf8();
    const QByteArray native = QFile::encodeName(path);
    // Written in a work folder beside the target and moved over it when
    // complete, so that a failure leaves whatever stood there; the work
    // folder then takes back only the file made here.
    const QFileInfo target(path);
    const std::shared_ptr<VFWorkFolder> work = WorkFolders::make(target.path());
    const QByteArray name = QFile::encodeName(target.fileName());
    // O_EXCL refuses a name that already exists in the work folder, and mode 0600 keeps the file
    // private until it is finished.
    const int descriptor = work ? ::openat(work->folder(), name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)
                                : -1;
    if (descriptor < 0)
        return false;
    // Must come before the descriptor is closed: it tells the work folder which file is its own to
    // remove.
    work->madeFrom(descriptor);
    ::close(descriptor);
    const QByteArray temporary = WorkFolders::nativePath(*work) + '/' + name;
    try {
        m_archive->Open(temporary.constData(), CZipArchive::zipCreate, 0);
        if (!comment.isEmpty() && !m_archive->SetGlobalComment(comment.constData()))
            CZipException::Throw(HCZipOwnFailure);
        m_archive->Close(CZipArchive::afNoException, false);
        // The mask can be read just by setting it, so it is put back at once. With a mask of 022
        // the file gets 0666 & ~022 = 0644, as an ordinarily created file would.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::chmod(temporary.constData(), 0666 & ~mask);
        // The work folder lies in the target's own folder, so this is a plain rename that replaces
        // an old file in one step.
        if (::rename(temporary.constData(), native.constData()) != 0)
            CZipException::ThrowSystem(errno, native.constData());
    } catch (...) {
        try {
            m_archive->Close(CZipArchive::afAfterException, false);
        } catch (...) {
        }
        return false;
    }
    // The first edit compares the file on disk with this identity and refuses to run if another
    // program has changed it.
    m_listedFile = HCFileIdentity::of(path);
    setNumberOfEntries(0);
    setNumberOfFiles(0);
    setNumberOfFolders(0);
    return true;
}

// Adding runs in three steps: open the archive for editing without the overwritten entries, append
// the new items one by one, then commit. Until the commit the archive on disk is untouched, so a
// failure in any step just drops the edit.
void HCZipDiskModel::archiveFiles(const QStringList& fileNames, const QList<HCNewNode>& nodes,
                                  const QList<VFNodePtr>& overwrittenNodes)
{
    m_editCommitted = false;
    if (nodes.isEmpty() || isDocumentClosing() || isDocumentCancelling())
        return;
    setProcessingDocument(true);
    // Kept for fail(): the counts change with each item added, and a dropped edit must not leave
    // them raised.
    const qint64 entriesBefore = numberOfEntries();
    const qint64 filesBefore = numberOfFiles();
    const qint64 foldersBefore = numberOfFolders();
    const AddParameters parameters = readParameters(document());
    m_archive->SetEncryptionMethod(parameters.password ? parameters.encryptionMethod : encNone);

    // The way out for each failure below. It restores the counts and drops the edit; a stop marks
    // the document as cancelling, other causes are reported with the message. Processing ends
    // last, when the model is consistent again.
    auto fail = [&](int cause, const QString& message) {
        setNumberOfEntries(entriesBefore);
        setNumberOfFiles(filesBefore);
        setNumberOfFolders(foldersBefore);
        dropFailedEdit(cause, message);
        if (HCZipIsStop(cause) && !isDocumentClosing())
            HCPerformOnMainThread(this, [this] { cancelPreviousPerformRequests(); }, true);
        setProcessingDocument(false);
    };

    // Refused before anything is written.
    if (const QString name = nameWithBackslash(nodes); !name.isEmpty()) {
        fail(HCZipNameWithBackslash, archivingError(name, CZipException(HCZipNameWithBackslash)));
        return;
    }

    // Opening the edit adds the sizes of the removed files to this total, so it has to start from
    // 0.
    setTotalBytes(0);
    try {
        QList<HCZipDeletedItem> replaced;
        replaced.reserve(overwrittenNodes.size());
        for (const VFNodePtr& node : overwrittenNodes)
            replaced.append(node);
        // Scoped to this block, so that the removal's callback is gone before the one for adding
        // is installed.
        HCZipScopedCallback<HCZipPreserveCallback> removing(*m_archive, this, CZipActionCallback::cbDelete);
        openAndPreserveArchiveWithDeletedNodes(replaced);
    } catch (const CZipException& e) {
        fail(e.m_iCause, cannotModifyText(e));
        return;
    } catch (...) {
        fail(HCZipOwnFailure, cannotModifyText(HCZipOwnFailure));
        return;
    }

    // The removal ran its own progress; adding starts over with the size of the whole tree as its
    // total.
    resetProgress(treeModel() ? treeModel()->totalBytes() : 0);
    // Counted from the edited archive, where the overwritten entries are already missing. Each new
    // item then raises it from its own index.
    setNumberOfEntries(qint64(m_archive->GetCount(false)));
    QString currentName;
    try {
        HCZipScopedCallback<HCZipMainCallback> adding(*m_archive, this, CZipActionCallback::cbAdd);
        for (qsizetype i = 0; i < nodes.size(); ++i) {
            // Checked between items too; the exception takes the same way out as a stop reported
            // by the callback.
            if (isDocumentClosing() || isDocumentCancelling())
                CZipException::Throw(CZipException::abortedAction);
            const HCEntryRecord* record = HCRecord(nodes[i].node.get());
            currentName = HCZipMemberName(record->fullName(), !record->isLeaf());
            addNewItem(nodes[i], i < fileNames.size() ? fileNames[i] : QString(), parameters);
            // Done after each item, so that if a later one fails, the work folder knows the
            // volumes written so far and can remove them.
            adoptWrittenVolumes();
        }
        // Cleared here and in both handlers below, so the password does not stay in the engine
        // after the add.
        m_archive->SetPassword(nullptr);
        currentName.clear();
        commitEdit();
    } catch (const CZipException& e) {
        m_archive->SetPassword(nullptr);
        // Past the last item, the failure is the commit's: it names the file
        // it met, such as a volume whose name is taken.
        fail(e.m_iCause, currentName.isEmpty() ? cannotSaveText(e) : archivingError(currentName, e));
        return;
    } catch (...) {
        m_archive->SetPassword(nullptr);
        fail(HCZipOwnFailure, currentName.isEmpty()
                                  ? cannotSaveText(CZipException(HCZipOwnFailure))
                                  : archivingError(currentName, CZipException(HCZipOwnFailure)));
        return;
    }
    setProgressDone(100);
    const QString total = stringForSize(totalBytes());
    postProgressInfo(tr("%1 of %2").arg(total, total));
    HCPerformOnMainThread(this, [this] { cancelPreviousPerformRequests(); }, true);
    setProcessingDocument(false);
}

// Writes one item and fills in its record: index, sizes and encryption. The order matters, because
// the item and its partner are each found as the last entry right after being written.
void HCZipDiskModel::addNewItem(const HCNewNode& newNode, const QString& path, const AddParameters& parameters)
{
    HCEntryRecord* record = HCRecord(newNode.node.get());
    const bool isFolder = !record->isLeaf();
    const bool isLink = newNode.extra.value(QStringLiteral("isSymLink")).toBool();
    const QString memberName = HCZipMemberName(record->fullName(), isFolder);
    const QByteArray stored = storedMemberName(newNode, memberName, isFolder);
    // The raw bytes of the path win when given, since a file name that is not valid in the
    // system's encoding does not survive the way through a QString.
    const QByteArray givenPath = newNode.extra.value(QStringLiteral("diskPath")).toByteArray();
    const QByteArray diskPath = givenPath.isEmpty() ? QFile::encodeName(path) : givenPath;
    const qint64 time = record->modificationTime().value_or(0);

    if (!m_archive->SetPassword(parameters.password ? parameters.password->constData() : nullptr))
        CZipException::Throw(HCZipOwnFailure);
    if (isLink) {
        // lstat() describes the link itself, not what it points to. The mode goes into the upper
        // 16 bits of the attributes: mode 0xA1FF gives 0xA1FF4000. The entry's data is the link's
        // text, stored at level 0.
        struct stat st;
        if (::lstat(diskPath.constData(), &st) != 0)
            CZipException::ThrowSystem(errno, stored.constData());
        writeMember(*m_archive, stored, (unsigned long)(st.st_mode) << 16 | 0x4000, time, 0, readLinkText(diskPath));
    } else {
        if (isFolder)
            checkFolderReadable(diskPath);
        if (!m_archive->AddNewFile(diskPath.constData(), stored.constData(), parameters.level, kAddSmartness,
                                   kAddBufferSize))
            CZipException::Throw(HCZipOwnFailure);
    }
    // Counts start at 1 and indexes at 0: after the fifth entry is written, its index is 4.
    const ZIP_INDEX_TYPE index = m_archive->GetCount(false) - 1;
    // Set before the partner is written, so the comment belongs to the item alone.
    if (!parameters.comment.isEmpty() && !m_archive->SetFileComment(index, parameters.comment.constData()))
        CZipException::Throw(HCZipOwnFailure);
    setNumberOfFiles(numberOfFiles() + (isFolder ? 0 : 1));
    setNumberOfFolders(numberOfFolders() + (isFolder ? 1 : 0));
    const CZipFileHeader* header = m_archive->GetFileInfo(index);
    if (!header)
        CZipException::Throw(HCZipOwnFailure);
    // Both values are copied out now, so that the header pointer is not needed once addPartner()
    // has changed the archive.
    const quint64 packed = header->GetDataSize(false, true);
    const bool encrypted = header->m_uEncryptionMethod != encNone;
    record->setIndex(qint64(index));
    setNumberOfEntries(qint64(index) + 1);

    // Cleared first, because addPartner() sets it just when it really writes a partner.
    record->setIndexOfResFork(-1);
    // A link gets no partner, even when Mac data is to be preserved.
    const quint64 partnerPacked = parameters.preserveMac && !isLink ? addPartner(newNode, path, parameters.level) : 0;
    // The tree shows item and partner as one: 1000 packed bytes and a partner of 120 give 1120. A
    // folder also keeps the partner's share on its own.
    record->setPackedNumber(packed + partnerPacked);
    if (isFolder)
        record->setResForkPackedNumber(partnerPacked);
    record->setEncrypted(encrypted && !isFolder);
    if (encrypted && !isFolder) {
        const QString type = record->fdType();
        // Guards against a second suffix when the type is marked as locked already.
        if (!type.endsWith(QLatin1String("Locked")))
            record->setFDType(type + QStringLiteral("Locked"));
    }
}

quint64 HCZipDiskModel::addPartner(const HCNewNode& newNode, const QString& path, int level)
{
    HCEntryRecord* record = HCRecord(newNode.node.get());
    const bool isFolder = !record->isLeaf();
    // Both the file's Mac data and its reading may be missing; either case ends in the 0 below,
    // and the record keeps -1 as its partner index.
    const auto appleDouble = VFAppleDouble::appleDoubleWithFilePath(path);
    const auto partner = appleDouble
                             ? appleDouble->headerDataForEntryIDs({VFAppleDouble::kFinderInfoID, VFAppleDouble::kResourceForkID})
                             : std::nullopt;
    if (!partner || partner->isEmpty())
        return 0;
    const QByteArray stored = newNode.extra.value(QStringLiteral("storedName")).toByteArray();
    // The name is passed without a folder's slash; the second argument says that it is a folder.
    const QByteArray partnerName =
        HCZipPartnerMemberName(stored.isEmpty() ? HCZipMemberName(record->fullName(), false).toUtf8() : stored, isFolder);
    // Level 0 becomes -1 here: with "store" chosen for the files, their partners are still
    // compressed at the default level.
    writeMember(*m_archive, partnerName, isFolder ? kFolderPartnerAttributes : kFilePartnerAttributes,
                record->modificationTime().value_or(0), level == 0 ? -1 : level, *partner);
    const ZIP_INDEX_TYPE partnerIndex = m_archive->GetCount(false) - 1;
    const CZipFileHeader* partnerHeader = m_archive->GetFileInfo(partnerIndex);
    if (!partnerHeader)
        CZipException::Throw(HCZipOwnFailure);
    record->setIndexOfResFork(qint64(partnerIndex));
    setNumberOfEntries(qint64(partnerIndex) + 1);
    // The test prevents an unsigned wrap for small partners: 5082 bytes count as 5000, 60 bytes as
    // 0.
    const quint64 forkBytes =
        quint64(partner->size()) > kAppleDoubleOverhead ? quint64(partner->size()) - kAppleDoubleOverhead : 0;
    // The partner is written from memory rather than by AddNewFile(), so its bytes are added by
    // hand. The base moves as well, or the next item's progress would fall back behind them.
    setStartBytes(startBytes() + forkBytes);
    advanceProgress(bytesDone() + forkBytes);
    return partnerHeader->GetDataSize(false, true);
}

QString HCZipDiskModel::archivingError(const QString& name, const CZipException& e) const
{
    // Name and code go into the text in a single arg() call, so a file name that itself contains
    // "%2" is left as it is.
    const QString code = QString::number(e.m_iCause);
    if (document() && document()->reportsToDocument())
        return HCZipWithReason(tr("An error occured while archiving file %1. Error code: %2").arg(name, code), e);
    return HCZipWithReason(tr("An error occured while archiving file \"%1\". Error code: %2").arg(name, code), e);
}
