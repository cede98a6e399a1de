// Extracting ZIP entries, with their Mac metadata, dates and passwords.
#include "HCZipDiskModel.h"

#include "HCDocument.h"
#include "HCMainThread.h"
#include "HCSafeDestination.h"
#include "HCZipCallbacks.h"
#include "HCZipEditSupport.h"
#include "HCZipErrorText.h"
#include "HCZipText.h"
#include "NotificationCenter.h"
#include "VFAppleDouble.h"
#include "ZipArchive.h"
#include "ZipCompatibility.h"
#include "ZipPlatform.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>

namespace {
constexpr int kOwnFailure = 200;
constexpr int kLastSystemError = 42;
constexpr unsigned long kBlockSize = 204800;
constexpr unsigned long kLinkTargetLimit = 4096;
constexpr quint64 kAppleDoubleOverhead = 82;
// Resource forks stay below 16 MiB on the Mac; a partner far beyond that is
// no metadata, and is not held in memory.
constexpr qsizetype kPartnerLimit = qsizetype(64) << 20;
// Refused names listed in one warning; the rest are counted.
constexpr qsizetype kListedRefusals = 20;

bool isSymbolicLink(const CZipFileHeader& header)
{
    return ((header.GetSystemAttr() >> 16) & 0xF000) == 0xA000;
}

// The permissions a folder entry was stored with; the engine gives every
// folder its default ones. The owner keeps full rights, so that the request
// can still move the folder into place and clear what it left behind.
mode_t storedFolderMode(const CZipFileHeader& header)
{
    const int host = header.GetSystemCompatibility();
    mode_t mode = 0755;
    if (header.m_uExternalAttr != 0 && ZipCompatibility::IsPlatformSupported(host)) {
        const uint32_t attributes =
            ZipCompatibility::ConvertToSystem(header.m_uExternalAttr, host, ZipPlatform::GetSystemID());
        if (S_ISDIR(mode_t(attributes >> 16)) && (attributes >> 16) & 0777)
            mode = mode_t(attributes >> 16) & 0777;
    }
    return mode | S_IRWXU;
}

// A traditionally encrypted entry whose data does not check out was most
// likely opened with a wrong password that the one check byte let through
// (one in 256). AES checks two bytes: a wrong password passes them once in
// 65,536 times, so data that fails after them is damaged.
bool isWrongPassword(const CZipFileHeader& header, int cause)
{
    if (cause == CZipException::badPassword)
        return true;
    return header.IsEncrypted() && !header.IsWinZipAesEncryption()
        && (cause == CZipException::badCrc || cause == CZipException::badAuthCode
            || (cause >= CZipException::streamEnd && cause <= CZipException::versionError));
}

bool isSystemCause(const CZipException& e)
{
    return e.IsSystemError() || (e.m_iCause > 0 && e.m_iCause <= kLastSystemError);
}

int systemErrorOf(const CZipException& e)
{
    if (e.IsSystemError())
        return e.m_iSystemError;
    return e.m_iCause > 0 && e.m_iCause <= kLastSystemError ? e.m_iCause : 0;
}

// Failures that no later entry would escape: the extraction stops at them.
// Any other failure belongs to its entry alone.
bool stopsTheExtraction(const CZipException& e)
{
    switch (systemErrorOf(e)) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EROFS:
    case EIO:
    case ENOMEM:
    case EMFILE:
    case ENFILE:
        return true;
    case 0:
        return e.m_iCause == CZipException::memError || e.m_iCause == CZipException::abortedAction
            || e.m_iCause == CZipException::abortedSafely;
    default:
        return false;
    }
}

QString entryNameOf(const CZipFileHeader& header)
{
    const CZipString name = header.GetFileName(false);
    return HCZipDecodeText(QByteArrayView(name.data(), qsizetype(name.size())));
}

void closeArchive(CZipArchive& archive, bool normally)
{
    try {
        if (!archive.IsClosed())
            archive.Close(normally ? CZipArchive::afNoException : CZipArchive::afAfterException, false);
    } catch (...) {
        try {
            archive.Close(CZipArchive::afAfterException, false);
        } catch (...) {
        }
    }
}

// The plug-in's job view gives the name without quotes.
QString errorText(const HCZipDiskModel& model, const QString& name, const CZipException& e)
{
    const bool jobView = model.document() && model.document()->reportsToDocument();
    const char* text = jobView ? "An error occurred while extracting file %1. Error code: %2."
                               : "An error occurred while extracting file \"%1\". Error code: %2.";
    return QCoreApplication::translate("HCZipDiskModel", text).arg(name).arg(e.m_iCause) + u'\n'
        + HCZipErrorDescription(e);
}

// Runs an attempt at an encrypted entry for as long as the user gives
// passwords: 1 tries again, 0 gives up the entry (cause 112), anything else
// stops the extraction (cause 105).
bool withPassword(HCZipDiskModel& model, const CZipFileHeader& header, const QString& name,
                  const std::function<bool()>& attempt)
{
    for (;;) {
        try {
            if (attempt())
                return true;
            if (!header.IsEncrypted())
                return false;
        } catch (const CZipException& e) {
            if (!isWrongPassword(header, e.m_iCause))
                throw;
        }
        model.askPasswordForFile(name, !model.archive()->GetPassword().empty());
        const HCModelDocument* document = model.document();
        if (document && document->isClosing())
            CZipException::Throw(CZipException::abortedAction);
        const int decision = model.passwordDecision();
        if (decision == 0)
            CZipException::Throw(CZipException::badPassword);
        if (decision != 1)
            CZipException::Throw(CZipException::abortedAction);
    }
}

// A name of a list in a warning: very long ones keep their two ends.
QString listedName(const QString& name)
{
    constexpr qsizetype kShown = 120;
    if (name.size() <= kShown)
        return name;
    return name.left(kShown / 2) + QStringLiteral("…") + name.right(kShown / 2);
}

// One extraction's walk over its work list, below the request's folder.
class ExtractionWalk {
public:
    ExtractionWalk(HCZipDiskModel& model, const QString& root)
        : m_model(model)
        , m_archive(*model.archive())
        , m_destination(root)
    {
    }

    bool isOpen() const { return m_destination.isOpen(); }
    HCSafeDestination& destination() { return m_destination; }
    const QString& currentName() const { return m_currentName; }
    // Folders whose dates, metadata and permissions wait until every entry
    // is out.
    struct WaitingFolder {
        QVariantList value;
        mode_t mode;
    };
    const std::vector<WaitingFolder>& waitingFolders() const { return m_waitingFolders; }
    // Entries left out because they would land outside the folder or
    // through a link, because their path is too deep, or because they failed.
    const QStringList& refused() const { return m_refused; }
    const QStringList& tooDeep() const { return m_tooDeep; }
    const QStringList& failed() const { return m_failed; }
    void noteFailure(const QString& name, const QString& why) { m_failed << listedName(name) + QStringLiteral(" (") + why + u')'; }

    void extract(qint64 index, const QVariantList& value)
    {
        const HCModelDocument* document = m_model.document();
        if (document && (document->isClosing() || document->isCancelling()))
            CZipException::Throw(CZipException::abortedAction);
        const QString path = value.value(0).toString();
        const HCSafeDestination::Placement placement = m_destination.place(path, &m_parts);
        if (index < 0) {
            // A folder the archive implies without storing it; what cannot be
            // made of it shows in the entries below it.
            m_currentName = path.mid(m_destination.root().size() + 1);
            if (placement == HCSafeDestination::Placement::Inside)
                makeFolder(m_parts.size(), false);
            return;
        }
        CZipFileHeader* header = m_archive.GetFileInfo(ZIP_INDEX_TYPE(index));
        if (!header)
            CZipException::Throw(kOwnFailure);
        m_currentName = entryNameOf(*header);
        if (placement == HCSafeDestination::Placement::Outside) {
            m_refused << listedName(m_currentName);
            return;
        }
        if (placement == HCSafeDestination::Placement::TooDeep) {
            m_tooDeep << listedName(m_currentName);
            return;
        }
        if (isSymbolicLink(*header)) {
            extractLink(ZIP_INDEX_TYPE(index), *header);
            return;
        }
        if (header->IsDirectory()) {
            // Made here whether or not a file on the way made it already:
            // its dates, metadata and mode come once everything is out.
            if (makeFolder(m_parts.size(), true))
                m_waitingFolders.push_back({value, storedFolderMode(*header)});
            return;
        }
        int parent = -1;
        if (!makeFolder(m_parts.size() - 1, true, &parent))
            return;
        const QByteArray name = m_parts.last();
        const bool extracted = withPassword(m_model, *header, m_currentName, [&] {
            return m_archive.ExtractFile(ZIP_INDEX_TYPE(index), parent, name.constData(), kBlockSize);
        });
        if (!extracted)
            CZipException::Throw(kOwnFailure);
        // The engine has set the entry's time on the open file: only a
        // partner to apply, or another date, needs the item again.
        if (value.value(2, qint64(-1)).toLongLong() != -1 || value.value(1).toLongLong() != qint64(header->GetTime()))
            m_model.fixResForkAndTimeForFile(value);
    }

private:
    // Makes the folder of the first `count` components; false when the
    // entry cannot go there (reported when `report` is set).
    bool makeFolder(qsizetype count, bool report, int* fd = nullptr)
    {
        int folder = -1;
        int error = 0;
        switch (m_destination.folder(m_parts, count, &folder, nullptr, &error)) {
        case HCSafeDestination::Result::Unsafe:
            if (report)
                m_refused << listedName(m_currentName);
            return false;
        case HCSafeDestination::Result::Failed:
            if (stopsTheExtraction(CZipException(error)))
                CZipException::ThrowSystem(error, m_currentName.toUtf8().constData());
            if (report)
                noteFailure(m_currentName, QString::fromLocal8Bit(std::strerror(error)));
            return false;
        case HCSafeDestination::Result::Done:
            break;
        }
        if (fd)
            *fd = folder;
        return true;
    }

    // A link keeps its stored target and the time of its making.
    void extractLink(ZIP_INDEX_TYPE index, const CZipFileHeader& header)
    {
        if (!makeFolder(m_parts.size() - 1, true))
            return;
        char buffer[kLinkTargetLimit + 1];
        unsigned long count = 0;
        const bool read = withPassword(m_model, header, m_currentName, [&] {
            if (!m_archive.OpenFile(index))
                return false;
            try {
                count = m_archive.ReadFile(buffer, kLinkTargetLimit + 1);
                m_archive.CloseFile(nullptr, count > kLinkTargetLimit);
            } catch (...) {
                m_archive.CloseFile(nullptr, true);
                throw;
            }
            return true;
        });
        if (!read)
            CZipException::Throw(kOwnFailure);
        if (count > kLinkTargetLimit) {
            noteFailure(m_currentName, QCoreApplication::translate("HCZipDiskModel", "the link's target is too long"));
            return;
        }
        m_model.setBytesDone(m_model.bytesDone() + count);
        m_model.setStartBytes(m_model.startBytes() + count);
        int error = 0;
        switch (m_destination.makeLink(m_parts, QByteArray(buffer, qsizetype(count)), &error)) {
        case HCSafeDestination::Result::Unsafe:
            m_refused << listedName(m_currentName);
            break;
        case HCSafeDestination::Result::Failed:
            CZipException::ThrowSystem(error, m_currentName.toUtf8().constData());
        case HCSafeDestination::Result::Done:
            break;
        }
    }

    HCZipDiskModel& m_model;
    CZipArchive& m_archive;
    HCSafeDestination m_destination;
    QList<QByteArray> m_parts;
    QString m_currentName;
    std::vector<WaitingFolder> m_waitingFolders;
    QStringList m_refused;
    QStringList m_tooDeep;
    QStringList m_failed;
};

QString listOf(const QStringList& names)
{
    QString text = names.mid(0, kListedRefusals).join(QLatin1String(", "));
    if (names.size() > kListedRefusals)
        text += QCoreApplication::translate("HCZipDiskModel", " and %1 more").arg(names.size() - kListedRefusals);
    return text;
}

QString refusalWarning(const ExtractionWalk& walk)
{
    QStringList parts;
    if (!walk.refused().isEmpty())
        parts << QCoreApplication::translate("HCZipDiskModel",
                                             "These items were not extracted, since they would have been written outside "
                                             "the destination folder or through a symbolic link: %1")
                     .arg(listOf(walk.refused()));
    if (!walk.tooDeep().isEmpty())
        parts << QCoreApplication::translate("HCZipDiskModel",
                                             "These items were not extracted, since their paths are longer or deeper "
                                             "than the system can open: %1")
                     .arg(listOf(walk.tooDeep()));
    if (!walk.failed().isEmpty())
        parts << QCoreApplication::translate("HCZipDiskModel", "These items could not be extracted: %1")
                     .arg(listOf(walk.failed()));
    return parts.join(QLatin1String("\n\n"));
}

// Mac metadata goes into the item's attributes, which a read-only file
// refuses to its owner: it is made writable for that moment.
bool applyAppleDouble(const QString& path, const QByteArray& data)
{
    const std::unique_ptr<VFAppleDouble> codec = VFAppleDouble::appleDoubleWithFilePath(path);
    if (!codec)
        return false;
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    const bool readOnly = ::lstat(native.constData(), &st) == 0 && !S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR);
    if (readOnly)
        ::chmod(native.constData(), (st.st_mode & 07777) | S_IWUSR);
    const bool applied = codec->fixForksWithHeaderAsData(data);
    if (readOnly)
        ::chmod(native.constData(), st.st_mode & 07777);
    return applied;
}
}  // namespace

void HCZipDiskModel::extractFiles(const HCExtractedNodes& files)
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
    if (isDocumentClosing() || isDocumentCancelling())
        return;
    setProcessingDocument(true);
    resetProgress(total);

    ExtractionWalk walk(*this, tree ? tree->extractionFolder() : QString());
    if (!walk.isOpen()) {
        failOperation(tr("Can't extract files to specified destination."));
        setProcessingDocument(false);
        return;
    }
    try {
        openForReading();
    } catch (...) {
        closeArchive(*m_archive, false);
        failOperation(tr("Cannot open archive \"%1\" for reading.").arg(QFileInfo(document()->fileName()).fileName()));
        setProcessingDocument(false);
        return;
    }
    auto callback = std::make_unique<HCZipMainCallback>(this);
    m_archive->m_callbacks.Set(callback.get(), CZipActionCallback::cbExtract);
    const QByteArray password = document()->fileParameters().value(HCFilePasswordKey).toByteArray();
    if (!password.isEmpty())
        m_archive->SetPassword(HCPasswordFromData(password).toUtf8().constData());

    auto endWithFailure = [&](const QString& message, bool closeNormally) {
        if (!message.isEmpty())
            reportError(message);
        closeArchive(*m_archive, closeNormally);
        if (!isDocumentClosing())
            HCPerformOnMainThread(this, [this] { cancelPreviousPerformRequests(); }, true);
        m_archive->m_callbacks.Set(nullptr, CZipActionCallback::cbAll);
        callback.reset();
        document()->setCancelling(true);
        setProcessingDocument(false);
    };
    auto warnOfRefusals = [&] {
        const QString warning = refusalWarning(walk);
        if (warning.isEmpty() || isDocumentClosing())
            return;
        reportWarning(warning);
    };

    for (const auto& [key, value] : files) {
        const qint64* index = std::get_if<qint64>(&key);
        if (!index)
            continue;
        try {
            walk.extract(*index, value);
        } catch (const CZipException& e) {
            // The user gave this entry up: it stays out, without a word.
            if (e.m_iCause == CZipException::badPassword)
                continue;
            // One entry's failure is its own: reported with the others at
            // the end, and the next entry goes on.
            if (!stopsTheExtraction(e)) {
                walk.noteFailure(walk.currentName(), HCZipErrorDescription(e));
                continue;
            }
            const bool stopped = HCZipIsStop(e.m_iCause);
            endWithFailure(stopped ? QString() : errorText(*this, walk.currentName(), e),
                           isSystemCause(e) || e.m_iCause == CZipException::abortedAction || e.m_iCause == kOwnFailure);
            if (!stopped)
                warnOfRefusals();
            return;
        }
    }
    m_archive->m_callbacks.Set(nullptr, CZipActionCallback::cbAll);
    callback.reset();

    QList<QByteArray> parts;
    for (const auto& [folder, mode] : walk.waitingFolders()) {
        const QString path = folder.value(0).toString();
        const QString name = path.mid(path.lastIndexOf(u'/') + 1);
        try {
            fixResForkAndTimeForFile(folder);
        } catch (const CZipException& e) {
            // A partner sealed with another password: the folder goes
            // without its metadata and date, as a file does. Other failures
            // stop only when no later folder would escape them.
            if (e.m_iCause != CZipException::badPassword) {
                if (stopsTheExtraction(e) && !HCZipIsStop(e.m_iCause)) {
                    endWithFailure(errorText(*this, name, e), isSystemCause(e) || e.m_iCause == kOwnFailure);
                    warnOfRefusals();
                    return;
                }
                if (HCZipIsStop(e.m_iCause)) {
                    endWithFailure(QString(), true);
                    return;
                }
                walk.noteFailure(name, HCZipErrorDescription(e));
            }
        }
        int error = 0;
        if (walk.destination().place(path, &parts) == HCSafeDestination::Placement::Inside)
            walk.destination().setFolderMode(parts, mode, &error);
    }

    closeArchive(*m_archive, true);
    setProgressDone(100);
    postProgressInfo(tr("%1 of %2").arg(stringForSize(total), stringForSize(total)));
    HCPerformOnMainThread(this, [this] { cancelPreviousPerformRequests(); }, true);
    setProcessingDocument(false);
    warnOfRefusals();
}

void HCZipDiskModel::fixResForkAndTimeForFile(const QVariantList& file)
{
    const QString path = file.value(0).toString();
    const qint64 seconds = file.value(1).toLongLong();
    const qint64 partner = file.value(2, qint64(-1)).toLongLong();
    // The system would read such a path only up to the NUL: another item.
    if (path.contains(QChar(0)))
        CZipException::Throw(CZipException::unsafePath);
    if (partner != -1) {
        CZipFileHeader* header = m_archive->GetFileInfo(ZIP_INDEX_TYPE(partner));
        if (!header)
            CZipException::Throw(kOwnFailure);
        try {
            if (!m_archive->OpenFile(ZIP_INDEX_TYPE(partner)))
                CZipException::Throw(kOwnFailure);
            setBytesDone(bytesDone() >= kAppleDoubleOverhead ? bytesDone() - kAppleDoubleOverhead : 0);
            setStartBytes(startBytes() >= kAppleDoubleOverhead ? startBytes() - kAppleDoubleOverhead : 0);
            QByteArray data;
            std::vector<char> buffer(kBlockSize);
            bool tooLarge = false;
            while (const unsigned long count = m_archive->ReadFile(buffer.data(), kBlockSize)) {
                data.append(buffer.data(), qsizetype(count));
                setBytesDone(bytesDone() + count);
                if (isDocumentClosing() || isDocumentCancelling())
                    CZipException::Throw(CZipException::abortedAction);
                if (data.size() > kPartnerLimit) {
                    tooLarge = true;
                    break;
                }
            }
            // Checked whole before any of it reaches the item.
            m_archive->CloseFile(nullptr, tooLarge);
            setStartBytes(startBytes() + quint64(data.size()));
            if (quint64(data.size()) >= kBlockSize)
                refreshProgress();
            if (!tooLarge && !applyAppleDouble(path, data))
                CZipException::Throw(kOwnFailure);
        } catch (const CZipException& e) {
            m_archive->CloseFile(nullptr, true);
            // Sealed with another password: the item simply goes without.
            if (e.m_iCause != CZipException::badPassword && isWrongPassword(*header, e.m_iCause))
                CZipException::Throw(CZipException::badPassword);
            throw;
        }
    }
    // Linux keeps no settable creation date; the modification date is all.
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_NOW;
    times[1].tv_sec = time_t(seconds);
    times[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW);
}

void HCZipDiskModel::askPasswordForFile(const QString& entryName, bool afterWrongPassword)
{
    HCModelDocument* document = this->document();
    if (afterWrongPassword) {
        // A wrong password is forgotten, so that no later entry tries it.
        m_archive->SetPassword(nullptr);
        if (document) {
            QVariantMap parameters = document->fileParameters();
            parameters.remove(HCFilePasswordKey);
            document->setFileParameters(parameters);
        }
    }
    // Paused before asking, so that an answer cannot come first.
    setPaused(true);
    HCPerformOnMainThread(this, [this, entryName, afterWrongPassword] {
        showPasswordInfo(entryName, afterWrongPassword);
    }, false);
    waitWhilePaused();
    const QByteArray password = document ? document->fileParameters().value(HCFilePasswordKey).toByteArray() : QByteArray();
    m_archive->SetPassword(password.isEmpty() ? nullptr : HCPasswordFromData(password).toUtf8().constData());
}

void HCZipDiskModel::showPasswordInfo(const QString& entryName, bool afterWrongPassword)
{
    QString description = tr("Password required to extract file \"%1\" from an archive.").arg(entryName);
    if (afterWrongPassword)
        description = tr("Incorrect password.") + u' ' + description;
    if (document() && document()->reportsToDocument()) {
        document()->showPasswordWindowWithInfo(entryName, afterWrongPassword);
        return;
    }
    NotificationCenter::defaultCenter().post(HCDiskModelPasswordRequestedNotification, this,
                                             {{"description", description}});
}

void HCZipDiskModel::setPasswordDecision(int decision)
{
    m_passwordDecision = decision;
}
