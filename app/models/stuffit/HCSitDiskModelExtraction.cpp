// Extracting classic Mac entries: the data fork into the file, the resource
// fork, Finder information and date into its metadata.
#include "HCSitDiskModel.h"

#include "HCDocument.h"
#include "HCMainThread.h"
#include "HCSafeDestination.h"
#include "MacMetadata.h"
#include "XadConstants.h"
#include "XadEngine.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr qsizetype kListedNames = 20;
constexpr qsizetype kFinderInfoSize = 32;

QString listOf(const QStringList& names)
{
    QString text = names.mid(0, kListedNames).join(QLatin1String(", "));
    if (names.size() > kListedNames)
        text += QCoreApplication::translate("HCSitDiskModel", " and %1 more").arg(names.size() - kListedNames);
    return text;
}

void put32(QByteArray& bytes, int at, const QByteArray& code)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = code.size() == 4 ? code[i] : char(0);
}

// Linux keeps no settable creation date; the modification date is all.
void setModificationDate(const QString& path, const QDateTime& date)
{
    if (!date.isValid())
        return;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(date.toSecsSinceEpoch());
    times[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW);
}

// The engine's entries by number.
std::vector<const xadFileInfo*> entriesOf(const xadArchiveInfo* archive)
{
    std::vector<const xadFileInfo*> entries;
    for (const xadFileInfo* fi = archive->fileInfo; fi; fi = fi->next) {
        if (fi->entryNumber >= entries.size())
            entries.resize(size_t(fi->entryNumber) + 1, nullptr);
        entries[fi->entryNumber] = fi;
    }
    return entries;
}
}  // namespace

bool HCSitDiskModel::shouldStop() const
{
    return isDocumentClosing() || isDocumentCancelling();
}

uint32_t HCSitDiskModel::progressOfEntry(uint64_t written)
{
    // A cancel stops the engine inside a long entry, not after it.
    if (shouldStop())
        return 0;
    if (m_extracting)
        advanceProgress(m_entryStart + written);
    return XPR_CONTINUE;
}

HCSitDiskModel::ForkResult HCSitDiskModel::restoreResourceFork(const QString& path, qint64 entry, quint64 size)
{
    if (size == 0)
        return ForkResult::Done;
    if (size > kResourceForkLimit)
        return ForkResult::TooLarge;
    QByteArray fork(qsizetype(size), Qt::Uninitialized);
    const int32_t error = xadFileUnArc(m_xmb, m_archive, XTAG_ENTRY_NUMBER, uint32_t(entry), XTAG_OUT_MEMORY,
                                       fork.data(), XTAG_OUT_SIZE, uint64_t(size), XTAG_PROGRESS_HOOK,
                                       &m_progressHook, XTAG_END);
    if (error == XERR_USER_BREAK)
        return ForkResult::Stopped;
    if (error != 0)
        return ForkResult::Failed;
    m_entryStart += size;
    return MacMetadata::writeResourceFork(path, fork) ? ForkResult::Done : ForkResult::Failed;
}

HCSitDiskModel::ForkResult HCSitDiskModel::fixResForkAndTimeForFile(const QVariantList& file, qint64 key,
                                                                    const xadFileInfo* entry,
                                                                    QStringList& leftOutForks)
{
    const QString path = file.value(HCSitItem::Path).toString();
    const qint64 forkIndex = file.value(HCSitItem::ResForkIndex).toLongLong();
    const bool leaf = file.value(HCSitItem::Leaf).toBool();
    if (leaf && forkIndex != -1) {
        const bool alone = forkIndex == -2;
        const quint64 size = file.value(alone ? HCSitItem::Size : HCSitItem::ResForkSize).toULongLong();
        switch (restoreResourceFork(path, alone ? key : forkIndex, size)) {
        case ForkResult::Done:
            break;
        case ForkResult::TooLarge:
            leftOutForks << file.value(HCSitItem::Name).toString();
            break;
        case ForkResult::Stopped:
            return ForkResult::Stopped;
        case ForkResult::Failed:
            return ForkResult::Failed;
        }
    }
    // Type, creator and flags as the archive holds them; a folder has flags
    // only (at the same place in its information).
    const HCSitMacInfo mac = HCSitMacInfoFromComment(entry ? entry->comment : nullptr);
    const quint16 flags = quint16(file.value(HCSitItem::FinderFlags).toUInt());
    if (flags || (leaf && (!mac.type.isEmpty() || !mac.creator.isEmpty()))) {
        QByteArray info = MacMetadata::readFinderInfo(path).value_or(QByteArray());
        if (info.size() != kFinderInfoSize)
            info = QByteArray(kFinderInfoSize, '\0');
        if (leaf) {
            put32(info, 0, mac.type);
            put32(info, 4, mac.creator);
        }
        info[8] = char(flags >> 8);
        info[9] = char(flags & 0xFF);
        if (!MacMetadata::writeFinderInfo(path, info))
            return ForkResult::Failed;
    }
    setModificationDate(path, file.value(HCSitItem::ModifDate).toDateTime());
    return ForkResult::Done;
}

void HCSitDiskModel::extractFiles(const HCExtractedNodes& files)
{
    HCTreeModel* tree = treeModel();
    const quint64 total = tree ? tree->totalBytes() : 0;
    const quint64 available = tree ? tree->freeDiskSpace() : 0;
    setTotalBytes(total);
    if (total >= available) {
        failOperation(tr("Not enough free disk space available to extract files. %1 of free disk space is needed, "
                         "while only %2 is available. Free some disk space before extracting.")
                          .arg(stringForSize(total), stringForSize(available)));
        return;
    }
    if (files.empty()) {
        if (document())
            document()->setCancelling(true);
        return;
    }
    if (shouldStop() || !isValid())
        return;
    setProcessingDocument(true);
    resetProgress(total);
    m_entryStart = 0;

    HCSafeDestination destination(tree ? tree->extractionFolder() : QString());
    if (!destination.isOpen()) {
        failOperation(tr("Can't extract files to specified destination."));
        setProcessingDocument(false);
        return;
    }
    const std::vector<const xadFileInfo*> entries = entriesOf(m_archive);
    auto entryFor = [&entries](qint64 key) -> const xadFileInfo* {
        return key > 0 && quint64(key) < entries.size() ? entries[size_t(key)] : nullptr;
    };
    QStringList refused, encrypted, leftOutForks;
    struct WaitingFolder {
        QVariantList value;
        qint64 key;
    };
    std::vector<WaitingFolder> waitingFolders;
    QList<QByteArray> parts;
    m_extracting = true;

    auto end = [&](const QString& message) {
        m_extracting = false;
        if (!message.isEmpty())
            reportError(message);
        if (!isDocumentClosing())
            HCPerformOnMainThread(this, [this] { cancelPreviousPerformRequests(); }, true);
        if (document())
            document()->setCancelling(true);
        setProcessingDocument(false);
    };
    auto failedText = [this](const QString& name, int32_t error) {
        QString text = tr("An error occurred while extracting file \"%1\".").arg(name);
        if (error > 0)
            text += u'\n' + QString::fromUtf8(xadGetErrorText(m_xmb, error));
        return text;
    };

    for (const auto& [workKey, value] : files) {
        const qint64* keyPointer = std::get_if<qint64>(&workKey);
        if (!keyPointer)
            continue;
        const qint64 key = *keyPointer;
        if (shouldStop()) {
            end(QString());
            return;
        }
        const QString path = value.value(HCSitItem::Path).toString();
        const QString name = value.value(HCSitItem::Name).toString();
        const HCSafeDestination::Placement placement = destination.place(path, &parts);
        if (placement != HCSafeDestination::Placement::Inside) {
            if (key >= 0)
                refused << name;
            continue;
        }
        int folder = -1;
        int error = 0;
        if (key < 0) {
            // A folder the archive implies without listing it.
            destination.folder(parts, parts.size(), &folder, nullptr, &error);
            continue;
        }
        // Nothing decrypts StuffIt entries: asking for a password would only
        // make the user type one that can never work.
        if (value.value(HCSitItem::Encrypted).toBool()) {
            encrypted << name;
            continue;
        }
        const QString shortName = name.mid(name.lastIndexOf(u'/') + 1);
        offerStatusInfo(tr("Extracting: %1").arg(shortName));

        if (!value.value(HCSitItem::Leaf).toBool()) {
            switch (destination.folder(parts, parts.size(), &folder, nullptr, &error)) {
            case HCSafeDestination::Result::Unsafe:
                refused << name;
                continue;
            case HCSafeDestination::Result::Failed:
                end(failedText(name, 0));
                return;
            case HCSafeDestination::Result::Done:
                waitingFolders.push_back({value, key});
                continue;
            }
        }
        switch (destination.folder(parts, parts.size() - 1, &folder, nullptr, &error)) {
        case HCSafeDestination::Result::Unsafe:
            refused << name;
            continue;
        case HCSafeDestination::Result::Failed:
            end(failedText(name, 0));
            return;
        case HCSafeDestination::Result::Done:
            break;
        }
        // Documents, not programs: the archive stores no Unix mode.
        const QByteArray leafName = parts.last();
        const int fd = ::openat(folder, leafName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == ELOOP) {
                refused << name;
                continue;
            }
            end(failedText(name, 0));
            return;
        }
        int32_t engineError = 0;
        if (value.value(HCSitItem::ResForkIndex).toLongLong() != -2) {
            engineError = xadFileUnArc(m_xmb, m_archive, XTAG_ENTRY_NUMBER, uint32_t(key), XTAG_OUT_FILE_HANDLE, fd,
                                       XTAG_KEEP_PARTIAL, 1u, XTAG_PROGRESS_HOOK, &m_progressHook, XTAG_END);
        }
        ::close(fd);
        if (engineError != 0) {
            ::unlinkat(folder, leafName.constData(), 0);
            end(engineError == XERR_USER_BREAK ? QString() : failedText(name, engineError));
            return;
        }
        const xadFileInfo* entry = entryFor(key);
        if (entry && !(entry->flags & XFIF_RESOURCE_FORK))
            m_entryStart += entry->size;
        switch (fixResForkAndTimeForFile(value, key, entry, leftOutForks)) {
        case ForkResult::Done:
        case ForkResult::TooLarge:
            break;
        case ForkResult::Stopped:
            QFile::remove(path);
            end(QString());
            return;
        case ForkResult::Failed:
            QFile::remove(path);
            QFile::remove(MacMetadata::sidecarPath(path));
            end(tr("An error occurred while restoring Mac contents for file \"%1\".").arg(name));
            return;
        }
    }
    for (const WaitingFolder& waiting : waitingFolders) {
        if (fixResForkAndTimeForFile(waiting.value, waiting.key, entryFor(waiting.key), leftOutForks)
            != ForkResult::Done) {
            end(tr("An error occurred while restoring Mac contents for file \"%1\".")
                    .arg(waiting.value.value(HCSitItem::Path).toString()));
            return;
        }
    }
    m_extracting = false;

    setProgressDone(100);
    const QString line = tr("%1 of %2").arg(stringForSize(total), stringForSize(total));
    HCPerformOnMainThread(this, [this, line] { setProgressInfo(line); }, false);
    HCPerformOnMainThread(this, [this] { cancelPreviousPerformRequests(); }, true);
    setProcessingDocument(false);

    QStringList warnings;
    if (!encrypted.isEmpty())
        warnings << tr("Encrypted StuffIt entries cannot be extracted, so these were left out: %1").arg(listOf(encrypted));
    if (!refused.isEmpty())
        warnings << tr("These items were not extracted, since they would have been written outside the destination "
                       "folder or through a symbolic link: %1")
                        .arg(listOf(refused));
    if (!leftOutForks.isEmpty())
        warnings << tr("These items were extracted without their resource forks, which are larger than 64 MB: %1")
                        .arg(listOf(leftOutForks));
    if (!warnings.isEmpty() && !isDocumentClosing()) {
        const QString warning = warnings.join(QLatin1String("\n\n"));
        reportWarning(warning);
    }
}
