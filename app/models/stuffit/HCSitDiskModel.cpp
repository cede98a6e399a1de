#include "HCSitDiskModel.h"

#include "HCCommandID.h"
#include "HCSitEntryRecord.h"
#include "NotificationCenter.h"
#include "XadConstants.h"
#include "XadEngine.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <malloc.h>
#include <utility>

namespace {
constexpr int32_t kLibraryVersion = 12;

// "/" and the entry's name into `out`, reusing its room where no record
// shares it: one listing makes a name for every entry.
void fullNameInto(const char* name, QString& out)
{
    const std::size_t length = name ? std::strlen(name) : 0;
    if (std::all_of(name, name + length, [](char c) { return uchar(c) < 0x80; })) {
        const qsizetype size = qsizetype(length) + 1;
        if (out.isDetached())
            out.resize(size);
        else
            out = QString(size, Qt::Uninitialized);
        QChar* text = out.data();
        text[0] = u'/';
        for (std::size_t i = 0; i < length; ++i)
            text[i + 1] = QLatin1Char(name[i]);
        return;
    }
    const QByteArray bytes = QByteArray::fromRawData(name, qsizetype(length));
    QString text = QString::fromUtf8(bytes);
    // Not UTF-8 after all: read it as the system reads file names.
    if (text.contains(QChar::ReplacementCharacter) && !bytes.contains("\xEF\xBF\xBD"))
        text = QFile::decodeName(bytes);
    out = u'/' + text;
}

// The engine's dates are local times. The zone's offset is looked up once
// per hour of local time (zones change their offset on the hour), not for
// every date: each look-up reads the zone again.
std::optional<qint64> secondsOf(const xadDateTime& date)
{
    const QDate day(date.year, date.month, date.day);
    const QTime time(date.hour, date.minute, date.second);
    if (!day.isValid() || !time.isValid())
        return std::nullopt;
    constexpr qint64 kJulianDayOf1970 = 2440588;
    const qint64 localHour = (day.toJulianDay() - kJulianDayOf1970) * 24 + date.hour;
    struct Slot {
        qint64 hour = std::numeric_limits<qint64>::min();
        qint64 start = 0;  // the hour's first second since 1970
    };
    thread_local std::array<Slot, 256> offsets;
    Slot& slot = offsets[std::size_t(localHour) % offsets.size()];
    if (slot.hour != localHour) {
        slot.hour = localHour;
        slot.start = QDateTime(day, QTime(date.hour, 0)).toSecsSinceEpoch();
    }
    return slot.start + date.minute * 60 + date.second;
}

// The comment's fields stand at fixed places: "TYPE/CREA FFFF".
const char* typeIn(const char* comment, std::size_t length)
{
    return length >= 4 && std::memcmp(comment, "????", 4) != 0 ? comment : nullptr;
}

const char* creatorIn(const char* comment, std::size_t length)
{
    return length >= 9 && std::memcmp(comment + 5, "????", 4) != 0 ? comment + 5 : nullptr;
}

quint16 flagsIn(const char* comment, std::size_t length)
{
    if (length < 14)
        return 0;
    quint16 flags = 0;
    for (int i = 10; i < 14; ++i) {
        const char c = comment[i];
        const int digit = c >= '0' && c <= '9' ? c - '0'
            : c >= 'A' && c <= 'F'             ? c - 'A' + 10
            : c >= 'a' && c <= 'f'             ? c - 'a' + 10
                                               : -1;
        if (digit < 0)
            return 0;
        flags = quint16(flags << 4 | digit);
    }
    return flags;
}
}  // namespace

HCSitMacInfo HCSitMacInfoFromComment(const char* comment)
{
    HCSitMacInfo info;
    if (!comment)
        return info;
    const std::size_t length = std::strlen(comment);
    if (const char* type = typeIn(comment, length))
        info.type = QByteArray(type, 4);
    if (const char* creator = creatorIn(comment, length))
        info.creator = QByteArray(creator, 4);
    info.flags = flagsIn(comment, length);
    return info;
}

HCSitDiskModel::HCSitDiskModel(HCModelDocument* document)
    : HCDiskModel(document)
{
    m_xmb = xadOpenLibrary(kLibraryVersion);
    if (m_xmb)
        m_archive = static_cast<xadArchiveInfo*>(xadAllocObjectA(m_xmb, XOBJ_ARCHIVE_INFO, nullptr));
    m_progressHook.h_Entry = &HCSitDiskModel::progress_func;
    m_progressHook.h_Data = this;
    enableStatusInfoUpdate();
}

HCSitDiskModel::~HCSitDiskModel()
{
    if (m_archive) {
        xadFreeInfo(m_xmb, m_archive);
        xadFreeObjectA(m_xmb, m_archive, nullptr);
    }
    if (m_xmb)
        xadCloseLibrary(m_xmb);
}

std::unique_ptr<HCListing> HCSitDiskModel::attributesOfFilesInArchiveOfType(const QString&)
{
    setNumberOfFiles(0);
    setNumberOfFolders(0);
    if (!isValid() || !document())
        return nullptr;
    xadFreeInfo(m_xmb, m_archive);
    auto listing = std::make_unique<HCListing>();

    // The records are made as the engine lists, and each entry goes back
    // once read: the engine's list and the whole tree are never held
    // together.
    m_listing = listing.get();
    m_reading = Reading{};
    m_reading.whileListing = true;
    const int32_t error = readArchiveInfo();
    m_reading.whileListing = false;
    if (error == 0)
        readRestOfEntries();
    m_listing = nullptr;
    m_reading = Reading{};
    m_fullName = QString();
    if (error != 0)
        return nullptr;
    // The engine lists what it reaches and flags the rest as lost: the
    // entries shown are not all the archive held.
    if (m_archive->flags & XAIF_LIST_ERROR) {
        m_damage = tr("The archive \"%1\" is damaged or incomplete. Only the entries before the damage are shown.")
                       .arg(QFileInfo(document()->fileName()).fileName());
        const QString cause = QString::fromUtf8(xadGetErrorText(m_xmb, m_archive->lastError));
        if (!cause.isEmpty())
            m_damage += u'\n' + cause;
    }
    // The engine's entries are read again by an extraction: kept beside the
    // tree they would cost more than the tree itself.
    xadFreeInfo(m_xmb, m_archive);
    ::malloc_trim(0);
    setNumberOfEntries(numberOfFiles() + numberOfFolders());
    if (!document() || document()->showsEntryCounts())
        setStatusInfo(countLine(numberOfFiles(), numberOfFolders()));
    return listing;
}

bool HCSitDiskModel::isWarningOnOpen()
{
    if (m_damage.isEmpty() || m_damageShown)
        return false;
    m_damageShown = true;
    NotificationCenter::defaultCenter().post(HCDiskModelOpenWarningNotification, this, {{"description", m_damage}});
    return true;
}

int32_t HCSitDiskModel::readArchiveInfo()
{
    const QByteArray path = QFile::encodeName(document()->fileName());
    const TagItem input[] = {{XTAG_IN_FILE_NAME, uint64_t(reinterpret_cast<uintptr_t>(path.constData()))},
                             {XTAG_END, 0}};
    const TagItem main[] = {{XTAG_PROGRESS_HOOK, uint64_t(reinterpret_cast<uintptr_t>(&m_progressHook))},
                            {XTAG_CHAIN, uint64_t(reinterpret_cast<uintptr_t>(input))},
                            {XTAG_END, 0}};
    int32_t error = xadGetInfoA(m_xmb, m_archive, main);
    // A second listing is read once complete.
    m_reading.whileListing = false;
    if (error == 0 && m_archive->diskInfo) {
        // A disk image that holds archives: its archives are the entries.
        xadFreeInfo(m_xmb, m_archive);
        error = xadGetDiskInfo(m_xmb, m_archive, XTAG_IN_DISK_ARCHIVE, main, XTAG_END);
    } else if (error == XERR_UNKNOWN_FILETYPE) {
        error = xadGetDiskInfoA(m_xmb, m_archive, input);
    }
    if (error != 0)
        xadFreeInfo(m_xmb, m_archive);
    return error;
}

// An entry is read once the engine is done with it: a client links a data
// fork to its resource fork after listing the second of them, and keeps its
// folders as the parents of what follows.
void HCSitDiskModel::entryListed(const xadFileInfo* current)
{
    const xadClient* client = m_archive->client;
    // Only entries the engine added at the end of this listing; a disk
    // image's own listing is read again entry by entry afterwards.
    if (!m_reading.whileListing || !current || current != m_archive->lastFile || !client
        || (client->flags & (XCF_FILE_ARCHIVER | XCF_DISK_ARCHIVER)) != XCF_FILE_ARCHIVER || m_archive->diskInfo)
        return;
    m_reading.states.resize(std::size_t(m_archive->lastEntryNumber) + 1, Unread);
    xadFileInfo* fi = m_reading.firstUnread ? m_reading.firstUnread : m_archive->fileInfo;
    while (fi && fi != current && fi->next != current) {
        if (stateOf(fi) == Unread)
            readEntry(fi);
        fi = fi->next;
    }
    m_reading.firstUnread = fi;
    freeReadEntries(fi);
}

// What the listing left unread, once it is complete.
void HCSitDiskModel::readRestOfEntries()
{
    m_reading.states.resize(std::size_t(m_archive->lastEntryNumber) + 1, Unread);
    m_reading.listed = true;
    xadFileInfo* next = nullptr;
    for (xadFileInfo* fi = m_archive->fileInfo; fi; fi = next) {
        next = fi->next;
        if (stateOf(fi) == Unread)
            readEntry(fi);
        freeReadEntries(next);
    }
}

uint8_t& HCSitDiskModel::stateOf(const xadFileInfo* fi)
{
    if (fi->entryNumber < m_reading.states.size())
        return m_reading.states[fi->entryNumber];
    m_reading.outside = Held;  // not numbered by this listing: never freed
    return m_reading.outside;
}

// The sizes of a data fork and its resource fork are joined here. An entry
// whose partner is still unread waits for it: the partner reads it then.
void HCSitDiskModel::readEntry(const xadFileInfo* fi)
{
    HCSitEntryRecord* record = addRecord(fi);
    const xadFileInfo* partner = fi->forkPartner;
    if (!partner) {
        stateOf(fi) = Read;
        return;
    }
    uint8_t& partnerState = stateOf(partner);
    const bool partnerUnread = partnerState == Unread;
    if (partnerState == Held)
        partnerState = Read;
    stateOf(fi) = partnerUnread ? Held : Read;
    if (record && !(fi->flags & XFIF_RESOURCE_FORK)) {
        record->setPackedNumber(fi->packedSize + partner->packedSize);
        record->setSizeNumber(fi->size + partner->size);
        record->setResForkSize(partner->size);
        record->setIndexOfResFork(qint64(partner->entryNumber));
    }
}

int HCSitDiskModel::verdictOn(const xadFileInfo* fi, void* data)
{
    auto* model = static_cast<HCSitDiskModel*>(data);
    if (model->stateOf(fi) != Read)
        return XFILE_KEEP_FOR_NOW;
    // Folders name the entries listed after them.
    return (fi->flags & XFIF_DIRECTORY) && !model->m_reading.listed ? XFILE_KEEP : XFILE_FREE;
}

void HCSitDiskModel::freeReadEntries(const xadFileInfo* stop)
{
    // Freed memory goes back to the system now and then, as the tree grows
    // elsewhere.
    constexpr std::size_t kTrimEvery = 16384;
    if (!m_reading.freeing)
        return;
    if (!xadFreeFiles(m_xmb, m_archive, &m_reading.freedUpTo, stop, &HCSitDiskModel::verdictOn, this)) {
        m_reading.freeing = false;
        return;
    }
    if (++m_reading.sweepsSinceTrim >= kTrimEvery) {
        ::malloc_trim(0);
        m_reading.sweepsSinceTrim = 0;
    }
}

uint32_t HCSitDiskModel::progress_func(Hook* hook, void*, void* message)
{
    auto* model = static_cast<HCSitDiskModel*>(hook->h_Data);
    const auto* info = static_cast<const xadProgressInfo*>(message);
    if (!model || !info)
        return XPR_CONTINUE;
    switch (info->mode) {
    case XPM_PROGRESS:
        return model->progressOfEntry(info->currentSize);
    case XPM_NEW_ENTRY:
        model->entryListed(info->fileInfo);
        return XPR_CONTINUE;
    default:
        return XPR_CONTINUE;
    }
}

HCSitEntryRecord* HCSitDiskModel::addRecord(const xadFileInfo* fi)
{
    const bool resourceFork = fi->flags & XFIF_RESOURCE_FORK;
    // A fork with a data partner is folded into the partner's entry.
    if (resourceFork && !fi->comment)
        return nullptr;
    QString& name = m_fullName;
    fullNameInto(fi->fileName, name);
    while (name.size() > 1 && name.endsWith(u'/'))
        name.chop(1);
    // Too deep or too long a path for any destination: named in the warning, never listed.
    if (fi->flags & XFIF_PATH_CUT) {
        m_listing->refuse(name.mid(1));
        return nullptr;
    }
    const qsizetype slash = name.lastIndexOf(u'/');
    if (resourceFork) {
        const qsizetype dot = name.lastIndexOf(u'.');
        if (dot > slash + 1)
            name.truncate(dot);
    }
    if (name.size() <= 1)
        return nullptr;

    const std::size_t commentLength = fi->comment ? std::strlen(fi->comment) : 0;
    const char* type = fi->comment ? typeIn(fi->comment, commentLength) : nullptr;
    const quint16 finderFlags = fi->comment ? flagsIn(fi->comment, commentLength) : 0;
    const bool folder = fi->flags & XFIF_DIRECTORY;
    const bool encrypted = fi->flags & XFIF_ENCRYPTED;
    auto record = std::make_unique<HCSitEntryRecord>();
    record->setFullName(name);
    record->setLeaf(!folder);
    if (const std::optional<qint64> modified = secondsOf(fi->modificationDate))
        record->setModificationTime(*modified);
    if (const std::optional<qint64> created = secondsOf(fi->creationDate))
        record->setCreationTime(*created);
    record->setEncrypted(encrypted);
    record->setPackedNumber(fi->packedSize);
    record->setSizeNumber(fi->size);
    record->setIndex(qint64(fi->entryNumber));
    HCSetCommandID(*record, document(), qint64(fi->entryNumber) - 1);
    record->setIndexOfResFork(resourceFork ? -2 : -1);
    record->setInvisibleCount(0);
    // Absent reads as 0: most entries carry no flags.
    if (finderFlags)
        record->setFinderFlags(finderFlags);
    if (folder) {
        if (encrypted)
            record->setFDType(HCFolderType + QStringLiteral("Locked"));
        else
            record->setFolderType();
        setNumberOfFolders(numberOfFolders() + 1);
    } else {
        if (type)
            record->setMacType(type, encrypted);
        else
            record->setExtensionType(encrypted);
        setNumberOfFiles(numberOfFiles() + 1);
    }
    record->setInvisible((finderFlags & 0x4000) || HCNameIsInvisible(record->nameView()));
    HCSitEntryRecord* made = record.get();
    m_listing->insertRecord(std::move(record));
    return made;
}
