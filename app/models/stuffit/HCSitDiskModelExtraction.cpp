// Extracting classic Mac entries: the data fork into the file, the resource
// fork, Finder information and date into its metadata.
#include "HCSitDiskModel.h"

#include "HCExtractionRun.h"
#include "HCMainThread.h"
#include "MacMetadata.h"
#include "XadConstants.h"
#include "XadEngine.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr qsizetype kFinderInfoSize = 32;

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
    if (error != 0) {
        m_forkError = error;
        return ForkResult::Damaged;
    }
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
    bool damaged = false;
    if (leaf && forkIndex != -1) {
        const bool alone = forkIndex == -2;
        const quint64 size = file.value(alone ? HCSitItem::Size : HCSitItem::ResForkSize).toULongLong();
        switch (restoreResourceFork(path, alone ? key : forkIndex, size)) {
        case ForkResult::Done:
            break;
        case ForkResult::TooLarge:
            leftOutForks << file.value(HCSitItem::Name).toString();
            break;
        case ForkResult::Damaged:
            damaged = true;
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
    return damaged ? ForkResult::Damaged : ForkResult::Done;
}

void HCSitDiskModel::extractFiles(const HCExtractedNodes& files)
{
    HCExtractionRun run(*this);
    if (!isValid() || !run.begin(files))
        return;
    m_entryStart = 0;
    if (readArchiveInfo() != 0) {
        run.fail(tr("Cannot open archive \"%1\" for reading.").arg(QFileInfo(document()->fileName()).fileName()));
        return;
    }
    struct Release {
        xadLibraryBase* xmb;
        xadArchiveInfo* archive;
        ~Release() { xadFreeInfo(xmb, archive); }
    } release{m_xmb, m_archive};
    const std::vector<const xadFileInfo*> entries = entriesOf(m_archive);
    auto entryFor = [&entries](qint64 key) -> const xadFileInfo* {
        return key > 0 && quint64(key) < entries.size() ? entries[size_t(key)] : nullptr;
    };
    struct WaitingFolder {
        QVariantList value;
        qint64 key;
    };
    std::vector<WaitingFolder> waitingFolders;
    QList<QByteArray> parts;
    m_extracting = true;
    auto stop = [&] {
        m_extracting = false;
        run.stop();
    };

    for (const auto& [workKey, value] : files) {
        const qint64* keyPointer = std::get_if<qint64>(&workKey);
        if (!keyPointer)
            continue;
        const qint64 key = *keyPointer;
        if (run.shouldStop()) {
            stop();
            return;
        }
        const QString path = value.value(HCSitItem::Path).toString();
        const QString name = value.value(HCSitItem::Name).toString();
        if (key < 0) {
            // A folder the archive implies without listing it.
            int fd = -1;
            int error = 0;
            if (run.destination().place(path, &parts) == HCSafeDestination::Placement::Inside)
                run.destination().folder(parts, parts.size(), &fd, nullptr, &error);
            continue;
        }
        if (!run.place(path, name, &parts))
            continue;
        // Nothing decrypts StuffIt entries: asking for a password, or naming
        // one in the warning, would only make the user try one that can
        // never work.
        if (value.value(HCSitItem::Encrypted).toBool()) {
            run.note(name, HCEntryOutcome::Undecryptable);
            continue;
        }
        offerStatusInfo(tr("Extracting: %1").arg(name.mid(name.lastIndexOf(u'/') + 1)));

        const bool leaf = value.value(HCSitItem::Leaf).toBool();
        if (!leaf) {
            if (run.folder(parts, parts.size(), name, nullptr)) {
                waitingFolders.push_back({run.placedValue(value), key});
            } else if (run.hasEnded()) {
                m_extracting = false;
                return;
            }
            continue;
        }
        // Documents, not programs: the archive stores no Unix mode.
        const QByteArray leafName = parts.last();
        int folder = -1;
        int fd = -1;
        const int error = run.makeItem(parts, name, [&](int into, bool mustBeNew) {
            folder = into;
            fd = ::openat(into, leafName.constData(),
                          O_WRONLY | O_CREAT | (mustBeNew ? O_EXCL : O_TRUNC) | O_NOFOLLOW | O_CLOEXEC, 0666);
            return fd < 0 ? errno : 0;
        });
        if (error == -1) {
            if (run.hasEnded()) {
                m_extracting = false;
                return;
            }
            continue;
        }
        if (fd < 0) {
            if (!run.systemError(name, error)) {
                m_extracting = false;
                return;
            }
            continue;
        }
        int32_t engineError = 0;
        if (value.value(HCSitItem::ResForkIndex).toLongLong() != -2) {
            engineError = xadFileUnArc(m_xmb, m_archive, XTAG_ENTRY_NUMBER, uint32_t(key), XTAG_OUT_FILE_HANDLE, fd,
                                       XTAG_KEEP_PARTIAL, 1u, XTAG_PROGRESS_HOOK, &m_progressHook, XTAG_END);
        }
        const int writeError = errno;
        ::close(fd);
        const xadFileInfo* entry = entryFor(key);
        if (entry && !(entry->flags & XFIF_RESOURCE_FORK))
            m_entryStart += entry->size;
        if (engineError != 0) {
            ::unlinkat(folder, leafName.constData(), 0);
            run.removedItem(parts);
            if (engineError == XERR_USER_BREAK) {
                stop();
                return;
            }
            if (engineError == XERR_WRITE_OUTPUT) {
                if (!run.systemError(name, writeError)) {
                    m_extracting = false;
                    return;
                }
                continue;
            }
            if (engineError == XERR_WRONG_PASSWORD)
                run.note(name, HCEntryOutcome::Undecryptable);
            else
                run.note(name, HCEntryOutcome::Damaged, QString::fromUtf8(xadGetErrorText(m_xmb, engineError)));
            continue;
        }
        QStringList leftOutForks;
        const QVariantList placed = run.placedValue(value);
        switch (fixResForkAndTimeForFile(placed, key, entry, leftOutForks)) {
        case ForkResult::Done:
        case ForkResult::TooLarge:
            run.extracted();
            for (const QString& leftOut : std::as_const(leftOutForks))
                run.note(leftOut, HCEntryOutcome::WithoutMacContents, tr("its resource fork is larger than 64 MB"));
            break;
        case ForkResult::Damaged:
            if (value.value(HCSitItem::ResForkIndex).toLongLong() == -2) {
                // The fork is all the item holds: an empty file is not it.
                ::unlinkat(folder, leafName.constData(), 0);
                run.removedItem(parts);
                run.note(name, HCEntryOutcome::Damaged, QString::fromUtf8(xadGetErrorText(m_xmb, m_forkError)));
            } else {
                run.extracted();
                run.note(name, HCEntryOutcome::WithoutMacContents,
                         tr("its resource fork is damaged: %1").arg(QString::fromUtf8(xadGetErrorText(m_xmb, m_forkError))));
            }
            break;
        case ForkResult::Stopped:
            QFile::remove(placed.value(HCSitItem::Path).toString());
            stop();
            return;
        case ForkResult::Failed:
            // The data fork is out; what the archive says of it as a Mac
            // file is not.
            run.extracted();
            run.note(name, HCEntryOutcome::WithoutMacContents);
            break;
        }
    }
    for (const WaitingFolder& waiting : waitingFolders) {
        QStringList leftOutForks;
        if (fixResForkAndTimeForFile(waiting.value, waiting.key, entryFor(waiting.key), leftOutForks) != ForkResult::Done)
            run.note(waiting.value.value(HCSitItem::Name).toString(), HCEntryOutcome::WithoutMacContents);
        run.extracted();
    }
    m_extracting = false;
    if (!m_damage.isEmpty())
        run.noteArchive(tr("The archive is damaged or incomplete: the entries after the damage in \"%1\" could not be "
                           "read and were not extracted.")
                            .arg(QFileInfo(document()->fileName()).fileName()));
    run.finish();
}
