// Extracting ZIP entries, with their Mac metadata, dates and passwords.
#include "HCZipDiskModel.h"

#include "HCExtractionRun.h"
#include "HCMainThread.h"
#include "HCZipCallbacks.h"
#include "HCZipEditSupport.h"
#include "HCZipErrorText.h"
#include "HCZipText.h"
#include "NotificationCenter.h"
#include "ZipArchive.h"
#include "ZipCompatibility.h"
#include "ZipCompressor.h"
#include "ZipPlatform.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>

namespace {
constexpr int kOwnFailure = 200;
constexpr int kLastSystemError = 42;
constexpr unsigned long kBlockSize = 204800;
constexpr unsigned long kLinkTargetLimit = 4096;
constexpr quint64 kAppleDoubleOverhead = 82;
constexpr quint16 kStrongEncryption = 0x40;
// Resource forks stay below 16 MiB on the Mac; a partner far beyond that is
// no metadata, and is not held in memory.
constexpr qsizetype kPartnerLimit = qsizetype(64) << 20;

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
        // A folder's mode may come without its type bits.
        const mode_t stored = mode_t(attributes >> 16);
        if ((S_ISDIR(stored) || (stored & S_IFMT) == 0) && (stored & 0777))
            mode = stored & 0777;
        // Attributes of other systems have no execute bits: who may read
        // such a folder may also enter it.
        if (host != ZipPlatform::GetSystemID())
            mode |= (mode & 0444) >> 2;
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

int systemErrorOf(const CZipException& e)
{
    if (e.IsSystemError())
        return e.m_iSystemError;
    return e.m_iCause > 0 && e.m_iCause <= kLastSystemError ? e.m_iCause : 0;
}

// What the layer hears of an attempt that threw: ECANCELED for a stop, the
// system's error, EIO for anything else; EEXIST only where the name was
// taken and nothing made.
constexpr int kStoppedWhole = -2;
int failureAnswer(const CZipException& e)
{
    if (e.m_iCause == CZipException::abortedSafely)
        return kStoppedWhole;
    if (HCZipIsStop(e.m_iCause))
        return ECANCELED;
    const int error = systemErrorOf(e);
    return error != 0 ? error : EIO;
}

// Failures of the archive's own bytes, as opposed to the system's.
bool isDamage(int cause)
{
    switch (cause) {
    case CZipException::badZipFile:
    case CZipException::badCrc:
    case CZipException::dirWithSize:
    case CZipException::badAuthCode:
    case CZipException::noBounds:
    case CZipException::streamEnd:
    case CZipException::needDict:
    case CZipException::streamError:
    case CZipException::dataError:
    case CZipException::bufError:
        return true;
    default:
        return false;
    }
}

// The item is out; why its partner's Mac information is not on it.
QString withoutMacContentsCause(const CZipException& e)
{
    switch (e.m_iCause) {
    case CZipException::badPassword:
        return QCoreApplication::translate("HCZipDiskModel", "its Mac information is encrypted with another password");
    case CZipException::unsupportedMethod:
        return QCoreApplication::translate("HCZipDiskModel",
                                           "its Mac information is compressed with a method that Halcyon cannot "
                                           "decompress");
    case kOwnFailure:
        return QCoreApplication::translate("HCZipDiskModel", "its Mac information could not be applied to it");
    default:
        if (isDamage(e.m_iCause))
            return QCoreApplication::translate("HCZipDiskModel", "its Mac information is damaged in the archive");
        return QCoreApplication::translate("HCZipDiskModel", "its Mac information could not be read: %1")
            .arg(HCZipErrorDescription(e));
    }
}

// Failures that no later entry escapes, or the user's stop: they end the
// run, whatever entry they came from.
bool endsTheRun(const CZipException& e)
{
    if (HCZipIsStop(e.m_iCause) || e.m_iCause == CZipException::memError)
        return true;
    const int error = systemErrorOf(e);
    return error != 0 && HCExtractionRun::endsTheRun(error);
}

void closeArchive(CZipArchive& archive, bool normally)
{
    archive.SetMadeHandler(nullptr);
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

// The plug-in's job view names the entry without quotes. The cause's code,
// then what it means.
QString errorText(const HCDiskModel& model, const QString& name, const CZipException& e)
{
    const bool jobView = model.document() && model.document()->reportsToDocument();
    const char* text = jobView ? "An error occured while extracting file %1. Error code: %2."
                               : "An error occured while extracting file \"%1\". Error code: %2.";
    return HCZipWithReason(
        QCoreApplication::translate("HCZipDiskModel", text).arg(name, QString::number(e.m_iCause)), e);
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

// One extraction's walk over its work list, below the request's folder.
class ExtractionWalk {
public:
    ExtractionWalk(HCZipDiskModel& model, HCExtractionRun& run)
        : m_model(model)
        , m_archive(*model.archive())
        , m_run(run)
    {
    }

    const QString& currentName() const { return m_currentName; }

    void extract(qint64 index, const QVariantList& value)
    {
        if (m_run.shouldStop())
            CZipException::Throw(CZipException::abortedAction);
        const QString path = value.value(0).toString();
        if (index < 0) {
            m_currentName = path.mid(m_run.root().size() + 1);
            m_run.impliedFolder(path);
            return;
        }
        CZipFileHeader* header = m_archive.GetFileInfo(ZIP_INDEX_TYPE(index));
        if (!header)
            CZipException::Throw(kOwnFailure);
        m_currentName = HCZipEntryName(*header);
        if (!m_run.place(path, m_currentName, &m_parts))
            return;
        if (!header->IsDirectory() && !readable(*header))
            return;
        if (isSymbolicLink(*header)) {
            extractLink(ZIP_INDEX_TYPE(index), *header);
            return;
        }
        if (header->IsDirectory()) {
            extractFolder(value, *header);
            return;
        }
        bool noted = false;
        const bool extracted = withPassword(m_model, *header, m_currentName, [&] {
            return extractFile(ZIP_INDEX_TYPE(index), &noted);
        });
        if (noted) {
            // A failure that ends the run leaves the walk through the
            // engine's way of stopping.
            if (m_run.hasEnded())
                CZipException::Throw(CZipException::abortedSafely);
            return;
        }
        if (!extracted)
            CZipException::Throw(kOwnFailure);
        // The engine has set the entry's time on the open file: only a
        // partner to apply, or another date, needs the item again.
        if (value.value(2, qint64(-1)).toLongLong() != -1 || value.value(1).toLongLong() != qint64(header->GetTime()))
            fixResForkAndTime(value, m_currentName);
        m_run.extracted();
    }

    // The partner's metadata and the date onto an item that is out: what
    // keeps the metadata off leaves the item as it is, named for it. Only
    // what ends the run throws.
    void fixResForkAndTime(const QVariantList& value, const QString& name)
    {
        const qint64 partner = value.value(2, qint64(-1)).toLongLong();
        try {
            if (partner != -1 && !m_run.applyAppleDouble(m_parts, m_model.readPartnerData(partner)))
                CZipException::Throw(kOwnFailure);
        } catch (const CZipException& e) {
            if (endsTheRun(e))
                throw;
            m_run.note(name, HCEntryOutcome::WithoutMacContents, withoutMacContentsCause(e));
        }
        m_run.setDate(m_parts, value.value(1).toLongLong());
    }

private:
    // One attempt at a file entry. The engine makes the file in the folder
    // the layer gives and names it to the layer as soon as it is made
    // (SetMadeHandler); a failure answers its cause, so that the layer takes
    // back that file (never what stands at its name by now), and then comes
    // out here. `noted`: the layer could not have the item, and said why.
    bool extractFile(ZIP_INDEX_TYPE index, bool* noted)
    {
        bool extracted = false;
        std::exception_ptr failure;
        const int made = m_run.makeItem(m_parts, m_currentName, [&](int parent, const char* name) {
            failure = nullptr;
            extracted = false;
            bool madeIt = false;
            m_archive.SetMadeHandler([&](int fd) {
                madeIt = true;
                m_run.destination().madeFrom(fd);
            });
            int answer = 0;
            try {
                extracted = m_archive.ExtractFile(index, parent, name, kBlockSize, true);
            } catch (const CZipException& e) {
                failure = std::current_exception();
                answer = failureAnswer(e);
            } catch (...) {
                failure = std::current_exception();
                answer = EIO;
            }
            m_archive.SetMadeHandler(nullptr);
            if (!madeIt) {
                // The name was taken: the layer settles that, nothing failed.
                if (answer == EEXIST)
                    failure = nullptr;
                if (answer == kStoppedWhole)
                    return 0;
                return answer != 0 ? answer : extracted ? 0 : EIO;
            }
            // A stop that came once the file was whole leaves it, as the
            // run's own: the stop takes it back with the rest.
            if (answer == kStoppedWhole || (answer == 0 && extracted))
                return 0;
            return answer == 0 || answer == EEXIST ? EIO : answer;
        });
        if (failure)
            std::rethrow_exception(failure);
        // Noted: nothing for a password to change.
        *noted = made == -1;
        return *noted || (made == 0 && extracted);
    }

    // Whether the entry's data can be read at all; if not, its outcome is
    // noted. The listing has named such entries already.
    bool readable(const CZipFileHeader& header)
    {
        if (header.m_bRefused) {
            m_run.note(m_currentName, HCEntryOutcome::Damaged,
                       header.m_bRecordDamaged
                           ? QCoreApplication::translate("HCZipDiskModel",
                                                         "its record in the archive's directory cannot be read whole")
                           : QCoreApplication::translate("HCZipDiskModel",
                                                         "its data overlaps that of another item in the archive"));
            return false;
        }
        // Strong encryption: no password opens it here, so none is asked for.
        if (header.IsEncrypted() && (header.m_uFlag & kStrongEncryption)) {
            m_run.note(m_currentName, HCEntryOutcome::Undecryptable);
            return false;
        }
        if (!CZipCompressor::IsCompressionSupported(header.m_uMethod)) {
            m_run.note(m_currentName, HCEntryOutcome::Failed,
                       QCoreApplication::translate("HCZipDiskModel",
                                                   "it is compressed with %1, which Halcyon cannot decompress")
                           .arg(HCZipMethodName(header.m_uMethod)));
            return false;
        }
        return true;
    }

    // Made here whether or not a file on the way made it already: its Mac
    // metadata, date and mode come once everything is out. Its partner is
    // read now, while the archive is open; what keeps the metadata off
    // leaves the folder as it is, named for it. Only what ends the run throws.
    void extractFolder(const QVariantList& value, const CZipFileHeader& header)
    {
        HCFolderLater later;
        later.mode = storedFolderMode(header);
        later.times = std::array<struct timespec, 2>{{{0, UTIME_NOW}, {time_t(value.value(1).toLongLong()), 0}}};
        const qint64 partner = value.value(2, qint64(-1)).toLongLong();
        try {
            if (partner != -1) {
                const QByteArray data = m_model.readPartnerData(partner);
                later.metadata = [data](const QString& path) { return HCExtractionRun::applyAppleDoubleAt(path, data); };
                later.withoutMetadata = withoutMacContentsCause(CZipException(kOwnFailure));
            }
        } catch (const CZipException& e) {
            if (endsTheRun(e))
                throw;
            m_run.note(m_currentName, HCEntryOutcome::WithoutMacContents, withoutMacContentsCause(e));
        }
        if (m_run.makeFolder(m_parts, m_currentName, std::move(later)))
            m_run.extracted();
        else if (m_run.hasEnded())
            CZipException::Throw(CZipException::abortedSafely);
    }

    // A link keeps its stored target and the time of its making.
    void extractLink(ZIP_INDEX_TYPE index, const CZipFileHeader& header)
    {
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
            m_run.note(m_currentName, HCEntryOutcome::Failed,
                       QCoreApplication::translate("HCZipDiskModel", "the link's target is too long"));
            return;
        }
        m_model.setBytesDone(m_model.bytesDone() + count);
        m_model.setStartBytes(m_model.startBytes() + count);
        if (m_run.makeLink(m_parts, QByteArray(buffer, qsizetype(count)), m_currentName))
            m_run.extracted();
        else if (m_run.hasEnded())
            CZipException::Throw(CZipException::abortedSafely);
    }

    HCZipDiskModel& m_model;
    CZipArchive& m_archive;
    HCExtractionRun& m_run;
    HCItemParts m_parts;
    QString m_currentName;
};

// What an entry's failure means: the user's stop ends the run quietly, a
// failure no later entry escapes ends it with its message, anything else
// is the entry's own outcome. False when the run ended.
bool judgeEntryFailure(const HCDiskModel& model, HCExtractionRun& run, const QString& name, const CZipException& e)
{
    if (run.hasEnded())
        return false;
    if (HCZipIsStop(e.m_iCause)) {
        run.stop();
        return false;
    }
    if (e.m_iCause == CZipException::badPassword) {
        run.note(name, HCEntryOutcome::Locked);
        return true;
    }
    const int error = systemErrorOf(e);
    // A missing volume leaves its entries out, each named with the volume.
    if (isDamage(e.m_iCause) || (e.m_iCause == CZipException::volumeUnreadable && !HCExtractionRun::endsTheRun(error))) {
        run.note(name, HCEntryOutcome::Damaged, HCZipErrorDescription(e));
        return true;
    }
    if (error != 0 && !HCExtractionRun::endsTheRun(error))
        return run.systemError(name, error);
    if (error != 0 || e.m_iCause == CZipException::memError) {
        run.fail(errorText(model, HCExtractionRun::shownName(name), e));
        return false;
    }
    run.note(name, HCEntryOutcome::Failed, HCZipErrorDescription(e));
    return true;
}

}  // namespace

void HCZipDiskModel::extractFiles(const HCExtractedNodes& files)
{
    HCExtractionRun run(*this);
    if (!run.begin(files))
        return;
    try {
        openForReading();
    } catch (...) {
        closeArchive(*m_archive, false);
        run.fail(tr("Cannot open archive \"%1\" for reading.").arg(QFileInfo(document()->fileName()).fileName()));
        return;
    }
    auto callback = std::make_unique<HCZipMainCallback>(this);
    m_archive->m_callbacks.Set(callback.get(), CZipActionCallback::cbExtract);
    const QByteArray password = document()->fileParameters().value(HCFilePasswordKey).toByteArray();
    if (!password.isEmpty())
        m_archive->SetPassword(HCPasswordFromData(password).toUtf8().constData());
    auto endEarly = [&] {
        closeArchive(*m_archive, false);
        m_archive->m_callbacks.Set(nullptr, CZipActionCallback::cbAll);
        callback.reset();
    };

    ExtractionWalk walk(*this, run);
    for (const auto& [key, value] : files) {
        const qint64* index = std::get_if<qint64>(&key);
        if (!index)
            continue;
        try {
            walk.extract(*index, value);
        } catch (const CZipException& e) {
            if (!judgeEntryFailure(*this, run, walk.currentName(), e)) {
                endEarly();
                return;
            }
        }
    }
    m_archive->m_callbacks.Set(nullptr, CZipActionCallback::cbAll);
    callback.reset();
    closeArchive(*m_archive, true);
    run.finish();
}

QByteArray HCZipDiskModel::readPartnerData(qint64 partner)
{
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
        // A partner too large to take leaves the item without it, named.
        if (tooLarge)
            CZipException::Throw(kOwnFailure);
        return data;
    } catch (const CZipException& e) {
        m_archive->CloseFile(nullptr, true);
        // Sealed with another password: the item simply goes without.
        if (e.m_iCause != CZipException::badPassword && isWrongPassword(*header, e.m_iCause))
            CZipException::Throw(CZipException::badPassword);
        throw;
    }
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

void HCZipDiskModel::setPasswordDecision(int decision)
{
    m_passwordDecision = decision;
}
