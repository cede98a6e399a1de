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

HCSitDiskModel::ForkResult HCSitDiskModel::fixResForkAndTimeForFile(const QString& path, const QVariantList& file,
                                                                    qint64 key, const xadFileInfo* entry,
                                                                    QStringList& leftOutForks)
{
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

// One extraction's walk over its work list, entry by entry.
class HCSitDiskModel::Extraction {
public:
    Extraction(HCSitDiskModel& model, HCExtractionRun& run)
        : m_model(model)
        , m_run(run)
        , m_entries(entriesOf(model.m_archive))
    {
    }

    // False where the run ended.
    bool extract(const HCExtractedNodes& files);

private:
    enum class Step { Next, Ended };
    Step extractEntry(qint64 key, const QVariantList& value);
    Step extractFile(qint64 key, const QVariantList& value, const QString& name, const HCItemParts& parts);
    Step finishFile(qint64 key, const QVariantList& value, const QString& name, const HCItemParts& parts);
    const xadFileInfo* entryFor(qint64 key) const
    {
        return key > 0 && quint64(key) < m_entries.size() ? m_entries[size_t(key)] : nullptr;
    }
    Step stop()
    {
        m_run.stop();
        return Step::Ended;
    }

    HCSitDiskModel& m_model;
    HCExtractionRun& m_run;
    const std::vector<const xadFileInfo*> m_entries;
    const QString m_extracting = tr("Extracting: %1");
};

HCSitDiskModel::Extraction::Step HCSitDiskModel::Extraction::extractEntry(qint64 key, const QVariantList& value)
{
    const QString path = value.value(HCSitItem::Path).toString();
    const QString name = value.value(HCSitItem::Name).toString();
    if (key < 0) {
        m_run.impliedFolder(path);
        return Step::Next;
    }
    HCItemParts parts;
    if (!m_run.place(path, name, &parts))
        return Step::Next;
    // Nothing decrypts StuffIt entries: asking for a password, or naming one
    // in the warning, would only make the user try one that can never work.
    if (value.value(HCSitItem::Encrypted).toBool()) {
        m_run.note(name, HCEntryOutcome::Undecryptable);
        return Step::Next;
    }
    m_model.offerStatusInfo(m_extracting.arg(name.mid(name.lastIndexOf(u'/') + 1)));
    if (value.value(HCSitItem::Leaf).toBool())
        return extractFile(key, value, name, parts);
    // Its Finder flags and date once everything inside it is out.
    HCFolderLater later;
    later.metadata = [this, key, value](const QString& made) {
        QStringList leftOutForks;
        return m_model.fixResForkAndTimeForFile(made, value, key, entryFor(key), leftOutForks) == ForkResult::Done;
    };
    if (m_run.makeFolder(parts, name, std::move(later)))
        m_run.extracted();
    return m_run.hasEnded() ? Step::Ended : Step::Next;
}

HCSitDiskModel::Extraction::Step HCSitDiskModel::Extraction::extractFile(qint64 key, const QVariantList& value,
                                                                       const QString& name, const HCItemParts& parts)
{
    // Documents, not programs: the archive stores no Unix mode.
    int fd = -1;
    const int error = m_run.makeItem(parts, name, [&](int into, const char* item) {
        fd = ::openat(into, item, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0)
            return errno;
        m_run.destination().madeFrom(fd);
        return 0;
    });
    if (error == -1)
        return m_run.hasEnded() ? Step::Ended : Step::Next;
    if (fd < 0)
        return m_run.systemError(name, error) ? Step::Next : Step::Ended;
    int32_t engineError = 0;
    if (value.value(HCSitItem::ResForkIndex).toLongLong() != -2) {
        engineError = xadFileUnArc(m_model.m_xmb, m_model.m_archive, XTAG_ENTRY_NUMBER, uint32_t(key),
                                   XTAG_OUT_FILE_HANDLE, fd, XTAG_KEEP_PARTIAL, 1u, XTAG_PROGRESS_HOOK,
                                   &m_model.m_progressHook, XTAG_END);
    }
    const int writeError = errno;
    ::close(fd);
    const xadFileInfo* entry = entryFor(key);
    if (entry && !(entry->flags & XFIF_RESOURCE_FORK))
        m_model.m_entryStart += entry->size;
    if (engineError == 0)
        return finishFile(key, value, name, parts);
    m_run.removeItem(parts);
    if (engineError == XERR_USER_BREAK)
        return stop();
    if (engineError == XERR_WRITE_OUTPUT)
        return m_run.systemError(name, writeError) ? Step::Next : Step::Ended;
    if (engineError == XERR_WRONG_PASSWORD)
        m_run.note(name, HCEntryOutcome::Undecryptable);
    else
        m_run.note(name, HCEntryOutcome::Damaged, QString::fromUtf8(xadGetErrorText(m_model.m_xmb, engineError)));
    return Step::Next;
}

// The fork, Finder information and date of a file whose data is out.
HCSitDiskModel::Extraction::Step HCSitDiskModel::Extraction::finishFile(qint64 key, const QVariantList& value,
                                                                      const QString& name, const HCItemParts& parts)
{
    QStringList leftOutForks;
    ForkResult result = ForkResult::Failed;
    m_run.withMetadata(parts, [&](const QString& path) {
        result = m_model.fixResForkAndTimeForFile(path, value, key, entryFor(key), leftOutForks);
        return result == ForkResult::Done;
    });
    const QString forkError = QString::fromUtf8(xadGetErrorText(m_model.m_xmb, m_model.m_forkError));
    switch (result) {
    case ForkResult::Done:
    case ForkResult::TooLarge:
        m_run.extracted();
        for (const QString& leftOut : std::as_const(leftOutForks))
            m_run.note(leftOut, HCEntryOutcome::WithoutMacContents, tr("its resource fork is larger than 64 MB"));
        break;
    case ForkResult::Damaged:
        if (value.value(HCSitItem::ResForkIndex).toLongLong() == -2) {
            // The fork is all the item holds: an empty file is not it.
            m_run.removeItem(parts);
            m_run.note(name, HCEntryOutcome::Damaged, forkError);
        } else {
            m_run.extracted();
            m_run.note(name, HCEntryOutcome::WithoutMacContents, tr("its resource fork is damaged: %1").arg(forkError));
        }
        break;
    case ForkResult::Stopped:
        m_run.removeItem(parts);
        return stop();
    case ForkResult::Failed:
        // The data fork is out; what the archive says of it as a Mac file is not.
        m_run.extracted();
        m_run.note(name, HCEntryOutcome::WithoutMacContents);
        break;
    }
    return Step::Next;
}

bool HCSitDiskModel::Extraction::extract(const HCExtractedNodes& files)
{
    for (const auto& [workKey, value] : files) {
        const qint64* key = std::get_if<qint64>(&workKey);
        if (!key)
            continue;
        if (m_run.shouldStop()) {
            stop();
            return false;
        }
        if (extractEntry(*key, value) == Step::Ended)
            return false;
    }
    return true;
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
    m_extracting = true;
    Extraction extraction(*this, run);
    const bool whole = extraction.extract(files);
    if (whole && !m_damage.isEmpty())
        run.noteArchive(tr("The archive is damaged or incomplete: the entries after the damage in \"%1\" could not be "
                           "read and were not extracted.")
                            .arg(QFileInfo(document()->fileName()).fileName()));
    // The folders' metadata comes from the archive, which stays open meanwhile.
    if (whole)
        run.finish();
    m_extracting = false;
}
